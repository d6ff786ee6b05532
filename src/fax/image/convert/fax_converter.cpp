/*
 * Converts a text file, an image file, an in-memory bitmap, a page source or lines the application
 * supplies into a PLF fax file. run checks the settings and builds a Conversion that holds the
 * encoder, the writer, the font or rasterizer and a reader chosen by input kind. It then creates
 * the output and hands over to loop, which pulls raster lines page by page, T.4 codes and writes
 * them, reports status and yields to the message pump. Only one Conversion exists at a time, held
 * in conversion_ and released on every exit. failedStage_ records which file a failure concerns.
 */
#include "fax/image/convert/fax_converter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <new>

#include "fax/image/convert/text_input.h"
#include "fax/image/fax_errors.h"
#include "core_iface/message_pump.h"
#include "fax/image/plf.h"
#include "fax/image/t4.h"

namespace pellora::fax {

namespace fs = std::filesystem;

namespace {

// The enhanced-text drawing surface may hold at most this many bytes.
constexpr uint64_t kMaxSurfaceBytes = 65536;
// Returned when the rasterizer's text height is below one or its surface would exceed
// kMaxSurfaceBytes.
constexpr int kFontSurfaceTooLarge = -8055;
// The station ID is cut to this many characters before it goes into the PLF header.
constexpr std::size_t kStationMax = 20;

// Gives the upper-case extension InputName appends when DocumentFile has none; it is empty for
// idNone, idBitmap and idUser, and idUser uses DefUserExtension instead.
const char* defaultExtension(TFaxInputDocumentType t) {
    switch (t) {
        case idText:
        case idTextEx:
            return "TXT";
        case idTiff:
            return "TIF";
        case idPcx:
            return "PCX";
        case idDcx:
            return "DCX";
        case idBmp:
            return "BMP";
        case idPdf:
            return "PDF";
        default:
            return "";
    }
}

// Uses the error_code overloads, so a missing or unreadable path answers false instead of
// throwing.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

}  // namespace

// The lines an application supplies through OnReadUserLine.
class UserReader : public InputReader {
  public:
    // One raster line is width/8 bytes, so a width of 1728 dots gives 216 bytes.
    UserReader(TCustomFaxConverter& f, const ConvertSettings& s) : f_(f), lineBytes_(s.width / 8) {
        // Half height applies only at normal resolution; loop then drops every second line.
        placement_.halfHeight = (s.options & coHalfHeight) && !s.highResolution;
    }
    int open(const std::string& name) override {
        f_.OpenUserFile(name);
        return 0;
    }
    int getLine(std::span<uint8_t> line, LineResult* r) override {
        *r = {};
        // With no handler, the first call ends the page with morePages false, so the output holds
        // one page with only its top margin.
        if (!f_.OnReadUserLine) {
            r->endOfPage = true;
            return 0;
        }
        unsigned len = 0;
        bool eop = false, more = false;
        // The handler sees exactly lineBytes_ bytes of the already zeroed line buffer; loop
        // encodes the full line width whatever len it reports.
        f_.OnReadUserLine(f_, line.first(std::size_t(lineBytes_)), len, eop, more);
        r->len = len;
        r->endOfPage = eop;
        r->morePages = more;
        return 0;
    }
    void close() override { f_.CloseUserFile(); }

