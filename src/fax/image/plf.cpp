/*
 * Reads, writes and joins PLF fax files. PlfHeader packs and unpacks the 64-byte file header with
 * the little-endian helpers below. PlfReader opens a file, decodes its header, walks the chain of
 * 16-byte page headers to one page and hands out that page's coded data chunk by chunk through one
 * reused buffer. PlfWriter must be driven as create, then writeLine calls with endPage closing
 * each page, then close: it writes placeholder file and page headers first, patches them in place
 * once counts and lengths are known, and gathers output in a 4096-byte block. appendOne copies one
 * file's page bytes after another's last page and rewrites only the page count; appendPlfFiles
 * runs it against a temporary copy that is renamed over the destination only after every source
 * succeeded.
 */
#include "fax/image/plf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "fax/image/fax_errors.h"
#include "fax/image/output_file.h"
#include "fax/image/t4.h"

namespace pellora::fax {
namespace {

// Bytes the station field occupies in the header (offsets 11..30); longer station strings are cut
// to this length on both encode and decode.
constexpr std::size_t kStationIdMax = 20;

// Little-endian store, low byte first: 0x1234 is written as 34 12.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// Little-endian loads matching put16 and put32; p must point at 2 or 4 readable bytes.
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Offsets that do not fit a signed 64-bit value are refused before the cast to off_t.
int seekTo(std::FILE* f, uint64_t offset) {
    if (offset > uint64_t(INT64_MAX)) return ecSeekError;
    if (fseeko(f, off_t(offset), SEEK_SET) != 0) return ioErrorCode(errno, false);
    return 0;
}

// Reads exactly n bytes; a short read is a read beyond the end of the file.
int readExact(std::FILE* f, void* buf, std::size_t n) {
    // Cleared so that errno after a failing fread belongs to it; a stream error that leaves errno
    // at 0 is reported as EIO.
    errno = 0;
    if (std::fread(buf, 1, n, f) == n) return 0;
    if (std::ferror(f)) return ioErrorCode(errno ? errno : EIO, false);
    return ecReadBeyondEof;
}

int writeExact(std::FILE* f, const void* buf, std::size_t n) {
    errno = 0;
    // A zero-length write succeeds without calling fwrite; any short write is an error, EIO when
    // errno was not set.
    if (n == 0 || std::fwrite(buf, 1, n, f) == n) return 0;
    return ioErrorCode(errno ? errno : EIO, true);
}

// Opens for reading: -2 for an empty name or a missing file.
int openFile(const std::string& name, const char* mode, std::FILE** out) {
    *out = nullptr;
    if (name.empty()) return ecFileNotFound;
    errno = 0;
    std::FILE* f = std::fopen(name.c_str(), mode);
    // A failed fopen that sets no errno counts as a missing file.
    if (!f) return ioErrorCode(errno ? errno : ENOENT, false);
    *out = f;
    return 0;
}

// Takes the size by seeking to the end, then rewinds to offset 0 so the caller can read the header
// next.
int sizeOf(std::FILE* f, uint64_t* size) {
    if (fseeko(f, 0, SEEK_END) != 0) return ioErrorCode(errno, false);
    off_t end = ftello(f);
    if (end < 0) return ioErrorCode(errno, false);
    *size = uint64_t(end);
    if (fseeko(f, 0, SEEK_SET) != 0) return ioErrorCode(errno, false);
    return 0;
}

// Reads the header of an open PLF file and walks its chain of pages, checking that every
// page lies inside the file. `chainEnd` is the end of the last page's data.
int walkChain(std::FILE* f, uint64_t size, PlfHeader* header, uint64_t* chainEnd) {
    uint8_t raw[kPlfHeaderSize];
    // A file shorter than 64 bytes cannot hold a header.
    if (size < kPlfHeaderSize) return ecFaxBadFormat;
    if (int rc = seekTo(f, 0)) return rc;
    if (int rc = readExact(f, raw, sizeof raw)) return rc;
    if (!header->decode(raw)) return ecFaxBadFormat;
    // Pages lie back to back: pos advances by 16 plus the ImageLength in each page header's first
    // four bytes. A first page at 64 with ImageLength 1000 puts the next page header at 1080.
    uint64_t pos = header->firstPageOffset;
    for (unsigned k = 0; k < header->pageCount; ++k) {
        // The page header itself must fit inside the file before it is read.
        if (pos + kPlfPageHeaderSize > size) return ecFaxBadFormat;
        uint8_t ph[kPlfPageHeaderSize];
        if (int rc = seekTo(f, pos)) return rc;
        if (int rc = readExact(f, ph, sizeof ph)) return rc;
        pos += kPlfPageHeaderSize + get32(ph);
        // The page's data must end inside the file too; pos is 64-bit, so adding a 32-bit length
        // cannot wrap.
        if (pos > size) return ecFaxBadFormat;
    }
    // With no pages, the first offset must not lie past the end; chainEnd is then that offset,
    // where appended pages will begin.
    if (header->pageCount == 0 && pos > size) return ecFaxBadFormat;
    *chainEnd = pos;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::vector<uint8_t> PlfHeader::encode() const {
    // Zero-filled, so byte 31 and bytes 38..63 stay 0.
    std::vector<uint8_t> b(kPlfHeaderSize, 0);
    std::memcpy(b.data(), kPlfSignature, 6);
    put32(&b[6], dateTime);
    // The station length goes to byte 10 and the field is padded with spaces: "ABC" stores 3, then
    // ABC and 17 spaces.
    const std::size_t n = std::min(stationId.size(), kStationIdMax);
    b[10] = uint8_t(n);
    std::memset(&b[11], ' ', kStationIdMax);
    std::memcpy(&b[11], stationId.data(), n);
    put16(&b[32], pageCount);
    put32(&b[34], firstPageOffset);
    return b;
}

bool PlfHeader::decode(std::span<const uint8_t> b) {
    // Only the size and the six signature bytes are checked; every other field is taken as stored.
    if (b.size() < kPlfHeaderSize || std::memcmp(b.data(), kPlfSignature, 6) != 0) return false;
    dateTime = get32(&b[6]);
    // A length byte above 20 is capped at 20 so the read stays inside the field.
    const std::size_t n = std::min<std::size_t>(b[10], kStationIdMax);
    stationId.assign(reinterpret_cast<const char*>(&b[11]), n);
    pageCount = get16(&b[32]);
    firstPageOffset = get32(&b[34]);
    return true;
}

// Bit layout: seconds/2 in bits 0-4, minutes 5-10, hours 11-15, day 16-20, month 21-24, years
// since 1980 in 25-31. For 2000-01-02 03:04:06 that is 3 | 4<<5 | 3<<11 | 2<<16 | 1<<21 | 20<<25.
uint32_t dosDateTime(const std::tm& t) {
    const int year = t.tm_year + 1900;
    if (year < 1980 || year > 2099) return 0;
    return uint32_t(t.tm_sec / 2) | (uint32_t(t.tm_min) << 5) | (uint32_t(t.tm_hour) << 11) |
           (uint32_t(t.tm_mday) << 16) | (uint32_t(t.tm_mon + 1) << 21) |
           (uint32_t(year - 1980) << 25);
}

uint32_t dosDateTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // A failed conversion to local time gives date 0, as an out-of-range year does.
    if (!localtime_r(&now, &local)) return 0;
    return dosDateTime(local);
}

bool isPlfFile(const std::string& name) {
    std::FILE* f = nullptr;
    if (openFile(name, "rb", &f) != 0) return false;
    char sig[6];
    const bool ok = std::fread(sig, 1, 6, f) == 6 && std::memcmp(sig, kPlfSignature, 6) == 0;
    std::fclose(f);
    return ok;
}

// ---------------------------------------------------------------------------------------

int PlfReader::fail(int code) {
    // Closes the file before returning the code. open uses this for every failure; locatePage and
    // readChunk use it only for I/O failures and leave the file open after format errors.
    close();
    return code;
}

void PlfReader::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    // Clearing pageLocated_ makes readChunk refuse until the next locatePage.
    pageLocated_ = false;
}

int PlfReader::readAt(uint64_t offset, void* buf, std::size_t n) {
    if (int rc = seekTo(file_, offset)) return rc;
    return readExact(file_, buf, n);
}

int PlfReader::open(const std::string& name) {
    close();
    // Reset so a failed open leaves no earlier file's header visible.
    header_ = PlfHeader{};
    if (int rc = openFile(name, "rb", &file_)) return rc;
    if (int rc = sizeOf(file_, &size_)) return fail(rc);
    uint8_t raw[kPlfHeaderSize];
    if (size_ < kPlfHeaderSize) return fail(ecFaxBadFormat);
    // sizeOf left the stream at offset 0, so this reads the header from the start.
    if (int rc = readExact(file_, raw, sizeof raw)) return fail(rc);
    if (!header_.decode(raw)) return fail(ecFaxBadFormat);
    return 0;
}

int PlfReader::locatePage(unsigned k, PlfPageHeader* page) {
    if (!file_) return ecFaxBadFormat;
    pageLocated_ = false;
    // Page 0 leaves no page located, so readChunk then answers -8001.
    if (k == 0) return 0;
    if (k > header_.pageCount) return ecFaxBadFormat;
    // The loop reads every page header up to k but moves pos only past pages before k, so pos ends
    // at page k's header. With page 1 at 64 and ImageLength 500, page 2's header is read at 580
    // and its data starts at 596.
    uint64_t pos = header_.firstPageOffset;
    PlfPageHeader ph;
    for (unsigned i = 1; i <= k; ++i) {
        // Only the page header is checked against the file size here; data running past the end is
        // caught by readChunk.
        if (pos + kPlfPageHeaderSize > size_) return ecFaxBadFormat;
        uint8_t raw[kPlfPageHeaderSize];
        if (int rc = readAt(pos, raw, sizeof raw)) return fail(rc);
        ph.imageLength = get32(raw);
        ph.pageFlags = get16(raw + 4);
        if (i < k) pos += kPlfPageHeaderSize + uint64_t(ph.imageLength);
    }
    // Offsets are kept so each readChunk can seek anew; pageRead_ counts from the start of the
    // data.
    page_ = ph;
    pageData_ = pos + kPlfPageHeaderSize;
    pageRead_ = 0;
    pageLocated_ = true;
    if (page) *page = ph;
    return 0;
}

int PlfReader::readChunk(std::span<const uint8_t>& chunk) {
    chunk = {};
    if (!file_ || !pageLocated_) return ecFaxBadFormat;
    // Once ImageLength bytes are consumed, 0 with an empty chunk ends the page.
    if (pageRead_ >= page_.imageLength) return 0;
    const uint32_t left = page_.imageLength - pageRead_;
    const uint64_t at = pageData_ + pageRead_;
    // Record pages give one record per call: a 2-byte length, then that many bytes. The chunk
    // points into buf_ and is valid only until the next readChunk.
    if (page_.lengthWords()) {
        if (left < 2 || at + 2 > size_) return ecFaxBadFormat;
        uint8_t lw[2];
        if (int rc = readAt(at, lw, 2)) return fail(rc);
        const uint32_t n = get16(lw);
        // Writers never produce a record longer than the coding buffer, nor one that runs
        // into the next page: such a page is damaged.
        if (n > kPlfMaxRecord || n > left - 2 || at + 2 + n > size_) return ecFaxBadFormat;
        buf_.resize(n);
        // A zero-length record is consumed as just its length word and returned as an empty chunk
        // with 1, not as the page's end.
        if (n) {
            // readAt left the stream right after the length word, so no seek is needed.
            if (int rc = readExact(file_, buf_.data(), n)) return fail(rc);
        }
        // A 30-byte record advances pageRead_ by 32.
        pageRead_ += 2 + n;
        chunk = {buf_.data(), n};
        return 1;
    }
    if (at >= size_) return ecFaxBadFormat;  // the data ends before ImageLength
    // Raw pages come in blocks of at most 4096 bytes, cut at ImageLength and at the file's end; a
    // file shorter than ImageLength yields its last bytes, then -8001 on the next call.
    const uint64_t avail = std::min<uint64_t>(size_ - at, left);
    const std::size_t n = std::size_t(std::min<uint64_t>(avail, kPlfMaxRecord));
    buf_.resize(n);
    if (int rc = readAt(at, buf_.data(), n)) return fail(rc);
    pageRead_ += uint32_t(n);
    chunk = {buf_.data(), n};
    return 1;
}

// ---------------------------------------------------------------------------------------

PlfWriter::~PlfWriter() {
    // Destroying a writer whose file is still open deletes the partial output.
    if (file_) abandon();
}

// Closes and deletes the output once, frees the block and latches the code in error_, which put,
// writeLine, endPage and close then return.
int PlfWriter::fail(int code) {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
        removeOutput(name_);
    }
    buf_.clear();
    buf_.shrink_to_fit();
    error_ = code;
    return code;
}

