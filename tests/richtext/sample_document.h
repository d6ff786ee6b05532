// One document with every format the editor sets (fonts, sizes, styles, colours, alignment,
// indents, spacing, line height, tab stops, a page break, accented and non-Latin text), and
// the checks that another reader got it right. Lengths are multiples of 15 twips.
#pragma once

#include <QColor>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include "richtext/doc_probe.h"

namespace pellora::test {

// Its first word, "Accents", is the key the checks use to find this paragraph; the rest mixes
// accented and non-Latin characters.
inline const QString kAccentText = QString::fromUtf8(
    "Accents caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC 5 and \xD0\x96\xD0\xB8\xD0\xBB\xD0\xB8 "
    "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC");

// The paragraphs are built in order: the centred title, the styled body, the indented accent
// paragraph, the tab stops, the table, the second page, one empty paragraph and the last line.
inline void fillSampleDocument(QTextDocument& doc) {
    QTextCursor c(&doc);
    auto font = [](const char* family, double points) {
        QTextCharFormat f;
        f.setFontFamilies(QStringList{QString::fromLatin1(family)});
        f.setFontPointSize(points);
        return f;
    };
    QTextBlockFormat title;
    title.setAlignment(Qt::AlignHCenter);
    // A new document already has one block, so the title takes its format here; insertBlock would
    // leave an extra empty paragraph in front.
    c.setBlockFormat(title);
    QTextCharFormat big = font("Liberation Serif", 18);
    big.setFontWeight(QFont::Bold);
    c.insertText(QStringLiteral("Title"), big);

    QTextBlockFormat body;
    body.setAlignment(Qt::AlignLeft);
    c.insertBlock(body, font("Liberation Sans", 10));
    const QTextCharFormat plain = font("Liberation Sans", 10);
    // Each styled word starts from `plain` and changes one property, so a check that fails points
    // at that property.
    auto with = [&](auto change) {
        QTextCharFormat f = plain;
        change(f);
        return f;
    };
    c.insertText(QStringLiteral("Body "), plain);
    c.insertText(QStringLiteral("boldword"), with([](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); }));
    c.insertText(QStringLiteral(" "), plain);
    c.insertText(QStringLiteral("italicword"), with([](QTextCharFormat& f) { f.setFontItalic(true); }));
    c.insertText(QStringLiteral(" "), plain);
    c.insertText(QStringLiteral("underword"), with([](QTextCharFormat& f) { f.setFontUnderline(true); }));
    c.insertText(QStringLiteral(" "), plain);
    c.insertText(QStringLiteral("strikeword"), with([](QTextCharFormat& f) { f.setFontStrikeOut(true); }));
    c.insertText(QStringLiteral(" "), plain);
    c.insertText(QStringLiteral("redword"), with([](QTextCharFormat& f) { f.setForeground(QColor(255, 0, 0)); }));
    c.insertText(QStringLiteral(" "), plain);
    c.insertText(QStringLiteral("markedword"), with([](QTextCharFormat& f) { f.setBackground(QColor(255, 255, 0)); }));
    c.insertText(QStringLiteral(" end."), plain);

    QTextBlockFormat indented;
    indented.setAlignment(Qt::AlignJustify);
    indented.setLeftMargin(96);    // 1440 twips, 1 inch
    indented.setRightMargin(48);   // 720 twips
    indented.setTextIndent(24);    // 360 twips
    indented.setTopMargin(16);     // 240 twips, 12 pt
    indented.setBottomMargin(8);   // 120 twips, 6 pt
    c.insertBlock(indented, plain);
    c.insertText(kAccentText, font("Liberation Sans", 12));

    QTextBlockFormat tabs;
    // These stops are 1440 and 5760 twips; only the second is right-aligned.
    tabs.setTabPositions({QTextOption::Tab(96, QTextOption::LeftTab),
                          QTextOption::Tab(384, QTextOption::RightTab)});
    c.insertBlock(tabs, plain);
    c.insertText(QStringLiteral("Name\tValue\tRight"), plain);

    c.insertBlock(QTextBlockFormat(), plain);
    c.insertText(QStringLiteral("Table:"), plain);
    QTextTable* table = c.insertTable(2, 2);
    for (int r = 0; r < 2; ++r)
        for (int col = 0; col < 2; ++col)
            table->cellAt(r, col).firstCursorPosition().insertText(
                QString(QChar(u'A' + col)) + QString::number(r + 1), plain);
    // Moving to the next block after the table's last position leaves the cursor in the paragraph
    // after the table, not inside its last cell.
    c = table->lastCursorPosition();
    c.movePosition(QTextCursor::NextBlock);

