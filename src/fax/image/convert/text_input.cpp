/*
 * Turns a text file into fax raster rows. TLineReader splits the file into lines through a block
 * buffer, and TextReader decodes each line to code points, expands tabs, renders it with the
 * built-in font or a system-font rasterizer, then hands out its rows one per getLine call. open
 * must succeed before getLine; with teAuto it first runs sniffUtf8 over the file through a
 * separate InputFile. A page ends at a form feed or after linesPerPage lines, and the line that
 * overflows is carried to the next page.
 */
#include "fax/image/convert/text_input.h"

#include <algorithm>
#include <cstring>

#include "fax/image/fax_errors.h"

namespace pellora::fax {

// All buffer and progress state is reset before the file is opened, so one reader can be reopened
// on another file.
int TLineReader::open(const std::string& name) {
    pos_ = have_ = 0;
    consumed_ = fileRead_ = 0;
    lastWasCr_ = false;
    if (int rc = file_.open(name)) return rc;
    end_ = file_.size();
    if (end_ > 0) {
        uint8_t last = 0;
        // When the last byte is Ctrl-Z (26), end_ shrinks by one so neither fill() nor size()
        // counts it; a failed seek or read keeps the full size.
        if (file_.seek(end_ - 1) == 0 && file_.read(&last, 1) == 1 && last == 26) --end_;
        // The probe read moved the file position, so reading must restart at byte 0; a failed seek
        // closes the file so open leaves nothing half-open.
        if (int rc = file_.seek(0)) {
            file_.close();
            return rc;
        }
    }
    return 0;
}

// Refills only when the buffer is used up and bytes below end_ remain, reading at most end_ -
// fileRead_ so a dropped Ctrl-Z is never loaded. Example: end_ 5000 with 4096 already read gives
// want 904.
int TLineReader::fill() {
    if (pos_ < have_ || fileRead_ >= end_) return 0;
    const std::size_t want = std::size_t(std::min<uint64_t>(kBlockSize, end_ - fileRead_));
    const long got = file_.read(buf_, want);
    if (got < 0) return int(got);
    if (got == 0) {  // the file shrank while we read it
        end_ = fileRead_;
        return 0;
    }
    pos_ = 0;
    have_ = std::size_t(got);
    fileRead_ += uint64_t(got);
    return 0;
}

// The line feed of a CR LF pair may start the next block, so it is checked here, before the next
// line, rather than in readLine. lastWasCr_ clears only once a byte is available, so at end of
// file it stays set.
int TLineReader::skipLineFeed() {
    if (!lastWasCr_) return 0;
    if (int rc = fill()) return rc;
    if (pos_ < have_) {
        lastWasCr_ = false;
        if (buf_[pos_] == '\n') {
            ++pos_;
            ++consumed_;
        }
    }
    return 0;
}

// Any read error counts as exhausted; skipping a pending LF first means a file ending in CR LF
// leaves nothing to read.
bool TLineReader::exhausted() {
    if (skipLineFeed() || fill()) return true;
    return pos_ >= have_;
}

// *got turns true on the first byte consumed, so an empty line ended by a newline still counts;
// bytes past kMaxRawLine are consumed and counted in consumed_ but not stored.
int TLineReader::readLine(std::string* line, bool* got) {
    line->clear();
    *got = false;
    if (int rc = skipLineFeed()) return rc;
    for (;;) {
        if (int rc = fill()) return rc;
        if (pos_ >= have_) return 0;
        const uint8_t c = buf_[pos_++];
        ++consumed_;
        *got = true;
        if (c == '\r') {
            lastWasCr_ = true;
            return 0;
        }
        if (c == '\n') return 0;
        if (line->size() < kMaxRawLine) line->push_back(char(c));
    }
}

// Uses its own InputFile so the line reader's position is untouched. If a read returns 0 early,
// isUtf8 judges only what was fed, and a sequence left open counts as not UTF-8.
int sniffUtf8(const std::string& name, uint64_t end, bool* utf8) {
    *utf8 = false;
    InputFile f;
    if (int rc = f.open(name)) return rc;
    Utf8Sniffer sniffer;
    uint8_t buf[TLineReader::kBlockSize];
    uint64_t left = std::min(end, f.size());
    while (left > 0 && !sniffer.decided()) {
        const long got = f.read(buf, std::size_t(std::min<uint64_t>(left, sizeof buf)));
        if (got < 0) return int(got);
        if (got == 0) break;
        sniffer.feed(std::span<const uint8_t>(buf, std::size_t(got)));
        left -= uint64_t(got);
    }
    *utf8 = sniffer.isUtf8();
    return 0;
}

TextReader::TextReader(const TextSettings& s, const FaxFont* font, const TextRasterizer* rasterizer)
    : s_(s), font_(font), raster_(rasterizer) {
    // expandTabs takes the size modulo tabStop, so zero cannot stand.
    if (s_.tabStop == 0) s_.tabStop = 4;
    const int W = s_.convert.width, M = s_.convert.margin;
    // Whole bytes of the fax line: a width of 1728 pixels gives 216.
    lineBytes_ = std::size_t(W / 8);
    if (font_) {
        rows_ = font_->rows;
    } else if (raster_) {
        rows_ = raster_->textHeight();
        surface_ = MonoBitmap(std::max(W - M, 8), rows_);
    }
    rendered_.assign(std::size_t(rows_) * lineBytes_, 0);
    placement_.halfHeight = (s_.convert.options & coHalfHeight) && !s_.convert.highResolution;
    // nextRow_ equal to rows_ means no rendered row is waiting, so the first getLine reads a text
    // line.
    nextRow_ = rows_;
}

int TextReader::open(const std::string& name) {
    if (int rc = reader_.open(name)) return rc;
    // With teWindows1252 or teUtf8 the choice is fixed; only teAuto sniffs the file.
    utf8_ = s_.encoding == teUtf8;
    if (s_.encoding == teAuto) {
        if (int rc = sniffUtf8(name, reader_.size(), &utf8_)) {
            reader_.close();
            return rc;
        }
    }
    // Page and line state is reset so the first getLine starts a fresh page and a byte-order mark
    // is looked for again.
    firstLine_ = true;
    bytesToConvert_ = reader_.size();
    bytesConverted_ = 0;
    nextRow_ = rows_;
    pending_.reset();
    carried_.reset();
    count_ = 0;
    firstOfPage_ = true;
    return 0;
}

namespace {
// Windows-1252 bytes as codes 0..255: the glyph numbers of the built-in font.
std::u32string bytesAsCodes(std::string_view bytes) {
    std::u32string codes;
    codes.reserve(bytes.size());
    for (unsigned char c : bytes) codes.push_back(c);
    return codes;
}
}  // namespace

std::u32string TextReader::decode(const std::string& raw) {
    std::u32string text;
    if (utf8_) {
        text = utf8ToUnicode(raw);
        // A byte-order mark (U+FEFF) is dropped only at the start of the first line; for the
        // built-in font the code points are then mapped back to Windows-1252 codes, its glyph
        // numbers.
        if (firstLine_ && !text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
        if (font_) text = bytesAsCodes(unicodeToCp1252(text));
    } else if (font_) {
        text = bytesAsCodes(raw);
    } else {
        text = cp1252ToUnicode(raw);
    }
    firstLine_ = false;
    return text;
}

// Tabs pad to the next multiple of tabStop: with tabStop 4, "ab\tc" becomes "ab" plus two spaces
// plus "c". For the built-in font, width 1728, margin 64 and glyph width 16 give fit = 108 - 4 =
// 104 characters.
std::u32string TextReader::expandTabs(const std::u32string& raw) const {
    std::u32string out;
    for (char32_t c : raw) {
        if (out.size() >= kMaxLine) break;
        if (c == U'\t') {
            do out.push_back(U' ');
            while (out.size() % s_.tabStop != 0 && out.size() < kMaxLine);
        } else {
            out.push_back(c);
        }
    }
    if (font_) {  // the built-in font cuts the line where the fax line ends
        const int gw = font_->width;
        const long fit = long(s_.convert.width / gw) - long(s_.convert.margin / gw);
        if (fit <= 0)
            out.clear();
        else if (out.size() > std::size_t(fit))
            out.resize(std::size_t(fit));
    }
    return out;
}

// With the built-in font, glyph pixels are ORed at x = i * gw + k and clipped to the row; len_ is
// the bytes the text covers rounded up, so 10 glyphs 12 pixels wide give 120 bits, 15 bytes. With
// a system font len_ is the whole row.
void TextReader::render(const std::u32string& text) {
    std::fill(rendered_.begin(), rendered_.end(), 0);
    if (font_) {
        const int gw = font_->width;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const long x0 = long(i) * gw;
            for (int r = 0; r < rows_; ++r) {
                const auto g = font_->glyphRow(uint8_t(text[i] & 0xFF), r);
                uint8_t* dst = &rendered_[std::size_t(r) * lineBytes_];
                for (int k = 0; k < gw; ++k) {
                    if (!(g[std::size_t(k / 8)] & (0x80u >> (k % 8)))) continue;
                    const long x = x0 + k;
                    if (x < long(lineBytes_) * 8) dst[x / 8] |= uint8_t(0x80u >> (x % 8));
                }
            }
        }
        len_ = unsigned((text.size() * std::size_t(gw) + 7) / 8);
        return;
    }
    // Without a font or rasterizer, or with no rows, the rendered rows stay blank.
    if (!raster_ || rows_ <= 0) return;
    std::fill(surface_.bits().begin(), surface_.bits().end(), 0);
    raster_->draw(surface_, 0, 0, text);
    const std::size_t stride = surface_.stride();
    for (int r = 0; r < rows_; ++r) {
        const auto src = surface_.row(r);
        uint8_t* dst = &rendered_[std::size_t(r) * lineBytes_];
        if (s_.convert.highResolution) {
            std::memcpy(dst, src.data(), std::min(stride, lineBytes_));
        } else {
            // Drawn at half the horizontal resolution: every pixel of the first half of the
            // row becomes two.
            const std::size_t half = stride / 2;
            // Each source byte widens to two destination bytes: 0xA0 (pixels 0 and 2) becomes
            // 0xCC00, written as 0xCC then 0x00.
            for (std::size_t i = 0; i < half && 2 * i < lineBytes_; ++i) {
                const uint8_t b = src[i];
                uint16_t wide = 0;
                for (int k = 0; k < 8; ++k)
                    if (b & (0x80u >> k)) wide |= uint16_t(0xC000u >> (2 * k));
                if (2 * i < lineBytes_) dst[2 * i] = uint8_t(wide >> 8);
                if (2 * i + 1 < lineBytes_) dst[2 * i + 1] = uint8_t(wide);
            }
        }
    }
    len_ = unsigned(lineBytes_);
}

// Each call answers one row; a new text line is read, split at a form feed, paginated and rendered
// only after all rows_ of the previous one are out.
int TextReader::getLine(std::span<uint8_t> line, LineResult* r) {
    *r = {};
    auto answerRow = [&] {
        // Copies at most the caller's span, so a shorter buffer gets the left part of the row.
        std::memcpy(line.data(), &rendered_[std::size_t(nextRow_) * lineBytes_],
                    std::min(lineBytes_, line.size()));
        ++nextRow_;
        r->len = len_;
        r->morePages = true;
        firstOfPage_ = false;
        bytesConverted_ = reader_.consumed();
        return 0;
    };
    if (nextRow_ < rows_) return answerRow();

    std::u32string text;
    if (carried_) {
        text = std::move(*carried_);
        carried_.reset();
    } else {
        if (!pending_ && reader_.exhausted()) {
            bytesConverted_ = reader_.consumed();
            if (firstOfPage_) {  // a page always holds at least one (blank) row
                firstOfPage_ = false;
                return 0;
            }
            // Since *r was reset, this end of page reports morePages false: the document ends.
            r->endOfPage = true;
            firstOfPage_ = true;
            return 0;
        }
        // Text after a form feed opens a new page, so it always takes the page-ending path below.
        const bool followsFormFeed = pending_.has_value();
        std::u32string raw;
        if (pending_) {
            raw = std::move(*pending_);
            pending_.reset();
        } else {
            std::string bytes;
            bool got = false;
            if (int rc = reader_.readLine(&bytes, &got)) return rc;
            raw = decode(bytes);
        }
        bytesConverted_ = reader_.consumed();
        // Only the first form feed splits; later ones stay in pending_ and split on the next call.
        // The rest is cut to kMaxLine.
        const auto ff = raw.find(U'\f');
        if (ff != std::string::npos) {
            pending_ = raw.substr(ff + 1, kMaxLine);
            raw.resize(ff);
        }
        text = expandTabs(raw);
        ++count_;
        // With linesPerPage 60, the 61st line ends the page and is carried, so count_ restarts at
        // 1 for it.
        if (followsFormFeed || (s_.linesPerPage > 0 && count_ > s_.linesPerPage)) {
            // The page ends here. An empty line right after a form feed is dropped (so a
            // form feed at the end of a line adds no empty line to the next page).
            if (followsFormFeed && text.empty()) {
                count_ = 0;
            } else {
                carried_ = std::move(text);
                count_ = 1;
            }
            r->endOfPage = true;
            // The page is not the last while carried or pending text or unread bytes remain.
            r->morePages = carried_.has_value() || pending_.has_value() || !reader_.exhausted();
            bytesConverted_ = reader_.consumed();
            firstOfPage_ = true;
            return 0;
        }
    }
    render(text);
    // The fresh line's rows start from row 0.
    nextRow_ = 0;
    return answerRow();
}

}  // namespace pellora::fax