void PlfWriter::abandon() {
    // Deleting the output latches -2 as the writer's error until the next create.
    if (file_) fail(ecFileNotFound);
}

void PlfWriter::setPageFlags(bool highResolution, bool wide) {
    // LengthWords is always set because writeLine only writes line records; fine and wide together
    // give 1|2|4 = 7.
    flags_ = uint16_t(pfLengthWords | (highResolution ? pfHighResolution : 0) |
                      (wide ? pfWideWidth : 0));
}

int PlfWriter::create(const std::string& name) {
    // A file still open from an earlier create is deleted, not completed.
    if (file_) abandon();
    error_ = 0;
    pageCount_ = 0;
    inPage_ = false;
    name_ = name;
    // The code is latched so later calls return it too.
    if (name.empty()) return error_ = ecFileNotFound;
    errno = 0;
    file_ = std::fopen(name.c_str(), "w+b");
    if (!file_) return error_ = ioErrorCode(errno ? errno : EACCES, true);
    std::setvbuf(file_, nullptr, _IONBF, 0);  // we keep our own 4096-byte block
    buf_.clear();
    buf_.reserve(kPlfMaxRecord);
    // A default header with PageCount 0 and FirstPageOffset 64, so the first page header follows
    // it directly; close rewrites it.
    PlfHeader h;
    auto raw = h.encode();
    return put(raw.data(), raw.size());
}

