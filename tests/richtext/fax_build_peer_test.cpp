// The words of a fax built from a stored record are read back by an independent OCR engine
// (tesseract) from the pages as they would go out: sans-serif text on the first page, serif on
// the second, both 12 pt.
#include <QString>
#include <QStringList>

#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using namespace pellora::test;

// Runs the real `plxfax` program end to end and checks each page with OCR. It does not compare
// pixels, so it catches text that renders but cannot be read.
TEST(FaxBuildPeer, TesseractReadsBackTheWordsOfEveryPage) {
    // `command -v` exits nonzero when the name is not on PATH. The test then skips rather than
    // fails, because it depends on an external program.
    if (run("command -v tesseract >/dev/null") != 0) GTEST_SKIP() << "tesseract is not installed";
    const char* pages[] = {
        "The quick brown fox jumps over the lazy dog near the riverbank. "
        "Invoice number 4721 was mailed on Tuesday.",
        "Please confirm delivery of the enclosed contract by Friday. "
        "Sincerely, Margaret Holloway",
    };
    TempDir dir;
    const std::string d = dir.path().string();
    const std::string plxfax = PELLORA_PLXFAX;
    // \fs24 is 12 pt in half-points. \f0 and \f1 switch between the declared sans and serif faces,
    // and \page forces the second text onto a page of its own, which is why two pages are expected
    // below.
    writeFile(dir / "doc.rtf",
              std::string("{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Liberation Sans;}"
                          "{\\f1\\froman Liberation Serif;}}\\f0\\fs24 ") +
                  pages[0] + "\\page\\f1 " + pages[1] + "\\par}");
    std::string output;
    ASSERT_EQ(run(plxfax + " table init " + d, &output), 0) << output;
    // The one record added takes its RTFDOC field from doc.rtf. Being the only record, it is
    // record 1, which the build below asks for.
    ASSERT_EQ(run(plxfax + " table add " + d + "/PLX.DBF RTFDOC=@" + d + "/doc.rtf", &output), 0)
        << output;
    ASSERT_EQ(run(plxfax + " fax build " + d + " 1 -o " + d + "/fax.plf", &output), 0) << output;
    // The page count is read from the command's own output, not from the file.
    EXPECT_NE(output.find("2 pages"), std::string::npos) << output;

    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const std::string bmp = d + "/page" + std::to_string(page) + ".bmp";
        ASSERT_EQ(run(plxfax + " export " + d + "/fax.plf --page " + std::to_string(page) +
                          " --format bmp -o " + bmp, &output), 0) << output;
        // tesseract appends .txt to the output base it is given, so the "ocr" base is read back as
        // ocr.txt. Each page overwrites the same file.
        ASSERT_EQ(run("tesseract " + bmp + " " + d + "/ocr 2>/dev/null"), 0);
        // simplified() collapses line breaks and runs of blanks, so words the OCR split across
        // lines still match as words.
        const QString read = QString::fromStdString(readFile(dir / "ocr.txt")).simplified();
        const QStringList words =
            QString::fromLatin1(pages[page - 1]).split(u' ', Qt::SkipEmptyParts);
        // Each word is checked with contains, so word order and line layout don't matter.
        // Punctuation stays attached, as in "riverbank.", so it must be read too.
        for (const QString& word : words)
            EXPECT_TRUE(read.contains(word)) << word.toStdString() << " not in: "
                                             << read.toStdString();
    }
}

}  // namespace
