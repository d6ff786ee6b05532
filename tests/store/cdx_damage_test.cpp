// Compound index files damaged in ways a fuzzer found: each must be refused as a bad index
// (the caller then rebuilds it), never read past a buffer, shift past a word or run away.
#include <gtest/gtest.h>

#include <cstring>

#include "store/cdx.h"
#include "store/table.h"
#include "support/temp_dir.h"

using namespace pellora::store;
using pellora::test::readFile;
using pellora::test::TempDir;
using pellora::test::writeFile;

namespace {

std::uint32_t get32le(const std::string& s, std::size_t at) {
    return static_cast<std::uint8_t>(s[at]) | (std::uint32_t(static_cast<std::uint8_t>(s[at + 1])) << 8) |
           (std::uint32_t(static_cast<std::uint8_t>(s[at + 2])) << 16) |
           (std::uint32_t(static_cast<std::uint8_t>(s[at + 3])) << 24);
}

class CdxDamage : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path dbf = dir / "T.DBF";
    std::string good;  // a sound index with one tag "BIG" on the 175-byte field BIG
    std::uint32_t tagHeader = 0;

    void SetUp() override {
        Table::create(dbf, {{"BIG", 'C', 175, 0}, {"NAME", 'C', 10, 0}});
        Table t;
        t.open(dbf);
        t.createTag("BIG", "BIG", false, "");
        for (const char* n : {"b", "a"}) {
            t.appendBlank();
            t.setField(0, n);
            t.post();
        }
        t.close();
        good = readFile(dir / "T.CDX");
        auto defs = cdx::readDefinitions(reinterpret_cast<const std::uint8_t*>(good.data()), good.size());
        ASSERT_EQ(defs.size(), 1u);
        tagHeader = defs[0].headerOffset;
    }

    void expectBadIndexOnOpen(const std::string& cdxBytes) {
        writeFile(dir / "T.CDX", cdxBytes);
        Table t;
        try {
            t.open(dbf);
            FAIL() << "opened";
        } catch (const TableError& e) {
            EXPECT_EQ(e.kind(), TableError::Kind::BadIndex) << e.what();
        }
    }
};

TEST_F(CdxDamage, KeyExpressionWiderOrNarrowerThanTheDeclaredKeyIsABadIndex) {
    struct Case {
        const char* expression;
        int declared;
    } cases[] = {
        {"BIG+BIG+BIG", 240},   // 525 bytes: an interior page would hold no entry at all
        {"BIG+BIG", 240},       // 350 bytes: one entry a page, a tree that never narrows
        {"LEFT(BIG,20)", 175},  // narrower than the file's keys
        {"NAME", 175},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        std::string bytes = good;
        char* h = bytes.data() + tagHeader;
        h[12] = static_cast<char>(c.declared);
        h[13] = 0;
        std::memset(h + 512, 0, 512);
        std::memcpy(h + 512, c.expression, std::strlen(c.expression));
        expectBadIndexOnOpen(bytes);
    }
}

TEST_F(CdxDamage, TagWhoseKeyIsTooWideForTheFormatIsRefusedAndTheIndexStaysUsable) {
    Table t;
    t.open(dbf);
    for (const char* expression : {"BIG+BIG", "BIG+BIG+BIG", "LEFT(BIG,0)"}) {
        SCOPED_TRACE(expression);
        try {
            t.createTag("WIDE", expression, false, "");
            FAIL() << "tag created";
        } catch (const TableError& e) {
            EXPECT_EQ(e.kind(), TableError::Kind::BadExpression) << e.what();
        }
    }
    EXPECT_EQ(t.tags().size(), 1u);
    t.close();
    EXPECT_NO_THROW(t.open(dbf));
    EXPECT_EQ(readFile(dir / "T.CDX"), good);
}

TEST_F(CdxDamage, LeafBitWidthsBeyondTheFormatAreABadIndex) {
    struct Case {
        const char* what;
        int at;
        std::uint8_t value;
    } cases[] = {
        {"64 record-number bits", 20, 64},
        {"33 record-number bits", 20, 33},
        {"no record-number bits", 20, 0},
        {"duplicate count of 40 bits", 21, 40},
        {"trailing count of 40 bits", 22, 40},
        {"duplicate mask wider than its bits", 18, 0xFF},
    };
    const std::uint32_t dirLeaf = get32le(good, 0);
    const std::uint32_t tagLeaf = get32le(good, tagHeader);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::uint32_t leaf : {dirLeaf, tagLeaf}) {
            std::string bytes = good;
            auto* p = reinterpret_cast<std::uint8_t*>(bytes.data() + leaf);
            if (c.at == 20 && c.value > 32) {
                // All the entry's bits for the record number: no room for the counts.
                p[21] = p[22] = 0;
                p[23] = 8;
                std::memset(p + 14, 0xFF, 4);
            }
            if (c.at == 18) p[21] = 1;
            p[c.at] = c.value;
            const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
            try {
                if (leaf == dirLeaf) cdx::readDefinitions(data, bytes.size());
                else cdx::readKeys(data, bytes.size(), tagHeader);
                ADD_FAILURE() << "read a leaf at " << leaf;
            } catch (const TableError& e) {
                EXPECT_EQ(e.kind(), TableError::Kind::BadIndex) << e.what();
            }
            if (leaf == dirLeaf) expectBadIndexOnOpen(bytes);
        }
    }
}

TEST(CdxBounds, RecordNumbersOfAllThirtyTwoBitsWithAOneByteKeyReadBack) {
    // A short key leaves spare bits in an entry: the writer must still declare no more
    // record-number bits than the format (and our reader) allows.
    cdx::TagImage tag;
    tag.name = "K";
    tag.keyExpression = "K";
    tag.keyLength = 1;
    tag.entries = {{"a", 1}, {"b", 0x80000001u}, {"c", 0xFFFFFFFEu}};
    auto bytes = cdx::build({tag});
    auto defs = cdx::readDefinitions(bytes.data(), bytes.size());
    ASSERT_EQ(defs.size(), 1u);
    auto keys = cdx::readKeys(bytes.data(), bytes.size(), defs[0].headerOffset);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1], (std::pair<std::string, std::uint32_t>{"b", 0x80000001u}));
    EXPECT_EQ(keys[2], (std::pair<std::string, std::uint32_t>{"c", 0xFFFFFFFEu}));
}

}  // namespace
