/*
 * Converts between Windows-1252 bytes and QString through the text code-page tables: each byte
 * becomes one character, and each code point going back becomes one byte, or '?' when the code
 * page has none.
 */
#include "ui/text_codec.h"

#include <QList>

#include "text/code_page.h"

namespace pellora::ui {

QString fromWindows1252(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (char c : bytes) out.append(QChar(char16_t(text::windows1252ToUnicode(static_cast<unsigned char>(c)))));
    return out;
}

std::string toWindows1252(const QString& value) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(value.size()));
    for (const uint c : value.toUcs4()) {
        const int byte = text::unicodeToWindows1252(char32_t(c));
        bytes.push_back(byte >= 0 ? static_cast<char>(byte) : '?');
    }
    return bytes;
}

}  // namespace pellora::ui
