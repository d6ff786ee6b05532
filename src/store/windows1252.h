// Windows-1252, the code page the tables keep their text in, to and from UTF-8 for the core
// (the command-line tool, and anything else that must not link the toolkit).
#pragma once

#include <string>
#include <string_view>

namespace pellora::store {

// Every byte has a form: the five codes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) become the C1 control characters of the same number, so any stored text
// survives the trip to UTF-8 and back.
std::string windows1252ToUtf8(std::string_view bytes);

struct Windows1252Text {
    std::string bytes;
    bool ok = true;
    // When not ok: the first character with no Windows-1252 form, or 0 when the input is
    // not valid UTF-8 (then `bytes` is empty).
    char32_t unmappable = 0;
};

// UTF-8 to Windows-1252; refuses (ok false) rather than substituting a character.
Windows1252Text utf8ToWindows1252(std::string_view text);

// "U+20AC" style name of a character, for messages.
std::string codePointName(char32_t c);

}  // namespace pellora::store
