/*
 * Marks merge fields inside rich text and fills them in later. A marker is ordinary text, the
 * field's label, whose character format carries kFieldNumber, kFieldName and a per-insertion
 * kFieldInstance; isFieldMarker tests only kFieldNumber. markerRuns gathers the marked ranges,
 * which mergeFieldValues replaces with values and showFieldMarkers recolours red or back.
 * withoutMarker strips every marker property and, for a run shown red, restores its saved colour,
 * so replaced text and text typed after a marker come out plain.
 */
#include "richtext/merge_fields.h"

#include <QBrush>
#include <QColor>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <array>
#include <atomic>
#include <vector>

namespace pellora::richtext {

namespace {

// fieldByName accepts an entry's name, its label without brackets or its caption in upper case, so
// "FAX#", "FAXNUMBER" and "FAX NUMBER" all find field 2.
constexpr std::array<MergeField, 5> kFields{{
    {1, "RECIPIENT", "[RECIPIENT]", "Recipient"},
    {2, "FAXNUMBER", "[FAX#]", "Fax Number"},
    {3, "SUBJECT", "[SUBJECT]", "Subject"},
    {4, "DATE", "[DATE]", "Date"},
    {5, "TIME", "[TIME]", "Time"},
}};

// fetch_add hands out 1, 2, 3 and so on, so every inserted marker gets its own instance and two
// markers of the same field typed side by side stay separate runs.
std::atomic<int> nextInstance{1};

struct MarkerRun {
    int start;
    int end;
    QTextCharFormat format;
};

// The marker runs of the document in order; adjacent fragments of one marker form one run.
std::vector<MarkerRun> markerRuns(const QTextDocument& document) {
    std::vector<MarkerRun> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!isFieldMarker(format)) continue;
            const int start = fragment.position();
            const int end = start + fragment.length();
            // A marker whose text got split into several fragments, for example by a formatting
            // change within it, is joined back into one run; the run keeps the first fragment's
            // format.
            if (!runs.empty() && runs.back().end == start &&
                runs.back().format.intProperty(kFieldInstance) == format.intProperty(kFieldInstance) &&
                runs.back().format.intProperty(kFieldNumber) == format.intProperty(kFieldNumber)) {
                runs.back().end = end;
            } else {
                runs.push_back({start, end, format});
            }
        }
    }
    return runs;
}

}  // namespace

std::span<const MergeField> mergeFields() { return kFields; }

const MergeField* fieldByNumber(int number) {
    for (const auto& f : kFields)
        if (f.number == number) return &f;
    return nullptr;
}

const MergeField* fieldByName(const QString& name) {
    QString key = name.trimmed().toUpper();
    // Traced: " [fax#] " is trimmed and upper-cased to "[FAX#]", then unbracketed to "FAX#".
    if (key.startsWith(u'[') && key.endsWith(u']')) key = key.mid(1, key.size() - 2);
    for (const auto& f : kFields) {
        const QString label = QString::fromLatin1(f.label);
        if (key == QLatin1String(f.name) || key == label.mid(1, label.size() - 2) ||
            key == QString::fromLatin1(f.caption).toUpper())
            return &f;
    }
    return nullptr;
}

QTextCharFormat withoutMarker(QTextCharFormat format) {
    if (format.boolProperty(kFieldShownRed)) {
        if (format.hasProperty(kFieldSavedForeground))
            format.setForeground(format.brushProperty(kFieldSavedForeground));
        else
            format.clearForeground();
    }
    for (int p : {kFieldNumber, kFieldName, kFieldInstance, kFieldShownRed, kFieldSavedForeground})
        format.clearProperty(p);
    return format;
}

bool isFieldMarker(const QTextCharFormat& format) { return format.hasProperty(kFieldNumber); }

int newFieldInstance() { return nextInstance.fetch_add(1); }

void insertFieldMarker(QTextCursor& cursor, int number) {
    const MergeField* field = fieldByNumber(number);
    if (!field) return;
    // Starting from a stripped format keeps a marker typed right after another one from inheriting
    // that marker's instance.
    QTextCharFormat format = withoutMarker(cursor.charFormat());
    format.setProperty(kFieldNumber, field->number);
    format.setProperty(kFieldName, QString::fromLatin1(field->name));
    format.setProperty(kFieldInstance, newFieldInstance());
    cursor.insertText(QString::fromLatin1(field->label), format);
    // What is typed next is text again, not more of the marker.
    cursor.setCharFormat(withoutMarker(format));
}

int mergeFieldValues(QTextDocument& document,
                     const std::function<std::optional<QString>(int number)>& valueOf) {
    const std::vector<MarkerRun> runs = markerRuns(document);
    int replaced = 0;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // From the end, so that the positions of the runs not yet replaced stay valid.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        const std::optional<QString> value = valueOf(run->format.intProperty(kFieldNumber));
        // A field with no value stays as marker text and is not counted.
        if (!value) continue;
        cursor.setPosition(run->start);
        cursor.setPosition(run->end, QTextCursor::KeepAnchor);
        const QString text = value->left(kMaxMergeValueLength);
        cursor.removeSelectedText();
        // An empty value deletes the marker and still counts as replaced; a non-empty one keeps
        // the marker's font without its marker properties.
        if (!text.isEmpty()) cursor.insertText(text, withoutMarker(run->format));
        ++replaced;
    }
    cursor.endEditBlock();
    return replaced;
}

void showFieldMarkers(QTextDocument& document, bool red) {
    const std::vector<MarkerRun> runs = markerRuns(document);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const MarkerRun& run : runs) {
        // Skipping runs already in the wanted state keeps a second red pass from saving red as the
        // colour to restore.
        if (run.format.boolProperty(kFieldShownRed) == red) continue;
        QTextCharFormat format = run.format;
        if (red) {
            if (format.hasProperty(QTextFormat::ForegroundBrush))
                format.setProperty(kFieldSavedForeground, format.foreground());
            format.setForeground(QColor(Qt::red));
            format.setProperty(kFieldShownRed, true);
        } else {
            const QTextCharFormat plain = withoutMarker(format);
            if (plain.hasProperty(QTextFormat::ForegroundBrush))
                format.setForeground(plain.foreground());
            else
                format.clearForeground();
            format.clearProperty(kFieldShownRed);
            format.clearProperty(kFieldSavedForeground);
        }
        cursor.setPosition(run.start);
        cursor.setPosition(run.end, QTextCursor::KeepAnchor);
        // The whole run gets this one format, so its later fragments take the first fragment's
        // format.
        cursor.setCharFormat(format);
    }
    cursor.endEditBlock();
}

}  // namespace pellora::richtext
