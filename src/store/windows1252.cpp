/*
 * Converts between table bytes and UTF-8 using the shared code-page mapping. Bytes-to-UTF-8 maps
 * each byte independently and cannot fail; UTF-8-to-bytes decodes strictly and reports problems
 * instead of substituting.
 */
#include "store/windows1252.h"

#include <cstdio>

#include "text/code_page.h"

namespace pellora::store {

std::string windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        text::appendUtf8(out, text::windows1252ToUnicode(b));
    }
    return out;
}

Windows1252Text utf8ToWindows1252(std::string_view utf8) {
    Windows1252Text r;
    r.bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        // A malformed sequence discards all output: `bytes` empties and `unmappable` stays 0.
        if (!text::decodeUtf8(utf8, i, c)) {
            r.bytes.clear();
            r.ok = false;
            r.unmappable = 0;
            return r;
        }
        const int byte = text::unicodeToWindows1252(c);
        if (byte < 0) {
            // Once `ok` is false, later unmappable characters leave the first one recorded.
            // Decoding goes on, so bad UTF-8 further on still empties the result.
            if (r.ok) r.unmappable = c;
            r.ok = false;
            continue;
        }
        r.bytes.push_back(static_cast<char>(byte));
    }
    return r;
}

std::string codePointName(char32_t c) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

}  // namespace pellora::store
