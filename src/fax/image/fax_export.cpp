/*
 * Writes fax pages stored in a PLF file out as TIFF Class F, PDF or PNG. exportFaxFile checks the
 * page range against the file's header and has readFaxPage decode each page through UnpackEngine
 * into a FaxPageImage, a one-bit bitmap plus a resolution flag. It then hands the pages to one of
 * three encoders and writes the bytes with writeWholeFile. The encoders build the whole file in
 * memory. Horizontal resolution is always 204 dpi; vertical is 196 for high-resolution pages and
 * 98 otherwise.
 */
#include "fax/image/fax_export.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <new>

#include "fax/image/fax_errors.h"
#include "fax/image/image_export.h"
#include "fax/image/plf.h"
#include "fax/image/t4.h"
#include "fax/image/unpacker.h"

namespace pellora::fax {

namespace {

constexpr double kFaxDpiX = 204;

double dpiY(const FaxPageImage& p) {
    return p.highResolution ? 196 : 98;
}

// Little-endian, as the "II" TIFF byte order needs; put32 writes the low half first.
void put16(std::vector<uint8_t>& v, unsigned x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
// Overwrites four bytes already written, little-endian, at `at`; it fills in a directory offset
// once that offset is known.
void set32(std::vector<uint8_t>& v, std::size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + std::size_t(i)] = uint8_t(x >> (8 * i));
}
// Big-endian, the order used by PNG lengths, sizes and CRCs.
void putBe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

// compress2 produces a zlib stream (header, deflate data and checksum), which is what both PDF's
// FlateDecode and PNG's IDAT expect. A failure is thrown as bad_alloc, so exportFaxFile reports it
// as ecOutOfMemory like any other allocation failure.
std::vector<uint8_t> deflate(const std::vector<uint8_t>& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::bad_alloc();
    out.resize(size);
    return out;
}

}  // namespace

const char* faxExportExtension(TFaxExportFormat format) {
    switch (format) {
        case TFaxExportFormat::Tiff:
            return "tif";
        case TFaxExportFormat::Pdf:
            return "pdf";
        case TFaxExportFormat::Png:
            return "png";
    }
    // Empty for a value outside the enumerators.
    return "";
}

// ---- TIFF Class F -----------------------------------------------------------------------

std::vector<uint8_t> encodeTiffClassF(const std::vector<FaxPageImage>& pages) {
    // The header holds the "II" byte order, 42, and a four-byte offset to the first directory.
    // That offset stays zero until the first page patches it, and with no pages it stays zero.
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::size_t nextLink = 4;  // where the offset of the next directory goes
    static const char kSoftware[] = "Pellora";
    for (std::size_t k = 0; k < pages.size(); ++k) {
        const MonoBitmap& bm = pages[k].bits;
        // Pages wider than the normal width are coded at the wide width. A narrower bitmap is
        // padded with white, and one wider than the wide width is cut.
        const int width = bm.width() > kNormalWidth ? kWideWidth : kNormalWidth;
        // Every line with its EOL, which ends on a byte boundary behind fill bits. No RTC:
        // the strip's end ends the page.
        T4Encoder enc(width, 0);
        const std::size_t stripAt = f.size();
        // Exactly width/8 bytes a line, zeroed for each row so that a short bitmap row leaves
        // white after it.
        std::vector<uint8_t> line(std::size_t(width / 8));
        for (int y = 0; y < bm.height(); ++y) {
            std::fill(line.begin(), line.end(), 0);
            const auto row = bm.row(y);
            std::memcpy(line.data(), row.data(), std::min(row.size(), line.size()));
            const auto coded = enc.encodeLine(line);
            f.insert(f.end(), coded.begin(), coded.end());
        }
        // Counted before the pad byte below, so the strip's byte count leaves the padding out.
        const uint32_t stripBytes = uint32_t(f.size() - stripAt);
        // Keeps offsets even, so the resolution rationals and each directory start on a word
        // boundary.
        if (f.size() % 2) f.push_back(0);
        const uint32_t xresAt = uint32_t(f.size());
        // Each resolution is a rational, numerator then denominator: 204/1, and 196/1 or 98/1. It
        // is stored outside the directory because its eight bytes do not fit an entry's value
        // field.
        put32(f, 204);
        put32(f, 1);
        const uint32_t yresAt = uint32_t(f.size());
        put32(f, pages[k].highResolution ? 196 : 98);
        put32(f, 1);
        const uint32_t softwareAt = uint32_t(f.size());
        // sizeof includes the terminating NUL, which the count of a TIFF ASCII field includes.
        f.insert(f.end(), kSoftware, kSoftware + sizeof kSoftware);
        if (f.size() % 2) f.push_back(0);

        const uint32_t ifdAt = uint32_t(f.size());
        // Links the new directory in. The first page's offset goes into the header at byte 4, and
        // each later one into the previous directory's next-offset field.
        set32(f, nextLink, ifdAt);
        struct Entry {
            uint16_t tag, type;
            uint32_t count, value;
        };
        enum : uint16_t { SHORT = 3, LONG = 4, RATIONAL = 5, ASCII = 2 };
        // Tags ascend, as TIFF requires within a directory. Each value fits the four-byte field
        // and is stored there directly; a SHORT lands in the low two bytes because put32 is
        // little-endian. Tag 297 packs two SHORTs, the zero-based page index low and the page
        // total high, so the second of three pages gives 1 | 3 << 16.
        const Entry entries[] = {
            {254, LONG, 1, 2},  // one page of several
            {256, LONG, 1, uint32_t(width)},
            {257, LONG, 1, uint32_t(bm.height())},
            {258, SHORT, 1, 1},
            {259, SHORT, 1, 3},  // CCITT T.4
            {262, SHORT, 1, 0},  // white is zero
            {266, SHORT, 1, 2},  // least significant bit first, as fax modems send it
            {273, LONG, 1, uint32_t(stripAt)},
            {277, SHORT, 1, 1},
            {278, LONG, 1, uint32_t(bm.height())},
            {279, LONG, 1, stripBytes},
            {282, RATIONAL, 1, xresAt},
            {283, RATIONAL, 1, yresAt},
            {292, LONG, 1, 4},  // one-dimensional, fill bits before EOLs
            {296, SHORT, 1, 2},  // inch
            {297, SHORT, 2, uint32_t(k) | uint32_t(pages.size()) << 16},
            {305, ASCII, sizeof kSoftware, softwareAt},
            {327, SHORT, 1, 0},  // clean: every line as coded
        };
        put16(f, sizeof entries / sizeof entries[0]);
        for (const Entry& e : entries) {
            put16(f, e.tag);
            put16(f, e.type);
            put32(f, e.count);
            put32(f, e.value);
        }
        // Remembers where this directory's next-offset field sits. The zero written there ends the
        // chain unless another page patches it.
        nextLink = f.size();
        put32(f, 0);
    }
    return f;
}

// ---- PDF --------------------------------------------------------------------------------

std::vector<uint8_t> encodeFaxPdf(const std::vector<FaxPageImage>& pages) {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<uint8_t> bytes;
    std::vector<std::size_t> offsets;  // of objects 1..n
    auto text = [&](const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); };
    // Records the byte offset of object `id` for the cross-reference table and writes the object's
    // opening line. offsets grows as needed, indexed by id - 1.
    auto begin = [&](std::size_t id) {
        if (offsets.size() < id) offsets.resize(id);
        offsets[id - 1] = bytes.size();
        text(std::to_string(id) + " 0 obj\n");
    };
    text(out);
    const std::size_t n = pages.size();
    // Objects: 1 catalog, 2 page tree, then page, contents and image of each page.
    std::string kids;
    // Page k is object 3 + 3k, its contents the next number and its image the one after. The
    // second page (k = 1) is thus object 6, with contents 7 and image 8.
    for (std::size_t k = 0; k < n; ++k) kids += std::to_string(3 + 3 * k) + " 0 R ";
    begin(1);
    text("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    begin(2);
    text("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>\nendobj\n");
    char num[64];
    for (std::size_t k = 0; k < n; ++k) {
        const MonoBitmap& bm = pages[k].bits;
        // The size in points, cut (not rounded) to the four decimals written, so that a reader
        // rendering at the fax's resolution gets the page's pixels, not one more.
        auto points = [](double v) { return std::floor(v * 10000) / 10000; };
        // For example, a 1728-pixel line gives 1728 * 72 / 204 = 609.88235..., which is written as
        // 609.8823.
        const double w = points(bm.width() * 72.0 / kFaxDpiX);
        const double h = points(bm.height() * 72.0 / dpiY(pages[k]));
        const std::size_t page = 3 + 3 * k, contents = page + 1, image = page + 2;
        std::snprintf(num, sizeof num, "%.4f %.4f", w, h);
        begin(page);
        text("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::string(num) +
             "] /Resources << /XObject << /Im0 " + std::to_string(image) +
             " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>\nendobj\n");
        // Scales the image, which PDF draws in a unit square, to fill the MediaBox.
        std::snprintf(num, sizeof num, "q %.4f 0 0 %.4f 0 0 cm /Im0 Do Q\n", w, h);
        const std::string draw = num;
        begin(contents);
        text("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
             "endstream\nendobj\n");
        std::vector<uint8_t> raw;
        raw.reserve(std::size_t((bm.width() + 7) / 8) * std::size_t(bm.height()));
        for (int y = 0; y < bm.height(); ++y) {
            const auto row = bm.row(y);
            // Only the first (width + 7) / 8 bytes of each row are taken, the packing a one-bit
            // PDF image expects.
            raw.insert(raw.end(), row.begin(), row.begin() + (bm.width() + 7) / 8);
        }
        const auto z = deflate(raw);
        begin(image);
        // Set bits are black: Decode [1 0] turns the grey scale round.
        text("<< /Type /XObject /Subtype /Image /Width " + std::to_string(bm.width()) +
             " /Height " + std::to_string(bm.height()) +
             " /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0] /Filter /FlateDecode"
             " /Length " +
             std::to_string(z.size()) + " >>\nstream\n");
        bytes.insert(bytes.end(), z.begin(), z.end());
        text("\nendstream\nendobj\n");
    }
    const std::size_t xref = bytes.size();
    // Object 0 is the head of the free list, so the table has one entry more than there are
    // objects. Each entry is exactly 20 bytes, with the offset in ten digits.
    text("xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (std::size_t off : offsets) {
        std::snprintf(num, sizeof num, "%010zu 00000 n \n", off);
        text(num);
    }
    // startxref gives the byte offset of the xref keyword, recorded above.
    text("trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return bytes;
}

// ---- PNG --------------------------------------------------------------------------------

std::vector<uint8_t> encodeFaxPng(const FaxPageImage& page) {
    const MonoBitmap& bm = page.bits;
    // Normal-resolution rows twice, so the page has its shape in any image viewer.
    const int repeat = page.highResolution ? 1 : 2;
    const std::size_t rowBytes = std::size_t(bm.width() + 7) / 8;
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * std::size_t(bm.height() * repeat));
    for (int y = 0; y < bm.height(); ++y)
        for (int r = 0; r < repeat; ++r) {
            raw.push_back(0);  // no filter
            const auto row = bm.row(y);
            for (std::size_t i = 0; i < rowBytes; ++i) raw.push_back(uint8_t(~row[i]));  // 0 black
        }
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A chunk is its length, a four-byte type, the data, then a CRC over the type and data but not
    // the length; that is why start is taken after the length.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        putBe32(png, uint32_t(data.size()));
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const uLong crc = crc32(0, png.data() + start, uInt(png.size() - start));
        putBe32(png, uint32_t(crc));
    };
    std::vector<uint8_t> ihdr;
    putBe32(ihdr, uint32_t(bm.width()));
    // The height counts the doubled rows, so a normal page of 1100 lines becomes 2200.
    putBe32(ihdr, uint32_t(bm.height() * repeat));
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // one bit grey, deflate, no filter, no interlace
    chunk("IHDR", ihdr);
    // Both resolutions get 204 by 196 dpi, since doubled normal rows give 98 * 2 = 196 lines per
    // inch. The unit byte 1 means the metre.
    std::vector<uint8_t> phys;
    putBe32(phys, 8031);  // 204 dpi in pixels per metre
    putBe32(phys, 7717);  // 196 dpi
    phys.push_back(1);
    chunk("pHYs", phys);
    chunk("IDAT", deflate(raw));
    chunk("IEND", {});
    return png;
}