int PlfWriter::flush() {
    // A failed write deletes the output through fail.
    if (buf_.empty()) return 0;
    if (int rc = writeExact(file_, buf_.data(), buf_.size())) return fail(rc);
    buf_.clear();
    return 0;
}

// Small writes gather in a 4096-byte block; larger ones top the block up, write it, write
// whole blocks directly and keep the rest.
int PlfWriter::put(const void* data, std::size_t n) {
    if (error_) return error_;
    if (!file_) return ecFileNotFound;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // A block that would become exactly full is written at once. With 4000 bytes buffered, a
    // 5000-byte write tops the block up with 96 and writes it, writes 4096 directly and keeps the
    // last 808.
    if (buf_.size() + n < kPlfMaxRecord) {
        buf_.insert(buf_.end(), p, p + n);
        return 0;
    }
    const std::size_t top = kPlfMaxRecord - buf_.size();
    buf_.insert(buf_.end(), p, p + top);
    if (int rc = flush()) return rc;
    p += top;
    n -= top;
    const std::size_t whole = n - n % kPlfMaxRecord;
    if (whole) {
        if (int rc = writeExact(file_, p, whole)) return fail(rc);
        p += whole;
        n -= whole;
    }
    buf_.assign(p, p + n);
    return 0;
}

// The stream position counts only after pending bytes are written.
int PlfWriter::position(uint64_t* pos) {
    if (int rc = flush()) return rc;
    off_t at = ftello(file_);
    if (at < 0) return fail(ioErrorCode(errno, true));
    *pos = uint64_t(at);
    return 0;
}

