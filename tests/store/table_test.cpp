/*
 * Tests for Table: values and memos surviving a reopen, refusal of bad values, the single-open
 * lock inside one process and across processes, and navigation under a query and the deleted
 * switch. Most tests create T.DBF from kFields in a fresh temporary directory; T.FPT and T.CDX
 * appear beside it. The tag tests run random changes, then check every tag against keys rebuilt
 * from the records with expectIndexMatchesRecords. The rest cover packing and its recovery when
 * interrupted, edits abandoned by an exception, memos through files, and damaged or stale files,
 * which must give TableError or be mended on open.
 */
#include "store/table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "store/cdx.h"
#include "store/xbase_expr.h"
#include "support/temp_dir.h"
#include "table_checks.h"

using namespace pellora::store;
using pellora::test::readFile;
using pellora::test::TempDir;
using pellora::test::writeFile;

namespace {

// One of each field type in use. A record takes 1 deletion byte plus 20+1+8+3+8+10 = 51 bytes, and
// the header is 32 bytes plus 32 per field plus a terminator; the pack test's size check is built
// from these numbers.
const std::vector<FieldDef> kFields = {
    {"NAME", 'C', 20, 0}, {"SENT", 'L', 1, 0}, {"DAY", 'D', 8, 0},
    {"PAGES", 'N', 3, 0}, {"PRICE", 'N', 8, 2}, {"BODY", 'M', 10, 0},
};

class TableTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path dbf = dir / "T.DBF";

    // Appends and posts one record. DAY is always set, so an empty day is stored as a blank date.
    // BODY is set only for a non-empty body, so those records have no memo.
    void add(Table& t, const std::string& name, const std::string& day = "",
             const std::string& body = "") {
        t.appendBlank();
        t.setField(t.fieldIndex("NAME"), name);
        t.setField(t.fieldIndex("DAY"), day);
        if (!body.empty()) t.setMemo(t.fieldIndex("BODY"), body);
        t.post();
    }

    // Walks the current order with first/next, so a query, the deleted switch and the controlling
    // tag all apply. Afterwards the table stands past the end, on record count + 1.
    std::vector<std::string> names(Table& t) {
        std::vector<std::string> out;
        for (bool ok = t.first(); ok; ok = t.next()) out.push_back(t.getString(0));
        return out;
    }
};

TEST_F(TableTest, ValuesAndMemosSurviveCloseAndReopenByteForByte) {
    Table::create(dbf, kFields);
    // The explicit length keeps the embedded NUL and the bytes after it, which a C string would
    // cut off.
    std::string memo("{\\rtf1 line\r\nnext\x1A\0\xFF end}", 24);
    // Over 65535 bytes, so the memo length does not fit in 16 bits.
    std::string big(70000, 'x');
    {
        Table t;
        t.open(dbf);
        EXPECT_EQ(t.version(), 0xF5);
        t.appendBlank();
        t.setField(0, "Smith & Sons");
        t.setField(1, "T");
        t.setField(2, "20260115");
        t.setField(3, "12");
        t.setField(4, "-3.5");
        t.setMemo(5, memo);
        t.post();
        add(t, "second", "", big);
    }
    Table t;
    t.open(dbf);
    ASSERT_EQ(t.recCount(), 2u);
    ASSERT_TRUE(t.go(1));
    EXPECT_EQ(t.getString(0), "Smith & Sons");
    EXPECT_TRUE(t.getLogical(1));
    EXPECT_EQ(t.getDate(2), "20260115");
    // Numeric fields are stored right-aligned to their width: PAGES (width 3) holds " 12" and
    // PRICE (width 8, 2 decimals) holds "-3.5" as "   -3.50".
    EXPECT_EQ(t.fieldBytes(3), " 12");
    EXPECT_EQ(t.fieldBytes(4), "   -3.50");
    EXPECT_EQ(t.getMemo(5), memo);
    ASSERT_TRUE(t.go(2));
    EXPECT_EQ(t.getDate(2), "");
    EXPECT_EQ(t.getMemo(5), big);
}

