// Cover-sheet merge fields. A field marker is a run of text (its label, "[RECIPIENT]") whose
// character format carries the field's number and name; in RTF it is a MERGEFIELD field, so
// templates open in word processors as mail-merge fields. The template editor shows markers in
// red, the fax editor replaces them by the fax's values.
#pragma once

#include <QString>
#include <QTextCharFormat>
#include <QTextFormat>
#include <functional>
#include <optional>
#include <span>

class QTextCursor;
class QTextDocument;

namespace pellora::richtext {

// Character format properties of a marker run.
enum FieldProperty : int {
    kFieldNumber = QTextFormat::UserProperty + 0x4650,  // int: 1..5, 0 for a name we do not know
    kFieldName,           // QString: the MERGEFIELD name ("RECIPIENT")
    kFieldInstance,       // int: tells two adjacent markers of the same field apart
    kFieldShownRed,       // bool: the run is drawn red by showFieldMarkers()
    kFieldSavedForeground,  // QBrush: the run's own colour while it is drawn red
};

struct MergeField {
    int number;
    const char* name;     // MERGEFIELD name in RTF
    const char* label;    // text of the marker in a template
    const char* caption;  // the template editor's menu caption
};

// The fields a cover-sheet template can hold, numbers 1 to 5.
std::span<const MergeField> mergeFields();
// The field of a number, or of a MERGEFIELD name (its name, its label with or without brackets,
// or its caption, any case); nullptr when unknown.
const MergeField* fieldByNumber(int number);
const MergeField* fieldByName(const QString& name);

// Longest value put in place of a marker.
inline constexpr int kMaxMergeValueLength = 100;

// Inserts the marker of `number` at the cursor, in the cursor's character format.
void insertFieldMarker(QTextCursor& cursor, int number);

bool isFieldMarker(const QTextCharFormat& format);

// The character format of a marker run as the document would have it without the marker: its
// own colour (not the red of showFieldMarkers) and none of the marker properties.
QTextCharFormat withoutMarker(QTextCharFormat format);

// A new value for kFieldInstance, unique in this process.
int newFieldInstance();

// Replaces every marker by the value `valueOf` gives for its number (cut to
// kMaxMergeValueLength characters); the value keeps the marker's character format without the
// marker properties. A marker for which `valueOf` gives nothing stays a marker. Returns the
// number of markers replaced.
int mergeFieldValues(QTextDocument& document,
                     const std::function<std::optional<QString>(int number)>& valueOf);

// Draws every marker red (on) or in its own colour again (off). The RTF writer always writes a
// marker's own colour.
void showFieldMarkers(QTextDocument& document, bool red);

}  // namespace pellora::richtext
