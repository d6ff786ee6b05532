// The RTF reader against hand-written RTF: text escapes and code pages, each family of
// control words, destinations, tables, pictures, and damaged input.
#include "richtext/rtf_reader.h"

#include <QColor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextTable>
#include <QUrl>

#include "richtext/doc_probe.h"

using namespace pellora::richtext;
using pellora::test::blockAt;
using pellora::test::charAt;
using pellora::test::firstFamily;
using pellora::test::plain;

namespace {

// A document with two fonts and two colours around `body`.
QByteArray wrap(const char* body) {
    // The colour table starts with an empty entry, so \cf1 and \cb1 mean (255,0,0) and index 2
    // means (0,0,255). Font 2 declares \fcharset204, which the FontCharsetDecodesBytes case relies
    // on to decode \'c6\'e8 apart from the 1252 code page. The body goes before the final brace,
    // so every case stays one balanced group.
    return QByteArray("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}"
                      "{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\fcharset204 Arial Cyr;}}"
                      "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}") +
           body + "}";
}

// gtest takes `name` as the parameter name, so it must be unique and made only of letters, digits
// and underscores.
struct TextCase {
    const char* name;
    const char* body;
    const char* text;  // UTF-8, what toPlainText gives
};

class ReaderText : public ::testing::TestWithParam<TextCase> {};

// Each case must read without error and give exactly `text`; on failure the reader's message is
// printed.
TEST_P(ReaderText, GivesTheText) {
    QTextDocument doc;
    const RtfReadResult r = readRtf(wrap(GetParam().body), doc);
    EXPECT_TRUE(r.ok()) << r.message.toStdString();
    EXPECT_EQ(plain(doc), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, ReaderText,
    ::testing::Values(
        TextCase{"Plain", "Hello world", "Hello world"},
        TextCase{"ControlWordSpaceIsDelimiter", "\\b Bold\\b0  text", "Bold text"},
        TextCase{"LineEndsInSourceAreNotText", "one\r\ntwo\nthree", "onetwothree"},
        TextCase{"CodePageEscape", "caf\\'e9 \\'80 \\'93q\\'94", "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
        TextCase{"RawHighBytesUseTheCodePage", "na\xEFve", "na\xC3\xAFve"},
        TextCase{"UnicodeWithFallback", "\\u1046?\\u-3913?x", "\xD0\x96\xEF\x82\xB7x"},
        TextCase{"UnicodeFallbackOfTwo", "{\\uc2\\u1046\\'3f\\'3fy}z", "\xD0\x96yz"},
        TextCase{"UnicodeZeroFallback", "{\\uc0\\u1046 y}", "\xD0\x96y"},
        TextCase{"SurrogatePair", "\\u-10179?\\u-8704?", "\xF0\x9F\x98\x80"},
        TextCase{"FallbackEndsAtGroup", "{\\uc3\\u1046}abc", "\xD0\x96" "abc"},
        TextCase{"FontCharsetDecodesBytes", "{\\f2 \\'c6\\'e8}", "\xD0\x96\xD0\xB8"},
        TextCase{"AnsiCodePage1251", "{\\ansicpg1251 \\'c6}", "\xD0\x96"},
        TextCase{"EscapedSpecials", "a\\\\b\\{c\\}", "a\\b{c}"},
        TextCase{"SymbolWords", "\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote",
                 "\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D"},
        TextCase{"TabAndLine", "a\\tab b\\line c", "a\tb\nc"},
        TextCase{"Paragraphs", "one\\par two\\par three", "one\ntwo\nthree"},
        TextCase{"FinalParEndsTheLastParagraph", "one\\par two\\par ", "one\ntwo"},
        TextCase{"EmptyParagraphKept", "one\\par\\par two", "one\n\ntwo"},
        TextCase{"UnknownWordsSkipped", "a\\foo\\bar12 b\\zz-3 c", "abc"},
        TextCase{"IgnorableDestinationSkipped", "a{\\*\\generator Writer;}{\\*\\foo x{y}}b", "ab"},
        TextCase{"InfoAndStylesheetSkipped",
                 "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}Body", "Body"},
        TextCase{"HeaderFooterFootnoteSkipped", "{\\header H}{\\footer F}a{\\footnote N}b", "ab"},
        TextCase{"HiddenTextDropped", "a{\\v hidden}b", "ab"},
        TextCase{"BinSkipsRawBytes", "a\\bin3 {}\\b", "ab"},
        TextCase{"NonPngPictureSkipped", "a{\\pict\\wmetafile8\\picw10\\pich10 0102ff}b", "ab"},
        TextCase{"OtherFieldShowsResult",
                 "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}", "link"},
        TextCase{"ListTextShown", "{\\listtext 1.\\tab}Item", "1.\tItem"}),
    [](const auto& test) { return std::string(test.param.name); });

// Each row has three \cellx, so each row has three columns. Row one has an empty middle cell, and
// \par inside C1 gives "C1\nmore". B2's \par sits inside its own group, so the cell keeps a
// trailing newline. \nestcell reads as a tab in plain text.
TEST(Reader, TablesBecomeTextTables) {
    QTextDocument doc;
    readRtf(wrap("Before\\par"
                 "\\trowd\\cellx2000\\cellx4000\\cellx6000"
                 "\\pard\\intbl A1\\cell\\pard\\intbl\\cell\\pard\\intbl\\qc C1\\par more\\cell\\row"
                 "\\trowd\\cellx2000\\cellx4000\\cellx6000"
                 "\\pard\\intbl {\\b A2}\\cell{\\pard\\intbl B2\\par}\\cell\\pard\\intbl\\qr C2\\nestcell x\\cell\\row"
                 "\\pard After"),
            doc);
    // firstTable gives the cell texts row by row, so both the shape and the content are compared.
    EXPECT_EQ(pellora::test::firstTable(doc),
              (pellora::test::Cells{{"A1", "", "C1\nmore"}, {"A2", "B2\n", "C2\tx"}}));
    // \cell ends a paragraph as \par does: it keeps its format.
    EXPECT_EQ(blockAt(doc, "C2").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // "Before" is an ordinary paragraph, so the table is the root frame's first child frame.
    const auto* table = qobject_cast<QTextTable*>(doc.rootFrame()->childFrames().value(0));
    ASSERT_NE(table, nullptr);
    const QList<QTextLength> widths = table->format().columnWidthConstraints();
    ASSERT_EQ(widths.size(), 3);
    // Each \cellx is a cell's right edge in twips, so a width is the gap from the previous edge:
    // 2000-0 and 6000-4000 are both 2000 twips, which is 2000/15 ≈ 133.3 pixels.
    EXPECT_EQ(widths[0], QTextLength(QTextLength::FixedLength, 2000 / 15.0));
    EXPECT_EQ(widths[2], QTextLength(QTextLength::FixedLength, 2000 / 15.0));
    EXPECT_EQ(charAt(doc, "A2").fontWeight(), QFont::Bold);
    EXPECT_EQ(blockAt(doc, "C1").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // Text before the first \trowd and after the last \row stays outside the table.
    EXPECT_EQ(doc.begin().text(), "Before");
    EXPECT_EQ(doc.lastBlock().text(), "After");
}

TEST(Reader, CharacterFormats) {
    QTextDocument doc;
    readRtf(wrap("{\\f1\\fs36 Big}{\\b Bold}{\\i Ital}{\\ul Under}{\\uldb Double}{\\strike Gone}"
                 "{\\cf1 Red}{\\highlight2 Blue}{\\cb1 Shade}{\\super Up}{\\sub Down}"
                 "{\\b\\i Both\\b0  Half\\plain Plain}"),
            doc);
    // \f1 picks Times New Roman from wrap's font table, and \fs counts half-points, so \fs36 is 18
    // pt.
    EXPECT_EQ(firstFamily(charAt(doc, "Big")), "Times New Roman");
    EXPECT_EQ(charAt(doc, "Big").fontPointSize(), 18.0);
    // A group without \f falls back to \deff0, font 0, which is Arial.
    EXPECT_EQ(firstFamily(charAt(doc, "Bold")), "Arial");
    EXPECT_EQ(charAt(doc, "Bold").fontPointSize(), 12.0);  // RTF's size without \fs
    EXPECT_EQ(charAt(doc, "Bold").fontWeight(), QFont::Bold);
    EXPECT_TRUE(charAt(doc, "Ital").fontItalic());
    EXPECT_TRUE(charAt(doc, "Under").fontUnderline());
    EXPECT_TRUE(charAt(doc, "Double").fontUnderline());
    EXPECT_TRUE(charAt(doc, "Gone").fontStrikeOut());
    // \cf picks the text colour, while \highlight and \cb both set the background, from
    // colour-table indexes 1 = red and 2 = blue.
    EXPECT_EQ(charAt(doc, "Red").foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(charAt(doc, "Blue").background().color(), QColor(0, 0, 255));
    EXPECT_EQ(charAt(doc, "Shade").background().color(), QColor(255, 0, 0));
    EXPECT_EQ(charAt(doc, "Up").verticalAlignment(), QTextCharFormat::AlignSuperScript);
    EXPECT_EQ(charAt(doc, "Down").verticalAlignment(), QTextCharFormat::AlignSubScript);
    EXPECT_TRUE(charAt(doc, "Both").fontItalic());
    // \b0 turns bold off mid-group and leaves italic on; \plain then clears italic as well.
    EXPECT_NE(charAt(doc, "Half").fontWeight(), QFont::Bold);
    EXPECT_TRUE(charAt(doc, "Half").fontItalic());
    EXPECT_FALSE(charAt(doc, "Plain").fontItalic());
    // Group ends restore the format outside.
    EXPECT_FALSE(charAt(doc, "Ital").hasProperty(QTextFormat::FontWeight) &&
                 charAt(doc, "Ital").fontWeight() == QFont::Bold);
}

// Every length is divided by 15, so twips become pixels: \li1440 → 96, \ri720 → 48, \fi-360 → -24,
// \sb240 → 16, \sa120 → 8.
TEST(Reader, ParagraphFormatsInTwipsOver15) {
    QTextDocument doc;
    readRtf(wrap("\\pard\\qc Centre\\par\\pard\\qr Right\\par\\pard\\qj Just\\par"
                 "\\pard\\li1440\\ri720\\fi-360\\sb240\\sa120 Indented\\par"
                 "\\pard\\sl360\\slmult1 OneAndHalf\\par\\pard\\sl-300\\slmult0 Exact\\par"
                 "\\pard\\sl300\\slmult0 AtLeast\\par"
                 "\\pard\\tx720\\tqr\\tx4320\\tqc\\tx5000 Tabs\\par\\pard Left"),
            doc);
    EXPECT_EQ(blockAt(doc, "Centre").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(blockAt(doc, "Right").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(blockAt(doc, "Just").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
    EXPECT_EQ(blockAt(doc, "Left").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    const QTextBlockFormat ind = blockAt(doc, "Indented");
    EXPECT_EQ(ind.leftMargin(), 96.0);
    EXPECT_EQ(ind.rightMargin(), 48.0);
    EXPECT_EQ(ind.textIndent(), -24.0);
    EXPECT_EQ(ind.topMargin(), 16.0);
    EXPECT_EQ(ind.bottomMargin(), 8.0);
    // With \slmult1, \sl is measured against 240 twips, a single line, so 360/240 gives 150%. With
    // \slmult0, a negative \sl is an exact height (300/15 = 20) and a positive one is a minimum.
    EXPECT_EQ(blockAt(doc, "OneAndHalf").lineHeightType(), QTextBlockFormat::ProportionalHeight);
    EXPECT_EQ(blockAt(doc, "OneAndHalf").lineHeight(), 150.0);
    EXPECT_EQ(blockAt(doc, "Exact").lineHeightType(), QTextBlockFormat::FixedHeight);
    EXPECT_EQ(blockAt(doc, "Exact").lineHeight(), 20.0);
    EXPECT_EQ(blockAt(doc, "AtLeast").lineHeightType(), QTextBlockFormat::MinimumHeight);
    // \tx720 is a default left tab at 48. A \tqr or \tqc applies to the \tx that follows it:
    // \tx4320 → 288 right-aligned, \tx5000 centred.
    const QList<QTextOption::Tab> tabs = blockAt(doc, "Tabs").tabPositions();
    ASSERT_EQ(tabs.size(), 3);
    EXPECT_EQ(tabs[0].position, 48.0);
    EXPECT_EQ(tabs[0].type, QTextOption::LeftTab);
    EXPECT_EQ(tabs[1].position, 288.0);
    EXPECT_EQ(tabs[1].type, QTextOption::RightTab);
    EXPECT_EQ(tabs[2].type, QTextOption::CenterTab);
    EXPECT_TRUE(blockAt(doc, "Left").tabPositions().isEmpty());  // \pard resets
}

// "\par\page" sets a break before "Two". \page in the middle of "Two" ends that paragraph and
// breaks before "Three". \pagebb is a paragraph property, so "Five", reached by \par without
// \pard, inherits it.
TEST(Reader, PageBreaks) {
    QTextDocument doc;
    readRtf(wrap("One\\par\\page Two\\page Three\\par\\pard\\pagebb Four\\par Five"), doc);
    EXPECT_EQ(plain(doc), "One\nTwo\nThree\nFour\nFive");
    auto breaks = [&](const char* word) {
        return blockAt(doc, word).pageBreakPolicy() == QTextFormat::PageBreak_AlwaysBefore;
    };
    EXPECT_FALSE(breaks("One"));
    EXPECT_TRUE(breaks("Two"));
    EXPECT_TRUE(breaks("Three"));  // \page inside a paragraph ends it
    EXPECT_TRUE(breaks("Four"));
    EXPECT_TRUE(breaks("Five"));  // \pagebb stays until \pard
}

// Only the PNG inside \*\shppict is kept; the \nonshppict metafile alternative is dropped. The
// goal sizes become pixels: 1440/15 = 96 wide and 720/15 = 48 high.
TEST(Reader, PngPictureIsKeptWithItsSize) {
    const QByteArray png = pellora::test::solidPng(4, 3, Qt::red);
    const QByteArray body = "a{\\*\\shppict{\\pict\\pngblip\\picw4\\pich3\\picwgoal1440\\pichgoal720 " +
                            png.toHex() + "}}{\\nonshppict{\\pict\\wmetafile8 0102}}b";
    QTextDocument doc;
    EXPECT_TRUE(readRtf(wrap(body.constData()), doc).ok());
    QTextCursor c(&doc);
    // QTextCursor::charFormat reports the character before the cursor, so position 2 reads index
    // 1, the picture after "a".
    c.setPosition(2);
    const QTextCharFormat f = c.charFormat();
    ASSERT_TRUE(f.isImageFormat());
    const QTextImageFormat img = f.toImageFormat();
    EXPECT_EQ(img.width(), 96.0);
    EXPECT_EQ(img.height(), 48.0);
    // The image is stored as a document resource under the format's name, and its bytes are the
    // original PNG, not a re-encoded one.
    EXPECT_EQ(doc.resource(QTextDocument::ImageResource, QUrl(img.name())).toByteArray(), png);
    EXPECT_EQ(doc.toPlainText().size(), 3);  // a, the picture, b: the metafile copy is not shown
}

// Input without an RTF header is reported as NotRtf and still loaded, as UTF-8 plain text.
TEST(Reader, TextWithoutHeaderIsPlainText) {
    QTextDocument doc;
    const RtfReadResult r = readRtf("Dear \xC3\xA9mile,\nhello", doc);
    EXPECT_EQ(r.status, RtfStatus::NotRtf);
    EXPECT_EQ(plain(doc), "Dear \xC3\xA9mile,\nhello");
}

struct BadCase {
    const char* name;
    QByteArray rtf;
    RtfStatus status;
    const char* keeps;  // text that must still be read
};

class ReaderBadInput : public ::testing::TestWithParam<BadCase> {};

// Every damaged input must give the expected status and keep its readable text. A non-ok status
// must carry a message, and an ok one must not.
TEST_P(ReaderBadInput, LoadsWhatItCanAndSaysWhy) {
    QTextDocument doc;
    const RtfReadResult r = readRtf(GetParam().rtf, doc);
    EXPECT_EQ(r.status, GetParam().status) << rtfStatusName(r.status).toStdString();
    EXPECT_EQ(r.ok(), r.message.isEmpty());
    EXPECT_NE(doc.toPlainText().indexOf(QString::fromUtf8(GetParam().keeps)), -1) << plain(doc);
}

// The braces balance, so the only thing wrong at large depth is the nesting itself; at 100000 the
// result is TooDeep, yet "deep" is still read.
QByteArray nested(int depth) {
    return "{\\rtf1 start" + QByteArray(depth, '{') + "deep" + QByteArray(depth, '}') + " end}";
}

// Unbalanced means the input ended with groups still open: TruncatedPicture gives this, not
// Truncated, because it ends inside the \pict group. Truncated means the input ends inside a
// token, holds a bad hex escape, or a \bin count runs past the end. Out-of-range numbers, very
// long control words and bad table indexes read as Ok. The explicit length 13 keeps the embedded
// NUL bytes in NulBytesAreNotText.
INSTANTIATE_TEST_SUITE_P(
    Damaged, ReaderBadInput,
    ::testing::Values(
        BadCase{"TruncatedMemo", "{\\rtf1{\\b Hello wor", RtfStatus::Unbalanced, "Hello wor"},
        BadCase{"MissingClosingBrace", "{\\rtf1 Text\\par more", RtfStatus::Unbalanced, "more"},
        BadCase{"ExtraClosingBraces", "{\\rtf1 Text}}}} junk", RtfStatus::Ok, "Text"},
        BadCase{"EndsAfterBackslash", "{\\rtf1 Text\\", RtfStatus::Truncated, "Text"},
        BadCase{"EndsInsideHexEscape", "{\\rtf1 Text\\'4", RtfStatus::Truncated, "Text"},
        BadCase{"BadHexEscape", "{\\rtf1 A\\'zzB}", RtfStatus::Truncated, "A"},
        BadCase{"BinPastTheEnd", "{\\rtf1 Text\\bin99999 ab", RtfStatus::Truncated, "Text"},
        BadCase{"TruncatedPicture", "{\\rtf1 Text{\\pict\\pngblip 89504e", RtfStatus::Unbalanced, "Text"},
        BadCase{"HugeNumbers", "{\\rtf1 \\fs99999999999999\\li-99999999999 \\u99999999999? Text}",
                RtfStatus::Ok, "Text"},
        BadCase{"LongControlWord",
                "{\\rtf1 \\" + QByteArray(5000, 'a') + " Text}", RtfStatus::Ok, "Text"},
        BadCase{"BadColourAndFontIndexes", "{\\rtf1 {\\cf99\\highlight-4\\f77 Text}}", RtfStatus::Ok, "Text"},
        BadCase{"NestedTooDeep", nested(100000), RtfStatus::TooDeep, "deep"},
        BadCase{"NulBytesAreNotText", QByteArray("{\\rtf1 a\0b}\0\0", 13), RtfStatus::Ok, "ab"},
        BadCase{"BinaryJunk", "{\\rtf1 Text" + QByteArray("\x01\xff\x00\x80{\\'\\\x7f", 11),
                RtfStatus::Truncated, "Text"}),
    [](const auto& test) { return std::string(test.param.name); });

// Each appended paragraph is 64 bytes, so about 10485760/64 = 163840 paragraphs are written, well
// above the 100000-block floor checked below.
TEST(Reader, TenMegabyteMemoLoads) {
    QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}";
    const QByteArray para = "\\pard\\qj{\\b Bold} plain {\\i\\f1 italic caf\\'e9} \\u1046? text\\par\n";
    while (rtf.size() < 10 * 1024 * 1024) rtf += para;
    // This brace closes the opening \rtf1 group; without it the read would end Unbalanced and ok()
    // would fail.
    rtf += '}';
    QTextDocument doc;
    EXPECT_TRUE(readRtf(rtf, doc).ok());
    EXPECT_GT(doc.blockCount(), 100000);
}

}  // namespace
