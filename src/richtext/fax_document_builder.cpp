#include "richtext/fax_document_builder.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "fax/image/convert/fax_converter.h"
#include "fax/image/fax_errors.h"
#include "fax/image/mono_bitmap.h"
#include "fax/image/plf.h"
#include "richtext/rtf_reader.h"

namespace pellora::richtext {
namespace {

namespace fs = std::filesystem;

constexpr double kFaxDpi = 200.0;
constexpr double kLayoutDpi = 96.0;
constexpr double kScale = kFaxDpi / kLayoutDpi;
// The text area inside half-inch margins of a letter page, in the document's 96-dpi units.
constexpr double kTextWidth = 7.5 * kLayoutDpi;
constexpr double kTextHeight = 10.0 * kLayoutDpi;
constexpr int kMaxFirstNumber = 1000;

// The fax file names tried in turn: PLX_1.PLF .. PLX_1000.PLF.
fs::path numberedName(const fs::path& folder, int n) {
    return folder / ("PLX_" + std::to_string(n) + ".PLF");
}

// Qt 6.4 scales tab stops, but not margins and indents, by the device's dpi when a document
// is laid out on a 200 dpi device. Laying out for 96 dpi and scaling the painter keeps every
// length where the RTF put it.
QPaintDevice& layoutDevice() {
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(kLayoutDpi / 0.0254));
        image.setDotsPerMeterY(qRound(kLayoutDpi / 0.0254));
        return image;
    }();
    return device;
}

// Lengths no page can hold, which memos from outside may carry, are brought within the page:
// a line or spacing taller than the text area sends the paginating layout into an endless
// search for a page that fits it (a plain editor never paginates, so it shows such text),
// and a picture larger than the text area is shrunk to fit, keeping its proportions.
constexpr double kMaxLineHeight = kTextHeight / 4;
constexpr double kMaxLinePercent = 500;
constexpr double kMaxSpacing = kTextHeight / 2;

// A part counts as content when it shows something: blank lines alone would send a white page.
bool hasContent(const QTextDocument& document) {
    return !document.toPlainText().trimmed().isEmpty();
}

// Creates `name` only when no file of that name exists, so two builds never share a name.
// Answers 0 or the errno of the failure (EEXIST for a name in use).
int reserve(const fs::path& name) {
    errno = 0;
    std::FILE* f = std::fopen(name.string().c_str(), "wx");
    if (!f) return errno == 0 ? EIO : errno;
    std::fclose(f);
    return 0;
}

// Removes a file the build wrote; anything else of that name (a folder) is not ours to remove.
void removeQuietly(const fs::path& name) {
    std::error_code ec;
    if (fs::is_regular_file(name, ec)) fs::remove(name, ec);
}

// Draws page `page` of a laid-out document into `canvas` (grey, kFaxPageWidth x
// kFaxPageHeight), white first. Grey keeps the canvas a quarter of a colour one's size.
void drawPage(QTextDocument& document, int page, QImage& canvas) {
    if (canvas.isNull())
        canvas = QImage(kFaxPageWidth, kFaxPageHeight, QImage::Format_Grayscale8);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.translate(kFaxPageMargin, kFaxPageMargin);
    painter.scale(kScale, kScale);
    const QRectF area(0, page * kTextHeight, kTextWidth, kTextHeight);
    painter.translate(0, -area.top());
    painter.setClipRect(area);
    document.drawContents(&painter, area);
}

// The one-bit page as the converter takes it: set bits black, most significant bit leftmost.
// A plain threshold at half grey: text edges stay sharp, no dither pattern.
fax::MonoBitmap threshold(const QImage& grey) {
    fax::MonoBitmap bitmap(grey.width(), grey.height());
    const int whole = grey.width() / 8;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* src = grey.constScanLine(y);
        auto dst = bitmap.row(y);
        // Eight pixels to a byte without branches: this loop runs over every pixel of a page.
        for (int i = 0; i < whole; ++i, src += 8) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k) byte = (byte << 1) | unsigned(src[k] < 128);
            dst[std::size_t(i)] = uint8_t(byte);
        }
        for (int x = whole * 8; x < grey.width(); ++x, ++src)
            if (*src < 128) dst[std::size_t(x >> 3)] |= uint8_t(0x80u >> (x & 7));
    }
    return bitmap;
}

std::string messageFor(int code, const fs::path& file) {
    if (code == kFaxBuildCancelled) return "Creating the fax file was cancelled.";
    std::string text = fax::faxErrorText(code);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    const std::string name = file.empty() ? "" : " " + file.filename().string();
    return "Could not create the fax file" + name + ": " + text + ".";
}

class Build {
  public:
    Build(const fs::path& folder, const std::function<bool(int)>& progress)
        : folder_(folder), progress_(progress) {
        converter_.SetOptions(fax::coYield);  // no double width, no centring, no half height
        converter_.Resolution = fax::frHigh;
        converter_.InputDocumentType = fax::idBitmap;
    }

    // Renders every page of `document` and adds it to the fax; false after a failure.
    bool addPart(QTextDocument& document) {
        if (!hasContent(document)) return true;
        const int count = layoutForFax(document);
        QImage canvas;  // one canvas for every page of the part
        for (int page = 0; page < count; ++page) {
            drawPage(document, page, canvas);
            // The page's bitmap lives only until it is converted.
            if (!addPage(threshold(canvas))) return false;
            if (progress_ && !progress_(pages_)) return fail(kFaxBuildCancelled, first_);
        }
        return true;
    }

