// plxfax rtf: conversions between RTF, text and HTML, as scripts use it.
#include <QByteArray>
#include <QTextDocument>
#include <string>

#include <gtest/gtest.h>

#include "richtext/doc_probe.h"
#include "richtext/rtf_reader.h"
#include "support/temp_dir.h"

using namespace pellora::test;

namespace {

int plxfax(const std::string& arguments, std::string* output = nullptr) {
    // Every call runs the rtf subcommand.
    return run(std::string(PELLORA_PLXFAX) + " rtf " + arguments, output);
}

TEST(RtfCommand, TextToRtfAndBack) {
    TempDir dir;
    // The text holds non-ASCII UTF-8 letters, braces, a backslash and a tab, all of which RTF must
    // escape, so the round trip is compared byte for byte.
    const std::string text = "Dear \xC3\xA9mile,\n\n\xD0\x96 {braces} \\ back\tslash\n";
    writeFile(dir / "in.txt", text);
    ASSERT_EQ(plxfax((dir / "in.txt").string() + " -o " + (dir / "out.rtf").string()), 0);
    const std::string rtf = readFile(dir / "out.rtf");
    // The output must begin with the RTF header, and the second conversion must give back the text
    // exactly.
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(rtf.find("\\f0\\fs20 "), std::string::npos);  // the program's default font, 10 pt
    ASSERT_EQ(plxfax((dir / "out.rtf").string() + " -o " + (dir / "back.txt").string()), 0);
    EXPECT_EQ(readFile(dir / "back.txt"), text);
}

TEST(RtfCommand, HtmlToRtfKeepsFormats) {
    TempDir dir;
    writeFile(dir / "in.html",
              "<html><body><p align=center><b>Bold</b> and <i>italic</i></p>"
              "<p style='page-break-before:always'>Next</p></body></html>");
    ASSERT_EQ(plxfax((dir / "in.html").string() + " -o " + (dir / "out.rtf").string()), 0);
    QTextDocument doc;
    ASSERT_TRUE(pellora::richtext::readRtf(QByteArray::fromStdString(readFile(dir / "out.rtf")), doc).ok());
    EXPECT_EQ(plain(doc), "Bold and italic\nNext");
    EXPECT_EQ(charAt(doc, "Bold").fontWeight(), QFont::Bold);
    EXPECT_TRUE(charAt(doc, "italic").fontItalic());
    EXPECT_EQ(blockAt(doc, "Bold").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // The HTML page-break style must survive as a page break before "Next".
    EXPECT_TRUE(blockAt(doc, "Next").pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
}

TEST(RtfCommand, DamagedRtfIsConvertedWithAWarning) {
    TempDir dir;
    writeFile(dir / "bad.rtf", "{\\rtf1 {\\b Truncated me");
    std::string output;
    // Damaged input still converts with exit 0, but the output names the problem.
    EXPECT_EQ(plxfax((dir / "bad.rtf").string() + " -o " + (dir / "out.html").string(), &output), 0);
    EXPECT_NE(output.find("unbalanced braces"), std::string::npos) << output;
    EXPECT_NE(readFile(dir / "out.html").find("Truncated me"), std::string::npos);
}

TEST(RtfCommand, WrongCommandLines) {
    TempDir dir;
    writeFile(dir / "in.txt", "x");
    const std::string in = (dir / "in.txt").string();
    // Each line is a usage error with exit 2: no -o, an unsupported .doc output, --to pdf, or no
    // input file.
    for (const std::string& args : {in, in + " -o " + (dir / "out.doc").string(),
                                    in + " -o - --to pdf", std::string("-o x.rtf")}) {
        std::string output;
        EXPECT_EQ(plxfax(args, &output), 2) << args;
        EXPECT_NE(output.find("usage: plxfax rtf"), std::string::npos) << output;
    }
    std::string output;
    // A missing input file exits 1 and names the file.
    EXPECT_EQ(plxfax((dir / "missing.rtf").string() + " -o -  --to text", &output), 1);
    EXPECT_NE(output.find("missing.rtf"), std::string::npos);
}

}  // namespace
