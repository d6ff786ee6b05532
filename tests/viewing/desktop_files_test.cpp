// The files that make file managers open fax files with the program: the shared-mime-info
// type, compiled by update-mime-database as the desktop does, and the menu entry claiming it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pellora::test::run;

const fs::path kResources = fs::path(PELLORA_SOURCE_DIR) / "src" / "app" / "resources";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DesktopFiles, TheFaxTypeIsKnownByNameAndBySignature) {
    if (run("command -v update-mime-database >/dev/null") != 0)
        GTEST_SKIP() << "shared-mime-info is needed";
    pellora::test::TempDir share;
    fs::create_directories(share.path() / "mime" / "packages");
    fs::copy_file(kResources / "pellora-fax.xml", share.path() / "mime" / "packages" / "pellora.xml");
    std::string out;
    ASSERT_EQ(run("update-mime-database '" + (share.path() / "mime").string() + "'", &out), 0) << out;
    // A file name in any case matches, and so does the file's own beginning.
    const std::string globs = slurp(share.path() / "mime" / "globs2");
    EXPECT_NE(globs.find("application/x-pellora-fax:*.plf"), std::string::npos) << globs;
    const std::string magic = slurp(share.path() / "mime" / "magic");
    EXPECT_NE(magic.find("[60:application/x-pellora-fax]"), std::string::npos);
    EXPECT_NE(magic.find(std::string("PLF10\x1a", 6)), std::string::npos);
}

TEST(DesktopFiles, TheMenuEntryOpensFaxFiles) {
    const std::string entry = slurp(kResources / "pellora.desktop");
    EXPECT_NE(entry.find("\nExec=pellora %F\n"), std::string::npos);
    EXPECT_NE(entry.find("\nMimeType=application/x-pellora-fax;"), std::string::npos);
    if (run("command -v desktop-file-validate >/dev/null") == 0) {
        std::string out;
        EXPECT_EQ(run("desktop-file-validate '" + (kResources / "pellora.desktop").string() + "'", &out), 0)
            << out;
    }
}

}  // namespace
