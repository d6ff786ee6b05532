#include "fax/image/convert/text_encoding.h"

#include "text/code_page.h"

namespace pellora::fax {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The lead byte's sequence: continuation bytes that follow and the range of the first of
// them (which rules out overlong forms, surrogates and values above U+10FFFF). need < 0:
// not a lead byte.
struct Lead {
    int need;
    uint8_t lo, hi;
    char32_t bits;
};

Lead lead(uint8_t b) {
    if (b < 0x80) return {0, 0, 0, b};
    if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF, char32_t(b & 0x1F)};
    if (b == 0xE0) return {2, 0xA0, 0xBF, 0};
    if (b == 0xED) return {2, 0x80, 0x9F, char32_t(b & 0x0F)};
    if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF, char32_t(b & 0x0F)};
    if (b == 0xF0) return {3, 0x90, 0xBF, 0};
    if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF, char32_t(b & 0x07)};
    if (b == 0xF4) return {3, 0x80, 0x8F, 4};
    return {-1, 0, 0, 0};
}

}  // namespace

std::u32string cp1252ToUnicode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        out.push_back(text::isDefinedWindows1252(c) ? text::windows1252ToUnicode(c) : kReplacement);
    return out;
}

std::string unicodeToCp1252(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        const int byte = text::unicodeToWindows1252(c);
        // The undefined codes are not characters the fonts draw.
        const bool drawable = byte >= 0 && text::isDefinedWindows1252(static_cast<unsigned char>(byte));
        out.push_back(drawable ? char(byte) : '?');
    }
    return out;
}

std::u32string utf8ToUnicode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        if (text::decodeUtf8(text, i, c)) {
            out.push_back(c);
        } else {  // not a well-formed sequence: the lead byte alone is replaced
            out.push_back(kReplacement);
            ++i;
        }
    }
    return out;
}

void Utf8Sniffer::feed(std::span<const uint8_t> bytes) {
    for (const uint8_t b : bytes) {
        if (!valid_) return;
        if (need_ > 0) {
            if (b < lo_ || b > hi_) {
                valid_ = false;
                return;
            }
            lo_ = 0x80;
            hi_ = 0xBF;
            if (--need_ == 0) multiByte_ = true;
            continue;
        }
        if (b < 0x80) continue;
        const Lead l = lead(b);
        if (l.need < 0) {
            valid_ = false;
            return;
        }
        need_ = l.need;
        lo_ = l.lo;
        hi_ = l.hi;
    }
}

}  // namespace pellora::fax
