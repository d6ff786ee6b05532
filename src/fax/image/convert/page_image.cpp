#include "fax/image/convert/page_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "fax/image/fax_errors.h"

namespace pellora::fax {

namespace {

constexpr int kTile = 16;
// Grey levels counted as mid-tones when telling pictures from text.
constexpr int kMidLow = 48, kMidHigh = 208;
// Grey levels that are neither black nor white paper.
constexpr int kToneLow = 8, kToneHigh = 247;

// Source pixel ranges of each output pixel along one axis (a box filter when shrinking, the
// nearest pixel when enlarging).
std::vector<std::pair<int, int>> spans(int src, int dst) {
    std::vector<std::pair<int, int>> r(static_cast<std::size_t>(dst));
    for (int i = 0; i < dst; ++i) {
        int a = int(int64_t(i) * src / dst);
        int b = int(int64_t(i + 1) * src / dst);
        if (b <= a) b = a + 1;
        if (b > src) b = src;
        if (a >= src) a = src - 1;
        r[std::size_t(i)] = {a, b};
    }
    return r;
}

// The page scaled to dstW x dstH as grey (0 black .. 255 white).
std::vector<uint8_t> scaledGrey(const PageImage& p, int dstW, int dstH) {
    std::vector<uint8_t> out(std::size_t(dstW) * std::size_t(dstH));
    const auto xs = spans(p.width, dstW);
    const auto ys = spans(p.height, dstH);
    // Column sums of the current output row's source rows, then boxes across.
    std::vector<uint32_t> col(std::size_t(p.width));
    for (int y = 0; y < dstH; ++y) {
        const auto [y0, y1] = ys[std::size_t(y)];
        std::fill(col.begin(), col.end(), 0);
        for (int sy = y0; sy < y1; ++sy) {
            if (p.isMono) {
                const auto row = p.mono.row(sy);
                for (int x = 0; x < p.width; ++x)
                    col[std::size_t(x)] += (row[std::size_t(x >> 3)] >> (7 - (x & 7))) & 1 ? 0 : 255;
            } else {
                const uint8_t* row = &p.grey[std::size_t(sy) * std::size_t(p.width)];
                for (int x = 0; x < p.width; ++x) col[std::size_t(x)] += row[x];
            }
        }
        uint8_t* o = &out[std::size_t(y) * std::size_t(dstW)];
        for (int x = 0; x < dstW; ++x) {
            const auto [x0, x1] = xs[std::size_t(x)];
            uint64_t sum = 0;
            for (int sx = x0; sx < x1; ++sx) sum += col[std::size_t(sx)];
            o[x] = uint8_t(sum / (uint64_t(x1 - x0) * uint64_t(y1 - y0)));
        }
    }
    return out;
}

}  // namespace

MonoBitmap faxPage(const PageImage& page, const PageTarget& target, PageStats* stats) {
    if (page.width <= 0 || page.height <= 0) return {};
    int dstW = page.width, dstH = page.height;
    if (!page.rendered) {
        const double dpiX = page.dpiX > 0 ? page.dpiX : target.dpiX;
        const double dpiY = page.dpiY > 0 ? page.dpiY : (page.dpiX > 0 ? page.dpiX : target.dpiY);
        double sx = target.dpiX / dpiX, sy = target.dpiY / dpiY;
        // Shrink (keeping the shape) to fit the line, then to fit the longest page.
        if (page.width * sx > target.width) {
            const double f = target.width / (page.width * sx);
            sx *= f;
            sy *= f;
        }
        if (page.height * sy > kMaxPageLines) {
            const double f = kMaxPageLines / (page.height * sy);
            sx *= f;
            sy *= f;
        }
        dstW = std::clamp(int(std::lround(page.width * sx)), 1, target.width);
        dstH = std::clamp(int(std::lround(page.height * sy)), 1, kMaxPageLines);
    } else {
        dstW = std::min(dstW, target.width);
        dstH = std::min(dstH, kMaxPageLines);
    }

    MonoBitmap out(dstW, dstH);
    if (page.isMono && dstW == page.width && dstH == page.height) {
        for (int y = 0; y < dstH; ++y) {
            auto src = page.mono.row(y);
            auto dst = out.row(y);
            std::memcpy(dst.data(), src.data(), std::min(src.size(), dst.size()));
        }
        if (dstW % 8)  // bits past the width stay white
            for (int y = 0; y < dstH; ++y) out.row(y).back() &= uint8_t(0xFF00u >> (dstW % 8));
        return out;
    }

    std::vector<uint8_t> grey;
    if (!page.isMono && dstW == page.width && dstH <= page.height)
        grey.assign(page.grey.begin(), page.grey.begin() + std::ptrdiff_t(dstW) * dstH);
    else
        grey = scaledGrey(page, dstW, dstH);

    if (page.isMono) {
        for (int y = 0; y < dstH; ++y)
            for (int x = 0; x < dstW; ++x)
                if (grey[std::size_t(y) * std::size_t(dstW) + std::size_t(x)] < 192)
                    out.setPixel(x, y, true);
        return out;
    }

    // Which tiles are pictures: count the mid-tones of each tile, a band of tile rows at a
    // time (one pass over the page, no branch per pixel).
    const int tw = (dstW + kTile - 1) / kTile, th = (dstH + kTile - 1) / kTile;
    std::vector<uint8_t> picture(std::size_t(tw) * std::size_t(th), 0);
    std::vector<uint8_t> pictureRows(std::size_t(th), 0);  // tile rows holding any picture
    std::vector<int> mid(static_cast<std::size_t>(tw));
    std::vector<int> tone(std::size_t(tw) * std::size_t(th), 0);  // pixels of any shade
    for (int ty = 0; ty < th; ++ty) {
        std::fill(mid.begin(), mid.end(), 0);
        const int y1 = std::min(dstH, (ty + 1) * kTile);
        for (int y = ty * kTile; y < y1; ++y) {
            const uint8_t* row = &grey[std::size_t(y) * std::size_t(dstW)];
            for (int tx = 0; tx < tw; ++tx) {
                const int x0 = tx * kTile, x1 = std::min(dstW, x0 + kTile);
                if (x1 - x0 == kTile) {
                    // Paper: most of a text page; sixteen white pixels hold no mid-tone.
                    uint64_t a, b;
                    std::memcpy(&a, row + x0, 8);
                    std::memcpy(&b, row + x0 + 8, 8);
                    if ((a & b) == ~uint64_t(0)) continue;
                }
                int n = 0, t = 0;
                for (int x = x0; x < x1; ++x) {
                    n += unsigned(row[x] - kMidLow - 1) < unsigned(kMidHigh - kMidLow - 1);
                    t += unsigned(row[x] - kToneLow - 1) < unsigned(kToneHigh - kToneLow - 1);
                }
                mid[std::size_t(tx)] += n;
                tone[std::size_t(ty) * std::size_t(tw) + std::size_t(tx)] += t;
            }
        }
        for (int tx = 0; tx < tw; ++tx) {
            const std::size_t at = std::size_t(ty) * std::size_t(tw) + std::size_t(tx);
            const int all = (std::min(dstW, (tx + 1) * kTile) - tx * kTile) * (y1 - ty * kTile);
            picture[at] = mid[std::size_t(tx)] * 3 > all;
            // Whether the tile is mostly shades (a dark or light part of a photograph) rather
            // than black and white (text, even smoothed text).
            tone[at] = tone[at] * 2 >= all;
        }
    }
    // A picture's darkest and lightest parts have few mid-tones: they join the picture when
    // they touch it and are mostly shades, so a photograph is dithered up to its edges instead
    // of turning solid black or white at a tile border.
    {
        std::vector<std::size_t> todo;
        for (std::size_t i = 0; i < picture.size(); ++i)
            if (picture[i]) todo.push_back(i);
        while (!todo.empty()) {
            const std::size_t i = todo.back();
            todo.pop_back();
            const int tx = int(i % std::size_t(tw)), ty = int(i / std::size_t(tw));
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = tx + dx, ny = ty + dy;
                    if (nx < 0 || ny < 0 || nx >= tw || ny >= th) continue;
                    const std::size_t j = std::size_t(ny) * std::size_t(tw) + std::size_t(nx);
                    if (!picture[j] && tone[j]) {
                        picture[j] = 1;
                        todo.push_back(j);
                    }
                }
        }
    }
    for (int ty = 0; ty < th; ++ty)
        for (int tx = 0; tx < tw; ++tx) {
            const bool pic = picture[std::size_t(ty) * std::size_t(tw) + std::size_t(tx)] != 0;
            pictureRows[std::size_t(ty)] |= pic;
            if (stats) ++(pic ? stats->pictureTiles : stats->textTiles);
        }
    // Rows without pictures: thresholded eight pixels at a time.
    auto thresholdRow = [&](int y) {
        const uint8_t* g = &grey[std::size_t(y) * std::size_t(dstW)];
        uint8_t* o = out.row(y).data();
        int x = 0;
        for (; x + 8 <= dstW; x += 8, g += 8)
            *o++ = uint8_t((g[0] < 128) << 7 | (g[1] < 128) << 6 | (g[2] < 128) << 5 |
                           (g[3] < 128) << 4 | (g[4] < 128) << 3 | (g[5] < 128) << 2 |
                           (g[6] < 128) << 1 | (g[7] < 128));
        uint8_t last = 0;
        for (int b = 0; x < dstW; ++x, ++b, ++g) last |= uint8_t((*g < 128) << (7 - b));
        if (dstW % 8) *o = last;
    };

