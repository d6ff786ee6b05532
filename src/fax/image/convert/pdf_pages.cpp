// PDF pages through poppler (the renderer of the desktop's PDF viewers and of pdftoppm). Each
// page is rendered straight at the fax size: its width fitted to the target width, its height
// at the target's vertical resolution. Smoothing is off for text and line art, so letters come
// out as clean black and white.
//
// Most pages people fax are black text on white paper. Such a page is rendered one bit deep,
// which costs a third of a grey rendering (no alpha plane to composite onto the paper, an
// eighth of the memory) and gives the pixels of a grey one thresholded (but for strokes
// thinner than a pixel, which may end a pixel apart). Whether a page is black and white is
// told by a sketch of it: the page rendered grey at an eighth of the fax resolution either
// way, a millisecond or two for a text page. A page whose sketch shows any shade (a picture,
// a tint, coloured text) is rendered grey, so that faxPage() can dither its pictures; a shade
// too small for the sketch to catch is left to poppler's own halftone screen.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>

#include "fax/image/convert/page_image.h"
#include "fax/image/fax_errors.h"

namespace pellora::fax {

namespace {

void silent(const std::string&, void*) {}

void quietPoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(silent, nullptr); });
}

// Beyond this a PDF page is not a paper page (the format allows 200 inches a side).
constexpr double kMaxPagePoints = 14400;
// The sketch that tells black-and-white pages from others is this many times coarser.
constexpr double kSketch = 8;

class PdfPages : public PageImageSource {
  public:
    PdfPages(std::vector<char> data, std::unique_ptr<poppler::document> doc)
        : data_(std::move(data)), doc_(std::move(doc)) {}

    int pageCount() const override { return std::max(0, doc_->pages()); }

    int page(int k, const PageTarget& target, PageImage* out) override {
        std::unique_ptr<poppler::page> p(doc_->create_page(k));
        if (!p) return ecBadGraphicsFormat;
        const poppler::rectf box = p->page_rect();
        double wPt = box.width(), hPt = box.height();
        const auto o = p->orientation();
        if (o == poppler::page::landscape || o == poppler::page::seascape) std::swap(wPt, hPt);
        if (!(wPt >= 1 && hPt >= 1 && wPt <= kMaxPagePoints && hPt <= kMaxPagePoints))
            return ecBadGraphicsFormat;
        // The page's width fills the target; its height at the target's line spacing.
        double xres = target.width * 72.0 / wPt;
        double yres = xres * target.dpiY / target.dpiX;
        if (hPt * yres / 72.0 > kMaxPageLines) {
            const double f = kMaxPageLines / (hPt * yres / 72.0);
            xres *= f;
            yres *= f;
        }
        // The page in whole pixels (the slice asked for below: poppler would round a page
        // that fills the line exactly up to one pixel more).
        const int w = std::clamp(int(std::ceil(wPt * xres / 72.0 - 1e-6)), 1, target.width);
        const int h = std::clamp(int(std::ceil(hPt * yres / 72.0 - 1e-6)), 1, kMaxPageLines);
        out->width = w;
        out->height = h;
        out->dpiX = xres;
        out->dpiY = yres;
        out->rendered = true;
        if (!hasShades(p.get(), xres, yres) && renderMono(p.get(), xres, yres, out)) return 0;

        poppler::page_renderer r;
        setHints(r, poppler::image::format_gray8);
        const poppler::image img = r.render_page(p.get(), xres, yres, 0, 0, w, h);
        if (!img.is_valid() || img.width() < w || img.height() < h) return ecBadGraphicsFormat;
        out->isMono = false;
        out->mono = {};
        out->grey.resize(std::size_t(w) * std::size_t(h));
        const char* bits = img.const_data();
        const std::size_t stride = std::size_t(img.bytes_per_row());
        for (int y = 0; y < h; ++y)
            std::memcpy(&out->grey[std::size_t(y) * std::size_t(w)], bits + std::size_t(y) * stride,
                        std::size_t(w));
        return 0;
    }

  private:
    static void setHints(poppler::page_renderer& r, poppler::image::format_enum format) {
        r.set_render_hint(poppler::page_renderer::antialiasing, false);
        r.set_render_hint(poppler::page_renderer::text_antialiasing, false);
        r.set_render_hint(poppler::page_renderer::text_hinting, true);
        r.set_image_format(format);
        r.set_paper_color(0xFFFFFFFF);
    }

