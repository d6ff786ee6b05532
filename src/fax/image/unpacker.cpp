/*
 * Decodes one page of a PLF fax file and hands its raster lines on, either to a caller's consumer
 * or into a page bitmap that can be scaled and written as PCX, DCX or BMP. In unpackWith a
 * PlfReader finds the page, its chunks go into the T4Decoder, and each decoded line runs through
 * deliver (blank-run compression), then pass (low-resolution correction), then the active
 * consumer, between a starting and an ending call. pass relies on active_, pageHeader_ and
 * pageNum_, which unpackWith sets before the first line. TCustomFaxUnpacker builds a fresh engine
 * for each operation from its properties and turns nonzero results into fax exceptions.
 */
#include "fax/image/unpacker.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <new>

#include "fax/image/fax_errors.h"
#include "fax/image/image_export.h"
#include "core_iface/message_pump.h"

namespace pellora::fax {
namespace {

// Each input byte squeezed to four pixels: output pixel k is black when input pixel 2k or
// 2k+1 is; the result sits in the low nibble, leftmost pixel in bit 3.
constexpr std::array<uint8_t, 256> makeHalfTable() {
    // Worked example: b = 0x40 (only pixel 1 black) matches the pair mask 0xC0 at k = 0, giving
    // 0x08; b = 0x03 matches the mask 0x03 at k = 3, giving 0x01.
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint8_t v = 0;
        for (unsigned k = 0; k < 4; ++k)
            if (b & (0xC0u >> (2 * k))) v = uint8_t(v | (0x08u >> k));
        t[b] = v;
    }
    return t;
}
// Built at compile time, so halving lines needs no setup at run time.
constexpr std::array<uint8_t, 256> kHalf = makeHalfTable();

// An empty span counts as blank, so the empty lines that deliver emits are blank as well.
bool allZero(std::span<const uint8_t> line) {
    for (uint8_t b : line)
        if (b) return false;
    return true;
}

}  // namespace

UnpackEngine::UnpackEngine(LineConsumer lines, StatusConsumer status)
    : lines_(std::move(lines)), status_(std::move(status)) {}

// Double height and half width are kept apart: asking for one clears the other if it is already
// set, and asking for both at once keeps double height only, because the OR sets both and the last
// test then drops half width.
void UnpackEngine::setFlags(unsigned f) {
    if (f & ufDoubleHeight) flags_ &= ~unsigned(ufHalfWidth);
    if (f & ufHalfWidth) flags_ &= ~unsigned(ufDoubleHeight);
    flags_ |= f;
    if ((flags_ & ufDoubleHeight) && (flags_ & ufHalfWidth)) flags_ &= ~unsigned(ufHalfWidth);
}

// Removes only the given bits, with none of the exclusion rules that setFlags keeps.
void UnpackEngine::clearFlags(unsigned f) {
    flags_ &= ~f;
}

// To must not exceed From, and a rejected call keeps the old pair; a zero in either value turns
// compression off in deliver.
int UnpackEngine::setWhitespace(unsigned from, unsigned to) {
    if (to > from) return ecBadArgument;
    wsFrom_ = from;
    wsTo_ = to;
    return 0;
}

// Zero factors become 1, so collect never divides by zero, and equal factors mean no scaling.
void UnpackEngine::setScaling(unsigned hm, unsigned hd, unsigned vm, unsigned vd) {
    horizMult_ = hm ? hm : 1;
    horizDiv_ = hd ? hd : 1;
    vertMult_ = vm ? vm : 1;
    vertDiv_ = vd ? vd : 1;
}

// Opens its own reader, so it does not depend on any page being unpacked; the header is copied
// only on success.
int UnpackEngine::readHeader(const std::string& fileName, PlfHeader* header) {
    PlfReader r;
    int rc = r.open(fileName);
    if (rc == 0 && header) *header = r.header();
    return rc;
}

