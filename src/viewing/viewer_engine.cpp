#include "viewing/viewer_engine.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <new>
#include <system_error>

#include "fax/image/fax_errors.h"
#include "fax/image/plf.h"

namespace pellora::viewing {

namespace fs = std::filesystem;
using fax::ecBadArgument;
using fax::ecFaxBadFormat;
using fax::ecFileNotFound;
using fax::ecOutOfMemory;

namespace {

// Shared by every viewer of the program: set while a page is prepared, so that a page command
// given from inside a notification about that page is ignored instead of re-entering.
bool pageBeingPrepared = false;

class PrepareGuard {
  public:
    PrepareGuard() { pageBeingPrepared = true; }
    ~PrepareGuard() { pageBeingPrepared = false; }
};

// Transposes an 8 x 8 bit block held one row a byte, first row in the top byte, leftmost
// pixel in each byte's top bit.
inline uint64_t transpose8(uint64_t x) {
    x = (x & 0xAA55AA55AA55AA55ull) | ((x & 0x00AA00AA00AA00AAull) << 7) |
        ((x >> 7) & 0x00AA00AA00AA00AAull);
    x = (x & 0xCCCC3333CCCC3333ull) | ((x & 0x0000CCCC0000CCCCull) << 14) |
        ((x >> 14) & 0x0000CCCC0000CCCCull);
    x = (x & 0xF0F0F0F00F0F0F0Full) | ((x & 0x00000000F0F0F0F0ull) << 28) |
        ((x >> 28) & 0x00000000F0F0F0F0ull);
    return x;
}

constexpr std::array<uint8_t, 256> makeReverseTable() {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint8_t r = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (b & (1u << i)) r = uint8_t(r | (0x80u >> i));
        t[b] = r;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kReverse = makeReverseTable();

// Rows of page bitmaps are kept an even number of bytes long, as the unpacker makes them.
std::size_t evenStride(int width) { return std::size_t((width + 15) / 16) * 2; }

// A quarter turn: clockwise turns the old top row into the right-most column (its left-most
// pixel at the top), anticlockwise (three quarters clockwise) into the left-most column
// (its left-most pixel at the bottom).
MonoBitmap quarterTurn(const MonoBitmap& src, bool clockwise) {
    const int h = src.height();
    // As high as the page is wide: rows for the padding bits would pile up, turn by turn.
    const int newHeight = src.width();
    MonoBitmap dst(h, newHeight, evenStride(h));
    const std::size_t srcBytes = src.stride();
    const int blockRows = (h + 7) / 8;
    for (int by = 0; by < blockRows; ++by) {
        // Eight source rows; clockwise reads them bottom up, which puts the top row right.
        const uint8_t* rows[8];
        for (int i = 0; i < 8; ++i) {
            const int f = by * 8 + i;  // row of the (possibly flipped) source
            rows[i] = f < h ? src.row(clockwise ? h - 1 - f : f).data() : nullptr;
        }
        for (std::size_t bx = 0; bx < srcBytes; ++bx) {
            uint64_t x = 0;
            for (int i = 0; i < 8; ++i) x = (x << 8) | (rows[i] ? rows[i][bx] : 0u);
            if (!x) continue;  // paper stays paper
            x = transpose8(x);
            for (int j = 0; j < 8; ++j) {
                const uint8_t b = uint8_t(x >> (56 - 8 * j));
                if (!b) continue;
                int r = int(bx * 8) + j;
                if (r >= newHeight) break;
                if (!clockwise) r = newHeight - 1 - r;
                dst.row(r)[std::size_t(by)] = b;
            }
        }
    }
    return dst;
}

// Half a turn: rows top for bottom, each mirrored within the page's width.
MonoBitmap halfTurn(const MonoBitmap& src) {
    const int w = src.width(), h = src.height();
    MonoBitmap dst(w, h, src.stride());
    const std::size_t n = src.stride();
    const unsigned pad = unsigned(n * 8) - unsigned(w);  // bits after the last pixel
    std::vector<uint8_t> rev(n + 1);
    for (int y = 0; y < h; ++y) {
        auto in = src.row(y);
        for (std::size_t k = 0; k < n; ++k) rev[k] = kReverse[in[n - 1 - k]];
        rev[n] = 0;
        // Whatever lies beyond the width in the source must not come back as pixels.
        if (pad) {
            const unsigned whole = pad / 8, bits = pad % 8;
            for (unsigned k = 0; k < whole; ++k) rev[k] = 0;
            if (bits) rev[whole] = uint8_t(rev[whole] & (0xFFu >> bits));
        }
        auto out = dst.row(h - 1 - y);
        const unsigned byteShift = pad / 8, bitShift = pad % 8;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t a = k + byteShift;
            const unsigned hi = a < n ? rev[a] : 0u;
            const unsigned lo = a + 1 < n ? rev[a + 1] : 0u;
            out[k] = bitShift ? uint8_t((hi << bitShift) | (lo >> (8 - bitShift))) : uint8_t(hi);
        }
    }
    return dst;
}

// The page's lines as far as they can be read.
struct PageRead {
    MonoBitmap bitmap;
    int error = 0;        // a failure that is not damage of the file (I/O, memory)
    bool cut = false;     // the data ended early or could not be read to its end
    bool badCodes = false;
};

// The coded lines a page of line records holds (its end-of-page record not counted).
unsigned codedLines(const std::string& file, unsigned page) {
    fax::PlfReader reader;
    if (reader.open(file) != 0 || reader.locatePage(page) != 0) return 0;
    unsigned records = 0;
    std::span<const uint8_t> chunk;
    while (reader.readChunk(chunk) == 1) ++records;
    return records > 0 ? records - 1 : 0;
}

PageRead readPage(const std::string& file, unsigned page, int autoScale, unsigned wsFrom,
                  unsigned wsTo) {
    PageRead result;
    fax::UnpackEngine engine;
    unsigned flags = 0;
    if (autoScale == vaDoubleHeight) flags |= fax::UnpackEngine::ufDoubleHeight;
    if (autoScale == vaHalfWidth) flags |= fax::UnpackEngine::ufHalfWidth;
    engine.setFlags(flags);
    if (wsFrom && wsTo) engine.setWhitespace(wsFrom, wsTo);

    // Running out of memory while collecting ends the unpack with std::bad_alloc, caught below.
    fax::LineStore lines;
    bool full = false;
    engine.setLineConsumer([&](bool starting, bool ending, std::span<const uint8_t> data,
                               unsigned) -> int {
        if (starting) {
            lines.start(engine.pageHeader().wide());
            return 0;
        }
        if (ending) return 0;
        if (lines.count() >= fax::UnpackEngine::kMaxBitmapLines) {
            full = true;  // a page this long is garbage past this point
            return ecFaxBadFormat;
        }
        lines.add(data);
        return 0;
    });
    int rc;
    try {
        rc = engine.unpackPage(file, page);
    } catch (const std::bad_alloc&) {
        result.error = ecOutOfMemory;
        return result;
    }
    if (rc == ecFaxBadFormat || full) {
        result.cut = true;
    } else if (rc != 0) {
        result.error = rc;
        return result;
    }
    result.badCodes = engine.codeErrors() > 0;
    // A garbled line often decodes to a wrong length and is dropped without a code error;
    // pages of line records say how many lines they should give.
    if (!result.cut && !result.badCodes && !(wsFrom && wsTo) &&
        engine.pageHeader().lengthWords()) {
        const unsigned expected = codedLines(file, page);
        const bool doubled = !engine.pageHeader().highResolution() && autoScale == vaDoubleHeight;
        if (lines.count() < (doubled ? 2 * expected : expected)) result.badCodes = true;
    }
    if (lines.count() == 0) return result;
    try {
        result.bitmap = lines.toBitmap();
    } catch (const std::bad_alloc&) {
        result.error = ecOutOfMemory;
    }
    return result;
}

// How many pages the chain really holds: the header's count when the last page can be
// located, otherwise the last page that can.
unsigned readablePages(const std::string& file, unsigned declared) {
    fax::PlfReader reader;
    if (reader.open(file) != 0) return 0;
    if (declared == 0 || reader.locatePage(declared) == 0) return declared;
    unsigned lo = 0, hi = declared;  // page lo can be located, page hi cannot
    while (hi - lo > 1) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (reader.locatePage(mid) == 0)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

std::string pageList(const std::vector<unsigned>& pages) {
    std::string s;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i) s += i + 1 == pages.size() ? " and " : ", ";
        s += std::to_string(pages[i]);
    }
    return s;
}

}  // namespace

