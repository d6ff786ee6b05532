// plxfax table, driven as a user would from a shell.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

using pellora::test::run;
using pellora::test::TempDir;

namespace {

// Runs the plxfax binary's table subcommand through a shell inside a fresh temporary folder. ok
// and fails check the exit status and return the captured output so each test can search it.
class PlxfaxTable : public ::testing::Test {
protected:
    TempDir dir;
    // The command that starts the binary comes from the PELLORA_PLXFAX macro.
    std::string plxfax = PELLORA_PLXFAX;

    std::string ok(const std::string& args) {
        std::string out;
        int rc = run(plxfax + " table " + args, &out);
        EXPECT_EQ(rc, 0) << args << "\n" << out;
        return out;
    }
    std::string fails(const std::string& args) {
        std::string out;
        int rc = run(plxfax + " table " + args, &out);
        EXPECT_NE(rc, 0) << args << "\n" << out;
        return out;
    }
    std::string path(const char* name) { return (dir / name).string(); }
};

TEST_F(PlxfaxTable, InitAddDumpDeletePackReindex) {
    // init creates the PLX.DBF and PLXPB.DBF tables used below in the folder.
    ok("init " + dir.path().string());
    pellora::test::writeFile(dir / "cover.rtf", "{\\rtf1\\ansi Dear [RECIPIENT],\\par}");
    // @path reads a memo field's value from that file; the other arguments are FIELD=VALUE pairs.
    ok("add " + path("PLX.DBF") + " RECIPIENT=Smithers DATESENT=20261211 TIMESENT=09:15 SENT=T "
       "PAGES=2 RTFCOVER=@" + path("cover.rtf"));
    ok("add " + path("PLX.DBF") + " RECIPIENT=Unsent");
    // Quoted so the shell passes the value, with its space, as one argument.
    ok("add " + path("PLX.DBF") + " 'RECIPIENT=J SMITH' DATESENT=20261212 TIMESENT=18:00 SENT=T");

    std::string out = ok("dump " + path("PLX.DBF"));
    EXPECT_NE(out.find("version: 0xF5"), std::string::npos) << out;
    // The DATESENT tag is descending on date then time and leaves out deleted records through its
    // FOR condition.
    EXPECT_NE(out.find("tag 1: DATESENT key \"DTOS(DATESENT)+TIMESENT\" descending for "
                       "\".not. deleted()\" keys 3"),
              std::string::npos)
        << out;
    // Index order: newest first, the unsent fax last; memos as length and first characters.
    auto first = out.find("|J SMITH"), second = out.find("|Smithers"), third = out.find("|Unsent");
    EXPECT_TRUE(first < second && second < third) << out;
    // [34] is the memo's length in bytes: the cover text is 34 characters long.
    EXPECT_NE(out.find("|[34] {\\rtf1\\ansi Dear [RECIPIENT],\\par}"), std::string::npos) << out;

    // --natural lists in record order; the query keeps records whose upper-cased RECIPIENT
    // contains SMITH, which drops the unsent record.
    out = ok("dump " + path("PLX.DBF") + " --natural --query '\"SMITH\"$UPPER(RECIPIENT)'");
    EXPECT_NE(out.find("order: record number"), std::string::npos) << out;
    EXPECT_LT(out.find("|Smithers"), out.find("|J SMITH")) << out;
    EXPECT_EQ(out.find("|Unsent"), std::string::npos) << out;

    EXPECT_NE(ok("delete " + path("PLX.DBF") + " --where 'EMPTY(DATESENT)'").find("1 deleted."),
              std::string::npos);
    // The same delete run a second time finds nothing new, so already-deleted records are not
    // counted again.
    EXPECT_NE(ok("delete " + path("PLX.DBF") + " --where 'EMPTY(DATESENT)'").find("0 deleted."),
              std::string::npos);
    out = ok("dump " + path("PLX.DBF") + " --deleted --natural");
    // --deleted also lists deleted records, marked with * after the record number; record 2 is the
    // unsent one.
    EXPECT_NE(out.find("2*|"), std::string::npos) << out;
    EXPECT_EQ(ok("dump " + path("PLX.DBF")).find("|Unsent"), std::string::npos);

    EXPECT_NE(ok("pack " + path("PLX.DBF")).find("1 records removed, 2 remain."), std::string::npos);
    // With the index file removed, reindex must rebuild the tag from the table; --tag below
    // accepts its name in lower case.
    std::filesystem::remove(dir / "PLX.CDX");
    EXPECT_NE(ok("reindex " + path("PLX.DBF")).find("1 tag rebuilt."), std::string::npos);
    out = ok("dump " + path("PLX.DBF") + " --tag datesent");
    EXPECT_NE(out.find("keys 2"), std::string::npos) << out;
    // Only the two remaining records have keys, still newest first.
    EXPECT_LT(out.find("|J SMITH"), out.find("|Smithers")) << out;
}

TEST_F(PlxfaxTable, ErrorsAreOneClearLineAndNonZero) {
    ok("init " + dir.path().string());
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {"dump " + path("NOPE.DBF"), "no such table"},
        {"add " + path("PLXPB.DBF") + " NOSUCH=1", "no field named NOSUCH"},
        {"add " + path("PLX.DBF") + " DATESENT=2026-12-11", "is not a date"},
        {"add " + path("PLX.DBF") + " RTFDOC=text", "memo field"},
        {"add " + path("PLX.DBF") + " RTFDOC=@" + path("missing.rtf"), "cannot read"},
        {"delete " + path("PLX.DBF") + " --where '\"unbalanced'", "condition"},
        {"dump " + path("PLX.DBF") + " --tag NOPE", "no tag named NOPE"},
        {"frobnicate", "unknown subcommand"},
        {"dump", "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out = fails(c.args);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        // Every error message contains "plxfax table" as well as its reason.
        EXPECT_NE(out.find("plxfax table"), std::string::npos) << out;
    }
    std::string out;
    // --help exits with zero and lists the table subcommands.
    EXPECT_EQ(run(plxfax + " --help", &out), 0);
    EXPECT_NE(out.find("table init DIR"), std::string::npos);
}

TEST_F(PlxfaxTable, AFailedAddLeavesTheTableAsItWas) {
    ok("init " + dir.path().string());
    const std::string pb = path("PLXPB.DBF"), plx = path("PLX.DBF");
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {pb + " NAME=Alpha BOGUS=1", "no field named BOGUS"},
        {pb + " NAME=Beta oops", "not FIELD=VALUE"},
        {plx + " RECIPIENT=Gamma PAGES=abc", "not a number"},
        {plx + " RECIPIENT=Delta RTFDOC=@" + dir.path().string(), "not a file"},
        {plx + " RECIPIENT=Epsilon RTFDOC=@" + path("missing.rtf"), "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Each add pairs valid fields with a bad one, and the whole record must be refused.
        EXPECT_NE(fails("add " + c.args).find(c.says), std::string::npos);
    }
    for (const auto& table : {pb, plx}) {
        // Even counting deleted records, both tables stay empty, so a refused add leaves neither a
        // partial nor a deleted record.
        std::string out = ok("dump " + table + " --natural --deleted");
        EXPECT_NE(out.find("records: 0"), std::string::npos) << out;
    }
}

TEST_F(PlxfaxTable, TextIsStoredInWindows1252AndListedInUtf8) {
    ok("init " + dir.path().string());
    const std::string pb = path("PLXPB.DBF"), plx = path("PLX.DBF");
    ok("add " + pb + " 'NAME=M\xC3\xBCller \xE2\x80\x93 \xE2\x82\xAC' PHONE=1");
    // Width counts stored characters: 35 of them fit however many UTF-8 bytes they take.
    std::string e35;
    // 35 two-byte characters make 70 UTF-8 bytes, yet once stored they exactly fill the
    // 35-character NAME field.
    for (int i = 0; i < 35; ++i) e35 += "\xC3\xA9";
    ok("add " + pb + " NAME=" + e35 + " PHONE=2");
    std::string file = pellora::test::readFile(dir / "PLXPB.DBF");
    EXPECT_NE(file.find("M\xFCller \x96 \x80 "), std::string::npos);
    EXPECT_NE(file.find(std::string(35, '\xE9')), std::string::npos);

    // The query text is converted the same way, so it matches the stored name; the 35-character
    // record does not match.
    std::string out = ok("dump " + pb + " --query 'NAME = \"M\xC3\xBCller\"'");
    EXPECT_NE(out.find("|M\xC3\xBCller \xE2\x80\x93 \xE2\x82\xAC    "), std::string::npos) << out;
    EXPECT_EQ(out.find("|\xC3\xA9"), std::string::npos) << out;
    EXPECT_NE(ok("dump " + pb).find("|" + e35 + "|"), std::string::npos);

    // Refused with the field and the reason; nothing is added.
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {pb + " 'NAME=\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9'", "NAME: "},
        {pb + " NAME=" + e35 + "x", "NAME: "},
        {pb + " NAME=" + std::string(36, 'x'), "is 36 characters long; the field holds 35"},
        {pb + " PHONE=" + std::string(26, '5'), "PHONE: "},
        {pb + " 'NAME=M\xFCller'", "not valid UTF-8"},  // Latin-1, not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_NE(fails("add " + c.args).find(c.says), std::string::npos);
    }
    // The error names the character that cannot be stored by its code point.
    EXPECT_NE(fails("add " + pb + " 'NAME=\xD0\x94'").find("U+0414"), std::string::npos);
    // Only the two valid adds remain.
    EXPECT_NE(ok("dump " + pb).find("records: 2"), std::string::npos);