int UnpackEngine::locatePage(const std::string& fileName, unsigned page, PlfPageHeader* ph) {
    PlfReader r;
    if (int rc = r.open(fileName)) return rc;
    return r.locatePage(page, ph);
}

// Applies resolution correction and hands the line on.
int UnpackEngine::pass(std::span<const uint8_t> line) {
    // Only low-resolution pages are corrected. With double height the consumer gets the line here
    // and again at the end, so every line, empty ones included, comes out twice; with half width
    // each pair of bytes is merged into one, so a 216-byte line becomes 108 bytes and an odd last
    // byte is dropped.
    const LineConsumer& consumer = *active_;
    if (!pageHeader_.highResolution()) {
        if (flags_ & ufDoubleHeight) {
            if (int rc = consumer(false, false, line, pageNum_)) return rc;
        } else if ((flags_ & ufHalfWidth) && !line.empty()) {
            const std::size_t n = line.size() / 2;
            half_.resize(n);
            // Example: bytes 0xC0 and 0x03 have kHalf values 0x08 and 0x01, merged into 0x81.
            // half_ is reused, so the span passed on is valid only until the next pass.
            for (std::size_t i = 0; i < n; ++i)
                half_[i] = uint8_t((kHalf[line[2 * i]] << 4) | kHalf[line[2 * i + 1]]);
            return consumer(false, false, half_, pageNum_);
        }
    }
    return consumer(false, false, line, pageNum_);
}

// Whitespace compression: runs of blank lines are held back; a run of at least From blank
// lines comes out as To empty lines, a shorter one as it was (as empty lines).
int UnpackEngine::deliver(std::span<const uint8_t> line) {
    // Example with From 4 and To 1: six blank lines in a row come out as one empty line, three
    // come out as three. Blank lines are only counted here; the run is emitted when the next
    // non-blank line arrives, and each empty line goes through pass, so double height doubles them
    // too.
    const bool compress = wsFrom_ > 0 && wsTo_ > 0;
    if (compress && allZero(line)) {
        ++wsPending_;
        return 0;
    }
    if (compress && wsPending_ > 0) {
        const unsigned n = wsPending_ >= wsFrom_ ? wsTo_ : wsPending_;
        wsPending_ = 0;
        for (unsigned i = 0; i < n; ++i)
            if (int rc = pass({})) return rc;
    }
    return pass(line);
}

int UnpackEngine::unpackWith(const std::string& fileName, unsigned page,
                             const LineConsumer& consumer) {
    // Per-page counters start over, and a blank run left by an earlier unpack that stopped early
    // is not carried into this page.
    codeErrors_ = 0;
    linesDecoded_ = 0;
    wsPending_ = 0;
    PlfReader reader;
    // The page header must be read before the starting call, because the consumer of collect sizes
    // its store from pageHeader_.wide().
    if (int rc = reader.open(fileName)) return rc;
    if (int rc = reader.locatePage(page, &pageHeader_)) return rc;
    pageNum_ = page;
    // active_ points at a consumer that lives only for this call, so pass may run only while
    // unpackWith is running.
    active_ = &consumer;
    // A nonzero result here ends the unpack before any decoding, and no ending call follows.
    if (int rc = consumer(true, false, {}, page)) return rc;

    decoder_.startPage();
    int result = 0;
    // Counts every decoded line before compression; the first failing code is kept in result, and
    // returning false makes the decoder stop.
    auto sink = [&](std::span<const uint8_t> line) {
        ++linesDecoded_;
        if (int rc = deliver(line)) {
            result = rc;
            return false;
        }
        // Every 16th line the pump runs pending messages, and a false result ends the unpack with
        // ecGotQuitMsg. ufAbort is tested afterwards because an event run by the pump may set it
        // through SetOptions.
        if ((flags_ & ufYield) && pump_ && linesDecoded_ % 16 == 0 && !pump_->processPending()) {
            result = ecGotQuitMsg;
            return false;
        }
        return (flags_ & ufAbort) == 0;
    };
    for (;;) {
        std::span<const uint8_t> chunk;
        // readChunk returns a negative error, 0 once the page's ImageLength is used up, and a
        // positive value for a chunk.
        const int rc = reader.readChunk(chunk);
        if (rc < 0) return rc;
        if (rc == 0) break;  // ImageLength consumed
        // The count of bytes taken is not needed: once the page ends or the sink stops, the loop
        // leaves and the rest of the chunk is dropped.
        decoder_.decode(chunk, sink);
        if (result) return result;
        // Status follows each chunk, with the bytes read clamped to imageLength so progress never
        // exceeds the total.
        if (status_)
            status_(fileName, page, std::min(reader.bytesRead(), pageHeader_.imageLength),
                    pageHeader_.imageLength);
        if (decoder_.pageEnded() || decoder_.stopped() || (flags_ & ufAbort)) break;
    }
    // Set only when decoding finished; an early error return leaves it at 0.
    codeErrors_ = decoder_.codeErrors();

    if (wsPending_ > 0 && wsFrom_ != wsTo_) {
        const unsigned n = wsPending_ >= wsFrom_ ? wsTo_ : wsPending_;
        wsPending_ = 0;
        for (unsigned i = 0; i < n; ++i)
            if (int rc = pass({})) return rc;
    }
    // The ending call is made only when everything before it succeeded; any error return above
    // skips it.
    return consumer(false, true, {}, page);
}