MonoBitmap rotateBitmap(const MonoBitmap& src, int quarterTurns) {
    switch (((quarterTurns % 4) + 4) % 4) {
        case 1: return quarterTurn(src, true);
        case 2: return halfTurn(src);
        case 3: return quarterTurn(src, false);
        default: return src;
    }
}

std::string TViewerDamage::describe() const {
    if (!any()) return {};
    std::string s = "This fax file is damaged.";
    if (readablePages < declaredPages)
        s += " It should hold " + std::to_string(declaredPages) + " pages, but only " +
             std::to_string(readablePages) + " can be read.";
    auto pages = [](const std::vector<unsigned>& p) {
        return std::string(p.size() == 1 ? "Page " : "Pages ") + pageList(p);
    };
    if (!cutPages.empty())
        s += " " + pages(cutPages) + (cutPages.size() == 1 ? " ends" : " end") +
             " early: the lines that could be read are shown.";
    if (!badCodePages.empty())
        s += " " + pages(badCodePages) + (badCodePages.size() == 1 ? " holds" : " hold") +
             " damaged lines, which are left out.";
    if (!emptyPages.empty())
        s += " " + pages(emptyPages) + (emptyPages.size() == 1 ? " holds" : " hold") +
             " no line that can be read.";
    return s;
}