    FaxBuildResult finish() {
        FaxBuildResult result;
        if (error_ != 0) {
            removeQuietly(pageFile_);
            if (!first_.empty()) removeQuietly(first_);
            result.error = error_;
            result.message = message_;
            return result;
        }
        result.file = first_.string();
        result.pages = pages_;
        return result;
    }

    bool fail(int code, const fs::path& file) {
        error_ = code;
        message_ = messageFor(code, file);
        return false;
    }

  private:
    bool addPage(const fax::MonoBitmap& bitmap) {
        if (pages_ == 0) {
            if (!reserveFirst()) return false;
            converter_.OutFileName = first_.string();
            if (const int rc = converter_.ConvertBitmap(&bitmap); rc != 0) return fail(rc, first_);
        } else {
            // A further page is converted on its own and appended at once, so the folder
            // never holds more than the fax so far and one page.
            pageFile_ = folder_ / ("PLXAX" + std::to_string(pages_ + 1) + ".PLF");
            converter_.OutFileName = pageFile_.string();
            if (const int rc = converter_.ConvertBitmap(&bitmap); rc != 0)
                return fail(rc, pageFile_);
            if (const int rc = fax::appendPlfFile(first_.string(), pageFile_.string()); rc != 0)
                return fail(rc, first_);
            removeQuietly(pageFile_);
            pageFile_.clear();
        }
        ++pages_;
        return true;
    }

    bool reserveFirst() {
        for (int n = 1; n <= kMaxFirstNumber; ++n) {
            const fs::path name = numberedName(folder_, n);
            const int err = reserve(name);
            if (err == 0) {
                first_ = name;
                return true;
            }
            // Any other failure than an existing file (no folder, no right to write) ends the
            // search at once instead of trying a thousand names that all fail.
            if (err != EEXIST) return fail(fax::ioErrorCode(err, true), name);
        }
        first_ = folder_ / "PLX1.PLF";
        return true;
    }

    fs::path folder_;
    const std::function<bool(int)>& progress_;
    fax::TFaxConverter converter_;
    fs::path first_;
    fs::path pageFile_;
    int pages_ = 0;
    int error_ = 0;
    std::string message_;
};

}  // namespace

void fitToFaxPage(QTextDocument& document) {
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        bool changed = false;
        const double height = format.lineHeight();
        const int type = format.lineHeightType();
        const double limit =
            type == QTextBlockFormat::ProportionalHeight ? kMaxLinePercent : kMaxLineHeight;
        if (type != QTextBlockFormat::SingleHeight && std::abs(height) > limit) {
            format.setLineHeight(std::copysign(limit, height), type);
            changed = true;
        }
        if (format.topMargin() > kMaxSpacing) {
            format.setTopMargin(kMaxSpacing);
            changed = true;
        }
        if (format.bottomMargin() > kMaxSpacing) {
            format.setBottomMargin(kMaxSpacing);
            changed = true;
        }
        if (changed) {
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const double w = image.width(), h = image.height();
            const double shrink = std::min({1.0, w > 0 ? kTextWidth / w : 1.0,
                                            h > 0 ? kTextHeight / h : 1.0});
            if (shrink >= 1.0) continue;
            image.setWidth(w * shrink);
            image.setHeight(h * shrink);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }
    cursor.endEditBlock();
}

fs::path firstFreeFaxFileName(const fs::path& folder) {
    for (int n = 1; n <= kMaxFirstNumber; ++n) {
        std::error_code ec;
        if (const fs::path name = numberedName(folder, n); !fs::exists(name, ec)) return name;
    }
    return folder / "PLX1.PLF";
}

int layoutForFax(QTextDocument& document) {
    fitToFaxPage(document);
    document.documentLayout()->setPaintDevice(&layoutDevice());
    document.setDocumentMargin(0);
    document.setPageSize(QSizeF(kTextWidth, kTextHeight));
    return document.pageCount();
}

QImage renderFaxPage(QTextDocument& document, int page) {
    QImage canvas;
    drawPage(document, page, canvas);
    const fax::MonoBitmap bitmap = threshold(canvas);
    QImage mono(bitmap.width(), bitmap.height(), QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < bitmap.height(); ++y)
        std::copy_n(bitmap.row(y).data(), bitmap.stride(), mono.scanLine(y));
    return mono;
}

FaxBuildResult buildFaxFile(const QByteArray& coverRtf, const QByteArray& documentRtf,
                            const fs::path& folder, const std::function<bool(int page)>& progress) {
    // Damaged RTF still gives what could be read; the editor showed the user the same.
    QTextDocument cover;
    QTextDocument document;
    if (!coverRtf.isEmpty()) readRtf(coverRtf, cover);
    if (!documentRtf.isEmpty()) readRtf(documentRtf, document);
    if (!hasContent(cover) && !hasContent(document)) {
        FaxBuildResult result;
        result.message = kNoFaxContents;
        return result;
    }
    Build build(folder, progress);
    try {
        if (build.addPart(cover)) build.addPart(document);
    } catch (const std::bad_alloc&) {
        build.fail(fax::ecOutOfMemory, {});
    }
    return build.finish();
}

}  // namespace pellora::richtext