int UnpackEngine::unpackPage(const std::string& fileName, unsigned page) {
    // A no-op consumer used when none is set, so unpackPage still decodes the page, counts code
    // errors and reports status.
    static const LineConsumer none = [](bool, bool, std::span<const uint8_t>, unsigned) {
        return 0;
    };
    return unpackWith(fileName, page, lines_ ? lines_ : none);
}

void LineStore::start(bool widePage) {
    // A slot holds one line of the page's width: 256 bytes for 2048 pixels, 216 for 1728. Room for
    // 1024 lines is zeroed up front, and widest_ starts at 1 so an all-white page still gives a
    // 16-pixel-wide bitmap.
    slot_ = widePage ? 256 : 216;
    count_ = 0;
    widest_ = 1;
    store_.assign(slot_ * 1024, 0);
}

void LineStore::add(std::span<const uint8_t> line) {
    // The store is full exactly when count_ reaches a multiple of 1024, so that is when it grows
    // by another 1024 zeroed slots.
    if (count_ > 0 && count_ % 1024 == 0) store_.resize(store_.size() + slot_ * 1024, 0);
    uint8_t* dst = store_.data() + std::size_t(count_) * slot_;
    // Longer lines are cut to the slot; shorter and empty ones leave the rest of their zeroed slot
    // white.
    const std::size_t n = std::min(line.size(), slot_);
    if (n) std::memcpy(dst, line.data(), n);
    // Scans from the right for the last nonzero byte: a line whose last black byte sits at index
    // 99 raises widest_ to at least 100.
    for (std::size_t i = n; i-- > 0;)
        if (dst[i]) {
            widest_ = std::max(widest_, i + 1);
            break;
        }
    ++count_;
}

MonoBitmap LineStore::toBitmap() const {
    // Rounds up to an even byte count: widest_ 101 gives 102 bytes, 816 pixels. Both slot sizes
    // are even, so wb never exceeds a slot.
    const std::size_t wb = (widest_ + 1) & ~std::size_t(1);
    MonoBitmap bm(int(wb * 8), int(count_));
    for (unsigned y = 0; y < count_; ++y)
        std::memcpy(bm.row(int(y)).data(), store_.data() + std::size_t(y) * slot_, wb);
    return bm;
}

void LineStore::release() {
    // Frees the store before scaling allocates a second bitmap.
    store_.clear();
    store_.shrink_to_fit();
}