TEST_F(TableTest, BadValuesAreRefusedAndLeaveTheRecordAlone) {
    Table::create(dbf, kFields);
    Table t;
    t.open(dbf);
    t.appendBlank();
    struct Case {
        const char* field;
        const char* value;
    } cases[] = {{"SENT", "maybe"}, {"DAY", "2026-01-15"}, {"DAY", "20261345"},
                 {"PAGES", "1000"}, {"PAGES", "12abc"},    {"PRICE", "nan"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        EXPECT_THROW(t.setField(t.fieldIndex(c.field), c.value), TableError);
    }
    t.post();
    // Every value was refused, so PAGES is still blank after the post.
    EXPECT_EQ(t.fieldBytes(t.fieldIndex("PAGES")), "   ");
    EXPECT_THROW(t.setField(0, "x"), TableError);  // not editing any more
}

TEST_F(TableTest, SecondOpenIsRefusedInThisProcessAndInAnother) {
    Table::create(dbf, kFields);
    Table t;
    t.open(dbf);
    Table second;
    try {
        second.open(dbf);
        FAIL() << "second open succeeded";
    } catch (const TableError& e) {
        EXPECT_EQ(e.kind(), TableError::Kind::InUse);
    }
    std::string out;
    // A separate process running the plxfax binary must fail on the same file and report it as in
    // use.
    int rc = pellora::test::run(std::string(PELLORA_PLXFAX) + " table dump " + dbf.string(), &out);
    EXPECT_NE(rc, 0);
    EXPECT_NE(out.find("in use"), std::string::npos) << out;
    t.close();
    EXPECT_NO_THROW(second.open(dbf));
}

TEST_F(TableTest, NavigationHonoursQueryDeletedSwitchAndRecordNumbers) {
    Table::create(dbf, kFields);
    TableEnvironment env;
    Table t(env);
    t.open(dbf);
    EXPECT_FALSE(t.first());
    EXPECT_EQ(t.recNo(), 1u);  // empty: record count + 1
    for (const char* n : {"a", "b", "c", "d", "e"}) add(t, n);
    ASSERT_TRUE(t.go(2));
    t.deleteRecord();
    // Record 2 (b) is deleted and skipped while skipDeleted holds.
    EXPECT_EQ(names(t), (std::vector<std::string>{"a", "c", "d", "e"}));
    EXPECT_EQ(t.recNo(), 6u);  // past the end
    env.skipDeleted = false;
    EXPECT_EQ(names(t), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    env.skipDeleted = true;

    // The query leaves out d, so three of the four live records match: a, c and e.
    t.setQuery("NAME # 'd'");
    EXPECT_EQ(t.queryCount(), 3u);
    ASSERT_TRUE(t.last());
    EXPECT_EQ(t.getString(0), "e");
    ASSERT_TRUE(t.previous());
    EXPECT_EQ(t.getString(0), "c");
    ASSERT_TRUE(t.previous());
    EXPECT_EQ(t.getString(0), "a");
    EXPECT_FALSE(t.previous());
    EXPECT_EQ(t.getString(0), "a");  // stays on the top record
    EXPECT_EQ(t.query(), "NAME # 'd'");

    EXPECT_THROW(t.setQuery("NAME = 'unbalanced"), TableError);
    EXPECT_THROW(t.setQuery("NAME"), TableError);  // not logical
    // Both bad queries were refused without replacing the one already set.
    EXPECT_EQ(t.queryCount(), 3u);                 // the old query still holds
    t.setQuery("");
    EXPECT_EQ(t.queryCount(), 4u);
    // With five records, numbers 0 and 6 are out of range.
    EXPECT_FALSE(t.go(0));
    EXPECT_FALSE(t.go(6));

    // Moving away from a record being typed posts it: scrolling never drops an edit.
    t.appendBlank();
    t.setField(0, "typed");
    ASSERT_TRUE(t.first());
    t.edit();
    t.setField(0, "A");
    ASSERT_TRUE(t.last());
    EXPECT_EQ(t.getString(0), "typed");
    ASSERT_TRUE(t.go(1));
    EXPECT_EQ(t.getString(0), "A");
    ASSERT_TRUE(t.go(2));  // a deleted record can still be reached by number
    EXPECT_TRUE(t.deleted());
    EXPECT_TRUE(t.evalLogical("deleted()"));
}

TEST_F(TableTest, TagsFollowEveryChangeAndHonourTheirForCondition) {
    Table::create(dbf, kFields);
    Table t;
    t.open(dbf);
    // BYDAY is descending and leaves deleted records out, and NAME keeps every record, so both FOR
    // handling and the order flag are exercised.
    t.createTag("BYDAY", "DTOS(DAY)+NAME", true, ".not. deleted()");
    t.createTag("NAME", "UPPER(NAME)", false, "");
    EXPECT_EQ(t.order(), 2);  // the new tag controls
    // A fixed seed makes the 300 appends and 100 random deletes, recalls and edits the same on
    // every run. Recalls also hit records that are not deleted.
    std::mt19937 rng(7);
    std::vector<std::string> days = {"", "19991231", "20000101", "20260115", "20261211"};
    for (int i = 0; i < 300; ++i)
        add(t, "n" + std::to_string(rng() % 50), days[rng() % days.size()]);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(t.go(static_cast<std::uint32_t>(1 + rng() % t.recCount())));
        switch (rng() % 3) {
            case 0: t.deleteRecord(); break;
            case 1: t.recallRecord(); break;
            case 2:
                t.edit();
                t.setField(0, "e" + std::to_string(rng() % 50));
                t.setField(2, days[rng() % days.size()]);
                t.post();
                break;
        }
    }
    // Checked three times: on the live index after flushing, again after a reopen reads the file
    // written at close, and after a pack renumbers the records.
    pellora::test::expectIndexMatchesRecords(t);
    t.close();
    t.open(dbf);  // and the file written at close reads back the same
    pellora::test::expectIndexMatchesRecords(t);
    t.pack();
    pellora::test::expectIndexMatchesRecords(t);
}

TEST_F(TableTest, DescendingTagIsStoredAscendingAndWalkedFromItsEnd) {
    Table::create(dbf, kFields);
    Table t;
    t.open(dbf);
    add(t, "old", "19990115");
    add(t, "unsent1", "");
    add(t, "same-a", "20260101");
    add(t, "new", "20261211");
    add(t, "same-b", "20260101");
    add(t, "unsent2", "");
    // Newest first, empty dates last; equal keys list the record written last first, as
    // the tag is its ascending keys read backwards.
    const std::vector<std::string> newestFirst = {"new", "same-b", "same-a", "old", "unsent2",
                                                  "unsent1"};
    // The stored order is blanks first (records 2 and 6), then 19990115 (1), 20260101 (3, then 5
    // by record number) and 20261211 (4). Read from the end this gives 4, 5, 3, 1, 6, 2: new,
    // same-b, same-a, old, unsent2, unsent1.
    t.createTag("DAY", "DTOS(DAY)", true, ".not. deleted()");
    EXPECT_EQ(names(t), newestFirst);
    // A date key ("datesent" style) sorts the same way.
    t.createTag("DAYD", "DAY", true, ".not. deleted()");
    EXPECT_EQ(names(t), newestFirst);
    std::vector<std::string> backwards;
    for (bool ok = t.last(); ok; ok = t.previous()) {
        backwards.push_back(t.getString(0));
        // The cap ends the loop if previous() never returns false.
        if (backwards.size() > 10) break;
    }
    EXPECT_EQ(backwards, std::vector<std::string>(newestFirst.rbegin(), newestFirst.rend()));
    // The lowercase name still finds the date tag, since the next() below follows its order and
    // not record order.
    t.setOrder(t.tagNumber("day"));
    ASSERT_TRUE(t.go(5));   // same-b
    ASSERT_TRUE(t.next());  // from a record reached by number, on in index order
    EXPECT_EQ(t.getString(0), "same-a");
    ASSERT_TRUE(t.first());
    EXPECT_FALSE(t.previous());  // at the top the record stays
    EXPECT_EQ(t.getString(0), "new");
    EXPECT_EQ(t.tagNumber("nosuch"), 0);
    // Only two tags exist, so order 3 is refused.
    EXPECT_THROW(t.setOrder(3), TableError);
    EXPECT_THROW(t.createTag("BAD", "NAME +", false, ""), TableError);
    // In the file the keys are ascending, equal keys by record number, like any tag.
    pellora::test::expectIndexMatchesRecords(t);
    t.flush();
    std::string file = readFile(t.indexPath());
    const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
    for (const auto& d : cdx::readDefinitions(data, file.size())) {
        SCOPED_TRACE(d.name);
        EXPECT_TRUE(d.descending);
        std::vector<std::uint32_t> recnos;
        for (const auto& k : cdx::readKeys(data, file.size(), d.headerOffset))
            recnos.push_back(k.second);
        EXPECT_EQ(recnos, (std::vector<std::uint32_t>{2, 6, 1, 3, 5, 4}));
    }
}

TEST_F(TableTest, IndexWrittenWithDescendingKeysInDescendingOrderIsRewrittenAscendingOnOpen) {
    Table::create(dbf, kFields);
    {
        Table t;
        t.open(dbf);
        for (const char* day : {"20260101", "20261211", "19990115"}) add(t, "x", day);
        t.createTag("DAY", "DTOS(DAY)", true, ".not. deleted()");
    }
    // The bytes the current code writes for this tag, against which the rewritten file is compared
    // after the reopen.
    std::string current = readFile(dir / "T.CDX");
    // The same tag as earlier versions wrote it: keys in descending physical order.
    cdx::TagImage old;
    old.name = "DAY";
    old.keyExpression = "DTOS(DAY)";
    old.forExpression = ".not. deleted()";
    old.descending = true;
    old.keyLength = 8;
    // Record numbers follow the insertion order above, 20260101 being record 1. The keys here are
    // stored from highest to lowest.
    old.entries = {{"20261211", 2}, {"20260101", 1}, {"19990115", 3}};
    auto bytes = cdx::build({old});
    writeFile(dir / "T.CDX", std::string(bytes.begin(), bytes.end()));
    Table t;
    t.open(dbf);
    EXPECT_EQ(readFile(dir / "T.CDX"), current);
    t.setOrder(1);
    std::vector<std::string> days;
    for (bool ok = t.first(); ok; ok = t.next()) days.push_back(t.getDate(2));
    EXPECT_EQ(days, (std::vector<std::string>{"20261211", "20260101", "19990115"}));
}

TEST_F(TableTest, PackDropsDeletedRecordsAndCompactsMemos) {
    Table::create(dbf, kFields);
    {
        Table t;
        t.open(dbf);
        for (int i = 1; i <= 30; ++i)
            add(t, "r" + std::to_string(i), "", std::string(500, static_cast<char>('a' + i % 26)));
        // Deletes records 1, 4, 7, ... 28, ten in all, leaving 20. Record i's memo is 500 copies
        // of 'a' + i % 26, so record 3 (r3) holds 'd'.
        for (int i = 1; i <= 30; i += 3) {
            t.go(static_cast<std::uint32_t>(i));
            t.deleteRecord();
        }
        // Replacing a memo leaves the old blocks behind until the pack.
        t.go(2);
        t.edit();
        t.setMemo(5, "replaced");
        t.post();
    }
    auto fptBefore = std::filesystem::file_size(dir / "T.FPT");
    Table t;
    t.open(dbf);
    t.pack();
    // r1 was deleted, so r2 becomes record 1 and r3 record 2; the replaced memo follows r2.
    EXPECT_EQ(t.recCount(), 20u);
    EXPECT_LT(std::filesystem::file_size(dir / "T.FPT"), fptBefore);
    ASSERT_TRUE(t.go(1));
    EXPECT_EQ(t.getString(0), "r2");
    EXPECT_EQ(t.getMemo(5), "replaced");
    ASSERT_TRUE(t.go(2));
    EXPECT_EQ(t.getString(0), "r3");
    EXPECT_EQ(t.getMemo(5), std::string(500, 'd'));
    t.close();
    // 225 header bytes, 20 records of 51 bytes and one byte after the last record.
    EXPECT_EQ(std::filesystem::file_size(dbf), 32u + 32 * 6 + 1 + 20u * 51 + 1);
}

TEST_F(TableTest, InterruptedPackIsFinishedOrUndoneOnOpen) {
    Table::create(dbf, kFields);
    {
        Table t;
        t.open(dbf);
        for (const char* n : {"a", "b", "c"}) add(t, n, "", std::string("memo of ") + n);
        t.go(2);
        t.deleteRecord();
    }
    // The files before and after a real pack, from which both interrupted states below are
    // rebuilt.
    std::string oldDbf = readFile(dbf), oldFpt = readFile(dir / "T.FPT");
    {
        Table t;
        t.open(dbf);
        t.pack();
    }
    std::string newDbf = readFile(dbf), newFpt = readFile(dir / "T.FPT");

    // Killed before the commit marker: the old table stays, the new files are thrown away.
    writeFile(dbf, oldDbf);
    writeFile(dir / "T.FPT", oldFpt);
    writeFile(dir / "T.DBF.pk-dbf", newDbf);
    // Only the first 100 bytes of the new memo file, as a copy cut off mid-write.
    writeFile(dir / "T.DBF.pk-fpt", newFpt.substr(0, 100));
    {
        Table t;
        t.open(dbf);
        EXPECT_EQ(t.recCount(), 3u);
        EXPECT_FALSE(std::filesystem::exists(dir / "T.DBF.pk-dbf"));
        EXPECT_FALSE(std::filesystem::exists(dir / "T.DBF.pk-fpt"));
    }
    // Killed after the marker with only the memo file renamed: the open completes the pack.
    writeFile(dir / "T.FPT", newFpt);
    writeFile(dir / "T.DBF.pk-dbf", newDbf);
    // The marker file T.DBF.pack is what decides between finishing and undoing.
    writeFile(dir / "T.DBF.pack", "pack");
    Table t;
    t.open(dbf);
    EXPECT_EQ(t.recCount(), 2u);
    ASSERT_TRUE(t.go(2));
    EXPECT_EQ(t.getString(0), "c");
    EXPECT_EQ(t.getMemo(5), "memo of c");
    EXPECT_FALSE(std::filesystem::exists(dir / "T.DBF.pack"));
}

TEST_F(TableTest, OpeningWhileAnotherHoldsTheTableLeavesAPacksFilesAlone) {
    Table::create(dbf, kFields);
    Table t;
    t.open(dbf);
    // What a pack in progress has on disk before its commit marker.
    writeFile(dir / "T.DBF.pk-dbf", "new table being written");
    writeFile(dir / "T.DBF.pk-fpt", "new memos being written");
    Table second;
    // The open fails because the table is held, and the unfinished pack's files must stay for
    // their owner.
    EXPECT_THROW(second.open(dbf), TableError);
    EXPECT_TRUE(std::filesystem::exists(dir / "T.DBF.pk-dbf"));
    EXPECT_TRUE(std::filesystem::exists(dir / "T.DBF.pk-fpt"));
    t.close();
    second.open(dbf);  // no one holds it now: the leftovers of an unfinished pack go
    EXPECT_FALSE(std::filesystem::exists(dir / "T.DBF.pk-dbf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "T.DBF.pk-fpt"));
}

TEST_F(TableTest, PacksSucceedWhileAnotherProcessKeepsTryingToOpen) {
    Table::create(dbf, kFields);
    Table t;
    t.open(dbf);
    // The child loops opening the table until it is killed. A successful open exits with 3 and any
    // error other than InUse with 4, so a child still running at the end saw only InUse.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Polls the table as a second program would; only "in use" is a right answer.
        for (;;) {
            try {
                Table other;
                other.open(dbf);
                _exit(3);
            } catch (const TableError& e) {
                if (e.kind() != TableError::Kind::InUse) _exit(4);
            }
        }
    }
    // Counts across rounds, so names stay unique and each memo can be matched to its record.
    int next = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 20; ++i, ++next)
            add(t, "r" + std::to_string(next), "", "memo " + std::to_string(next));
        // Deletes every odd record number. With 35 records that is 18, so 35 / 2 = 17 remain after
        // the pack.
        for (std::uint32_t n = 1; n <= t.recCount(); n += 2) {
            ASSERT_TRUE(t.go(n));
            t.deleteRecord();
        }
        const std::uint32_t expected = t.recCount() / 2;
        ASSERT_NO_THROW(t.pack());
        ASSERT_EQ(t.recCount(), expected);
        for (std::uint32_t n = 1; n <= t.recCount(); ++n) {
            ASSERT_TRUE(t.go(n));
            // Record "r<k>" must keep memo "memo <k>", so a pack that mixes up memo blocks is
            // caught.
            ASSERT_EQ(t.getMemo(5), "memo " + t.getString(0).substr(1));
        }
    }
    int status = 0;
    // A result of 0 means the child has not exited, so it never opened the table and never saw
    // another error.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the polling process stopped early";
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    t.close();
    Table again;
    again.open(dbf);
    EXPECT_GT(again.recCount(), 0u);
}

