/*
 * Handles the far machine's files for the simulated line. A received TIFF is moved into the user's
 * folder under a time-stamped name that no existing file uses. Each of its pages is then read
 * scanline by scanline through libtiff and written as a PNG by the program's fax-page encoder. For
 * sending, a file that starts like a TIFF is used as it is; anything else is exported from the
 * program's fax format into a work TIFF. Failures are reported through the `error` string rather
 * than exceptions, and libtiff's own messages are silenced before any file is opened.
 */
#include "tools/simline/far_files.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fax/image/fax_errors.h"
#include "fax/image/fax_export.h"

namespace pellora::simline {

namespace fs = std::filesystem;

namespace {

struct TiffCloser {
    // Lets unique_ptr close the TIFF on every return path, including the early ones.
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
    // The format yields 15 characters, such as "20240101-120000", well within the buffer.
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// One page of a fax TIFF as rows of bits, most significant bit leftmost, 1 = black.
struct Page {
    int width = 0;
    // Each row holds TIFFScanlineSize bytes, as libtiff returned it.
    std::vector<std::vector<std::uint8_t>> rows;
    bool normalResolution = false;
};

bool readPage(TIFF* tif, Page& page) {
    std::uint32_t width = 0, length = 0;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE, bits = 1, samples = 1, unit = RESUNIT_INCH;
    float yres = 0;
    // Width and length stay 0 when the tag is missing, and a zero width is refused below.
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

// The page as a PNG, through the program's own fax-page encoder (normal-resolution rows
// doubled, as the viewer's export does).
bool writePng(const Page& page, const std::string& path) {
    fax::FaxPageImage image;
    image.highResolution = !page.normalResolution;
    image.bits = fax::MonoBitmap(page.width, static_cast<int>(page.rows.size()));
    for (std::size_t y = 0; y < page.rows.size(); ++y) {
        auto dst = image.bits.row(static_cast<int>(y));
        // Copies no more than either row holds, so a scanline size that differs from the bitmap's
        // row cannot overrun.
        std::memcpy(dst.data(), page.rows[y].data(), std::min(dst.size(), page.rows[y].size()));
    }
    const std::vector<std::uint8_t> png = fax::encodeFaxPng(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    // Checking after close also catches a write failure at the final flush. The partial PNG is
    // then removed.
    if (!out) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

bool moveFile(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    fs::rename(from, to, ec);
    // Rename is tried first because it moves the file without copying the data.
    if (!ec) return true;
    // Another file system: copy, then remove the original.
    fs::copy_file(from, to, ec);
    if (ec) {
        error = "cannot write " + to.string() + ": " + ec.message();
        // A partly copied target is removed, so the only copy left is the original.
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
    // After TIFFOpen the first page is already current, and TIFFReadDirectory moves to the next.
    // Pages are numbered from 1, and the first failure stops the loop, keeping the files written
    // before it.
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
        // The first candidate has no suffix; later ones add "-2", "-3" and so on.
        const std::string name = i == 1 ? base : base + "-" + std::to_string(i);
        target = fs::path(folder) / (name + ".tif");
        if (!fs::exists(target, ec)) break;
    }
    if (!moveFile(received, target, error)) return {};
    std::string pngError;
    fs::path stem = target;
    stem.replace_extension();
    // The list of PNGs is not needed here; only the error text is kept.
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
    // This is the TIFF header check: "II" with 42 in byte 2 (little-endian) or "MM" with 42 in
    // byte 3 (big-endian). A file shorter than four bytes keeps zeros and does not match.
    if ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42) || (magic[0] == 'M' && magic[1] == 'M' && magic[3] == 42))
        return source;

    // A fax file of ours: as the TIFF Class F the program exports, which SpanDSP reads.
    if (int rc = fax::exportFaxFile(source, work, fax::TFaxExportFormat::Tiff)) {
        error = source + ": " + fax::faxErrorText(rc);
        return {};
    }
    return work;
}

}  // namespace pellora::simline
