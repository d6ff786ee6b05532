// Cover-sheet merge fields: markers in RTF, red display, and merging the fax's values.
#include "richtext/merge_fields.h"

#include <QColor>
#include <QTextCursor>
#include <QTextDocument>
#include <map>

#include "richtext/doc_probe.h"
#include "richtext/rtf_reader.h"
#include "richtext/rtf_writer.h"

using namespace pellora::richtext;
using pellora::test::charAt;
using pellora::test::plain;

namespace {

// A template with all five markers, as the template editor makes it.
void fillTemplate(QTextDocument& doc) {
    QTextCursor c(&doc);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.insertText(QStringLiteral("To: "));
    c.setCharFormat(bold);
    // The bold format set just before makes this marker bold. The format is reset afterwards so
    // that " Fax: " stays plain.
    insertFieldMarker(c, 1);
    c.setCharFormat(QTextCharFormat());
    c.insertText(QStringLiteral(" Fax: "));
    insertFieldMarker(c, 2);
    c.insertBlock();
    insertFieldMarker(c, 3);
    insertFieldMarker(c, 4);  // two markers side by side stay two
    c.insertText(QStringLiteral(" "));
    // The template now reads "To: [RECIPIENT] Fax: [FAX#]" then, on a new block, "[SUBJECT][DATE]
    // [TIME]".
    insertFieldMarker(c, 5);
}

TEST(MergeFields, TheFiveFieldsAndTheirNames) {
    const std::map<int, std::pair<const char*, const char*>> want{
        {1, {"RECIPIENT", "[RECIPIENT]"}}, {2, {"FAXNUMBER", "[FAX#]"}},
        {3, {"SUBJECT", "[SUBJECT]"}},     {4, {"DATE", "[DATE]"}},
        {5, {"TIME", "[TIME]"}}};
    ASSERT_EQ(mergeFields().size(), want.size());
    for (const MergeField& f : mergeFields()) {
        EXPECT_STREQ(f.name, want.at(f.number).first);
        EXPECT_STREQ(f.label, want.at(f.number).second);
    }
    // Lookup accepts the bare or bracketed label, any case and a spaced form; all resolve to field
    // 2.
    for (const char* name : {"FAX#", "[FAX#]", "faxnumber", "Fax Number"})
        EXPECT_EQ(fieldByName(QString::fromLatin1(name)), fieldByNumber(2)) << name;
    EXPECT_EQ(fieldByName(QStringLiteral("CITY")), nullptr);
    EXPECT_EQ(fieldByNumber(6), nullptr);
}

TEST(MergeFields, MarkersAreMergeFieldsInRtfAndComeBack) {
    QTextDocument doc;
    fillTemplate(doc);
    const QByteArray rtf = writeRtf(doc);
    // Each marker becomes an RTF MERGEFIELD under its field name, with the label as its displayed
    // result.
    EXPECT_TRUE(rtf.contains("{\\field{\\*\\fldinst MERGEFIELD RECIPIENT}{\\fldrslt {"));
    EXPECT_TRUE(rtf.contains("MERGEFIELD FAXNUMBER}{\\fldrslt {")) << rtf.constData();
    EXPECT_TRUE(rtf.contains(" [FAX#]}}}")) << rtf.constData();

    QTextDocument back;
    ASSERT_TRUE(readRtf(rtf, back).ok());
    EXPECT_EQ(plain(back), "To: [RECIPIENT] Fax: [FAX#]\n[SUBJECT][DATE] [TIME]");
    // Reading back restores the field number and the marker's own bold.
    EXPECT_EQ(charAt(back, "[RECIPIENT]").intProperty(kFieldNumber), 1);
    EXPECT_EQ(charAt(back, "[RECIPIENT]").fontWeight(), QFont::Bold);
    EXPECT_EQ(charAt(back, "[TIME]").intProperty(kFieldNumber), 5);
    EXPECT_FALSE(isFieldMarker(charAt(back, "To")));
}

TEST(MergeFields, ReadsFieldsOtherProgramsWrite) {
    QTextDocument doc;
    // The field name is quoted, has extra blanks and a MERGEFORMAT switch, and its shown result is
    // wrapped in \'ab and \'bb. It must still map to field 2.
    readRtf("{\\rtf1 {\\field{\\*\\fldinst { MERGEFIELD  \"Fax#\"  \\\\* MERGEFORMAT }}"
            "{\\fldrslt {\\b \\'abFax#\\'bb}}} {\\field{\\*\\fldinst MERGEFIELD City}{\\fldrslt City}}"
            " {\\field{\\*\\fldinst MERGEFIELD SUBJECT}}}",
            doc);
    // The shown result text is kept as written. A field with no result shows its label.
    EXPECT_EQ(plain(doc), "\xC2\xAB" "Fax#\xC2\xBB City [SUBJECT]");
    EXPECT_EQ(charAt(doc, "Fax#").intProperty(kFieldNumber), 2);
    EXPECT_EQ(charAt(doc, "City").intProperty(kFieldNumber), 0);  // kept, not ours to fill
    EXPECT_EQ(charAt(doc, "City").stringProperty(kFieldName), "City");
    EXPECT_EQ(charAt(doc, "[SUBJECT]").intProperty(kFieldNumber), 3);  // no result: its label
    // A field we do not know is written back under its own name.
    EXPECT_TRUE(writeRtf(doc).contains("MERGEFIELD City}"));
}

TEST(MergeFields, MergeReplacesEachMarkerByItsValue) {
    QTextDocument doc;
    fillTemplate(doc);
    const QString longValue(150, u'x');
    // The callback gives a value for a field number, or nullopt to leave that marker in place.
    const int replaced = mergeFieldValues(doc, [&](int number) -> std::optional<QString> {
        switch (number) {
            case 1: return longValue;
            case 2: return QString();  // an empty recipient field shows nothing
            case 3: return QStringLiteral("Quote");
            case 4: return QStringLiteral("12/12/26");
            default: return std::nullopt;  // stays a marker
        }
    });
    // Fields 1 to 4 are replaced; the empty value for field 2 counts too. Field 5 stays a marker.
    EXPECT_EQ(replaced, 4);
    // The 150-character value arrives as 100 characters, and the empty value leaves nothing
    // between " Fax: " and the line end.
    EXPECT_EQ(plain(doc), "To: " + std::string(100, 'x') + " Fax: \nQuote12/12/26 [TIME]");
    // The value takes the bold format the marker had.
    EXPECT_EQ(charAt(doc, "xxx").fontWeight(), QFont::Bold);
    EXPECT_FALSE(isFieldMarker(charAt(doc, "xxx")));
    EXPECT_FALSE(isFieldMarker(charAt(doc, "Quote")));
    EXPECT_TRUE(isFieldMarker(charAt(doc, "[TIME]")));
}

TEST(MergeFields, RedDisplayIsNotStored) {
    QTextDocument doc;
    fillTemplate(doc);
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    QTextCharFormat blue;
    blue.setForeground(QColor(0, 0, 255));
    c.setCharFormat(blue);
    // A blue marker is appended at the end to check that hiding red restores a marker's own
    // colour.
    insertFieldMarker(c, 1);
    const QByteArray before = writeRtf(doc);

    // Red is only for display: the written RTF stays byte for byte as before.
    showFieldMarkers(doc, true);
    EXPECT_EQ(charAt(doc, "[FAX#]").foreground().color(), QColor(Qt::red));
    EXPECT_EQ(writeRtf(doc), before);

    showFieldMarkers(doc, false);
    EXPECT_FALSE(charAt(doc, "[FAX#]").hasProperty(QTextFormat::ForegroundBrush));
    // Searching from near the end finds the marker appended last, not the first [RECIPIENT].
    QTextCursor last = doc.find(QStringLiteral("[RECIPIENT]"), doc.characterCount() - 13);
    ASSERT_FALSE(last.isNull());
    last.setPosition(last.selectionStart() + 1);
    EXPECT_EQ(last.charFormat().foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(writeRtf(doc), before);

    // Merged while red: the value takes the text's own colour.
    showFieldMarkers(doc, true);
    // Every field gets "V", so the value at the end replaces the blue marker.
    mergeFieldValues(doc, [](int) { return QStringLiteral("V"); });
    QTextCursor end(&doc);
    end.movePosition(QTextCursor::End);
    EXPECT_EQ(end.charFormat().foreground().color(), QColor(0, 0, 255));
}

}  // namespace