TEST_F(TableTest, AFailedChangeLeavesNoHalfRecordWhileANormalCloseStillPosts) {
    Table::create(dbf, kFields);
    // An error thrown while a record is being made: the table closes during the unwinding
    // and must not post the half-made record.
    try {
        Table t;
        t.open(dbf);
        t.appendBlank();
        t.setField(0, "half");
        // The refusal throws out of the block, and the table's destructor runs while the exception
        // unwinds.
        t.setField(t.fieldIndex("PAGES"), "abc");  // refused
        FAIL() << "value accepted";
    } catch (const TableError&) {
    }
    try {
        Table t;
        t.open(dbf);
        add(t, "kept");
        t.go(1);
        t.edit();
        t.setField(0, "half-edited");
        // The edit of record 1 is abandoned by a foreign exception, so "kept" must stay unchanged.
        throw std::runtime_error("the caller gives up");
    } catch (const std::runtime_error&) {
    }
    {
        Table t;
        t.open(dbf);
        ASSERT_EQ(t.recCount(), 1u);
        ASSERT_TRUE(t.go(1));
        EXPECT_EQ(t.getString(0), "kept");
        // A memo from something that is not a file is refused before anything changes.
        t.appendBlank();
        t.setField(0, "typed");
        // A directory and a missing path are both refused. The pending record stays in edit, and
        // nothing is posted.
        EXPECT_THROW(t.fileToMemo(5, dir.path()), TableError);
        EXPECT_THROW(t.fileToMemo(5, dir / "missing.rtf"), TableError);
        EXPECT_TRUE(t.editing());
        EXPECT_EQ(t.recCount(), 1u);
        // The pending record the user typed is posted by the normal close.
    }
    Table t;
    t.open(dbf);
    ASSERT_EQ(t.recCount(), 2u);
    ASSERT_TRUE(t.go(2));
    EXPECT_EQ(t.getString(0), "typed");
}

