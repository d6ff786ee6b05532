// Reads RTF into a QTextDocument: the RTF that word processors (LibreOffice, AbiWord, Word,
// pandoc) and simple editors write, and what rtf_writer.h writes. Input from a memo is outside
// input: the reader never recurses per group, bounds everything by the input, and on damaged
// input keeps what it could read and says what was wrong.
//
// What becomes of RTF's parts:
// - characters: font (\f with \fcharset), size, bold, italic, underline, strike-through,
//   colour and highlight, super- and subscript; code-page bytes (\ansicpg, \'hh), \uN with its
//   \ucN fallback; hidden text (\v) is dropped;
// - paragraphs: alignment, indents, spacing, line height, tab stops, page breaks (\page ends
//   the paragraph and the next one starts a new page; \pagebb);
// - tables: a QTextTable with a cell per \cell and a row per \row (merged cells come apart
//   into their parts; a table inside a cell stays as text, tabs between its cells);
// - PNG and JPEG pictures are kept (as image resources holding the original bytes); other
//   picture kinds, headers, footers, footnotes, style sheets and unknown destinations are
//   skipped;
// - MERGEFIELD fields become field markers (merge_fields.h); other fields show their result.
#pragma once

#include <QByteArrayView>
#include <QString>

class QTextDocument;

namespace pellora::richtext {

enum class RtfStatus {
    Ok,
    NotRtf,      // no RTF header: the bytes were loaded as plain text
    Unbalanced,  // groups left open at the end (a truncated memo) or closed too often
    Truncated,   // the input ends inside an escape, a \bin block or a picture
    TooDeep,     // groups nested deeper than the reader follows; their text is still read
};

struct RtfReadResult {
    RtfStatus status = RtfStatus::Ok;
    QString message;  // empty when status is Ok
    bool ok() const { return status == RtfStatus::Ok; }
};

// How deep groups may nest before the reader stops keeping their formatting apart.
inline constexpr int kMaxRtfGroupDepth = 4096;

// Whether the bytes start like RTF ("{\rtf", after blanks).
bool looksLikeRtf(QByteArrayView bytes);

// Replaces the document's content by what `rtf` holds.
RtfReadResult readRtf(QByteArrayView rtf, QTextDocument& document);

// The name of a status for messages ("unbalanced braces").
QString rtfStatusName(RtfStatus status);

// Resource URLs of the pictures the reader adds ("rtfpict:1", ...).
inline constexpr const char* kPictureScheme = "rtfpict";

}  // namespace pellora::richtext