int UnpackEngine::collect(const std::string& fileName, unsigned page, MonoBitmap* out) {
    LineStore lines;
    LineConsumer collector = [&](bool starting, bool ending, std::span<const uint8_t> data,
                                 unsigned) -> int {
        // Allocation failures become error codes, so no exception passes through the decoder; the
        // line limit is checked before adding, and since pass runs first it counts lines after
        // doubling.
        if (starting) {
            try {
                lines.start(pageHeader_.wide());
            } catch (const std::bad_alloc&) {
                return ecOutOfMemory;
            }
            return 0;
        }
        if (ending) return 0;
        if (lines.count() >= kMaxBitmapLines) return ecOutOfMemory;
        try {
            lines.add(data);
        } catch (const std::bad_alloc&) {
            return ecOutOfMemory;
        }
        return 0;
    };
    if (int rc = unpackWith(fileName, page, collector)) return rc;

    const unsigned count = lines.count();
    // No lines is a success with an empty bitmap; exportPage turns that into an error.
    if (count == 0) {
        *out = MonoBitmap();
        return 0;
    }
    MonoBitmap bm;
    try {
        bm = lines.toBitmap();
    } catch (const std::bad_alloc&) {
        return ecCantMakeBitmap;
    }
    lines.release();

    if (horizMult_ != horizDiv_ || vertMult_ != vertDiv_) {
        // Scaling works on the trimmed width, in 64 bits so the products cannot overflow. Example:
        // width 1728, 2200 lines and factors 1/2 both ways give 864 x 1100; rows of 108 bytes make
        // 118,800 bytes, well under kMaxScaledBytes.
        const uint64_t w = uint64_t(bm.width()) * horizMult_ / horizDiv_;
        const uint64_t h = uint64_t(count) * vertMult_ / vertDiv_;
        if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX ||
            ((w + 15) / 16 * 2) * h > kMaxScaledBytes)
            return ecCantMakeBitmap;
        try {
            bm = scaleBitmap(bm, int(w), int(h));
        } catch (const std::bad_alloc&) {
            return ecCantMakeBitmap;
        }
    }
    *out = std::move(bm);
    return 0;
}

int UnpackEngine::pageToBitmap(const std::string& fileName, unsigned page, MonoBitmap* out) {
    return collect(fileName, page, out);
}

int UnpackEngine::exportPage(const std::string& fileName, unsigned page, const std::string& outName,
                             int (*encode)(const MonoBitmap&, std::vector<uint8_t>*)) {
    // outputFailed_ becomes true only when encoding or writing fails; a failure reading the page
    // returns before that and leaves it false.
    outputFailed_ = false;
    MonoBitmap bm;
    if (int rc = collect(fileName, page, &bm)) return rc;
    if (bm.empty()) return ecCantMakeBitmap;  // a page without lines has no picture
    std::vector<uint8_t> bytes;
    int rc = encode(bm, &bytes);
    if (rc == 0) rc = writeWholeFile(outName, bytes);
    outputFailed_ = rc != 0;
    return rc;
}

namespace {
// Adapters that give the PCX and DCX encoders the status-returning signature exportPage expects;
// they always report success.
int pcxOf(const MonoBitmap& bm, std::vector<uint8_t>* out) {
    *out = encodePcx(bm);
    return 0;
}
int dcxOf(const MonoBitmap& bm, std::vector<uint8_t>* out) {
    *out = encodeDcx(bm);
    return 0;
}
}  // namespace

int UnpackEngine::pageToPcxFile(const std::string& fileName, unsigned page,
                                const std::string& outName) {
    return exportPage(fileName, page, outName, pcxOf);
}

int UnpackEngine::pageToDcxFile(const std::string& fileName, unsigned page,
                                const std::string& outName) {
    return exportPage(fileName, page, outName, dcxOf);
}

int UnpackEngine::pageToBmpFile(const std::string& fileName, unsigned page,
                                const std::string& outName) {
    return exportPage(fileName, page, outName, encodeBmp);
}

