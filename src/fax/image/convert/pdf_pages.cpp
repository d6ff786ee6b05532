// PDF pages through poppler (the renderer of the desktop's PDF viewers and of pdftoppm). Each
// page is rendered as grey straight at the fax size: its width fitted to the target width,
// its height at the target's vertical resolution. Smoothing is off for text and line art, so
// letters come out as clean black and white; pictures keep their grey levels for dithering.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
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
        poppler::page_renderer r;
        r.set_render_hint(poppler::page_renderer::antialiasing, false);
        r.set_render_hint(poppler::page_renderer::text_antialiasing, false);
        r.set_render_hint(poppler::page_renderer::text_hinting, true);
        r.set_image_format(poppler::image::format_gray8);
        r.set_paper_color(0xFFFFFFFF);
        poppler::image img = r.render_page(p.get(), xres, yres);
        if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) return ecBadGraphicsFormat;
        const int w = std::min(img.width(), target.width);
        const int h = std::min(img.height(), kMaxPageLines);
        out->width = w;
        out->height = h;
        out->dpiX = xres;
        out->dpiY = yres;
        out->isMono = false;
        out->rendered = true;
        out->grey.resize(std::size_t(w) * std::size_t(h));
        const char* bits = img.const_data();
        const std::size_t stride = std::size_t(img.bytes_per_row());
        for (int y = 0; y < h; ++y)
            std::memcpy(&out->grey[std::size_t(y) * std::size_t(w)], bits + std::size_t(y) * stride,
                        std::size_t(w));
        return 0;
    }

  private:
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