// ---- Reading and writing ----------------------------------------------------------------

int readFaxPage(const std::string& plfName, unsigned k, FaxPageImage* out) {
    std::vector<uint8_t> store;
    // Bytes per line: 216 for normal width and 256 for wide, so the bitmap is 1728 or 2048 pixels
    // wide. The default holds if no page start is seen.
    std::size_t slot = 216;
    unsigned count = 0;
    bool high = false;
    UnpackEngine engine;
    // Called with starting at the page's start, with ending at its end, and otherwise once for
    // each decoded line.
    engine.setLineConsumer([&](bool starting, bool ending, std::span<const uint8_t> data,
                               unsigned) -> int {
        if (starting) {
            slot = engine.pageHeader().wide() ? 256 : 216;
            high = engine.pageHeader().highResolution();
            return 0;
        }
        if (ending) return 0;
        // More lines than kMaxBitmapLines end the unpack with ecOutOfMemory.
        if (count >= UnpackEngine::kMaxBitmapLines) return ecOutOfMemory;
        store.resize(store.size() + slot, 0);
        // store holds the lines row after row, slot bytes each. A shorter line is padded with
        // white, and a longer one is cut to slot bytes.
        std::memcpy(&store[std::size_t(count) * slot], data.data(), std::min(data.size(), slot));
        ++count;
        return 0;
    });
    int rc;
    try {
        rc = engine.unpackPage(plfName, k);
    } catch (const std::bad_alloc&) {
        rc = ecOutOfMemory;
    }
    if (rc) return rc;
    // A page that decodes to nothing is still a page: one white line keeps it in place.
    out->bits = MonoBitmap(int(slot * 8), int(count ? count : 1));
    if (count) std::memcpy(out->bits.bits().data(), store.data(), store.size());
    out->highResolution = high;
    return 0;
}