TViewer::TViewer() = default;
TViewer::~TViewer() = default;

void TViewer::dispose() {
    fileName_.clear();
    pages_.clear();
    current_ = 0;
    damage_ = {};
}

void TViewer::noteDamage(std::vector<unsigned>& list, unsigned page) {
    if (std::find(list.begin(), list.end(), page) != list.end()) return;
    list.push_back(page);
    std::sort(list.begin(), list.end());
    if (onDamage) onDamage();
}

int TViewer::unpack(unsigned n) {
    if (onBusy) onBusy(true);
    PageRead r = readPage(fileName_, n, autoScale_, wsFrom_, wsTo_);
    if (onBusy) onBusy(false);
    if (r.error) return r.error;
    if (r.cut) noteDamage(damage_.cutPages, n);
    if (r.badCodes) noteDamage(damage_.badCodePages, n);
    if (r.bitmap.empty()) noteDamage(damage_.emptyPages, n);
    try {
        auto bm = std::make_unique<MonoBitmap>(rotation_ ? rotateBitmap(r.bitmap, rotation_)
                                                         : std::move(r.bitmap));
        pages_[n - 1].bitmap = std::move(bm);
    } catch (const std::bad_alloc&) {
        return ecOutOfMemory;
    }
    return 0;
}

int TViewer::SetFile(const std::string& name) {
    if (name.empty()) {
        dispose();
        return 0;
    }
    std::error_code ec;
    if (!fs::exists(name, ec)) return ecFileNotFound;
    if (!fax::isPlfFile(name)) return ecFaxBadFormat;
    fax::PlfHeader header;
    {
        fax::PlfReader reader;
        if (int rc = reader.open(name)) return rc;
        header = reader.header();
    }
    const unsigned readable = readablePages(name, header.pageCount);
    // A file without a single page to show is not opened: the fax shown so far stays.
    if (readable == 0) return ecFaxBadFormat;

    dispose();
    fileName_ = name;
    pages_.resize(readable);
    damage_.declaredPages = header.pageCount;
    damage_.readablePages = readable;
    current_ = 1;
    rotation_ = 0;
    hm_ = hd_ = vm_ = vd_ = 1;
    if (damage_.any() && onDamage) onDamage();
    const unsigned last = loadWhole_ ? readable : 1;
    for (unsigned n = 1; n <= last; ++n)
        if (int rc = unpack(n)) {
            dispose();
            return rc;
        }
    prepare();
    return 0;
}

void TViewer::prepare() {
    if (!loaded() || pageBeingPrepared || current_ == 0 || current_ > pages_.size()) return;
    PrepareGuard guard;
    if (!pages_[current_ - 1].bitmap) {
        if (!loadWhole_)
            for (auto& p : pages_) p.bitmap.reset();
        if (int rc = unpack(current_)) {
            dispose();
            if (onError) onError(rc);
            return;
        }
    }
    if (onPagePrepared) onPagePrepared(current_);
}

