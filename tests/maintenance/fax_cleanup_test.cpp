// The data manager's work on the tables: the conditions it builds, refusing a wrong condition
// before anything changes, and deleting records and received faxes' files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "maintenance/fax_cleanup.h"
#include "store/fax_store.h"
#include "store/table.h"
#include "support/temp_dir.h"

namespace pellora::maintenance {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The fields of one received-fax record as addReceived writes them.
struct Received {
    const char* date;  // YYYYMMDD or ""
    const char* from;
    const char* file;
};

class CleanupTest : public ::testing::Test {
protected:
    // The receive folder must exist before fax files are written into it, and both tables are
    // opened so each test can add records.
    void SetUp() override {
        fs::create_directory(receive());
        ASSERT_TRUE(store.OpenRecFaxDBF());
        ASSERT_TRUE(store.OpenFaxDBF());
    }
    fs::path receive() const { return dir / "receive"; }
    // Appends and posts a record, then writes a small file in the receive folder; withFile false
    // leaves the record naming a file that does not exist.
    void addReceived(const Received& r, bool withFile = true) {
        store::Table& t = store.recTable();
        t.appendBlank();
        t.setField(t.fieldIndex("DATEREC"), r.date);
        t.setField(t.fieldIndex("FROM"), r.from);
        t.setField(t.fieldIndex("FAXFILE"), r.file);
        t.post();
        if (withFile) test::writeFile(receive() / r.file, "PLF");
    }
    // An empty dateSent makes the fax unsent as far as kUnsentCondition is concerned.
    void addOutgoing(const char* recipient, const char* dateSent, const char* phone = "555") {
        store::Table& t = store.faxTable();
        t.appendBlank();
        t.setField(t.fieldIndex("RECIPIENT"), recipient);
        t.setField(t.fieldIndex("DATESENT"), dateSent);
        t.setField(t.fieldIndex("PHONE"), phone);
        t.post();
    }
    // The values of `field` of the records not marked deleted, in record order.
    std::vector<std::string> remaining(store::Table& t, const char* field) {
        std::vector<std::string> out;
        // Record numbers run from 1 to recCount inclusive; marked records stay in the table until
        // a pack, so they are skipped here.
        for (std::uint32_t r = 1; r <= t.recCount(); ++r) {
            t.go(r);
            if (!t.deleted()) out.push_back(t.getString(t.fieldIndex(field)));
        }
        return out;
    }