MonoBitmap scaleBitmap(const MonoBitmap& src, int dstWidth, int dstHeight) {
    // Rows rounded up to an even number of bytes, as page bitmaps are.
    const std::size_t stride = std::size_t((dstWidth + 15) / 16) * 2;
    MonoBitmap dst(dstWidth, dstHeight, stride);
    // An empty source or target is returned without drawing anything.
    if (src.empty() || dst.empty()) return dst;
    const int sw = src.width(), sh = src.height();
    // Source column range of each destination column.
    std::vector<int> x0(static_cast<std::size_t>(dstWidth)), x1(static_cast<std::size_t>(dstWidth));
    // Each destination column covers source columns x0 up to x1, at least one. Shrinking 1728 to
    // 864, column 10 covers 20 and 21; enlarging 864 to 1728, columns 10 and 11 both cover column
    // 5 alone, so each source column is used twice.
    for (int x = 0; x < dstWidth; ++x) {
        x0[x] = int(int64_t(x) * sw / dstWidth);
        x1[x] = std::max(x0[x] + 1, int(int64_t(x + 1) * sw / dstWidth));
    }
    std::vector<uint8_t> merged(src.stride());
    for (int y = 0; y < dstHeight; ++y) {
        // The source rows falling on this destination row are ORed into merged first, so each
        // column test looks at a single row; a column is black as soon as any covered bit is, and
        // only black pixels are written.
        const int ya = int(int64_t(y) * sh / dstHeight);
        const int yb = std::max(ya + 1, int(int64_t(y + 1) * sh / dstHeight));
        std::fill(merged.begin(), merged.end(), uint8_t(0));
        for (int sy = ya; sy < yb && sy < sh; ++sy) {
            auto r = src.row(sy);
            for (std::size_t i = 0; i < merged.size(); ++i) merged[i] |= r[i];
        }
        auto out = dst.row(y);
        for (int x = 0; x < dstWidth; ++x) {
            bool black = false;
            for (int sx = x0[x]; sx < x1[x] && sx < sw && !black; ++sx)
                black = (merged[std::size_t(sx >> 3)] >> (7 - (sx & 7))) & 1;
            if (black) out[std::size_t(x >> 3)] |= uint8_t(0x80u >> (x & 7));
        }
    }
    return dst;
}

// ---------------------------------------------------------------------------------------

TCustomFaxUnpacker::TCustomFaxUnpacker() = default;
TCustomFaxUnpacker::~TCustomFaxUnpacker() = default;

void TCustomFaxUnpacker::SetOptions(TUnpackerOptionsSet options) {
    options_ = options;
    // engine_ exists once any operation has built one. Only ufYield is switched both ways here;
    // ufAbort is only ever set, and the next operation's engine starts again from options_.
    if (engine_) {
        // Called from an event during an operation: steer the running engine.
        if (options & uoYield)
            engine_->setFlags(UnpackEngine::ufYield);
        else
            engine_->clearFlags(UnpackEngine::ufYield);
        if (options & uoAbort) engine_->setFlags(UnpackEngine::ufAbort);
    }
}

