/*
 * Chooses Qt decoders for RTF code pages and maps font charsets to code pages. decoderFor tries
 * the Qt name "windows-N", then "cpN", and falls back to windows-1252 when neither is known; 10000
 * goes straight to the "macintosh" decoder. CodePageDecoder keeps one such decoder for its code
 * page.
 */
#include "richtext/code_page.h"

#include "text/code_page.h"

namespace pellora::richtext {

namespace {

QStringDecoder decoderFor(int codePage) {
    if (codePage == 10000) return QStringDecoder("macintosh");
    const QByteArray windowsName = "windows-" + QByteArray::number(codePage);
    QStringDecoder decoder(windowsName.constData());
    if (decoder.isValid()) return decoder;
    const QByteArray cpName = "cp" + QByteArray::number(codePage);
    decoder = QStringDecoder(cpName.constData());
    if (decoder.isValid()) return decoder;
    return QStringDecoder("windows-1252");
}

}  // namespace

// Traced: charset 204 gives 1251 and charset 77 gives 10000; any charset not listed gives 0.
int codePageForCharset(int charset) {
    switch (charset) {
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 130: return 1361;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        case 255: return 437;
        default: return 0;
    }
}

CodePageDecoder::CodePageDecoder(int codePage)
    : codePage_(codePage), decoder_(decoderFor(codePage)) {}

QString CodePageDecoder::decode(const QByteArray& bytes) {
    QString text = decoder_.decode(bytes);
    // A broken multi-byte sequence must not swallow what follows it.
    decoder_.resetState();
    return text;
}

int windows1252Byte(char16_t ch) {
    // The five codes Windows-1252 leaves undefined are not characters to write as such.
    const int byte = text::unicodeToWindows1252(ch);
    // A negative result from unicodeToWindows1252, for a character the code page lacks, is also
    // answered with -1.
    return byte >= 0 && text::isDefinedWindows1252(static_cast<unsigned char>(byte)) ? byte : -1;
}

}  // namespace pellora::richtext