TEST_F(TableTest, StaleOrDamagedIndexFiles) {
    Table::create(dbf, kFields);
    {
        Table t;
        t.open(dbf);
        t.createTag("NAME", "NAME", false, ".not. deleted()");
        add(t, "b");
    }
    // This copy holds only record b and predates both the append of a and the deletion of b.
    std::string stale = readFile(dir / "T.CDX");
    {
        Table t;
        t.open(dbf);
        add(t, "a");
        t.go(1);
        t.deleteRecord();
    }
    std::string fresh = readFile(dir / "T.CDX");
    // As after a crash: the index file predates the last changes. The open mends it.
    writeFile(dir / "T.CDX", stale);
    {
        Table t;
        t.open(dbf);
        EXPECT_EQ(readFile(dir / "T.CDX"), fresh);
        t.setOrder(1);
        // The mended tag leaves out the deleted b.
        EXPECT_EQ(names(t), std::vector<std::string>{"a"});
    }
    // Garbage is reported as a bad index, so the caller can drop and rebuild it.
    for (std::string junk : {std::string(), std::string(700, '\x01'), fresh.substr(0, 1500)}) {
        writeFile(dir / "T.CDX", junk);
        Table t;
        try {
            t.open(dbf);
            FAIL() << "opened with a damaged index of " << junk.size() << " bytes";
        } catch (const TableError& e) {
            EXPECT_EQ(e.kind(), TableError::Kind::BadIndex) << e.what();
        }
    }
}