    // A memo from a file stays byte for byte (two UTF-8 bytes stay two bytes).
    pellora::test::writeFile(dir / "doc.rtf", "\xC3\xA9");
    // A memo read from a file is stored unconverted, so the dump shows [2] for its two bytes.
    ok("add " + plx + " RECIPIENT=x RTFDOC=@" + path("doc.rtf"));
    EXPECT_NE(ok("dump " + plx).find("|[2] "), std::string::npos);
}

TEST_F(PlxfaxTable, DeletedRecordsAreListedInRecordOrderOrTheTagIsRefused) {
    ok("init " + dir.path().string());
    const std::string pb = path("PLXPB.DBF");
    for (const char* n : {"Zed", "Amy", "Bob"}) ok("add " + pb + " NAME=" + n);
    ok("delete " + pb + " --where 'NAME = \"Amy\"'");
    std::string out = ok("dump " + pb + " --deleted");
    // With --deleted the listing falls back to record order, since a tag whose FOR condition
    // excludes deleted records cannot list them.
    EXPECT_NE(out.find("order: record number"), std::string::npos) << out;
    EXPECT_NE(out.find("2*|Amy"), std::string::npos) << out;
    EXPECT_LT(out.find("1|Zed"), out.find("3|Bob")) << out;
    // Asking for both --deleted and the NAME tag is refused with a message about that FOR
    // condition.
    out = fails("dump " + pb + " --deleted --tag NAME");
    EXPECT_NE(out.find("FOR condition"), std::string::npos) << out;
    out = ok("dump " + pb);
    EXPECT_EQ(out.find("Amy"), std::string::npos) << out;
    // Without --deleted the listing follows a tag rather than record order, so Bob (record 3)
    // comes before Zed (record 1), and Amy is hidden.
    EXPECT_LT(out.find("3|Bob"), out.find("1|Zed")) << out;
}

}  // namespace