// Pending bytes are flushed first so they land at the end before the seek; afterwards the stream
// returns to the end so later puts append.
int PlfWriter::writeAt(uint64_t offset, const void* data, std::size_t n) {
    if (int rc = flush()) return rc;
    if (int rc = seekTo(file_, offset)) return fail(rc);
    if (int rc = writeExact(file_, data, n)) return fail(rc);
    if (fseeko(file_, 0, SEEK_END) != 0) return fail(ioErrorCode(errno, true));
    return 0;
}

int PlfWriter::writeLine(std::span<const uint8_t> coded) {
    if (error_) return error_;
    if (!file_) return ecFileNotFound;
    // A length word is 16 bits and readChunk refuses records above 4096 bytes, so a coded line
    // must be 1..4096 bytes.
    if (coded.empty() || coded.size() > kPlfMaxRecord) return ecBadArgument;
    // ImageLength is 32-bit; a record that would push it past that is refused.
    if (uint64_t(imageLength_) + 2 + coded.size() > UINT32_MAX && inPage_) return ecBadArgument;
    if (!inPage_) {
        // The page begins with its first record: its header is completed at the page's end.
        if (pageCount_ == UINT16_MAX) return ecBadArgument;
        // pageStart_ is where this page's header goes; endPage patches it there.
        if (int rc = position(&pageStart_)) return rc;
        // Flags are fixed per page, so setPageFlags during a page affects only the next one.
        pageFlags_ = flags_;
        imageLength_ = 0;
        // Placeholder header: ImageLength 0 until endPage, flags already in place.
        uint8_t ph[kPlfPageHeaderSize] = {};
        put16(ph + 4, pageFlags_);
        if (int rc = put(ph, sizeof ph)) return rc;
        inPage_ = true;
    }
    uint8_t lw[2];
    put16(lw, uint16_t(coded.size()));
    if (int rc = put(lw, 2)) return rc;
    if (int rc = put(coded.data(), coded.size())) return rc;
    // ImageLength counts length words too: a 30-byte line adds 32.
    imageLength_ += uint32_t(2 + coded.size());
    return 0;
}

