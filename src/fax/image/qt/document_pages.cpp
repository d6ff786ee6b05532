/*
 * Turns document files into fax pages through the PageImageSource interface. documentKind inspects
 * the first kilobyte for a PDF marker or a TIFF signature, otherwise asks Qt whether it reads the
 * file as a picture, and openDocumentPages hands the file to the PDF, TIFF or picture source
 * accordingly. Pictures are all decoded when opened and kept in PicturePages, which flattens one
 * to grey per request. documentPageImages opens a source, fits each page to the given width and
 * height at 200 dpi, converts it with faxPage and returns one-bit QImages.
 */
#include "fax/image/qt/document_pages.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cstring>

#include "fax/image/fax_errors.h"

namespace pellora::fax {

namespace {

// Pixels of a picture the converter takes (a 600 dpi A3 scan is about 70 million).
bool tooLarge(const QSize& s) {
    // An empty size, which QImageReader gives when it cannot tell, is refused as well.
    return s.isEmpty() || uint64_t(s.width()) * uint64_t(s.height()) > kMaxSourcePixels;
}

// One picture as a converter page: grey, transparency taken as white paper.
PageImage pictureAsPage(QImage image) {
    PageImage p;
    // Transparent images are painted onto a white RGB32 canvas so transparent pixels come out
    // white.
    if (image.hasAlphaChannel()) {
        QImage white(image.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        // The resolution is carried over because dpiX and dpiY are read from the result below.
        white.setDotsPerMeterX(image.dotsPerMeterX());
        white.setDotsPerMeterY(image.dotsPerMeterY());
        {
            // The painter is a temporary destroyed at the end of the statement, which ends
            // painting before white is copied.
            QPainter(&white).drawImage(0, 0, image);
        }
        image = white;
    }
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    p.width = grey.width();
    p.height = grey.height();
    // Qt keeps resolution per metre: 7874 times 0.0254 gives about 200 dpi; 0 means unknown.
    p.dpiX = grey.dotsPerMeterX() > 0 ? grey.dotsPerMeterX() * 0.0254 : 0;
    p.dpiY = grey.dotsPerMeterY() > 0 ? grey.dotsPerMeterY() * 0.0254 : 0;
    // Rows are copied one at a time because QImage pads each row to 32 bits, while p.grey is
    // packed width by height.
    p.grey.resize(std::size_t(p.width) * std::size_t(p.height));
    for (int y = 0; y < p.height; ++y)
        std::memcpy(&p.grey[std::size_t(y) * std::size_t(p.width)], grey.constScanLine(y),
                    std::size_t(p.width));
    return p;
}

class PicturePages : public PageImageSource {
  public:
    explicit PicturePages(std::vector<QImage> images) : images_(std::move(images)) {}
    int pageCount() const override { return int(images_.size()); }
    int page(int k, const PageTarget&, PageImage* out) override {
        if (k < 0 || k >= pageCount()) return ecBadGraphicsFormat;
        *out = pictureAsPage(images_[std::size_t(k)]);
        // A result with no width is taken as a failed allocation.
        return out->width > 0 ? 0 : ecOutOfMemory;
    }

  private:
    std::vector<QImage> images_;
};

}  // namespace

DocumentKind documentKind(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return DocumentKind::Unknown;
    const QByteArray head = f.read(1024);
    // A PDF marker anywhere in the first kilobyte counts, not only at offset 0.
    if (head.contains("%PDF-")) return DocumentKind::Pdf;
    for (const char* magic : {"II*\0", "MM\0*", "II+\0", "MM\0+"})  // classic and BigTIFF
        if (head.startsWith(QByteArray(magic, 4))) return DocumentKind::Tiff;
    // Neither PDF nor TIFF: Qt's image readers decide whether it is a picture.
    f.close();
    QImageReader reader(fileName);
    return reader.canRead() ? DocumentKind::Picture : DocumentKind::Unknown;
}

int openPicturePages(const std::string& name, std::unique_ptr<PageImageSource>* out) {
    const QString file = QString::fromStdString(name);
    if (name.empty()) return ecFileNotFound;
    {
        InputFile probe;  // a missing or unreadable file says so
        if (int rc = probe.open(name)) return rc;
    }
    QImageReader reader(file);
    reader.setAutoTransform(true);  // a photograph stands the way the camera held it
    if (!reader.canRead() || tooLarge(reader.size())) return ecBadGraphicsFormat;
    std::vector<QImage> images;
    // A multi-image file gives at most 1000 pages; the first frame that fails or is too large ends
    // the list.
    do {
        QImage img = reader.read();
        if (img.isNull() || tooLarge(img.size())) break;
        images.push_back(std::move(img));
    } while (images.size() < 1000 && reader.jumpToNextImage());
    if (images.empty()) return ecBadGraphicsFormat;
    *out = std::make_unique<PicturePages>(std::move(images));
    return 0;
}

int openDocumentPages(const std::string& name, std::unique_ptr<PageImageSource>* out) {
    switch (documentKind(QString::fromStdString(name))) {
        case DocumentKind::Pdf:
            return openPdfPages(name, out);
        case DocumentKind::Tiff:
            return openTiffPages(name, out);
        case DocumentKind::Picture:
            return openPicturePages(name, out);
        case DocumentKind::Unknown:
            break;
    }
    // For an unknown kind, the probe separates a missing or unreadable file from one in an
    // unsupported format.
    InputFile probe;
    if (int rc = probe.open(name)) return rc;
    return ecBadGraphicsFormat;
}

int documentPageImages(const QString& fileName, int width, int height, std::vector<QImage>* pages,
                       const std::function<bool(int, int)>& progress) {
    std::unique_ptr<PageImageSource> src;
    if (int rc = openDocumentPages(fileName.toStdString(), &src)) return rc;
    const int count = src->pageCount();
    for (int k = 0; k < count; ++k) {
        // progress receives the 1-based page number and the total; returning false aborts.
        if (progress && !progress(k + 1, count)) return ecConvertAbort;
        PageTarget target;
        target.width = width;
        target.dpiX = target.dpiY = 200;
        PageImage img;
        if (int rc = src->page(k, target, &img)) return rc;
        // Width 1728, height 2200 and a first render 3000 lines long give a second render at
        // 1728*2200/3000 = 1267 pixels wide.
        if (img.rendered && img.height > height) {
            // Rendered to the width, too long for the page: again, to the height.
            target.width = std::max(1, int(int64_t(width) * height / img.height));
            img = {};
            if (int rc = src->page(k, target, &img)) return rc;
        }
        if (!img.rendered && img.width > 0 && img.height > 0) {
            // The picture's own resolution plays no part: it fills the page's width (square
            // pixels in the picture's proportions), or its height when it is longer.
            const double aspect =
                img.dpiX > 0 && img.dpiY > 0 ? img.dpiY / img.dpiX : 1.0;  // pixels per pixel
            const double physicalH = img.height / aspect;
            // For 1000x3000 pixels at equal dpi on a 1728x2200 page, scale is min(1.728, 0.733) =
            // 0.733, so both resolutions become about 273 dpi and the picture fills the height.
            const double scale = std::min(double(width) / img.width, double(height) / physicalH);
            img.dpiX = 200.0 / scale;
            img.dpiY = 200.0 * aspect / scale;
        }
        // Restored because a rendered page may have been narrowed above.
        target.width = width;
        const MonoBitmap bm = faxPage(img, target);
        if (bm.empty()) return ecBadGraphicsFormat;
        QImage q(bm.width(), bm.height(), QImage::Format_Mono);
        // Index 1 of Format_Mono is black, matching the bitmap's set bits, so its row bytes are
        // copied unchanged.
        q.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});  // set bit black
        for (int y = 0; y < bm.height(); ++y)
            std::memcpy(q.scanLine(y), bm.row(y).data(), std::size_t((bm.width() + 7) / 8));
        q.setDotsPerMeterX(7874);  // 200 dpi
        q.setDotsPerMeterY(7874);
        pages->push_back(std::move(q));
    }
    return 0;
}

}  // namespace pellora::fax