    // Whether the page's sketch holds any pixel that is neither black nor white.
    static bool hasShades(poppler::page* p, double xres, double yres) {
        poppler::page_renderer r;
        setHints(r, poppler::image::format_gray8);
        const poppler::image img = r.render_page(p, xres / kSketch, yres / kSketch);
        if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) return true;
        const auto* bits = reinterpret_cast<const uint8_t*>(img.const_data());
        for (int y = 0; y < img.height(); ++y) {
            const uint8_t* row = bits + std::size_t(y) * std::size_t(img.bytes_per_row());
            for (int x = 0; x < img.width(); ++x)
                if (uint8_t(row[x] - 1) < 254) return true;
        }
        return false;
    }

    // The page one bit deep into out->mono, `out->width` x `out->height`; false when poppler
    // did not give it. poppler's one-bit image takes its row length as the width in whole
    // bytes while the renderer pads rows to four bytes, so the page is rendered as a slice
    // whose width is a multiple of 32 pixels, where the two agree; what lies past the page's
    // right edge is paper and is left out.
    static bool renderMono(poppler::page* p, double xres, double yres, PageImage* out) {
        const int w = out->width, h = out->height;
        const int sliceW = (w + 31) / 32 * 32;
        poppler::page_renderer r;
        setHints(r, poppler::image::format_mono);
        const poppler::image img = r.render_page(p, xres, yres, 0, 0, sliceW, h);
        if (!img.is_valid() || img.width() != sliceW || img.height() < h ||
            img.bytes_per_row() * 8 != sliceW)
            return false;
        out->isMono = true;
        out->grey = {};
        out->mono = MonoBitmap(w, h);
        const auto* bits = reinterpret_cast<const uint8_t*>(img.const_data());
        const std::size_t n = out->mono.stride();
        for (int y = 0; y < h; ++y) {
            // poppler's set bit is white paper, ours is black.
            const uint8_t* src = bits + std::size_t(y) * std::size_t(img.bytes_per_row());
            uint8_t* dst = out->mono.row(y).data();
            for (std::size_t i = 0; i < n; ++i) dst[i] = uint8_t(~src[i]);
        }
        return true;
    }

    std::vector<char> data_;  // the document reads from it for its whole life
    std::unique_ptr<poppler::document> doc_;
};

}  // namespace

int openPdfPagesFromData(std::vector<char> data, std::unique_ptr<PageImageSource>* out) {
    quietPoppler();
    if (data.size() < 8 || data.size() > std::size_t(INT32_MAX)) return ecBadGraphicsFormat;
    // poppler takes nearly anything that holds "%PDF" somewhere near the start; a fax
    // program should not take an arbitrary file for a document.
    const std::string head(data.data(), std::min<std::size_t>(data.size(), 1024));
    if (head.find("%PDF-") == std::string::npos) return ecBadGraphicsFormat;
    try {
        std::unique_ptr<poppler::document> doc(
            poppler::document::load_from_raw_data(data.data(), int(data.size())));
        if (!doc) return ecBadGraphicsFormat;
        if (doc->is_locked()) return ecPdfLocked;
        if (doc->pages() < 1) return ecBadGraphicsFormat;
        *out = std::make_unique<PdfPages>(std::move(data), std::move(doc));
    } catch (const std::bad_alloc&) {
        return ecOutOfMemory;
    }
    return 0;
}

int openPdfPages(const std::string& name, std::unique_ptr<PageImageSource>* out) {
    InputFile f;
    if (int rc = f.open(name)) return rc;
    if (f.size() > uint64_t(INT32_MAX)) return ecBadGraphicsFormat;
    std::vector<char> data;
    try {
        data.resize(std::size_t(f.size()));
    } catch (const std::bad_alloc&) {
        return ecOutOfMemory;
    }
    const long got = f.read(data.data(), data.size());
    if (got < 0) return int(got);
    if (std::size_t(got) != data.size()) return ecDeviceReadError;
    return openPdfPagesFromData(std::move(data), out);
}

}  // namespace pellora::fax