    // Error diffusion over the picture tiles, serpentine; text tiles thresholded. Errors are
    // kept in sixteenths and spread only to picture pixels of the row and the next, so a
    // picture's error never darkens the text beside it. `pic` marks the picture pixels of the
    // current tile row, with a blank column at either end so that the neighbours of the first
    // and last pixel need no test of their own.
    std::vector<int> err(std::size_t(dstW) + 2, 0), next(std::size_t(dstW) + 2, 0);
    std::vector<uint8_t> pic(std::size_t(dstW) + 2, 0);
    int picRow = -1;
    for (int y = 0; y < dstH; ++y) {
        const int ty = y / kTile;
        if (!pictureRows[std::size_t(ty)]) {
            thresholdRow(y);
            std::fill(err.begin(), err.end(), 0);
            continue;
        }
        if (picRow != ty) {
            for (int x = 0; x < dstW; ++x)
                pic[std::size_t(x) + 1] = picture[std::size_t(ty) * std::size_t(tw) + std::size_t(x / kTile)];
            picRow = ty;
        }
        std::fill(next.begin(), next.end(), 0);
        const uint8_t* g = &grey[std::size_t(y) * std::size_t(dstW)];
        uint8_t* o = out.row(y).data();
        // Index i is pixel i - 1; d is the direction of travel.
        auto step = [&](std::size_t i, std::ptrdiff_t d) {
            const int grey1 = g[i - 1];
            if (!pic[i]) {
                if (grey1 < 128) o[(i - 1) >> 3] |= uint8_t(0x80u >> ((i - 1) & 7));
                return;
            }
            const int v = grey1 + err[i] / 16;
            const bool blk = v < 128;
            if (blk) o[(i - 1) >> 3] |= uint8_t(0x80u >> ((i - 1) & 7));
            const int e = v - (blk ? 0 : 255);
            const std::size_t ahead = std::size_t(std::ptrdiff_t(i) + d);
            const std::size_t behind = std::size_t(std::ptrdiff_t(i) - d);
            if (pic[ahead]) {
                err[ahead] += e * 7;
                next[ahead] += e;
            }
            if (pic[behind]) next[behind] += e * 3;
            next[i] += e * 5;
        };
        if ((y & 1) == 0)
            for (std::size_t i = 1; i <= std::size_t(dstW); ++i) step(i, 1);
        else
            for (std::size_t i = std::size_t(dstW); i >= 1; --i) step(i, -1);
        std::swap(err, next);
    }
    return out;
}