    // dir is declared before store, so the folder exists when store is built and outlives it,
    // since members are destroyed in reverse order.
    TempDir dir;
    store::FaxStore store{dir.path()};
};

// Dates go into CTOD as month/day/four-digit year, and the EMPTY clause keeps records without a
// date.
TEST(Conditions, AreWrittenAsTheDataManagerHasAlwaysWrittenThem) {
    EXPECT_EQ(beforeDateCondition(FaxList::Received, 1999, 1, 15),
              "(DATEREC<CTOD(\"01/15/1999\")) .and. (.not. EMPTY(DATEREC))");
    EXPECT_EQ(beforeDateCondition(FaxList::Outgoing, 2026, 12, 3),
              "(DATESENT<CTOD(\"12/03/2026\")) .and. (.not. EMPTY(DATESENT))");
    // The exact form trims and upper-cases the field and compares with ==; the partial form checks
    // whether the text is contained, using $.
    EXPECT_EQ(matchCondition(MatchField::Recipient, "SMITH", true), "ALLTRIM(UPPER(RECIPIENT))==\"SMITH\"");
    EXPECT_EQ(matchCondition(MatchField::From, "SMITH", false), "\"SMITH\"$ALLTRIM(UPPER(FROM))");
    // A text holding a double quote is quoted with what it does not hold.
    EXPECT_EQ(matchCondition(MatchField::Phone, "5\"5", true), "ALLTRIM(UPPER(PHONE))=='5\"5'");
    // Text holding both kinds of quote is wrapped in square brackets.
    EXPECT_EQ(matchCondition(MatchField::Phone, "O'\"", true), "ALLTRIM(UPPER(PHONE))==[O'\"]");
}

// 19990115 is the chosen day and stays, and the empty date stays through the EMPTY clause;
// 19990114 and 19981231 go with their files.
TEST_F(CleanupTest, BeforeADateKeepsThatDayAndFaxesWithoutADate) {
    addReceived({"19990114", "A", "FAX0001.PLF"});
    addReceived({"19990115", "B", "FAX0002.PLF"});
    addReceived({"", "C", "FAX0003.PLF"});
    addReceived({"19981231", "D", "FAX0004.PLF"});
    // deleteMatching returns how many records it marked.
    const int n = deleteMatching(store.recTable(), FaxList::Received,
                                 beforeDateCondition(FaxList::Received, 1999, 1, 15), receive());
    EXPECT_EQ(n, 2);
    EXPECT_EQ(remaining(store.recTable(), "FROM"), (std::vector<std::string>{"B", "C"}));
    EXPECT_FALSE(fs::exists(receive() / "FAX0001.PLF"));
    EXPECT_TRUE(fs::exists(receive() / "FAX0002.PLF"));
    EXPECT_TRUE(fs::exists(receive() / "FAX0003.PLF"));
    EXPECT_FALSE(fs::exists(receive() / "FAX0004.PLF"));
}

TEST_F(CleanupTest, TheChosenDayIsReadWithItsCenturyWhateverItIs) {
    // A two-digit year would put 1930 into 2030 (or 2060 into 1960) and delete the wrong faxes.
    addReceived({"19291231", "old", "FAX0001.PLF"});
    // Only 19291231 is before 1930-01-01, so one record goes.
    addReceived({"19300101", "keep", "FAX0002.PLF"});
    addReceived({"20591231", "later", "FAX0003.PLF"});
    EXPECT_EQ(deleteMatching(store.recTable(), FaxList::Received, beforeDateCondition(FaxList::Received, 1930, 1, 1),
                             receive()),
              1);
    // Both remaining records are before 2060-01-01, and the one already marked is not counted
    // again: 2.
    EXPECT_EQ(deleteMatching(store.recTable(), FaxList::Received, beforeDateCondition(FaxList::Received, 2060, 1, 1),
                             receive()),
              2);
}

TEST_F(CleanupTest, SentUnsentAndAllSelectExactlyTheirFaxes) {
    addOutgoing("sent1", "20260101");
    addOutgoing("unsent1", "");
    addOutgoing("sent2", "20261212");
    addOutgoing("unsent2", "");
    // The two faxes with an empty DATESENT are marked.
    EXPECT_EQ(deleteMatching(store.faxTable(), FaxList::Outgoing, kUnsentCondition, receive()), 2);
    EXPECT_EQ(remaining(store.faxTable(), "RECIPIENT"), (std::vector<std::string>{"sent1", "sent2"}));
    // Marked records are not counted again.
    EXPECT_EQ(deleteMatching(store.faxTable(), FaxList::Outgoing, kUnsentCondition, receive()), 0);
    // Both sent faxes are still unmarked, so kSentCondition marks 2.
    EXPECT_EQ(deleteMatching(store.faxTable(), FaxList::Outgoing, kSentCondition, receive()), 2);
    addOutgoing("new", "");
    // kAllCondition matches every unmarked record, and only the new one is left.
    EXPECT_EQ(deleteMatching(store.faxTable(), FaxList::Outgoing, kAllCondition, receive()), 1);
    EXPECT_TRUE(remaining(store.faxTable(), "RECIPIENT").empty());
}

// Trimmed and upper-cased, only "  smith  " equals SMITH; "J SMITH" and "Smithers" merely contain
// it.
TEST_F(CleanupTest, PartialAndExactMatchesOfATypedText) {
    addReceived({"20260101", "J SMITH", "FAX0001.PLF"});
    addReceived({"20260101", "Smithers", "FAX0002.PLF"});
    addReceived({"20260101", "  smith  ", "FAX0003.PLF"});
    addReceived({"20260101", "Jones", "FAX0004.PLF"});
    EXPECT_EQ(deleteMatching(store.recTable(), FaxList::Received, matchCondition(MatchField::From, "SMITH", true),
                             receive()),
              1);
    EXPECT_EQ(remaining(store.recTable(), "FROM"), (std::vector<std::string>{"J SMITH", "Smithers", "Jones"}));
    // The partial match takes the two that contain SMITH; Jones stays.
    EXPECT_EQ(deleteMatching(store.recTable(), FaxList::Received, matchCondition(MatchField::From, "SMITH", false),
                             receive()),
              2);
    EXPECT_EQ(remaining(store.recTable(), "FROM"), (std::vector<std::string>{"Jones"}));
}

// Each case must throw ConditionError at the offset where parsing failed, before any record or
// file changes.
TEST_F(CleanupTest, AWrongConditionIsRefusedWithItsPositionBeforeAnythingIsDeleted) {
    addReceived({"20260101", "A", "FAX0001.PLF"});
    const struct {
        std::string condition;
        std::size_t position;
    } cases[] = {
        {"FROM == ", 8},           // nothing after the operator
        {"\"A\" $ NOSUCHFIELD", 6}, // unknown name
        {"UPPER(FROM", 10},         // unclosed parenthesis
    };
    for (const auto& c : cases) {
        try {
            deleteMatching(store.recTable(), FaxList::Received, c.condition, receive());
            ADD_FAILURE() << c.condition << " was accepted";
        } catch (const ConditionError& e) {
            // The offset counts characters from the start of the condition: 8 and 10 are the end
            // of the text, and 6 is where the unknown name begins.
            EXPECT_EQ(e.position(), c.position) << c.condition << ": " << e.what();
        }
    }
    // A condition that is no yes-or-no question selects nothing either.
    EXPECT_THROW(deleteMatching(store.recTable(), FaxList::Received, "FROM", receive()), ConditionError);
    // After every refused condition, the record and its file are still there.
    EXPECT_EQ(remaining(store.recTable(), "FROM").size(), 1u);
    EXPECT_TRUE(fs::exists(receive() / "FAX0001.PLF"));
}

// checkCondition validates without deleting, and every one of these names must be refused.
TEST_F(CleanupTest, AConditionCanOnlySelectRecords) {
    // Functions that would change or reach outside the table are not part of the language.
    addReceived({"20260101", "A", "FAX0001.PLF"});
    for (const char* c : {"PACK()", "ZAP()", "RUN(\"rm -rf /\")", "FERASE(\"x\")", "REPLACE(FROM, \"B\")"})
        EXPECT_THROW(checkCondition(store.recTable(), c), ConditionError) << c;
    EXPECT_EQ(remaining(store.recTable(), "FROM"), (std::vector<std::string>{"A"}));
}

// A joined path comes back only for a bare file name; empty and dot names, absolute paths, either
// slash and drive prefixes all give an empty path.
TEST(ReceivedFaxFile, OnlyAPlainNameInsideTheReceiveFolder) {
    const fs::path folder = "/data/receive";
    EXPECT_EQ(receivedFaxFile(folder, "FAX0001.PLF"), folder / "FAX0001.PLF");
    for (const char* bad : {"", ".", "..", "../PLX.DBF", "/etc/passwd", "..\\PLX.DBF", "C:PLX.DBF", "a/b"})
        EXPECT_TRUE(receivedFaxFile(folder, bad).empty()) << bad;
}

// The record is written without a file and names a path one level above the receive folder.
TEST_F(CleanupTest, AFaxFileNamingAnotherFolderIsNeverDeleted) {
    test::writeFile(dir / "PRECIOUS.TXT", "keep");
    addReceived({"20260101", "A", "../PRECIOUS.TXT"}, false);
    // The record is still marked and counted, but the file outside the folder is left.
    EXPECT_EQ(deleteMatching(store.recTable(), FaxList::Received, kAllCondition, receive()), 1);
    EXPECT_TRUE(fs::exists(dir / "PRECIOUS.TXT"));
}

// Closing the table makes marking fail, and deleteFax must then return false with the file
// untouched.
TEST_F(CleanupTest, AFileGoesOnlyAfterItsRecordIsMarked) {
    addReceived({"20260101", "A", "FAX0001.PLF"});
    store::Table& t = store.recTable();
    t.go(1);
    // A record that cannot be marked keeps its file: never a record without its file.
    t.close();
    EXPECT_FALSE(deleteFax(t, FaxList::Received, receive()));
    EXPECT_TRUE(fs::exists(receive() / "FAX0001.PLF"));
    // Reopened, the same record can be marked and its file is removed.
    ASSERT_TRUE(store.OpenRecFaxDBF());
    t.go(1);
    EXPECT_TRUE(deleteFax(t, FaxList::Received, receive()));
    EXPECT_TRUE(t.deleted());
    EXPECT_FALSE(fs::exists(receive() / "FAX0001.PLF"));
}

// No file exists, yet deleteFax still succeeds and marks the record.
TEST_F(CleanupTest, AMissingFileStillLetsTheRecordBeMarked) {
    addReceived({"20260101", "A", "FAX0009.PLF"}, false);
    store.recTable().go(1);
    EXPECT_TRUE(deleteFax(store.recTable(), FaxList::Received, receive()));
    EXPECT_TRUE(store.recTable().deleted());
}

// The DATESENT order and record 2 are set before the delete, and both must be the same after
// deleteMatching has walked the table.
TEST_F(CleanupTest, TheCurrentRecordAndOrderAreKept) {
    for (const char* d : {"20260101", "20260102", "20260103"}) addOutgoing(d, d);
    store::Table& t = store.faxTable();
    const int tag = t.tagNumber("DATESENT");
    t.setOrder(tag);
    t.go(2);
    // The match is record 1, not the current record.
    deleteMatching(t, FaxList::Outgoing, "RECIPIENT == \"20260101\"", receive());
    EXPECT_EQ(t.order(), tag);
    EXPECT_EQ(t.recNo(), 2u);
}

}  // namespace
}  // namespace pellora::maintenance
