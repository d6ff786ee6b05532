// The code pages RTF text arrives in: `\ansicpg`, a font's `\fcharset` or `\cpg`. Decoding goes
// through Qt's converters (ICU), so every Windows and DOS code page a word processor names is
// read; an unknown one falls back to Windows-1252, the code page the program writes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

namespace pellora::richtext {

// The Windows code page a font's \fcharset value stands for; 0 when the charset says nothing
// about the code page (ANSI, default, symbol): the document's \ansicpg applies.
int codePageForCharset(int charset);

// Decodes byte sequences of one code page. Multi-byte code pages (932, 936, 949, 950) need the
// bytes of a character together, so callers collect consecutive \'hh bytes before decoding.
class CodePageDecoder {
public:
    explicit CodePageDecoder(int codePage = 1252);
    int codePage() const { return codePage_; }
    QString decode(const QByteArray& bytes);

private:
    int codePage_;
    QStringDecoder decoder_;
};

// The Windows-1252 byte of a character, or -1 when the code page has no such character.
int windows1252Byte(char16_t ch);

}  // namespace pellora::richtext