namespace {
// Compares byte by byte with tolower; the unsigned char cast keeps bytes above 0x7F valid
// arguments.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

void TCustomFaxUnpacker::SetInFileName(const std::string& name) {
    // A name equal but for case keeps OutFileName; otherwise OutFileName becomes the new name
    // without its extension: /x/fax.plf gives /x/fax, for which OutputName("PCX") then yields
    // /x/fax.PCX.
    if (sameNameIgnoringCase(name, inFileName_)) return;
    inFileName_ = name;
    std::filesystem::path p(name);
    OutFileName = p.replace_extension().string();
}

std::string TCustomFaxUnpacker::OutputName(const std::string& ext) const {
    // replace_extension adds the dot itself: an input a.plf gives a.PCX.
    if (OutFileName.empty()) {
        std::filesystem::path p(inFileName_);
        return p.replace_extension(ext).string();
    }
    std::filesystem::path p(OutFileName);
    if (p.has_extension()) return OutFileName;
    return OutFileName + "." + ext;
}

void TCustomFaxUnpacker::OutputLine(bool starting, bool ending, std::span<const uint8_t> data,
                                    unsigned pageNum) {
    // The event also gets the line length separately, as data.size().
    if (OnOutputLine) OnOutputLine(*this, starting, ending, data, unsigned(data.size()), pageNum);
}

void TCustomFaxUnpacker::Status(const std::string& fName, unsigned pageNum, uint32_t bytesUnpacked,
                                uint32_t bytesToUnpack) {
    if (OnStatus) OnStatus(*this, fName, pageNum, bytesUnpacked, bytesToUnpack);
}

UnpackEngine& TCustomFaxUnpacker::makeEngine() {
    // Each operation replaces the engine, so its flags, counters and outputFailed state belong to
    // the latest operation only. The line consumer always returns 0, so output events cannot stop
    // an unpack; asNone sets neither scale flag.
    engine_ = std::make_unique<UnpackEngine>(
        [this](bool starting, bool ending, std::span<const uint8_t> data, unsigned page) {
            OutputLine(starting, ending, data, page);
            return 0;
        },
        [this](const std::string& f, unsigned page, uint32_t done, uint32_t total) {
            Status(f, page, done, total);
        });
    unsigned f = 0;
    if (options_ & uoYield) f |= UnpackEngine::ufYield;
    if (options_ & uoAbort) f |= UnpackEngine::ufAbort;
    if (AutoScaleMode == asDoubleHeight) f |= UnpackEngine::ufDoubleHeight;
    if (AutoScaleMode == asHalfWidth) f |= UnpackEngine::ufHalfWidth;
    engine_->setFlags(f);
    engine_->setMessagePump(pump_);
    // A setWhitespace error raises only when compression is on; without Scaling the engine keeps
    // its 1:1 factors.
    if (WhitespaceCompression) raiseFaxError(engine_->setWhitespace(WhitespaceFrom, WhitespaceTo));
    if (Scaling) engine_->setScaling(horizMult_, horizDiv_, vertMult_, vertDiv_);
    return *engine_;
}

unsigned TCustomFaxUnpacker::GetPageCount() {
    PlfHeader h;
    // Unlike the other calls, a failure to read the file gives 0 rather than an exception.
    if (makeEngine().readHeader(inFileName_, &h) != 0) return 0;
    return h.pageCount;
}

bool TCustomFaxUnpacker::pageOneFlag(uint16_t flag) {
    // Only the header of page 1 is consulted, and a failure to read it raises.
    PlfPageHeader ph;
    raiseFaxError(makeEngine().locatePage(inFileName_, 1, &ph));
    return (ph.pageFlags & flag) != 0;
}

bool TCustomFaxUnpacker::IsHighResolution() {
    return pageOneFlag(pfHighResolution);
}
bool TCustomFaxUnpacker::IsWide() {
    return pageOneFlag(pfWideWidth);
}

MonoBitmap TCustomFaxUnpacker::PageToBitmap(unsigned page) {
    MonoBitmap bm;
    raiseFaxError(makeEngine().pageToBitmap(inFileName_, page, &bm));
    return bm;
}

void TCustomFaxUnpacker::PageToPcxFile(unsigned page) {
    // The extension passed in is upper case, so an added extension is written as .PCX, .DCX or
    // .BMP.
    raiseFaxError(makeEngine().pageToPcxFile(inFileName_, page, OutputName("PCX")));
}

void TCustomFaxUnpacker::PageToDcxFile(unsigned page) {
    raiseFaxError(makeEngine().pageToDcxFile(inFileName_, page, OutputName("DCX")));
}

void TCustomFaxUnpacker::PageToBmpFile(unsigned page) {
    raiseFaxError(makeEngine().pageToBmpFile(inFileName_, page, OutputName("BMP")));
}

}  // namespace pellora::fax
