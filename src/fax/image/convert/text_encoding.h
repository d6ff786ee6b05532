// Text encodings of the converter's text input: Windows-1252, the order of the built-in fax
// fonts and of DOS-era text files, and UTF-8, what Linux writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pellora::fax {

// How text input is read: Windows-1252 bytes, UTF-8, or (teAuto) UTF-8 when the whole file
// is valid UTF-8 holding at least one multi-byte sequence, Windows-1252 otherwise. Plain
// ASCII reads the same either way; a Windows-1252 file with accented letters is almost
// never valid UTF-8.
enum TFaxTextEncoding { teAuto, teUtf8, teWindows1252 };

// Windows-1252 bytes as Unicode code points (the five unassigned codes become U+FFFD).
std::u32string cp1252ToUnicode(std::string_view text);
// Code points as Windows-1252 bytes; a code point Windows-1252 lacks becomes '?'.
std::string unicodeToCp1252(std::u32string_view text);
// UTF-8 bytes as code points. Each byte that does not belong to a well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included) becomes U+FFFD.
std::u32string utf8ToUnicode(std::string_view text);

// Watches bytes go by and tells whether they are well-formed UTF-8 that holds a multi-byte
// sequence. Sequences may be split between calls of feed().
class Utf8Sniffer {
  public:
    void feed(std::span<const uint8_t> bytes);
    // Everything fed so far is well-formed (a sequence still open at the end is not).
    bool wellFormed() const { return valid_ && need_ == 0; }
    // Well-formed and not plain ASCII: the text is UTF-8 rather than Windows-1252.
    bool isUtf8() const { return wellFormed() && multiByte_; }
    // Nothing fed later can make the text UTF-8.
    bool decided() const { return !valid_; }

  private:
    bool valid_ = true;
    bool multiByte_ = false;
    int need_ = 0;                   // continuation bytes still expected
    uint8_t lo_ = 0x80, hi_ = 0xBF;  // range of the next continuation byte
};

}  // namespace pellora::fax
