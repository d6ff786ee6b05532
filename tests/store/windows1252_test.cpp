#include "store/windows1252.h"

#include <gtest/gtest.h>

using namespace pellora::store;

namespace {

TEST(Windows1252, EveryByteSurvivesTheTripToUtf8AndBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    auto back = utf8ToWindows1252(windows1252ToUtf8(all));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.bytes, all);
}

TEST(Windows1252, CharactersMapToTheirCodes) {
    struct Case {
        const char* utf8;
        const char* bytes;
    } cases[] = {
        {"M\xC3\xBCller", "M\xFCller"},          // ü, Latin-1 range
        {"\xE2\x82\xAC", "\x80"},                // euro sign
        {"\xC5\xA0\xC5\xBD\xC5\xB8", "\x8A\x8E\x9F"},  // Š Ž Ÿ
        {"\xE2\x80\x99\xE2\x80\x93\xE2\x80\xA6", "\x92\x96\x85"},  // ’ – …
        {"\xC2\x81\xC2\x9D", "\x81\x9D"},        // undefined codes as their C1 controls
        {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        auto r = utf8ToWindows1252(c.utf8);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(windows1252ToUtf8(c.bytes), c.utf8);
    }
}

TEST(Windows1252, RefusesWhatItCannotHoldAndWhatIsNotUtf8) {
    struct Case {
        const char* what;
        std::string utf8;
        char32_t unmappable;  // 0: not UTF-8
    } cases[] = {
        {"Cyrillic", "ab\xD0\x94x", 0x0414},
        {"CJK", "\xE4\xB8\xAD", 0x4E2D},
        {"outside the BMP", "\xF0\x9F\x98\x80", 0x1F600},
        {"C1 control with a character of its own", "\xC2\x80", 0x0080},
        {"overlong NUL", "\xC0\x80", 0},
        {"lone continuation byte", "a\x80", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"cut short", "\xE2\x82", 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"Latin-1 byte, not UTF-8", "M\xFCller", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = utf8ToWindows1252(c.utf8);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.unmappable, c.unmappable);
    }
    EXPECT_EQ(codePointName(0x1F600), "U+1F600");
    EXPECT_EQ(codePointName(0x414), "U+0414");
}

}  // namespace
