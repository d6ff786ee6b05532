// plxfax convert: the command line over the converter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>

#include "fax/image/convert/convert_util.h"

namespace pellora::fax::test {
namespace {

namespace fs = std::filesystem;

// Result of one run of the command: its exit status and everything it printed.
struct Out {
    int status = 0;
    std::string text;
};

// Runs the command with stderr folded into stdout, so error messages land in `text`; `status` is
// the exit code, or -1 when the pipe could not be opened or the process did not exit normally.
Out plxfax(const std::string& args) {
    Out o;
    const std::string cmd = std::string(PELLORA_PLXFAX) + " " + args + " 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) o.text += buf;
    // pclose returns a wait status, which the WIF macros decode into the exit code.
    const int rc = p ? pclose(p) : -1;
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return o;
}

TEST(ConvertCommand, TextAndImagesByExtension) {
    TempDir dir;
    const std::string txt = dir.file("letter.txt");
    std::string text;
    // Seventy text lines: at the default of 60 per page this makes two pages, the first holding 60
    // × 16 = 960 raster lines.
    for (int i = 0; i < 70; ++i) text += "line " + std::to_string(i) + "\r\n";
    writeFile(txt, std::vector<uint8_t>(text.begin(), text.end()));
    auto o = plxfax("convert " + txt);
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("2 pages"), std::string::npos) << o.text;
    auto pages = readPages(dir.file("letter.PLF"));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].lines.size(), 60u * 16);

    // With --lines-per-page 0 all 70 lines fit one page: 2 top-margin lines plus 70 × 16, and
    // --fine and --wide show up as page flags.
    o = plxfax("convert " + txt + " -o " + dir.file("fine") +
               " --fine --wide --font small --lines-per-page 0 --top-margin 2 --station ABC");
    ASSERT_EQ(o.status, 0) << o.text;
    PlfReader r;
    ASSERT_EQ(r.open(dir.file("fine.PLF")), 0);
    EXPECT_EQ(r.header().stationId, "ABC");
    pages = readPages(dir.file("fine.PLF"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].header.pageFlags, pfLengthWords | pfHighResolution | pfWideWidth);
    EXPECT_EQ(pages[0].lines.size(), 2u + 70 * 16);

    o = plxfax("convert " + txt + " -o " + dir.file("arial.PLF") +
               " --font-name Arial --font-size 10 --left-margin 0");
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_EQ(readPages(dir.file("arial.PLF")).size(), 2u);

    // A 1-bit BMP is converted by its extension into a page of exactly its 100 rows, named after
    // the input with a .PLF suffix.
    const MonoBitmap bm = textLikePage(1664, 100, 3);
    writeFile(dir.file("page.bmp"), makeBmp(bm, 1));
    o = plxfax("convert " + dir.file("page.bmp"));
    ASSERT_EQ(o.status, 0) << o.text;
    pages = readPages(dir.file("page.PLF"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].lines.size(), 100u);

    // The .dat extension says nothing of the format, so --type tiff has to name it.
    writeFile(dir.file("scan.dat"), makeTiff(bm, {}));
    o = plxfax("convert " + dir.file("scan.dat") + " --type tiff -o " + dir.file("scan.PLF"));
    ASSERT_EQ(o.status, 0) << o.text;
    EXPECT_EQ(readPages(dir.file("scan.PLF"))[0].lines.size(), 100u);
}

// Each case gives its arguments, the expected exit status and a piece of the expected message: 2
// for bad arguments, 1 for files that cannot be read or created, 0 for success.
TEST(ConvertCommand, Errors) {
    TempDir dir;
    struct Case {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"convert", 2, "expected an input file"},
        {"convert " + dir.file("x.doc"), 2, "--type"},
        {"convert a.txt --type djvu", 2, "unknown --type"},
        {"convert a.txt --lines-per-page many", 2, "needs a number"},
        {"convert a.txt --font huge", 2, "standard or small"},
        {"convert a.txt --top-margin 2401", 2, "--top-margin is at most 2400 lines"},
        {"convert a.txt --encoding latin9", 2, "--encoding is auto, utf-8 or windows-1252"},
        {"convert a.txt --left-margin 1728", 2, "--left-margin must be below the line width"},
        {"convert " + dir.file("ok.txt") + " -o " + dir.file("ok.txt"), 1,
         "cannot create " + dir.file("ok.txt") + ": Bad argument"},
        // The file at fault is named, with what was being done to it.
        {"convert " + dir.file("missing.txt"), 1,
         "cannot read " + dir.file("missing.txt") + ": File not found"},
        {"convert " + dir.file("ok.txt") + " -o " + dir.file("no/such/x.PLF"), 1,
         "cannot create " + dir.file("no/such/x.PLF") + ": "},
        {"convert " + dir.file("ok.txt") + " --encoding UTF-8 -o " + dir.file("ok.PLF"), 0,
         "1 page"},
    };
    // ok.txt is written only now, after the cases are built but before any of them runs.
    writeFile(dir.file("ok.txt"), {'o', 'k'});
    for (const auto& k : cases) {
        const auto o = plxfax(k.args);
        EXPECT_EQ(o.status, k.status) << k.args << "\n" << o.text;
        EXPECT_NE(o.text.find(k.says), std::string::npos) << k.args << "\n" << o.text;
    }
    // A file with a BMP signature but no valid header is refused, and no output file is left
    // behind.
    writeFile(dir.file("bad.bmp"), {'B', 'M', 1, 2, 3});
    const auto o = plxfax("convert " + dir.file("bad.bmp"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.text.find("Unsupported graphics file format"), std::string::npos) << o.text;
    EXPECT_FALSE(fs::exists(dir.file("bad.PLF")));
}

}  // namespace
}  // namespace pellora::fax::test
