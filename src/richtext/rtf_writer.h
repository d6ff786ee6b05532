// Writes a QTextDocument as RTF that word processors read back with the same text and look:
// Windows-1252 text with \'hh escapes and \uN (fallback "?", written \'3f) for everything
// else, a font table and a colour table, character and paragraph formats, tab stops, page
// breaks (\pagebb), PNG and JPEG pictures and merge-field markers as MERGEFIELD fields.
// Lengths are written in twips (the document's 96-dpi units x 15); the page is the fax page,
// Letter with 0.5 inch margins.
#pragma once

#include <QByteArray>

class QTextDocument;

namespace pellora::richtext {

QByteArray writeRtf(const QTextDocument& document);

}  // namespace pellora::richtext