int exportFaxFile(const std::string& plfName, const std::string& outName, TFaxExportFormat format,
                  unsigned firstPage, unsigned lastPage, FaxExportFailure* failure) {
    // Cleared first, so writing is set only when the write itself failed, not the read or the
    // encoding.
    if (failure) *failure = {};
    PlfReader reader;
    // The reader is opened only for the page count and closed before decoding; readFaxPage opens
    // the file again for each page.
    if (int rc = reader.open(plfName)) return rc;
    const unsigned count = reader.header().pageCount;
    reader.close();
    // Zero stands for the first or last page. PNG holds a single page, so only firstPage counts
    // there. With both left at zero on a 5-page file, pages 1 to 5 are exported; a file of 0 pages
    // fails the check below, since 1 > 0.
    if (firstPage == 0) firstPage = 1;
    if (lastPage == 0) lastPage = count;
    if (format == TFaxExportFormat::Png) lastPage = firstPage;
    if (firstPage > count || lastPage > count || lastPage < firstPage) return ecFaxBadFormat;

    std::vector<uint8_t> bytes;
    try {
        std::vector<FaxPageImage> pages;
        for (unsigned k = firstPage; k <= lastPage; ++k) {
            FaxPageImage p;
            // Stops at the first page that fails and returns its code, so no file is written.
            if (int rc = readFaxPage(plfName, k, &p)) return rc;
            pages.push_back(std::move(p));
        }
        switch (format) {
            case TFaxExportFormat::Tiff:
                bytes = encodeTiffClassF(pages);
                break;
            case TFaxExportFormat::Pdf:
                bytes = encodeFaxPdf(pages);
                break;
            case TFaxExportFormat::Png:
                bytes = encodeFaxPng(pages.front());
                break;
        }
    } catch (const std::bad_alloc&) {
        return ecOutOfMemory;
    }
    // Written only once the whole file is encoded in memory.
    const int rc = writeWholeFile(outName, bytes);
    if (rc && failure) failure->writing = true;
    return rc;
}

}  // namespace pellora::fax