namespace {

// The pages of a source, one at a time: each is rendered (or decoded) and made one bit when
// the converter reaches it, so a long document costs the memory of one page. (Rendering the
// next pages on worker threads while one is coded saved nothing measurable on the shared
// two-core machine, whose cores are rarely idle; see BENCHMARKS.md.)
class PageReader : public InputReader {
  public:
    PageReader(const ConvertSettings& s, PageImageOpener opener)
        : s_(s), opener_(std::move(opener)) {
        target_.width = s.width - s.margin;
        target_.dpiY = s.highResolution ? 196 : 98;
    }

    int open(const std::string& name) override {
        int rc = opener_(name, &src_);
        if (rc == 0 && (!src_ || src_->pageCount() < 1)) rc = ecBadGraphicsFormat;
        if (rc == 0) {
            count_ = src_->pageCount();
            bytesToConvert_ = uint64_t(count_) * 1000;
            rc = load(0);
        }
        if (rc) close();
        return rc;
    }

    int getLine(std::span<uint8_t> line, LineResult* r) override {
        *r = {};
        if (row_ >= page_.height()) {
            r->endOfPage = true;
            if (pageNo_ + 1 < count_) {
                if (int rc = load(pageNo_ + 1)) return rc;
                r->morePages = true;
            }
            return 0;
        }
        // The row, moved `shift_` pixels right behind the margin.
        const auto src = page_.row(row_);
        const std::size_t lineBytes = std::size_t(s_.width / 8);
        const int byteShift = shift_ / 8, bitShift = shift_ % 8;
        for (std::size_t i = 0; i < src.size(); ++i) {
            const std::size_t at = i + std::size_t(byteShift);
            if (at >= lineBytes) break;
            line[at] |= uint8_t(src[i] >> bitShift);
            if (bitShift && at + 1 < lineBytes) line[at + 1] |= uint8_t(src[i] << (8 - bitShift));
        }
        ++row_;
        bytesConverted_ = uint64_t(pageNo_) * 1000 + uint64_t(row_) * 1000 / uint64_t(page_.height());
        r->len = unsigned(lineBytes);
        return 0;
    }

