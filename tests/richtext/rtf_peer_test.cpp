// RTF against independent readers and writers: LibreOffice Writer (headless) and pandoc read
// what we write with the same text and formats, and what they write loads in ours.
#include <QImage>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <filesystem>
#include <string>

#include "richtext/doc_probe.h"
#include "richtext/merge_fields.h"
#include "richtext/rtf_reader.h"
#include "richtext/rtf_writer.h"
#include "richtext/sample_document.h"
#include "support/temp_dir.h"

using pellora::test::haveProgram;

using namespace pellora::richtext;
using namespace pellora::test;

namespace {

// Converts `inputs` in one LibreOffice start (it takes seconds) into `outDir`.
void soffice(const TempDir& dir, const std::string& format, const std::string& inputs,
             const std::filesystem::path& outDir) {
    std::string output;
    // Runs from the temp folder with a profile inside it, so the run neither reads nor changes the
    // user's profile. timeout bounds a hung start. The format goes to the shell unquoted, so
    // callers escape spaces and parentheses.
    const int status = run("cd " + dir.path().string() + " && timeout 180 soffice -env:UserInstallation=file://" +
                               (dir / "profile").string() + " --headless --convert-to " + format +
                               " --outdir " + outDir.string() + " " + inputs,
                           &output);
    ASSERT_EQ(status, 0) << output;
}

QTextDocument* loadRtf(const std::filesystem::path& file, QTextDocument& doc) {
    // An empty file is reported, but the document is still returned so that the caller can go on.
    const std::string bytes = readFile(file);
    EXPECT_FALSE(bytes.empty()) << file;
    const RtfReadResult r = readRtf(QByteArray::fromStdString(bytes), doc);
    EXPECT_TRUE(r.ok()) << file << ": " << r.message.toStdString();
    return &doc;
}

// The first picture of the document, or a null format.
QTextImageFormat firstImage(const QTextDocument& doc) {
    // Blocks are walked in document order, table cells included; the first fragment with an image
    // format wins.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) return it.fragment().charFormat().toImageFormat();
    return {};
}

class RtfPeer : public ::testing::Test {
protected:
    // Before each test, the sample document is written by our writer to ours.rtf, which the peers
    // then read.
    void SetUp() override {
        QTextDocument doc;
        fillSampleDocument(doc);
        ours_ = dir_ / "ours.rtf";
        writeFile(ours_, writeRtf(doc).toStdString());
    }
    TempDir dir_;
    std::filesystem::path ours_;
};

TEST_F(RtfPeer, LibreOfficeReadsOurRtf) {
    if (!haveProgram("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    const auto txtDir = dir_ / "txt";
    const auto rtfDir = dir_ / "rtf";
    soffice(dir_, "txt:Text\\ \\(encoded\\):UTF8", ours_.string(), txtDir);
    std::string text = readFile(txtDir / "ours.txt");
    // A UTF-8 BOM is dropped before comparing.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    // The expected text shows tabs kept between fields, each table cell on a line of its own, and
    // the page break as a line end.
    EXPECT_EQ(text, "Title\nBody boldword italicword underword strikeword redword markedword end.\n" +
                        kAccentText.toStdString() + "\nName\tValue\tRight\nTable:\nA1\nB1\nA2\nB2\nSecond page\n\nLast line\n");

    // LibreOffice's own RTF of what it read: every format is still there.
    soffice(dir_, "rtf", ours_.string(), rtfDir);
    QTextDocument back;
    loadRtf(rtfDir / "ours.rtf", back);
    // The trailing newline the text export adds is chopped, because toPlainText has none.
    EXPECT_EQ(back.toPlainText(), QString::fromStdString(text).chopped(1));
    expectSampleFormats(back, false);
}

// A cover-sheet template opens in LibreOffice with mail-merge fields. (LibreOffice's own RTF
// export writes such fields as plain text, so there is no way back to check.)
TEST_F(RtfPeer, TemplateMarkersAreMergeFieldsInLibreOffice) {
    if (!haveProgram("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    QTextDocument tpl;
    QTextCursor c(&tpl);
    c.insertText(QStringLiteral("To: "));
    insertFieldMarker(c, 1);
    c.insertText(QStringLiteral(" Fax: "));
    insertFieldMarker(c, 2);
    writeFile(dir_ / "cover.rtf", writeRtf(tpl).toStdString());
    // Flat ODF is plain XML, so the merge fields can be searched as text.
    soffice(dir_, "fodt", (dir_ / "cover.rtf").string(), dir_ / "odf");
    const std::string odf = readFile(dir_ / "odf" / "cover.fodt");
    for (const char* want : {"text:column-name=\"RECIPIENT\">[RECIPIENT]</text:database-display>",
                             "text:column-name=\"FAXNUMBER\">[FAX#]</text:database-display>"})
        EXPECT_NE(odf.find(want), std::string::npos) << want;
}

TEST_F(RtfPeer, PandocReadsOurRtf) {
    if (!haveProgram("pandoc")) GTEST_SKIP() << "pandoc is not installed";
    std::string html;
    // Formats are checked through the HTML tags pandoc gives them.
    ASSERT_EQ(run("pandoc -f rtf -t html " + ours_.string(), &html), 0) << html;
    for (const std::string& want :
         {std::string("<strong>Title</strong>"), std::string("<strong>boldword</strong>"),
          std::string("<em>italicword</em>"), std::string("<u>underword</u>"),
          std::string("<del>strikeword</del>"), kAccentText.toStdString(),
          std::string("Name Value Right"),  // pandoc has no tabs: they become blanks
          std::string("Second page"), std::string("Last line")})
        EXPECT_NE(html.find(want), std::string::npos) << want << " not in\n" << html;
}

// A LibreOffice document with everything a fax holds, written by LibreOffice as RTF.
TEST_F(RtfPeer, OurReaderLoadsLibreOfficeRtf) {
    if (!haveProgram("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    // The PNG is embedded as base64 in the flat ODF's binary data.
    const std::string png = solidPng(40, 20, Qt::green).toBase64().toStdString();
    const std::string cell = "<table:table-cell office:value-type=\"string\"><text:p>";
    const std::string endCell = "</text:p></table:table-cell>";
    writeFile(dir_ / "source.fodt",
              R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"/>
 <style:font-face style:name="Liberation Sans" svg:font-family="'Liberation Sans'"/>
</office:font-face-decls>
<office:automatic-styles>
 <style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:text-align="center"/>
  <style:text-properties style:font-name="Liberation Serif" fo:font-size="18pt" fo:font-weight="bold"/></style:style>
 <style:style style:name="P2" style:family="paragraph"><style:paragraph-properties fo:text-align="justify"
  fo:margin-left="1in" fo:margin-right="0.5in" fo:text-indent="0.25in" fo:margin-top="12pt" fo:margin-bottom="6pt"/>
  <style:text-properties style:font-name="Liberation Sans" fo:font-size="12pt"/></style:style>
 <style:style style:name="P3" style:family="paragraph"><style:paragraph-properties fo:break-before="page" fo:text-align="end"/>
  <style:text-properties style:font-name="Liberation Sans" fo:font-size="14pt"/></style:style>
 <style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="T2" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
 <style:style style:name="T3" style:family="text"><style:text-properties fo:color="#ff0000"/></style:style>
 <style:style style:name="T4" style:family="text"><style:text-properties style:text-underline-style="solid"
  style:text-underline-width="auto" style:text-underline-color="font-color"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:p text:style-name="P1">Title</text:p>
<text:p text:style-name="P2">Body <text:span text:style-name="T1">boldword</text:span> <text:span
 text:style-name="T2">italicword</text:span> <text:span text:style-name="T3">redword</text:span> <text:span
 text:style-name="T4">underword</text:span> )" + kAccentText.toStdString() + R"(</text:p>
<table:table table:name="Prices"><table:table-column table:number-columns-repeated="2"/>
<table:table-row>)" + cell + "A1" + endCell + cell + "B1" + endCell + R"(</table:table-row>
<table:table-row>)" + cell + "A2" + endCell + cell + "B2" + endCell + R"(</table:table-row>
</table:table>
<text:p text:style-name="P2">Picture <draw:frame draw:name="pic" text:anchor-type="as-char"
 svg:width="1in" svg:height="0.5in"><draw:image><office:binary-data>)" + png + R"(</office:binary-data></draw:image></draw:frame></text:p>
<text:p text:style-name="P3">Second page</text:p>
</office:text></office:body></office:document>
)");
    soffice(dir_, "rtf", (dir_ / "source.fodt").string(), dir_ / "lo");
    QTextDocument doc;
    loadRtf(dir_ / "lo" / "source.rtf", doc);
    // The picture's object replacement character is removed, so only the words are compared.
    const QString text = doc.toPlainText().remove(QChar::ObjectReplacementCharacter);
    EXPECT_EQ(text, QStringLiteral("Title\nBody boldword italicword redword underword ") + kAccentText +
                        QStringLiteral("\nA1\nB1\nA2\nB2\nPicture \nSecond page"));
    EXPECT_EQ(firstTable(doc), (Cells{{"A1", "B1"}, {"A2", "B2"}}));

    expectTitleAndStyledWords(doc, 12.0);
    const QTextBlockFormat body = blockAt(doc, "Body");
    EXPECT_EQ(body.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
    // Lengths arrive in 96-per-inch units: 1 in is 96, 0.5 in is 48, 0.25 in is 24, 12 pt (1/6 in)
    // is 16 and 6 pt is 8.
    EXPECT_NEAR(body.leftMargin(), 96, 1);
    EXPECT_NEAR(body.rightMargin(), 48, 1);
    EXPECT_NEAR(body.textIndent(), 24, 1);
    EXPECT_NEAR(body.topMargin(), 16, 1);
    EXPECT_NEAR(body.bottomMargin(), 8, 1);
    const QTextBlockFormat second = blockAt(doc, "Second page");
    EXPECT_TRUE(second.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
    EXPECT_EQ(second.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(charAt(doc, "Second page").fontPointSize(), 14.0);

    const QTextImageFormat image = firstImage(doc);
    ASSERT_TRUE(image.isValid());
    // The display size comes from the frame (1 in by 0.5 in gives 96 by 48), while the decoded
    // picture keeps its own 40 by 20 pixels.
    EXPECT_NEAR(image.width(), 96, 1);
    EXPECT_NEAR(image.height(), 48, 1);
    // The picture's bytes are stored as a document resource under the format's name.
    const QImage decoded = QImage::fromData(
        doc.resource(QTextDocument::ImageResource, QUrl(image.name())).toByteArray());
    EXPECT_EQ(decoded.size(), QSize(40, 20));
}

TEST_F(RtfPeer, OurReaderLoadsPandocRtf) {
    if (!haveProgram("pandoc")) GTEST_SKIP() << "pandoc is not installed";
    writeFile(dir_ / "pic.png", solidPng(40, 20, Qt::green).toStdString());
    writeFile(dir_ / "source.html",
              "<html><body><h1>Title</h1><p>Body <b>boldword</b> <i>italicword</i> " +
                  kAccentText.toStdString() +
                  "</p><table><tr><td>A1</td><td>B1</td></tr><tr><td>A2</td><td>B2</td></tr></table>"
                  "<p>Picture <img src=\"pic.png\" alt=\"\"></p><p>Last</p></body></html>");
    std::string output;
    // Running from the temp folder lets the relative img source pic.png resolve; -s makes a
    // standalone document.
    ASSERT_EQ(run("cd " + dir_.path().string() + " && pandoc -s -f html -t rtf -o pandoc.rtf source.html", &output), 0)
        << output;
    QTextDocument doc;
    loadRtf(dir_ / "pandoc.rtf", doc);
    const QString text = doc.toPlainText().remove(QChar::ObjectReplacementCharacter);
    for (const QString& want : {QStringLiteral("Title\n"), QStringLiteral("Body boldword italicword ") + kAccentText,
                                QStringLiteral("Last")})
        EXPECT_TRUE(text.contains(want)) << want.toStdString() << " not in\n" << text.toStdString();
    // pandoc ends a cell's paragraph with \par before \cell: an empty paragraph follows in each
    // cell, in LibreOffice as in ours.
    EXPECT_EQ(firstTable(doc), (Cells{{"A1\n", "B1\n"}, {"A2\n", "B2\n"}}));
    EXPECT_EQ(charAt(doc, "boldword").fontWeight(), QFont::Bold);
    EXPECT_TRUE(charAt(doc, "italicword").fontItalic());
    // The heading must come out larger than body text.
    EXPECT_GT(charAt(doc, "Title").fontPointSize(), charAt(doc, "Body").fontPointSize());
    const QTextImageFormat image = firstImage(doc);
    // The picture pandoc embedded must decode to its original pixel size.
    ASSERT_TRUE(image.isValid());
    const QImage decoded = QImage::fromData(
        doc.resource(QTextDocument::ImageResource, QUrl(image.name())).toByteArray());
    EXPECT_EQ(decoded.size(), QSize(40, 20));
}

}  // namespace
