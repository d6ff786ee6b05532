// TIFF pages through libtiff: every compression libtiff knows (CCITT G3 1-D and 2-D, G4,
// LZW, Deflate, PackBits, JPEG), bilevel, grey, palette and colour images, strips or tiles,
// every image of the file as a page, at its own resolution.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <new>

#include "fax/image/convert/page_image.h"
#include "fax/image/fax_errors.h"

namespace pellora::fax {

namespace {

// libtiff's complaints about damaged files would otherwise land on stderr; the reader
// reports its own code instead.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The largest single allocation libtiff may make for one file.
constexpr tmsize_t kMaxTiffAlloc = tmsize_t(512) << 20;

TIFF* openTiff(const std::string& name) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxTiffAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet, nullptr);
    TIFF* t = TIFFOpenExt(name.c_str(), "rm", opts);  // m: no memory mapping of the file
    TIFFOpenOptionsFree(opts);
    return t;
}

// Some files carry thousands of empty directories; a fax never needs more pages than this.
constexpr int kMaxTiffPages = 2000;

class TiffPages : public PageImageSource {
  public:
    explicit TiffPages(TIFF* t) : t_(t) {
        int n = 0;
        do {
            ++n;
        } while (n < kMaxTiffPages && TIFFReadDirectory(t_));
        count_ = n;
    }
    ~TiffPages() override { TIFFClose(t_); }

    int pageCount() const override { return count_; }