int PlfWriter::endPage() {
    if (error_) return error_;
    // The end-of-page record goes through writeLine like any line, so it is counted in
    // ImageLength; with no page open it begins a page holding only that record.
    const auto& eop = T4Encoder::endOfPage();
    if (int rc = writeLine(eop)) return rc;
    // writeLine refuses to begin a page once pageCount_ is 65535, so this cannot wrap.
    ++pageCount_;
    uint8_t ph[kPlfPageHeaderSize] = {};
    put32(ph, imageLength_);
    put16(ph + 4, pageFlags_);
    inPage_ = false;
    // The finished page header overwrites the placeholder at pageStart_.
    return writeAt(pageStart_, ph, sizeof ph);
}

int PlfWriter::close() {
    if (error_) return error_;
    if (!file_) return ecFileNotFound;
    // FirstPageOffset keeps its default 64, where create's header ended and the first page began.
    PlfHeader h;
    h.dateTime = dosDateTimeNow();
    h.stationId = stationId_.substr(0, kStationIdMax);
    h.pageCount = pageCount_;
    auto raw = h.encode();
    if (int rc = writeAt(0, raw.data(), raw.size())) return rc;
    errno = 0;
    std::FILE* f = file_;
    // file_ is cleared before fclose so abandon and the destructor do not touch the stream again;
    // on failure the output is deleted here instead.
    file_ = nullptr;
    if (std::fclose(f) != 0) {
        const int rc = ioErrorCode(errno ? errno : EIO, true);
        removeOutput(name_);
        return error_ = rc;
    }
    // error_ stays 0, so a second close returns -2 because file_ is null.
    buf_.clear();
    return 0;
}

// ---------------------------------------------------------------------------------------

