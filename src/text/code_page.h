// Windows-1252, the code page the program's files keep their text in (the tables, the settings
// file, the built-in fax fonts), and UTF-8, what Linux and the toolkit speak: the character
// mapping both ways and a strict UTF-8 decoder, shared by every part that converts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellora::text {

// The character a Windows-1252 byte stands for. The five codes Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) give the C1 control of the same number, so any stored byte
// survives a trip to Unicode and back; isDefinedWindows1252 tells them apart.
char32_t windows1252ToUnicode(unsigned char byte);
bool isDefinedWindows1252(unsigned char byte);

// The Windows-1252 byte of a character, or -1 when the code page has none.
int unicodeToWindows1252(char32_t c);

// Decodes the character at `i` strictly (no overlong forms, surrogates or values past
// U+10FFFF, no sequence cut short) and moves `i` past it; false, with `i` unchanged, for a byte
// that does not begin a well-formed sequence.
bool decodeUtf8(std::string_view s, std::size_t& i, char32_t& c);

void appendUtf8(std::string& out, char32_t c);

}  // namespace pellora::text