    void close() override { src_.reset(); }

  private:
    int load(int k) {
        PageImage img;
        int rc;
        try {
            rc = src_->page(k, target_, &img);
            if (rc == 0) page_ = faxPage(img, target_);
        } catch (const std::bad_alloc&) {
            rc = ecOutOfMemory;
        }
        if (rc) return rc;
        if (page_.empty()) return ecBadGraphicsFormat;
        pageNo_ = k;
        row_ = 0;
        shift_ = (s_.options & coCenterImage) ? (target_.width - page_.width()) / 2 : 0;
        bytesConverted_ = uint64_t(k) * 1000;
        return 0;
    }

    ConvertSettings s_;
    PageImageOpener opener_;
    PageTarget target_;
    std::unique_ptr<PageImageSource> src_;
    int count_ = 0;
    MonoBitmap page_;
    int pageNo_ = 0;
    int row_ = 0;
    int shift_ = 0;
};

// The own reader for what it reads; libtiff for the rest.
class AnyTiffReader : public InputReader {
  public:
    explicit AnyTiffReader(const ConvertSettings& s) : s_(s) {}

    int open(const std::string& name) override {
        // The own reader reads the first image only; a file of several pages goes to libtiff
        // so that no page is lost, and so does every image that is not plain bilevel (the
        // own reader checks only the first BitsPerSample value, and would take a one-bit
        // colour image for a bilevel one). A file libtiff cannot read stays with the own
        // reader, which says what is wrong with it.
        int rc = ecBadGraphicsFormat;
        const TiffProbe probe = probeTiff(name);
        if (probe.pages == 0 || (probe.pages == 1 && probe.plainBilevel)) {
            reader_ = makeTiffReader(s_);
            rc = reader_->open(name);
            if (rc == 0) {
                placement_ = reader_->placement();
                sync();
                return 0;
            }
            if (rc != ecBadGraphicsFormat) return rc;  // a missing file stays a missing file
        }
        auto pages = makePageReader(s_, openTiffPages);
        const int rc2 = pages->open(name);
        if (rc2 != 0) return rc2 == ecBadGraphicsFormat ? rc : rc2;
        reader_ = std::move(pages);
        placement_ = reader_->placement();
        sync();
        return 0;
    }

    int getLine(std::span<uint8_t> line, LineResult* r) override {
        const int rc = reader_->getLine(line, r);
        sync();
        return rc;
    }

    void close() override {
        if (reader_) reader_->close();
    }

  private:
    void sync() {
        bytesConverted_ = reader_->bytesConverted();
        bytesToConvert_ = reader_->bytesToConvert();
    }
    ConvertSettings s_;
    std::unique_ptr<InputReader> reader_;
};

}  // namespace

std::unique_ptr<InputReader> makePageReader(const ConvertSettings& s, PageImageOpener opener) {
    return std::make_unique<PageReader>(s, std::move(opener));
}

std::unique_ptr<InputReader> makeAnyTiffReader(const ConvertSettings& s) {
    return std::make_unique<AnyTiffReader>(s);
}

}  // namespace pellora::fax