    QTextBlockFormat second;
    second.setAlignment(Qt::AlignRight);
    second.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    // 150% proportional height is written as \sl360\slmult1.
    second.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    c.setBlockFormat(second);
    c.insertText(QStringLiteral("Second page"), font("Liberation Mono", 14));

    // The first call adds an empty paragraph and the second starts "Last line"; default block
    // formats keep the page break from carrying past "Second page".
    c.insertBlock(QTextBlockFormat(), plain);
    c.insertBlock(QTextBlockFormat(), plain);
    c.insertText(QStringLiteral("Last line"), plain);
}

// The title line and the styled words of the body, whose text is `bodyPoints` high.
inline void expectTitleAndStyledWords(const QTextDocument& doc, double bodyPoints) {
    EXPECT_EQ(firstFamily(charAt(doc, "Title")), "Liberation Serif");
    EXPECT_EQ(charAt(doc, "Title").fontPointSize(), 18.0);
    EXPECT_EQ(charAt(doc, "Title").fontWeight(), QFont::Bold);
    EXPECT_EQ(blockAt(doc, "Title").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(firstFamily(charAt(doc, "Body")), "Liberation Sans");
    EXPECT_EQ(charAt(doc, "Body").fontPointSize(), bodyPoints);
    // The body text must not take on bold from the neighbouring "boldword".
    EXPECT_NE(charAt(doc, "Body").fontWeight(), QFont::Bold);
    EXPECT_EQ(charAt(doc, "boldword").fontWeight(), QFont::Bold);
    EXPECT_TRUE(charAt(doc, "italicword").fontItalic());
    EXPECT_TRUE(charAt(doc, "underword").fontUnderline());
    EXPECT_EQ(charAt(doc, "redword").foreground().color(), QColor(255, 0, 0));
}

// `exactLengths`: the reader keeps twips exactly (ours); peers may round through other units.
inline void expectSampleFormats(const QTextDocument& doc, bool exactLengths = true) {
    // With exact lengths every value must match to the pixel; otherwise a gap of up to one pixel
    // is allowed.
    const auto near = [&](double got, double want) {
        if (exactLengths) EXPECT_EQ(got, want);
        else EXPECT_NEAR(got, want, 1.0);
    };
    expectTitleAndStyledWords(doc, 10.0);
    EXPECT_TRUE(charAt(doc, "strikeword").fontStrikeOut());
    EXPECT_EQ(charAt(doc, "markedword").background().color(), QColor(255, 255, 0));
    // " end." follows the italic word and uses `plain`, so italic must not leak into it.
    EXPECT_FALSE(charAt(doc, "end").fontItalic());

    const QTextBlockFormat ind = blockAt(doc, "Accents");
    EXPECT_EQ(ind.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
    near(ind.leftMargin(), 96);
    near(ind.rightMargin(), 48);
    near(ind.textIndent(), 24);
    near(ind.topMargin(), 16);
    near(ind.bottomMargin(), 8);
    EXPECT_EQ(charAt(doc, "Accents").fontPointSize(), 12.0);

    const QList<QTextOption::Tab> tabs = blockAt(doc, "Name").tabPositions();
    EXPECT_EQ(tabs.size(), 2);
    if (tabs.size() == 2) {
        near(tabs[0].position, 96);
        near(tabs[1].position, 384);
        EXPECT_EQ(tabs[1].type, QTextOption::RightTab);
    }

    const QTextBlockFormat second = blockAt(doc, "Second page");
    // The page-break policy is a set of flags, so the flag is tested with & rather than compared.
    EXPECT_TRUE(second.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
    EXPECT_EQ(second.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(second.lineHeightType(), QTextBlockFormat::ProportionalHeight);
    near(second.lineHeight(), 150);
    EXPECT_EQ(firstFamily(charAt(doc, "Second page")), "Liberation Mono");
    // The fill loop names each cell by its column letter ('A' + col) and row number (r + 1).
    EXPECT_EQ(firstTable(doc), (Cells{{"A1", "B1"}, {"A2", "B2"}}));
    EXPECT_EQ(charAt(doc, "Second page").fontPointSize(), 14.0);
    // Only "Second page" carries the page break; the paragraphs after it must not.
    EXPECT_FALSE(blockAt(doc, "Last line").pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
}

}  // namespace pellora::test