    int page(int k, const PageTarget&, PageImage* out) override {
        if (k < 0 || k >= count_ || !TIFFSetDirectory(t_, tdir_t(k))) return ecBadGraphicsFormat;
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
        float xres = 0, yres = 0;
        if (!TIFFGetField(t_, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t_, TIFFTAG_IMAGELENGTH, &h))
            return ecBadGraphicsFormat;
        if (w == 0 || h == 0 || uint64_t(w) * h > kMaxSourcePixels) return ecBadGraphicsFormat;
        TIFFGetFieldDefaulted(t_, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(t_, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(t_, TIFFTAG_RESOLUTIONUNIT, &unit);
        const bool havePhoto = TIFFGetField(t_, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(t_, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(t_, TIFFTAG_YRESOLUTION, &yres);
        if (!(xres > 0 && xres < 1e5)) xres = 0;
        if (!(yres > 0 && yres < 1e5)) yres = 0;
        out->width = int(w);
        out->height = int(h);
        if (unit == RESUNIT_CENTIMETER) {
            out->dpiX = xres * 2.54;
            out->dpiY = yres * 2.54;
        } else if (unit == RESUNIT_NONE && xres > 0 && yres > 0) {
            // Only the shape of the pixels is known: take the width at fax resolution.
            out->dpiX = 204;
            out->dpiY = 204.0 * yres / xres;
        } else {
            out->dpiX = xres;
            out->dpiY = yres;
        }

        const bool bilevel = bps == 1 && spp == 1 && !TIFFIsTiled(t_) &&
                             (!havePhoto || photometric == PHOTOMETRIC_MINISWHITE ||
                              photometric == PHOTOMETRIC_MINISBLACK);
        return bilevel ? readBilevel(photometric, out) : readRgba(out);
    }

  private:
    int readBilevel(uint16_t photometric, PageImage* out) {
        const tmsize_t lineSize = TIFFScanlineSize(t_);
        const std::size_t rowBytes = (std::size_t(out->width) + 7) / 8;
        if (lineSize < tmsize_t(rowBytes)) return ecBadGraphicsFormat;
        out->isMono = true;
        out->mono = MonoBitmap(out->width, out->height);
        std::vector<uint8_t> buf(static_cast<std::size_t>(lineSize));
        for (int y = 0; y < out->height; ++y) {
            if (TIFFReadScanline(t_, buf.data(), uint32_t(y), 0) < 0) return ecDeviceReadError;
            auto row = out->mono.row(y);
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] = photometric == PHOTOMETRIC_MINISBLACK ? uint8_t(~buf[i]) : buf[i];
            if (out->width % 8) row[rowBytes - 1] &= uint8_t(0xFF00u >> (out->width % 8));
        }
        return 0;
    }

    int readRgba(PageImage* out) {
        char emsg[1024] = "";
        if (!TIFFRGBAImageOK(t_, emsg)) return readSamples(out);
        std::vector<uint32_t> raster(std::size_t(out->width) * std::size_t(out->height));
        if (!TIFFReadRGBAImageOriented(t_, uint32_t(out->width), uint32_t(out->height),
                                       raster.data(), ORIENTATION_TOPLEFT, 0)) {
            // It said yes and then could not: read the samples ourselves.
            raster = {};
            const int rc = readSamples(out);
            return rc == ecBadGraphicsFormat ? ecDeviceReadError : rc;
        }
        out->isMono = false;
        out->grey.resize(raster.size());
        for (std::size_t i = 0; i < raster.size(); ++i) {
            const uint32_t p = raster[i];
            const unsigned r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
            const unsigned lum = (r * 299 + g * 587 + b * 114) / 1000;
            // Transparent parts are paper.
            out->grey[i] = uint8_t((lum * a + 255 * (255 - a)) / 255);
        }
        return 0;
    }

    // What libtiff's RGBA reading leaves out (RGB with one, two or four bits a sample, as
    // ImageMagick writes black-and-white pages it was told are colour): the samples of each
    // line, read and weighed here.
    int readSamples(PageImage* out) {
        uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
        TIFFGetFieldDefaulted(t_, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(t_, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(t_, TIFFTAG_PLANARCONFIG, &planar);
        if (!TIFFGetField(t_, TIFFTAG_PHOTOMETRIC, &photometric)) return ecBadGraphicsFormat;
        const bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
        const bool grey = (photometric == PHOTOMETRIC_MINISBLACK ||
                           photometric == PHOTOMETRIC_MINISWHITE) && spp >= 1;
        if (TIFFIsTiled(t_) || planar != PLANARCONFIG_CONTIG || (!rgb && !grey) ||
            !(bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16))
            return ecBadGraphicsFormat;
        const tmsize_t lineSize = TIFFScanlineSize(t_);
        const uint64_t bitsPerLine = uint64_t(out->width) * spp * bps;
        if (lineSize <= 0 || uint64_t(lineSize) * 8 < bitsPerLine) return ecBadGraphicsFormat;
        std::vector<uint8_t> buf(static_cast<std::size_t>(lineSize));
        const unsigned maxv = (1u << bps) - 1;
        auto sample = [&](uint64_t index) -> unsigned {
            if (bps == 16) return (unsigned(buf[index * 2]) << 8 | buf[index * 2 + 1]) >> 8;
            if (bps == 8) return buf[index];
            const uint64_t bit = index * bps;
            const unsigned v = (buf[bit / 8] >> (8 - bps - bit % 8)) & maxv;
            return v * 255 / maxv;
        };
        out->isMono = false;
        out->grey.resize(std::size_t(out->width) * std::size_t(out->height));
        for (int y = 0; y < out->height; ++y) {
            if (TIFFReadScanline(t_, buf.data(), uint32_t(y), 0) < 0) return ecDeviceReadError;
            uint8_t* row = &out->grey[std::size_t(y) * std::size_t(out->width)];
            for (int x = 0; x < out->width; ++x) {
                const uint64_t at = uint64_t(x) * spp;
                unsigned g;
                if (rgb)
                    g = (sample(at) * 299 + sample(at + 1) * 587 + sample(at + 2) * 114) / 1000;
                else
                    g = photometric == PHOTOMETRIC_MINISWHITE ? 255 - sample(at) : sample(at);
                row[x] = uint8_t(g);
            }
        }
        return 0;
    }

    TIFF* t_;
    int count_ = 0;
};

}  // namespace

int openTiffPages(const std::string& name, std::unique_ptr<PageImageSource>* out) {
    if (name.empty()) return ecFileNotFound;
    TIFF* t = openTiff(name);
    if (!t) {
        // Tell a missing or unreadable file from one libtiff does not take.
        InputFile f;
        if (int rc = f.open(name)) return rc;
        return ecBadGraphicsFormat;
    }
    try {
        *out = std::make_unique<TiffPages>(t);
    } catch (const std::bad_alloc&) {
        TIFFClose(t);
        return ecOutOfMemory;
    }
    return 0;
}

TiffProbe probeTiff(const std::string& name) {
    TiffProbe probe;
    if (name.empty()) return probe;
    TIFF* t = openTiff(name);
    if (!t) return probe;
    uint16_t bps = 1, spp = 1, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    probe.plainBilevel = bps == 1 && spp == 1 && !TIFFIsTiled(t) &&
                         (compression == COMPRESSION_NONE || compression == COMPRESSION_PACKBITS);
    int n = 0;
    do {
        ++n;
    } while (n < kMaxTiffPages && TIFFReadDirectory(t));
    TIFFClose(t);
    probe.pages = n;
    return probe;
}

}  // namespace pellora::fax