int TViewer::GotoPage(unsigned page) {
    if (page == 0 || page > pages_.size()) return ecBadArgument;
    if (pageBeingPrepared) return 0;  // asked from inside a page notification
    current_ = page;
    prepare();
    return 0;
}

void TViewer::SetScale(unsigned horizMult, unsigned horizDiv, unsigned vertMult,
                       unsigned vertDiv) {
    unsigned hm = horizMult ? horizMult : hm_, hd = horizDiv ? horizDiv : hd_;
    unsigned vm = vertMult ? vertMult : vm_, vd = vertDiv ? vertDiv : vd_;
    if (hm == hd) hm = hd = 1;
    if (vm == vd) vm = vd = 1;
    if (hm == hm_ && hd == hd_ && vm == vm_ && vd == vd_) return;
    hm_ = hm;
    hd_ = hd;
    vm_ = vm;
    vd_ = vd;
    if (loaded() && !held_) prepare();
}

int TViewer::SetWhitespace(unsigned from, unsigned to) {
    if (from < to || (from == 0 && to != 0)) return ecBadArgument;
    if (from == wsFrom_ && to == wsTo_) return 0;
    wsFrom_ = from;
    wsTo_ = to;
    // The lines of the pages in memory change: read them again.
    if (loaded()) {
        for (auto& p : pages_) p.bitmap.reset();
        if (loadWhole_) return SetLoadWholeFax(true);
        if (!held_) prepare();
    }
    return 0;
}

void TViewer::SetAutoScale(int mode) {
    if (mode != vaNone && mode != vaDoubleHeight && mode != vaHalfWidth) mode = vaNone;
    if (mode == autoScale_) return;
    autoScale_ = mode;
    if (loaded()) {
        for (auto& p : pages_) p.bitmap.reset();
        if (loadWhole_) {
            SetLoadWholeFax(true);
            return;
        }
        if (!held_) prepare();
    }
}

int TViewer::SetRotation(int rotation) {
    if (rotation < 0 || rotation > 3) return ecBadArgument;
    const int step = (rotation - rotation_ + 4) % 4;
    if (step == 0 || pageBeingPrepared) return 0;
    // Turn into copies first, so that a failure leaves every page as it was.
    std::vector<std::pair<std::size_t, MonoBitmap>> turned;
    try {
        for (std::size_t i = 0; i < pages_.size(); ++i)
            if (pages_[i].bitmap) turned.emplace_back(i, rotateBitmap(*pages_[i].bitmap, step));
    } catch (const std::bad_alloc&) {
        return ecOutOfMemory;
    }
    for (auto& [i, bm] : turned) *pages_[i].bitmap = std::move(bm);
    rotation_ = rotation;
    prepare();
    return 0;
}

int TViewer::SetLoadWholeFax(bool on) {
    loadWhole_ = on;
    if (!loaded()) return 0;
    if (on) {
        for (unsigned n = 1; n <= pages_.size(); ++n)
            if (!pages_[n - 1].bitmap)
                if (int rc = unpack(n)) {
                    dispose();
                    return rc;
                }
    } else {
        for (unsigned n = 1; n <= pages_.size(); ++n)
            if (n != current_) pages_[n - 1].bitmap.reset();
    }
    return 0;
}

void TViewer::ReleaseUpdates() {
    held_ = false;
    prepare();
}

const MonoBitmap* TViewer::CurrentBitmap() const {
    if (!loaded() || current_ == 0 || current_ > pages_.size()) return nullptr;
    return pages_[current_ - 1].bitmap.get();
}

int TViewer::PageWidth() const {
    const MonoBitmap* bm = CurrentBitmap();
    return bm ? bm->width() : 0;
}

int TViewer::PageHeight() const {
    const MonoBitmap* bm = CurrentBitmap();
    return bm ? bm->height() : 0;
}

int TViewer::DisplayedWidth() const { return int(int64_t(PageWidth()) * hm_ / hd_); }
int TViewer::DisplayedHeight() const { return int(int64_t(PageHeight()) * vm_ / vd_); }

unsigned TViewer::bitmapsHeld() const {
    unsigned n = 0;
    for (const auto& p : pages_)
        if (p.bitmap) ++n;
    return n;
}

}  // namespace pellora::viewing
