#include "tools/simline/far_files.h"

#include <png.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fax/image/fax_errors.h"
#include "fax/image/plf.h"
#include "fax/image/t4.h"

namespace pellora::simline {

namespace fs = std::filesystem;

namespace {

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// libtiff's complaints would end up in the helper's log as noise; the caller reports failures.
void quietTiff() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

std::string stampNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// One page of a fax TIFF as rows of bits, most significant bit leftmost, 1 = black.
struct Page {
    int width = 0;
    std::vector<std::vector<std::uint8_t>> rows;
    bool normalResolution = false;
};

bool readPage(TIFF* tif, Page& page) {
    std::uint32_t width = 0, length = 0;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE, bits = 1, samples = 1, unit = RESUNIT_INCH;
    float yres = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Fax pages: at most an A3 line at 400 dpi, and far longer than any page is sent.
    if (bits != 1 || samples != 1 || width == 0 || width > 4864 || length > 32768) return false;
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) == 1)
        page.normalResolution = unit == RESUNIT_CENTIMETER ? yres < 60 : yres < 150;
    page.width = static_cast<int>(width);
    const tmsize_t size = TIFFScanlineSize(tif);
    if (size <= 0) return false;
    for (std::uint32_t y = 0; y < length; ++y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(size));
        if (TIFFReadScanline(tif, row.data(), y) < 0) return false;
        if (photometric == PHOTOMETRIC_MINISBLACK)
            for (auto& b : row) b = static_cast<std::uint8_t>(~b);
        page.rows.push_back(std::move(row));
    }
    return true;
}

bool writePng(const Page& page, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        const int copies = page.normalResolution ? 2 : 1;
        png_set_IHDR(png, info, static_cast<png_uint_32>(page.width),
                     static_cast<png_uint_32>(page.rows.size() * copies), 1, PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // 204 x 196 dots per inch, as pixels per metre.
        png_set_pHYs(png, info, 8031, 7717, PNG_RESOLUTION_METER);
        png_write_info(png, info);
        // A fax bit is 1 for black; a one-bit grey PNG is 0 for black.
        png_set_invert_mono(png);
        for (const auto& row : page.rows)
            for (int c = 0; c < copies; ++c) png_write_row(png, row.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (std::fclose(f) != 0) ok = false;
    if (!ok) std::remove(path.c_str());
    return ok;
}

bool moveFile(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    // Another file system: copy, then remove the original.
    fs::copy_file(from, to, ec);
    if (ec) {
        error = "cannot write " + to.string() + ": " + ec.message();
        fs::remove(to, ec);
        return false;
    }
    fs::remove(from, ec);
    return true;
}

}  // namespace

std::vector<std::string> writePagePngs(const std::string& tiff, const std::string& stem, std::string& error) {
    quietTiff();
    std::vector<std::string> written;
    TiffPtr tif(TIFFOpen(tiff.c_str(), "r"));
    if (!tif) {
        error = "cannot read " + tiff;
        return written;
    }
    int n = 0;
    do {
        Page page;
        ++n;
        if (!readPage(tif.get(), page)) {
            error = "page " + std::to_string(n) + " of " + tiff + " cannot be read";
            break;
        }
        const std::string path = stem + "-page" + std::to_string(n) + ".png";
        if (!writePng(page, path)) {
            error = "cannot write " + path;
            break;
        }
        written.push_back(path);
    } while (TIFFReadDirectory(tif.get()));
    return written;
}

std::string fileReceivedFax(const std::string& received, const std::string& folder, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder)) {
        error = "cannot create the folder " + folder + (ec ? ": " + ec.message() : "");
        return {};
    }
    const std::string base = "fax-" + stampNow();
    fs::path target;
    for (int i = 1; i < 1000; ++i) {
        const std::string name = i == 1 ? base : base + "-" + std::to_string(i);
        target = fs::path(folder) / (name + ".tif");
        if (!fs::exists(target, ec)) break;
    }
    if (!moveFile(received, target, error)) return {};
    std::string pngError;
    fs::path stem = target;
    stem.replace_extension();
    writePagePngs(target.string(), stem.string(), pngError);
    if (!pngError.empty()) error = pngError;  // the TIFF is filed; only a picture is missing
    return target.string();
}

std::string tiffToSend(const std::string& source, const std::string& work, std::string& error) {
    unsigned char magic[4] = {};
    {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            error = source + ": " + std::strerror(ENOENT);
            return {};
        }
        in.read(reinterpret_cast<char*>(magic), 4);
    }
    if ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42) || (magic[0] == 'M' && magic[1] == 'M' && magic[3] == 42))
        return source;

    fax::PlfReader reader;
    if (int rc = reader.open(source)) {
        error = source + ": " + fax::faxErrorText(rc);
        return {};
    }
    quietTiff();
    TiffPtr out(TIFFOpen(work.c_str(), "w"));
    if (!out) {
        error = "cannot write " + work;
        return {};
    }
    const unsigned pages = reader.header().pageCount;
    for (unsigned k = 1; k <= pages; ++k) {
        fax::PlfPageHeader header;
        if (int rc = reader.locatePage(k, &header)) {
            error = source + ": " + fax::faxErrorText(rc);
            return {};
        }
        const int width = header.lineWidth();
        std::vector<std::vector<std::uint8_t>> rows;
        fax::T4Decoder decoder;
        std::span<const std::uint8_t> chunk;
        while (!decoder.pageEnded() && reader.readChunk(chunk) == 1)
            decoder.decode(chunk, [&](std::span<const std::uint8_t> line) {
                rows.emplace_back(line.begin(), line.begin() + std::min<std::size_t>(line.size(), width / 8));
                return true;
            });
        if (rows.empty()) rows.emplace_back(static_cast<std::size_t>(width / 8), 0);
        TIFF* t = out.get();
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rows.size()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows.size()));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, header.highResolution() ? 196.0f : 98.0f);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(k - 1), static_cast<std::uint16_t>(pages));
        for (std::size_t y = 0; y < rows.size(); ++y)
            if (TIFFWriteScanline(t, rows[y].data(), static_cast<std::uint32_t>(y), 0) < 0) {
                error = "cannot write " + work;
                return {};
            }
        if (!TIFFWriteDirectory(t)) {
            error = "cannot write " + work;
            return {};
        }
    }
    if (pages == 0) {
        error = source + ": the fax has no pages";
        return {};
    }
    return work;
}

}  // namespace pellora::simline
