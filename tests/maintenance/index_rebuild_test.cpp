// The index rebuild: marked records go, every table gets its one tag anew, a damaged index is
// no obstacle, and a rebuild killed at any step leaves tables that open and rebuild again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "maintenance/index_rebuild.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "support/temp_dir.h"

namespace pellora::maintenance {
namespace {

namespace fs = std::filesystem;
using store::FaxStore;
using store::Table;
using test::TempDir;

// Four tables with records, some of them marked deleted.
void fill(const fs::path& folder) {
    // Every fourth outgoing, fifth received and sixth phone record is marked, counting from i = 0,
    // and no cover record is; of 60, that leaves 45, 48, 50 and 60.
    FaxStore s(folder);
    ASSERT_TRUE(s.OpenFaxDBF());
    ASSERT_TRUE(s.OpenRecFaxDBF());
    Table phone, cover;
    ASSERT_TRUE(s.OpenPhoneDBF(phone));
    ASSERT_TRUE(s.OpenCoverDBF(cover));
    for (int i = 0; i < 60; ++i) {
        Table& f = s.faxTable();
        f.appendBlank();
        f.setField(f.fieldIndex("RECIPIENT"), "R" + std::to_string(i));
        // Every third fax is dated the 1st and the rest the 2nd, so one day holds many faxes and
        // TIMESENT decides their order.
        f.setField(f.fieldIndex("DATESENT"), "202612" + std::string(i % 3 == 0 ? "01" : "02"));
        f.setField(f.fieldIndex("TIMESENT"), (i < 10 ? "0" : "") + std::to_string(i % 24) + ":00");
        // Each memo is 300 copies of one letter, so after the pack the test can tell whose memo
        // stayed with which record.
        f.setMemo(f.fieldIndex("RTFDOC"), std::string(300, char('a' + i % 26)));
        f.post();
        // Marks the record just posted; marked records remain until the rebuild packs them.
        if (i % 4 == 0) f.deleteRecord();
        Table& r = s.recTable();
        r.appendBlank();
        r.setField(r.fieldIndex("FROM"), "F" + std::to_string(i));
        r.setField(r.fieldIndex("DATEREC"), "20261201");
        r.post();
        if (i % 5 == 0) r.deleteRecord();
        phone.appendBlank();
        // Names begin with letters counting back from z, so record order and name order differ.
        phone.setField(phone.fieldIndex("NAME"), std::string(1, char('z' - i % 26)) + std::to_string(i));
        phone.post();
        if (i % 6 == 0) phone.deleteRecord();
        cover.appendBlank();
        cover.setField(cover.fieldIndex("DESCRIPT"), "C" + std::to_string(i));
        cover.post();
    }
}

// Every record of `table` in its controlling order, by `field`.
std::vector<std::string> listed(Table& t, const char* field) {
    std::vector<std::string> out;
    // The loop stops when first() or next() fails or at eof, so an empty table gives an empty
    // list.
    for (bool ok = t.first(); ok && !t.eof(); ok = t.next()) out.push_back(t.getString(t.fieldIndex(field)));
    return out;
}

struct Counts {
    std::uint32_t fax, rec, phone, cover;
};

// Rebuilds with no progress callback, then opens phone and cover before counting.
Counts rebuildAndCount(const fs::path& folder) {
    FaxStore s(folder);
    EXPECT_TRUE(s.OpenFaxDBF());
    EXPECT_TRUE(s.OpenRecFaxDBF());
    Table phone, cover;
    // phone and cover go in unopened, and StepsAreToldInOrder shows them closed afterward, so they
    // are opened again on the next lines.
    rebuildIndexes(s, phone, cover, {});
    EXPECT_TRUE(s.OpenPhoneDBF(phone));
    EXPECT_TRUE(s.OpenCoverDBF(cover));
    return {s.faxTable().recCount(), s.recTable().recCount(), phone.recCount(), cover.recCount()};
}

TEST(IndexRebuild, MarkedRecordsGoAndTheListsKeepTheirOrder) {
    TempDir dir;
    fill(dir.path());
    std::vector<std::string> outgoingBefore, phoneBefore;
    {
        FaxStore s(dir.path());
        ASSERT_TRUE(s.OpenFaxDBF());
        s.faxTable().setOrder(s.faxTable().tagNumber("DATESENT"));
        outgoingBefore = listed(s.faxTable(), "RECIPIENT");
        Table phone;
        ASSERT_TRUE(s.OpenPhoneDBF(phone));
        phoneBefore = listed(phone, "NAME");
    }
    const Counts c = rebuildAndCount(dir.path());
    // 60 minus 15, 12, 10 and 0 marked records.
    EXPECT_EQ(c.fax, 45u);
    EXPECT_EQ(c.rec, 48u);
    EXPECT_EQ(c.phone, 50u);
    EXPECT_EQ(c.cover, 60u);
    FaxStore s(dir.path());
    ASSERT_TRUE(s.OpenFaxDBF());
    Table& f = s.faxTable();
    ASSERT_EQ(f.tags().size(), 1u);
    // The outgoing tag is made as when the table was new: faxes of one day stay in time order.
    EXPECT_EQ(f.tags()[0].keyExpression, "DTOS(DATESENT)+TIMESENT");
    f.setOrder(f.tagNumber("DATESENT"));
    // The rebuilt DATESENT tag must list the kept faxes in the same order as before.
    EXPECT_EQ(listed(f, "RECIPIENT"), outgoingBefore);
    Table phone;
    ASSERT_TRUE(s.OpenPhoneDBF(phone));
    EXPECT_EQ(listed(phone, "NAME"), phoneBefore);
    // Memo text survives the pack with its record.
    f.setOrder(0);
    f.go(1);
    EXPECT_EQ(f.getString(f.fieldIndex("RECIPIENT")), "R1");
    EXPECT_EQ(f.getMemo(f.fieldIndex("RTFDOC")), std::string(300, 'b'));
}

TEST(IndexRebuild, StepsAreToldInOrder) {
    TempDir dir;
    fill(dir.path());
    FaxStore s(dir.path());
    ASSERT_TRUE(s.OpenFaxDBF());
    ASSERT_TRUE(s.OpenRecFaxDBF());
    Table phone, cover;
    std::vector<std::string> steps;
    rebuildIndexes(s, phone, cover, [&](const std::string& caption) { steps.push_back(caption); });
    // The outgoing removal caption comes twice before its rebuild caption, and each other table
    // gets one removal and one rebuild: nine in all.
    EXPECT_EQ(steps, (std::vector<std::string>{kRemovingFaxRecords, kRemovingFaxRecords, kRebuildingFaxIndexes,
                                               kRemovingReceivedRecords, kRebuildingReceivedIndexes,
                                               kRemovingPhoneRecords, kRebuildingPhoneIndexes,
                                               kRemovingCoverRecords, kRebuildingCoverIndexes}));
    EXPECT_FALSE(phone.isOpen());
    EXPECT_FALSE(cover.isOpen());
}

TEST(IndexRebuild, ADamagedOrMissingIndexIsBuiltAnew) {
    TempDir dir;
    fill(dir.path());
    // Fills the phone index with junk and deletes the cover index; the rebuild must still succeed.
    test::writeFile(dir / "PLXPB.CDX", std::string(1024, '\x5a'));
    fs::remove(dir / "PLXCOV.CDX");
    const Counts c = rebuildAndCount(dir.path());
    EXPECT_EQ(c.phone, 50u);
    FaxStore s(dir.path());
    Table phone;
    ASSERT_TRUE(s.OpenPhoneDBF(phone));
    const std::vector<std::string> names = listed(phone, "NAME");
    ASSERT_EQ(names.size(), 50u);
    // Sorted names mean the new phone index orders by NAME.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// The rebuild is killed (as by kill -9) when it reaches step `k`; the tables must open and a
// second rebuild must finish the work with nothing lost.
TEST(IndexRebuild, KilledAtAnyStepItLeavesTablesThatOpenAndRebuildAgain) {
    // One run for each of the nine reported steps.
    for (int k = 0; k < 9; ++k) {
        TempDir dir;
        fill(dir.path());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child kills itself with SIGKILL when the callback reaches step k, so no destructor
        // or flush runs after that point.
        if (child == 0) {
            FaxStore s(dir.path());
            // _exit leaves the child without running destructors or exit handlers; codes 3, 4 and
            // 0 all fail the parent's WIFSIGNALED check.
            if (!s.OpenFaxDBF() || !s.OpenRecFaxDBF()) ::_exit(3);
            Table phone, cover;
            int step = 0;
            try {
                rebuildIndexes(s, phone, cover, [&](const std::string&) {
                    if (step++ == k) ::raise(SIGKILL);
                });
            } catch (...) {
                ::_exit(4);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A normal exit would mean the kill never came at step k.
        ASSERT_TRUE(WIFSIGNALED(status)) << "step " << k;
        // A fresh rebuild in the parent must reach the same counts as an uninterrupted one.
        const Counts c = rebuildAndCount(dir.path());
        EXPECT_EQ(c.fax, 45u) << "step " << k;
        EXPECT_EQ(c.rec, 48u) << "step " << k;
        EXPECT_EQ(c.phone, 50u) << "step " << k;
        EXPECT_EQ(c.cover, 60u) << "step " << k;
    }
}

TEST(IndexRebuild, NothingMarkedChangesNoRecord) {
    TempDir dir;
    {
        FaxStore s(dir.path());
        ASSERT_TRUE(s.OpenRecFaxDBF());
        // Three unmarked records, added out of date order.
        for (const char* d : {"20261201", "20261203", "20261202"}) {
            s.recTable().appendBlank();
            s.recTable().setField(s.recTable().fieldIndex("DATEREC"), d);
            s.recTable().post();
        }
    }
    // The raw bytes of the table are compared, so the rebuild must leave the table file unchanged
    // when nothing is marked.
    const std::string before = test::readFile(dir / "PLXREC.DBF");
    rebuildAndCount(dir.path());
    EXPECT_EQ(test::readFile(dir / "PLXREC.DBF"), before);
}

}  // namespace
}  // namespace pellora::maintenance
