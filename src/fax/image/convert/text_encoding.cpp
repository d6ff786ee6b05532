#include "fax/image/convert/text_encoding.h"

namespace pellora::fax {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr char32_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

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
        out.push_back(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : char32_t(c));
    return out;
}

std::string unicodeToCp1252(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        char byte = '?';
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            byte = char(c);
        } else {
            for (int i = 0; i < 32; ++i)
                if (kCp1252High[i] == c && c != kReplacement) {
                    byte = char(0x80 + i);
                    break;
                }
        }
        out.push_back(byte);
    }
    return out;
}

std::u32string utf8ToUnicode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const Lead l = lead(uint8_t(text[i]));
        if (l.need < 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        char32_t c = l.bits;
        std::size_t k = 1;
        uint8_t lo = l.lo, hi = l.hi;
        for (; k <= std::size_t(l.need); ++k) {
            const uint8_t b = i + k < n ? uint8_t(text[i + k]) : 0;
            if (i + k >= n || b < lo || b > hi) break;
            c = (c << 6) | (b & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        if (k <= std::size_t(l.need)) {  // cut short: the lead byte alone is replaced
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(c);
        i += k;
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
