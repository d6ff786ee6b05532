/*
 * Maps single Windows-1252 bytes to and from Unicode through one 32-entry table for 0x80..0x9F;
 * every other byte equals its code point. It also decodes and encodes UTF-8 one character at a
 * time.
 */
#include "text/code_page.h"

#include <array>

namespace pellora::text {

namespace {

// 0x80..0x9F; the undefined codes map to themselves (C1 controls).
constexpr std::array<char32_t, 32> kHigh{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char32_t windows1252ToUnicode(unsigned char byte) {
    // Outside 0x80..0x9F the byte and the code point are the same number, so only that range needs
    // the table.
    return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : char32_t(byte);
}

bool isDefinedWindows1252(unsigned char byte) {
    // The undefined codes are exactly the entries equal to their own byte, e.g. 0x81 gives U+0081.
    return byte < 0x80 || byte > 0x9F || kHigh[byte - 0x80] != char32_t(byte);
}

int unicodeToWindows1252(char32_t c) {
    // A character in 0x80..0x9F is searched for in the table. U+0081 is found at index 1 and gives
    // 0x81, while U+0085 appears nowhere and gives -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (std::size_t k = 0; k < kHigh.size(); ++k)
        if (kHigh[k] == c) return static_cast<int>(0x80 + k);
    return -1;
}

bool decodeUtf8(std::string_view s, std::size_t& i, char32_t& c) {
    // `i` must be below `s.size()`.
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t min;
    char32_t value;
    if (b0 < 0x80) {
        c = b0;
        ++i;
        return true;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, min = 0x80, value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, min = 0x800, value = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, min = 0x10000, value = b0 & 0x07;
    } else {
        return false;
    }
    // The lead byte plus `extra` continuation bytes must all lie before the end.
    if (s.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) return false;
        value = (value << 6) | (b & 0x3F);
    }
    // This rejects overlong forms such as E0 80 80, which decodes to 0 and is below 0x800.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    c = value;
    i += static_cast<std::size_t>(extra) + 1;
    return true;
}

// U+20AC takes the three-byte branch: E2, then 0x80|0x02 = 82, then 0x80|0x2C = AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace pellora::text
