// plxfax info, export and cat as a user runs them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <filesystem>

#include "fax/image/plf.h"
#include "test_util.h"

namespace pellora::fax {
namespace {

// The command's exit code and everything it wrote to stdout and stderr.
struct Result {
    int status;
    std::string out;
};

// Runs the plxfax binary named by PELLORA_PLXFAX through the shell with stderr merged into stdout;
// arguments are passed unquoted, so paths must not contain blanks.
Result plxfax(const std::string& args) {
    const std::string cmd = std::string(PELLORA_PLXFAX) + " " + args + " 2>&1";
    Result r{-1, {}};
    std::FILE* p = popen(cmd.c_str(), "r");
    // Status -1 with no output when the pipe cannot be opened.
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    // The exit code is read only after a normal exit; a child ended by a signal gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(PlxfaxImage, InfoListsHeaderAndPages) {
    test::TempDir dir;
    // Two fine pages, the second 2048 wide, with a station id in the header.
    ASSERT_EQ(test::writePlf(dir.file("A.PLF"),
                             {test::textLikePage(1728, 30, 1), test::textLikePage(2048, 20, 2)},
                             true, "STATION 1"),
              0);
    Result r = plxfax("info " + dir.file("A.PLF"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("station:     \"STATION 1\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pages:       2"), std::string::npos) << r.out;
    // The two pages differ only in width, and their flag values and width texts differ with it.
    EXPECT_NE(r.out.find("page 1: flags 0x0005 (fine, 1728 wide, line records)"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("lines 30"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 2: flags 0x0007 (fine, 2048 wide, line records)"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("lines 20"), std::string::npos) << r.out;
}

TEST(PlxfaxImage, ExportWritesTheChosenFormat) {
    test::TempDir dir;
    ASSERT_EQ(test::writePlf(dir.file("A.PLF"),
                             {test::textLikePage(1728, 30, 1), test::textLikePage(1728, 20, 2)}),
              0);
    struct Case {
        std::string args, file;
        std::vector<uint8_t> magic;
    };
    // Without -o the output takes the input's name with the format's extension; an -o with no
    // extension gets one added, while one that has an extension keeps it, and a format name in
    // capitals is accepted. Each magic lists the leading bytes expected in that file type.
    const Case cases[] = {
        {"--page 2 --format bmp", "A.BMP", {'B', 'M'}},
        {"--format pcx -o " + dir.file("x"), "x.PCX", {10, 2}},
        {"--format DCX -o " + dir.file("y.img"), "y.img", {0xB1, 0x68, 0xDE, 0x3A}},
    };
    for (const auto& c : cases) {
        Result r = plxfax("export " + dir.file("A.PLF") + " " + c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.out;
        auto bytes = test::readFile(dir.file(c.file));
        ASSERT_GE(bytes.size(), c.magic.size()) << c.file;
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin())) << c.file;
    }
}

TEST(PlxfaxImage, ErrorsPrintOneLineAndFail) {
    test::TempDir dir;
    ASSERT_EQ(test::writePlf(dir.file("A.PLF"), {test::textLikePage(1728, 10, 1)}), 0);
    test::writeFile(dir.file("BAD.PLF"), {'n', 'o', 'p', 'e'});
    struct Case {
        std::string args;
        int status;
        std::string text;
    };
    // Exit status 1 covers failures to read or write files and a page that does not exist; 2
    // covers bad usage: an unknown format, a page that is not a number, or cat given one file.
    const Case cases[] = {
        {"info " + dir.file("missing.PLF"), 1,
         "cannot read " + dir.file("missing.PLF") + ": File not found"},
        {"info " + dir.file("BAD.PLF"), 1, "File is not a PLF file"},
        // The output is at fault, not the page.
        {"export " + dir.file("A.PLF") + " --format bmp -o " + dir.file("no/such/x.bmp"), 1,
         "cannot write " + dir.file("no/such/x.bmp") + ": "},
        {"export " + dir.file("missing.PLF") + " --format pcx", 1,
         "cannot read " + dir.file("missing.PLF") + ": File not found"},
        {"cat " + dir.file("A.PLF") + " " + dir.file("missing.PLF"), 1,
         "cannot read " + dir.file("missing.PLF") + ": File not found"},
        {"export " + dir.file("A.PLF") + " --page 4 --format bmp", 1, "there is no page 4"},
        {"export " + dir.file("A.PLF") + " --format gif", 2, "unknown format"},
        {"export " + dir.file("A.PLF") + " --page x --format bmp", 2, "--page"},
        {"cat " + dir.file("A.PLF"), 2, "expected DEST.PLF"},
        {"cat " + dir.file("A.PLF") + " " + dir.file("BAD.PLF"), 1, "File is not a PLF file"},
    };
    for (const auto& c : cases) {
        Result r = plxfax(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << ": " << r.out;
    }
    // No case may leave an exported file, not even the page 4 export, whose default output would
    // be A.BMP.
    EXPECT_FALSE(std::filesystem::exists(dir.file("A.BMP")));
}

TEST(PlxfaxImage, CatIsAllOrNothing) {
    test::TempDir dir;
    ASSERT_EQ(test::writePlf(dir.file("A.PLF"), {test::textLikePage(1728, 10, 1)}, false, "AAA"),
              0);
    ASSERT_EQ(test::writePlf(dir.file("B.PLF"), {test::textLikePage(1728, 11, 2)}), 0);
    // A short file that cat must fail to read.
    test::writeFile(dir.file("BAD.PLF"), {'P', 'L', 'F', '1', '0', 0x1A, 0});
    const auto a = test::readFile(dir.file("A.PLF"));
    // Destination, space-separated source names, and the text the error must contain.
    struct Case {
        std::string dest, sources, says;
    } cases[] = {
        {"A.PLF", "B.PLF BAD.PLF", "cannot read " + dir.file("BAD.PLF")},
        {"A.PLF", "B.PLF missing.PLF", "cannot read " + dir.file("missing.PLF")},
        {"NEW.PLF", "B.PLF BAD.PLF", "cannot read " + dir.file("BAD.PLF")},
        {"NEW.PLF", "BAD.PLF B.PLF", "cannot read " + dir.file("BAD.PLF")},
        {"BAD.PLF", "A.PLF", "cannot read " + dir.file("BAD.PLF")},
    };
    // Each case must fail with status 1, leave A.PLF byte for byte as it was, create no NEW.PLF,
    // and leave only the three input files in the folder.
    for (const auto& c : cases) {
        std::string args = "cat " + dir.file(c.dest);
        // Splits the source list at blanks; find returns npos for the last name, min turns that
        // into the string end, and at then passes the end.
        for (std::size_t at = 0; at < c.sources.size();) {
            const std::size_t space = std::min(c.sources.find(' ', at), c.sources.size());
            args += " " + dir.file(c.sources.substr(at, space - at));
            at = space + 1;
        }
        Result r = plxfax(args);
        EXPECT_EQ(r.status, 1) << args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << args << ": " << r.out;
        EXPECT_EQ(test::readFile(dir.file("A.PLF")), a) << args;
        EXPECT_FALSE(std::filesystem::exists(dir.file("NEW.PLF"))) << args;
        // Nothing half-made is left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  3)
            << args;
    }

    // A new DEST is made from the sources, with the first one's station.
    Result r =
        plxfax("cat " + dir.file("NEW.PLF") + " " + dir.file("A.PLF") + " " + dir.file("B.PLF"));
    EXPECT_EQ(r.status, 0) << r.out;
    PlfReader rd;
    ASSERT_EQ(rd.open(dir.file("NEW.PLF")), 0);
    // Two pages, A's then B's, and the station "AAA" of the first source.
    EXPECT_EQ(rd.header().pageCount, 2);
    EXPECT_EQ(rd.header().stationId, "AAA");
}

TEST(PlxfaxImage, CatAppendsEveryFileInOrder) {
    test::TempDir dir;
    ASSERT_EQ(test::writePlf(dir.file("A.PLF"), {test::textLikePage(1728, 10, 1)}), 0);
    ASSERT_EQ(test::writePlf(dir.file("B.PLF"), {test::textLikePage(1728, 11, 2)}), 0);
    ASSERT_EQ(test::writePlf(dir.file("C.PLF"),
                             {test::textLikePage(1728, 12, 3), test::textLikePage(1728, 13, 4)}),
              0);
    // With no separate destination the first file receives the others: 1 + 1 + 2 = 4 pages end up
    // in A.PLF.
    Result r =
        plxfax("cat " + dir.file("A.PLF") + " " + dir.file("B.PLF") + " " + dir.file("C.PLF"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("4 pages"), std::string::npos) << r.out;
    PlfReader rd;
    ASSERT_EQ(rd.open(dir.file("A.PLF")), 0);
    EXPECT_EQ(rd.header().pageCount, 4);
}

}  // namespace
}  // namespace pellora::fax