  private:
    TCustomFaxConverter& f_;
    int lineBytes_;
};

// Per-run state owned by conversion_ for the length of one run; the line buffer is reused for
// every line.
struct TCustomFaxConverter::Conversion {
    ConvertSettings settings;
    T4Encoder encoder;
    PlfWriter writer;
    FaxFont font;
    TextRasterizer rasterizer;
    std::unique_ptr<InputReader> reader;
    std::array<uint8_t, kLineBufferSize> line{};
    unsigned pageNum = 0;
    unsigned linesRead = 0;
};

TCustomFaxConverter::TCustomFaxConverter() = default;
TCustomFaxConverter::~TCustomFaxConverter() = default;

void TCustomFaxConverter::SetOptions(TFaxCvtOptionsSet options) {
    // loop yields every 16 lines only when both bits are set, so coYieldOften alone would do
    // nothing.
    if ((options & coYieldOften) && !(options & coYield)) options |= coYield;
    options_ = options;
}

void TCustomFaxConverter::SetDocumentFile(const std::string& name) {
    // Setting the same name again keeps an OutFileName assigned since; a new name resets it, so
    // "memo.txt" gives "memo.PLF".
    if (name == documentFile_) return;
    documentFile_ = name;
    OutFileName = fs::path(name).replace_extension(".PLF").string();
}

std::string TCustomFaxConverter::OutputName() const {
    if (!OutFileName.empty()) {
        fs::path p(OutFileName);
        // "out" becomes "out.PLF"; "out.fax" is kept as given.
        if (!p.has_extension()) p += ".PLF";
        return p.string();
    }
    return fs::path(documentFile_).replace_extension(".PLF").string();
}

std::string TCustomFaxConverter::InputName() const {
    const std::string ext =
        InputDocumentType == idUser ? DefUserExtension : defaultExtension(InputDocumentType);
    fs::path p(documentFile_);
    // The name is returned unchanged when it already has an extension, when the kind has no
    // default, or when it is empty.
    if (p.has_extension() || ext.empty() || documentFile_.empty()) return documentFile_;
    const std::string upper = documentFile_ + "." + ext;
    // Files here are usually named in lower case; take that spelling when only it exists.
    std::string lowerExt = ext;
    for (auto& ch : lowerExt) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const std::string lower = documentFile_ + "." + lowerExt;
    std::error_code ec;
    // For "memo" as text this answers "memo.TXT" unless only "memo.txt" exists.
    if (!fs::exists(upper, ec) && fs::exists(lower, ec)) return lower;
    return upper;
}

void TCustomFaxConverter::Status(bool starting, bool ending, unsigned pagesConverted,
                                 unsigned linesConverted, uint64_t bytesConverted,
                                 uint64_t bytesToConvert, bool& abort) {
    // Cleared first so a handler that never touches abort leaves the conversion running.
    abort = false;
    if (OnStatus)
        OnStatus(*this, starting, ending, pagesConverted, linesConverted, bytesConverted,
                 bytesToConvert, abort);
}

void TCustomFaxConverter::OutputLine(std::span<uint8_t> data, unsigned len, bool endOfPage,
                                     bool morePages) {
    if (OnOutputLine) OnOutputLine(*this, data, len, endOfPage, morePages);
}

void TCustomFaxConverter::OpenUserFile(const std::string& fName) {
    if (OnOpenUserFile) OnOpenUserFile(*this, fName);
}

void TCustomFaxConverter::CloseUserFile() {
    if (OnCloseUserFile) OnCloseUserFile(*this);
}

void TCustomFaxConverter::ConvertToFile() {
    // A nonzero code from Convert is raised as the matching fax exception.
    raiseFaxError(Convert());
}

void TCustomFaxConverter::ConvertBitmapToFile(const MonoBitmap* bitmap) {
    raiseFaxError(ConvertBitmap(bitmap));
}

void TCustomFaxConverter::ConvertPagesToFile(PageImageOpener opener) {
    raiseFaxError(ConvertPages(std::move(opener)));
}

int TCustomFaxConverter::ConvertPages(PageImageOpener opener) {
    if (!opener) return ecBadArgument;
    // An output name must be derivable, from OutFileName or from DocumentFile.
    if (OutFileName.empty() && documentFile_.empty()) return ecBadArgument;
    return run(nullptr, &opener);
}

int TCustomFaxConverter::Convert() {
    // A bitmap can come only through ConvertBitmap, which passes the pointer run needs.
    if (InputDocumentType == idNone || InputDocumentType == idBitmap) return ecBadArgument;
    return run(nullptr);
}

int TCustomFaxConverter::ConvertBitmap(const MonoBitmap* bitmap) {
    if (!bitmap || bitmap->empty()) return ecBadArgument;
    if (OutFileName.empty() && documentFile_.empty()) return ecBadArgument;
    return run(bitmap);
}

int TCustomFaxConverter::yieldMessages() {
    if (pump_ && !pump_->processPending()) return ecGotQuitMsg;
    return 0;
}

int TCustomFaxConverter::run(const MonoBitmap* bitmap, PageImageOpener* pages) {
    // One conversion at a time: a second one started from a message handler while the first
    // is yielding would pull its state away under it.
    if (conversion_) return ecBadArgument;
    // Cleared so an earlier failure is not reported; argument refusals leave it at None.
    failedStage_ = TFaxConvertStage::None;
    if (TopMargin > kMaxTopMargin) return ecBadArgument;
    // A bitmap wins over a page source, which runs as idUser; the range check relies on the enum
    // order from idText to idPdf.
    const TFaxInputDocumentType type = bitmap ? idBitmap : pages ? idUser : InputDocumentType;
    if (type < idText || type > idPdf) return ecBadArgument;

    auto c = std::make_unique<Conversion>();
    ConvertSettings& s = c->settings;
    s.options = options_;
    s.highResolution = Resolution == frHigh;
    s.width = Width == fwWide ? kWideWidth : kNormalWidth;
    // A margin at or past the line width would leave no dots to draw.
    if (LeftMargin >= unsigned(s.width)) return ecBadArgument;
    s.margin = int(LeftMargin);
    s.pump = pump_;
    c->encoder.setWidth(s.width);
    c->encoder.setMargin(s.margin);

    TextSettings ts;
    ts.convert = s;
    // A TabStop of zero falls back to 4.
    ts.tabStop = TabStop ? TabStop : 4;
    ts.linesPerPage = LinesPerPage;
    ts.encoding = TextEncoding;
    switch (type) {
        case idText: {
            const auto res = fontResource_.empty() ? faxFontResource() : fontResource_;
            if (int rc = loadFaxFont(FontType, s.highResolution, &c->font, res)) return rc;
            c->reader = std::make_unique<TextReader>(ts, &c->font, nullptr);
            break;
        }
        case idTextEx: {
            TFont font = enhFont_;
            // High resolution has twice the rows per inch, so the font size is doubled to keep the
            // same printed height.
            if (s.highResolution) font.Size *= 2;
            if (int rc = c->rasterizer.open(font)) return rc;
            // Dots round up to whole bytes: 1678 dots give (1678+7)/8 = 210 bytes, so text up to
            // 312 rows fits in 65536 bytes.
            const uint64_t rowBytes = uint64_t(s.width - s.margin + 7) / 8;
            if (c->rasterizer.textHeight() < 1 ||
                rowBytes * uint64_t(c->rasterizer.textHeight()) > kMaxSurfaceBytes)
                return kFontSurfaceTooLarge;
            c->reader = std::make_unique<TextReader>(ts, nullptr, &c->rasterizer);
            break;
        }
        case idTiff:
            c->reader = makeAnyTiffReader(s);
            break;
        case idPdf:
            c->reader = makePageReader(s, openPdfPages);
            break;
        case idPcx:
            c->reader = makePcxReader(s);
            break;
        case idDcx:
            c->reader = makeDcxReader(s);
            break;
        case idBmp:
            c->reader = makeBmpReader(s);
            break;
        case idBitmap:
            c->reader = makeBitmapReader(s, bitmap);
            break;
        default:
            // Reached for idUser: a page source gets a page reader, otherwise the application
            // supplies the lines.
            if (pages)
                c->reader = makePageReader(s, std::move(*pages));
            else
                c->reader = std::make_unique<UserReader>(*this, s);
            break;
    }

    const std::string out = OutputName();
    // A bitmap has no input file; a page source uses DocumentFile as given, without a default
    // extension.
    const std::string in = type == idBitmap ? std::string() : pages ? documentFile_ : InputName();
    // Writing the output over the input would destroy the document before it is read.
    if (!in.empty() && sameFile(in, out)) {
        failedStage_ = TFaxConvertStage::CreateOutput;
        return ecBadArgument;
    }

    // Every return before this point drops c, so nothing is left behind.
    if (int rc = c->writer.create(out)) {
        failedStage_ = TFaxConvertStage::CreateOutput;
        return rc;
    }
    c->writer.setPageFlags(s.highResolution, s.width == kWideWidth);
    c->writer.setStationId(StationID.substr(0, kStationMax));

    // Once stored, conversion_ marks the converter busy; Release clears it on every exit from here
    // on.
    conversion_ = std::move(c);
    struct Release {
        std::unique_ptr<Conversion>& c;
        ~Release() { c.reset(); }  // also when a handler throws: the writer deletes its file
    } release{conversion_};

    int rc;
    try {
        rc = loop(*conversion_, in);
    } catch (const std::bad_alloc&) {
        rc = ecOutOfMemory;
    }
    if (rc == 0) {
        rc = conversion_->writer.close();
        if (rc) failedStage_ = TFaxConvertStage::WriteOutput;
    } else {
        // Any failure or abort abandons the output rather than closing it as complete.
        conversion_->writer.abandon();
    }
    return rc;
}

int TCustomFaxConverter::loop(Conversion& c, const std::string& inputName) {
    InputReader& reader = *c.reader;
    const ConvertSettings& s = c.settings;
    bool abort = false;
    // A handler can abort before the reader is opened; no ending status follows in that case.
    Status(true, false, 0, 0, 0, 0, abort);
    if (abort) return ecConvertAbort;

    int rc = reader.open(inputName);
    if (rc) {
        failedStage_ = TFaxConvertStage::ReadInput;
        // The ending status is still sent when opening fails; close is not called on a reader that
        // did not open.
        Status(false, true, 0, 0, 0, 0, abort);
        return rc;
    }
    // Failures of the output's records name the output; those of the reader the input.
    auto written = [&](int code) {
        if (code) failedStage_ = TFaxConvertStage::WriteOutput;
        return code;
    };
    // Top-margin lines are this coded blank line, written before each page's first line.
    const auto blank = T4Encoder::blankLine(s.width);
    const std::size_t lineBytes = std::size_t(s.width / 8);
    bool more = true;
    while (rc == 0 && more) {
        ++c.pageNum;
        c.linesRead = 0;
        // Placement is read again for each page, so double width can change from page to page.
        const Placement placement = reader.placement();
        c.encoder.setDoubleWidth(placement.doubleWidth);
        for (unsigned k = 0; k < TopMargin && rc == 0; ++k) rc = written(c.writer.writeLine(blank));
        while (rc == 0) {
            // Zeroed for every line so bytes a reader leaves unset stay white.
            std::fill(c.line.begin(), c.line.end(), 0);
            LineResult r;
            if ((rc = reader.getLine(c.line, &r))) {
                failedStage_ = TFaxConvertStage::ReadInput;
                break;
            }
            ++c.linesRead;
            // Status follows every line read, including the one that ends the page.
            Status(false, false, c.pageNum, c.linesRead, reader.bytesConverted(),
                   reader.bytesToConvert(), abort);
            if (abort) {
                rc = ecConvertAbort;
                break;
            }
            if (!r.endOfPage) {
                if (!(placement.halfHeight && c.linesRead % 2 == 0))
                    rc = written(c.writer.writeLine(
                        c.encoder.encodeLine(std::span<const uint8_t>(c.line.data(), lineBytes))));
                if (rc == 0 && (s.options & coYield) && (s.options & coYieldOften) &&
                    c.linesRead % 16 == 0)
                    rc = yieldMessages();
                continue;
            }
            // The end-of-page line carries no image; the page is closed and, with coYield,
            // messages are pumped once per page.
            rc = written(c.writer.endPage());
            if (rc == 0 && (s.options & coYield)) rc = yieldMessages();
            more = r.morePages;
            break;
        }
    }
    // The final status and the reader's close happen on success, failure and abort alike.
    Status(false, true, c.pageNum, c.linesRead, reader.bytesConverted(), reader.bytesToConvert(),
           abort);
    reader.close();
    return rc;
}

}  // namespace pellora::fax