namespace {

// appendPlfFile, telling which file a failure is about (when `sourceAtFault` is given).
int appendOne(const std::string& dest, const std::string& source, bool* sourceAtFault) {
    // sourceSide tracks which file the current step concerns; the Report guard copies it to
    // *sourceAtFault on every return, early ones included.
    bool sourceSide = false;
    struct Report {
        bool& side;
        bool* out;
        ~Report() {
            if (out) *out = side;
        }
    } report{sourceSide, sourceAtFault};
    std::error_code ec;
    // A missing destination leaves sourceSide false, so the destination is blamed.
    if (dest.empty() || !std::filesystem::exists(dest, ec)) return ecFileNotFound;
    if (source.empty() || !std::filesystem::exists(source, ec)) {
        sourceSide = true;
        return ecFileNotFound;
    }

    std::FILE* d = nullptr;
    std::FILE* s = nullptr;
    std::vector<uint8_t> block;
    uint64_t destSize = 0;
    bool written = false;
    // finish closes both streams on every exit and, once writing began, cuts the destination back
    // to its size before the append.
    auto finish = [&](int rc) {
        if (s) std::fclose(s);
        // A failing fclose of the destination turns a success into an I/O error.
        if (d && std::fclose(d) != 0 && rc == 0) rc = ioErrorCode(errno ? errno : EIO, true);
        if (rc != 0 && written) {
            // Take back the copied pages: the header still counts only the old ones.
            std::error_code ignored;
            std::filesystem::resize_file(dest, destSize, ignored);
        }
        return rc;
    };

    try {
        block.resize(kPlfMaxRecord);
    } catch (const std::bad_alloc&) {
        return ecOutOfMemory;
    }
    errno = 0;
    d = std::fopen(dest.c_str(), "r+b");
    if (!d) return finish(ioErrorCode(errno ? errno : EACCES, true));
    PlfHeader dh;
    uint64_t destEnd = 0;
    if (int rc = sizeOf(d, &destSize)) return finish(rc);
    // walkChain checks the whole destination and gives destEnd, the end of its last page, where
    // new pages go.
    if (int rc = walkChain(d, destSize, &dh, &destEnd)) return finish(rc);

    sourceSide = true;
    if (int rc = openFile(source, "rb", &s)) return finish(rc);
    PlfHeader sh;
    uint64_t srcSize = 0, srcEnd = 0;
    if (int rc = sizeOf(s, &srcSize)) return finish(rc);
    // The source's extent is fixed before copying, so appending a file to itself ends.
    if (int rc = walkChain(s, srcSize, &sh, &srcEnd)) return finish(rc);
    // PageCount is 16-bit: 65000 plus 600 pages is refused before anything is written.
    if (uint32_t(dh.pageCount) + sh.pageCount > UINT16_MAX) return finish(ecBadArgument);
    sourceSide = false;

    // written is set before the first write so finish truncates back to destSize after any later
    // failure.
    if (int rc = seekTo(d, destEnd)) return finish(rc);
    written = true;
    // Everything from the source's first page to its chain end is copied as is, page headers
    // included; a source without pages copies nothing.
    uint64_t from = sh.pageCount ? sh.firstPageOffset : srcEnd;
    uint64_t left = srcEnd - from;
    uint64_t copied = 0;
    while (left > 0) {
        const std::size_t n = std::size_t(std::min<uint64_t>(left, block.size()));
        // sourceSide flips around each read and write so a failure blames the file being touched.
        sourceSide = true;
        if (int rc = seekTo(s, from + copied)) return finish(rc);
        if (int rc = readExact(s, block.data(), n)) return finish(rc);
        sourceSide = false;
        if (int rc = seekTo(d, destEnd + copied)) return finish(rc);
        if (int rc = writeExact(d, block.data(), n)) return finish(rc);
        copied += n;
        left -= n;
    }
    dh.pageCount = uint16_t(dh.pageCount + sh.pageCount);
    // Rewrite the pages count only; signature, date, station and first offset stay as read.
    uint8_t count[2];
    put16(count, dh.pageCount);
    // The copied bytes are flushed before the two-byte patch at offset 32, and the patch after it,
    // so write errors surface here and go through finish.
    if (std::fflush(d) != 0) return finish(ioErrorCode(errno, true));
    if (int rc = seekTo(d, 32)) return finish(rc);
    if (int rc = writeExact(d, count, 2)) return finish(rc);
    if (std::fflush(d) != 0) return finish(ioErrorCode(errno, true));
    int rc = finish(0);
    d = nullptr;
    // With destSize 5000, destEnd 1500 and 800 bytes copied, the file is cut to 2300.
    if (rc == 0 && destSize > destEnd + copied) {
        // Bytes that lay behind the old last page would now follow the new last page.
        std::filesystem::resize_file(dest, destEnd + copied, ec);
        if (ec) return ioErrorCode(ec.value(), true);
    }
    return rc;
}

// A name for a new file beside `target` that no other file has yet.
std::string temporaryBeside(const std::filesystem::path& target) {
    // One generator per process, seeded once; the name adds a dot, 12 hex digits from the low 48
    // bits and ".tmp".
    static std::mt19937_64 rng(std::random_device{}());
    char tag[24];
    std::snprintf(tag, sizeof tag, ".%012llx.tmp",
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    return target.string() + tag;
}

}  // namespace

int appendPlfFile(const std::string& dest, const std::string& source) {
    return appendOne(dest, source, nullptr);
}

int appendPlfFiles(const std::string& dest, const std::vector<std::string>& sources,
                   PlfFileFailure* failure) {
    namespace fs = std::filesystem;
    auto fail = [&](int rc, const std::string& file, bool writing) {
        if (failure) *failure = {file, writing};
        return rc;
    };
    if (failure) *failure = {};
    // An empty source list is an argument error charged to the destination, on the read side.
    if (sources.empty()) return fail(ecBadArgument, dest, false);
    if (dest.empty()) return fail(ecFileNotFound, dest, true);

    // The pages are gathered in a file beside the destination, which takes its place only
    // when every source is in. Through a symbolic link, that is beside the file it names.
    std::error_code ec;
    fs::path target = dest;
    // A symbolic link is resolved so the temporary file sits beside, and the rename replaces, the
    // file it names rather than the link.
    if (fs::is_symlink(target, ec)) {
        target = fs::canonical(target, ec);
        if (ec) return fail(ioErrorCode(ec.value(), false), dest, false);
    }
    const bool existed = fs::exists(target, ec);
    std::string temp;
    // Up to eight random names are tried; if all eight exist the operation fails with access
    // denied.
    for (int attempt = 0; attempt < 8 && temp.empty(); ++attempt) {
        std::string name = temporaryBeside(target);
        if (!fs::exists(name, ec)) temp = std::move(name);
    }
    if (temp.empty()) return fail(ecAccessDenied, dest, true);

    auto abandon = [&](int rc, const std::string& file, bool writing) {
        removeOutput(temp);
        return fail(rc, file, writing);
    };
    if (existed) {
        // A copy keeps the destination's permissions; its pages are checked by the first append.
        fs::copy_file(target, temp, ec);
        if (ec) {
            fs::remove(temp, ec);
            return fail(ioErrorCode(ec.value(), true), dest, true);
        }
    } else {
        // A new destination starts with the first source's header (date, station), no pages.
        PlfReader first;
        if (int rc = first.open(sources.front())) return fail(rc, sources.front(), false);
        PlfHeader h = first.header();
        h.pageCount = 0;
        // Offset 64 puts the chain end right after the header, so the first append writes the
        // first page there.
        h.firstPageOffset = kPlfHeaderSize;
        first.close();
        std::FILE* f = nullptr;
        errno = 0;
        // "x" makes fopen fail if the name appeared after it was chosen, rather than overwrite
        // that file.
        f = std::fopen(temp.c_str(), "wbx");
        if (!f) return fail(ioErrorCode(errno ? errno : EACCES, true), dest, true);
        const auto raw = h.encode();
        int rc = writeExact(f, raw.data(), raw.size());
        if (std::fclose(f) != 0 && rc == 0) rc = ioErrorCode(errno ? errno : EIO, true);
        if (rc) return abandon(rc, dest, true);
    }
    for (const auto& source : sources) {
        bool sourceAtFault = false;
        // Sources go into the temporary file one at a time; the first failure removes it and
        // stops, leaving the destination untouched.
        if (int rc = appendOne(temp, source, &sourceAtFault)) {
            if (sourceAtFault) return abandon(rc, source, false);
            // The copy of the destination is at fault: a damaged destination (read), or a
            // write that failed.
            return abandon(rc, dest, rc != ecFaxBadFormat);
        }
    }
    // Until this rename succeeds the destination keeps its old content.
    fs::rename(temp, target, ec);
    if (ec) return abandon(ioErrorCode(ec.value(), true), dest, true);
    return 0;
}

}  // namespace pellora::fax