TEST_F(TableTest, DamagedTableFilesGiveClearErrors) {
    Table::create(dbf, kFields);
    {
        Table t;
        t.open(dbf);
        for (const char* n : {"a", "b", "c"}) add(t, n);
    }
    std::string good = readFile(dbf);
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
        std::uint32_t records;
    } cases[] = {
        {"empty file", "", false, 0},
        {"not a table", std::string(100, 'x'), false, 0},
        {"count beyond the end", good.substr(0, good.size() - 60), true, 1},
        {"header length past the end", good.substr(0, 40), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dbf, c.bytes);
        Table t;
        if (c.opens) {
            ASSERT_NO_THROW(t.open(dbf));
            EXPECT_EQ(t.recCount(), c.records);
        } else {
            EXPECT_THROW(t.open(dbf), TableError);
        }
    }
}

TEST_F(TableTest, MemoThroughFilesPostsThePendingRecordFirst) {
    Table::create(dbf, kFields);
    Table t;
    t.open(dbf);
    // The explicit trailing NUL checks that the memo round-trips binary bytes, not just text.
    std::string rtf = std::string("{\\rtf1\\ansi \xE9t\xE9\r\n}") + std::string(1, '\0');
    writeFile(dir / "in.rtf", rtf);
    t.appendBlank();
    t.setField(0, "pending");
    // The pending record is posted before the memo is read in, and then editing resumes on the
    // same record.
    t.fileToMemo(5, dir / "in.rtf");
    EXPECT_TRUE(t.editing());  // editing resumes afterwards
    t.setField(3, "7");
    t.post();
    t.close();
    t.open(dbf);
    ASSERT_TRUE(t.go(1));
    EXPECT_EQ(t.getString(0), "pending");
    EXPECT_EQ(t.getNumber(3), 7);
    ASSERT_TRUE(t.memoToFile(5, dir / "out.rtf"));
    EXPECT_EQ(readFile(dir / "out.rtf"), rtf);
    // An unwritable destination gives false rather than an exception, unlike a missing source in
    // fileToMemo.
    EXPECT_FALSE(t.memoToFile(5, dir / "no" / "such" / "folder.rtf"));
    EXPECT_THROW(t.fileToMemo(5, dir / "missing.rtf"), TableError);
}

TEST_F(TableTest, CloseIndexesLetsTheIndexFileBeMadeAnew) {
    Table::create(dbf, kFields);
    Table t;
    t.open(dbf);
    add(t, "b");
    add(t, "a");
    t.createTag("NAME", "NAME", false, "");
    t.closeIndexes();
    EXPECT_EQ(t.order(), 0);
    EXPECT_TRUE(t.tags().empty());
    std::filesystem::remove(t.indexPath());
    // The new tag is descending on NAME, so b comes before a even though a sorts first.
    t.createTag("NAME", "NAME", true, "");
    EXPECT_EQ(names(t), (std::vector<std::string>{"b", "a"}));
    t.close();
    // The index file removed above is made again by the new tag.
    EXPECT_TRUE(std::filesystem::exists(dir / "T.CDX"));
}

}  // namespace
