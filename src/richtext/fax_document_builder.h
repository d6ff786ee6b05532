// Turns the two rich-text parts of an outgoing fax, the cover sheet and the document, into one
// PLF file ready to send. Each part is laid out as a letter page with half-inch margins, drawn
// page by page into the 1664 x 2156 one-bit work bitmap at 200 dpi, converted into fax lines by
// the core converter and appended to the fax file. Only one page bitmap exists at a time, so a
// long fax costs no more memory than a short one.
//
// Qt Gui only (no widgets): the command line builds faxes offscreen with it.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <functional>
#include <string>

class QImage;
class QTextDocument;

namespace pellora::richtext {

struct FaxBuildResult {
    std::string file;      // the combined PLF file; empty when nothing was built
    int pages = 0;         // pages in it (cover pages first)
    int error = 0;         // 0, or the converter's/file error code
    std::string message;   // one clear sentence for the user when error != 0 or no content
};

// The work bitmap and where the text area sits in it.
inline constexpr int kFaxPageWidth = 1664;
inline constexpr int kFaxPageHeight = 2156;
inline constexpr int kFaxPageMargin = 49;

// The message when both parts are empty (file empty, error 0).
inline constexpr const char* kNoFaxContents = "Fax has no contents or cover sheet";

// Renders the cover sheet and the document (RTF bytes, either may be empty) page by page at
// 200 dpi and joins the pages into one PLF file in `folder`: the first free name of PLX_1.PLF ..
// PLX_1000.PLF (PLX1.PLF when all exist). `progress(page)` is called after each page and may
// return false to cancel (error kFaxBuildCancelled). On any failure nothing is left behind (no
// page files, no partial fax file) and the result says why.
FaxBuildResult buildFaxFile(const QByteArray& coverRtf, const QByteArray& documentRtf,
                            const std::filesystem::path& folder,
                            const std::function<bool(int page)>& progress = {});

// The error code of a build the caller cancelled through `progress`.
inline constexpr int kFaxBuildCancelled = -9001;

// The first free fax file name in `folder` (see buildFaxFile).
std::filesystem::path firstFreeFaxFileName(const std::filesystem::path& folder);

// Brings lengths no page can hold within the page: line heights and paragraph spacing (which
// would keep the paginating layout searching forever) and pictures larger than the text area
// (shrunk to fit, keeping their proportions). layoutForFax does this first.
void fitToFaxPage(QTextDocument& document);

// Lays `document` out for a fax page (letter page, half-inch margins, 96-dpi units) and returns
// its page count. buildFaxFile does this itself; exposed for previews and tests.
int layoutForFax(QTextDocument& document);

// Draws page `page` (0-based) of a document laid out by layoutForFax into a one-bit work
// bitmap (kFaxPageWidth x kFaxPageHeight, black text on white).
QImage renderFaxPage(QTextDocument& document, int page);

}  // namespace pellora::richtext
