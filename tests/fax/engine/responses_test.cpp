// The response collector and the small parsers of modem texts; the session's tables.
#include "fax/engine/responses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fax/engine/session_defs.h"

namespace pellora::fax {
namespace {

struct Fed {
    std::vector<std::string> lines;
    std::vector<std::string> frames;
};

// Feeds the collector one byte at a time, copying its current text whenever a line or a frame
// completes. The cast keeps bytes above 0x7F from turning negative. With clearAfter false, results
// pile up in the collector's buffer, and the next test depends on that.
Fed feedAll(ResponseCollector& c, const std::string& bytes, bool clearAfter = true) {
    Fed out;
    for (char ch : bytes) {
        auto r = c.feed(static_cast<std::uint8_t>(ch));
        if (r == ResponseCollector::rcLine) out.lines.push_back(c.line());
        if (r == ResponseCollector::rcFrame) out.frames.push_back(c.line());
        // Clearing after each result makes the next line or frame start from an empty buffer.
        if (r != ResponseCollector::rcNone && clearAfter) c.clear();
    }
    return out;
}

TEST(ResponseCollector, EndsLinesAtCrLfAndTrimsThem) {
    struct Case {
        const char* in;
        std::vector<std::string> lines;
    };
    // Empty lines made by repeated CR LF are never reported. A CR counts only when an LF follows
    // it. Control bytes at either end do not reach the line.
    const Case cases[] = {
        {"\r\nOK\r\n", {"OK"}},
        {"  CONNECT 9600 \t\r\n", {"CONNECT 9600"}},
        {"\r\n\r\n\r\nRING\r\n\r\nRING\r\n", {"RING", "RING"}},
        {"OK\r", {}},                 // no LF yet
        {"OK\n", {}},                 // LF without CR
        {"O\rK\r\n", {"O\rK"}},       // a lone CR stays inside the line
        {"\x01\x02+FHNG:0\x7f\r\n", {"+FHNG:0"}},
    };
    for (const Case& c : cases) {
        ResponseCollector rc;
        EXPECT_EQ(feedAll(rc, c.in).lines, c.lines) << c.in;
    }
}

TEST(ResponseCollector, AnUnclearedLineKeepsCollecting) {
    ResponseCollector rc;
    // No clear() between results, so the second line() still holds the first line's text.
    auto fed = feedAll(rc, "NO CARRIER\r\nRING\r\n", false);
    ASSERT_EQ(fed.lines.size(), 2u);
    EXPECT_EQ(fed.lines[1], "NO CARRIERRING") << "the first line's CR LF was trimmed away";
}

TEST(ResponseCollector, KeepsAtMost128Characters) {
    ResponseCollector rc;
    std::string junk(100000, 'x');
    auto fed = feedAll(rc, junk);
    EXPECT_TRUE(fed.lines.empty());
    EXPECT_EQ(rc.line().size(), kResponseLineMax);
    // The matchers still see the bytes beyond the limit: the line ends.
    fed = feedAll(rc, "OK\r\n");
    ASSERT_EQ(fed.lines.size(), 1u);
    EXPECT_EQ(fed.lines[0], junk.substr(0, 128));
}

TEST(ResponseCollector, FramesEndAtDleEtxAndKeepDoubledDlesOnce) {
    ResponseCollector rc;
    // The explicit length is needed because of the embedded NUL. The doubled DLE (0x10 0x10)
    // stands for one data DLE, so the 0x03 after it is data and does not end the frame.
    std::string frame("\xff\x13\x80\x00\x10\x10\x03\x40", 8);  // FIF holds DLE ETX as data
    auto fed = feedAll(rc, frame + "\x10\x03");
    ASSERT_EQ(fed.frames.size(), 1u);
    // The 8 bytes fed become 7 once the doubled DLE collapses into one.
    EXPECT_EQ(fed.frames[0], std::string("\xff\x13\x80\x00\x10\x03\x40", 7));
    EXPECT_TRUE(fed.lines.empty());
    // CR LF inside a frame is data, not the end of a line.
    std::string withCrLf("\xff\x03\x40" "AB\r\nCD", 9);
    // After DLE ETX the collector is back in line mode, so the later CR LF pair ends the "OK"
    // line.
    fed = feedAll(rc, withCrLf + "\x10\x03" + "\r\nOK\r\n");
    ASSERT_EQ(fed.frames.size(), 1u);
    EXPECT_EQ(fed.frames[0], withCrLf);
    EXPECT_EQ(fed.lines, std::vector<std::string>{"OK"});
    // A DLE before another byte is kept as received.
    fed = feedAll(rc, std::string("\x10" "A\x10\x03", 4));
    ASSERT_EQ(fed.frames.size(), 1u);
    EXPECT_EQ(fed.frames[0], std::string("\x10" "A", 2));
    // clear() forgets a pending DLE.
    rc.feed(kDLE);
    rc.clear();
    // With the pending DLE gone, a lone ETX is ordinary data and completes nothing.
    EXPECT_EQ(rc.feed(kETX), ResponseCollector::rcNone);
}

TEST(ResponseTexts, ReportValuesAndHangupCodes) {
    // Without ':' or '=', the whole text is returned. Otherwise the value starts after the
    // separator, with leading spaces skipped.
    EXPECT_EQ(reportValue("+FCON"), "+FCON");
    EXPECT_EQ(reportValue("+FDCS: 1,3,0,2,0,0,0,0"), "1,3,0,2,0,0,0,0");
    EXPECT_EQ(reportValue("+FCLASS=0,1,2"), "0,1,2");
    EXPECT_EQ(reportValue("a=b:c"), "c") << "':' is looked for first";
    struct Case {
        const char* line;
        int code;
    };
    // At most three digits are read ("1234" gives 123). Reading stops at the first non-digit, and
    // no digits at all gives 0.
    const Case cases[] = {{"+FHNG:0", 0},     {"+FHNG: 50", 50},  {"+FHS:  2", 2},
                          {"+FHNG:1234", 123}, {"+FHNG", 0},       {"+FHNG:x", 0},
                          {"+FHNG: 7x", 7},    {"+FHNG:", 0}};
    for (const Case& c : cases) EXPECT_EQ(hangupCodeFrom(c.line), c.code) << c.line;
}

TEST(ResponseTexts, ParameterReportsAreReadByPosition) {
    struct Case {
        const char* value;
        bool high;
        long bps;
        bool wide, ecm;
        int scan;
    };
    // Fields are read as single characters at fixed offsets. Field 2 is the bit-rate digit
    // (0→2400, 1→4800, 2→7200, 3→9600, 4→12000, 5→14400). Any nonzero ECM digit, such as 2, sets
    // ecm. An unknown digit such as 9 falls back to 9600 for the rate and 0 for the scan class.
    const Case cases[] = {
        {"1,5,1,2,0,1,0,5", true, 14400, true, true, 5},  // ECM "1" at position 11
        {"0,3,0,2,0,0,0,0", false, 9600, false, false, 0},
        {"0,0,0,2,0,2,0,7", false, 2400, false, true, 7},
        {"0,4,0,2,0,0,0,3", false, 12000, false, false, 3},
        {"1,1", true, 4800, false, false, 0},      // short: the rest defaults
        {"", false, 9600, false, false, 0},
        {"x,9,?,2,0,0,0,9", false, 9600, false, false, 0},  // garbage: defaults, no scan class 9
        {"1,2,1,2,0,0,0,0,extra,junk", true, 7200, true, false, 0},
    };
    for (const Case& c : cases) {
        FaxParameters p = parseFaxParameters(c.value);
        EXPECT_EQ(p.highRes, c.high) << c.value;
        EXPECT_EQ(p.bps, c.bps) << c.value;
        EXPECT_EQ(p.wide, c.wide) << c.value;
        EXPECT_EQ(p.ecm, c.ecm) << c.value;
        EXPECT_EQ(p.scanTimeIndex, c.scan) << c.value;
    }
}

TEST(ResponseTexts, ReportedStationIdsAreCleanedAndBounded) {
    struct Case {
        const char* value;
        const char* id;
    };
    // Surrounding quotes and spaces are removed, each control byte becomes '?', and the result is
    // cut to 20 characters. The literal is split after \x01 so that 'B' stays a separate
    // character.
    const Case cases[] = {
        {"\"  +1 555 0100\"", "+1 555 0100"},
        {"\"ACME\"  ", "ACME"},
        {"\"\"", ""},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRST"},  // at most 20
        {"\"A\x01" "B\x1b[2JC\"", "A?B?[2JC"},                   // no control characters
        {"\"../../etc/passwd\"", "../../etc/passwd"},          // kept as text, never a path
    };
    for (const Case& c : cases) EXPECT_EQ(cleanReportedStationId(c.value), c.id) << c.value;
}

TEST(ResponseTexts, ClassListsAsModemsWriteThem) {
    struct Case {
        const char* answer;
        bool c1, c2, c20;
    };
    // "2.0" sets only class2_0, never class2. A "+FCLASS:" prefix or parentheses around the list
    // do not change the result.
    const Case cases[] = {
        {"0,1,1.0", true, false, false},        // SpanDSP's T.31
        {"0,1,2", true, true, false},
        {"0,2.0", false, false, true},
        {"0,1,2,2.0", true, true, true},
        {"+FCLASS: 0,1,2,2.0", true, true, true},
        {"(0,1,2,2.0)", true, true, true},
        {"0", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        ClassList l = parseClassList(c.answer);
        EXPECT_EQ(l.class1, c.c1) << c.answer;
        EXPECT_EQ(l.class2, c.c2) << c.answer;
        EXPECT_EQ(l.class2_0, c.c20) << c.answer;
    }
}

TEST(SessionTables, TicksAndSeconds) {
    // The pairs give 18.2 ticks per second: 60 s becomes 1092 ticks, and 10 s becomes 182.
    EXPECT_EQ(secondsToTicks(60), 1092);
    EXPECT_EQ(secondsToTicks(10), 182);
    EXPECT_EQ(ticksToSeconds(1092), 60);
    EXPECT_EQ(ticksToSeconds(182), 10);
    // The round trip must give back every whole second from 0 to 999, so rounding in either
    // direction may not drift.
    for (long s = 0; s < 1000; ++s) EXPECT_EQ(ticksToSeconds(secondsToTicks(s)), s) << s;
}

TEST(SessionTables, StatusTexts) {
    EXPECT_EQ(statusText(1), "Initializing modem for fax processing");
    EXPECT_EQ(statusText(3), "Busy, waiting until redial...");
    EXPECT_EQ(statusText(28), "Got Class 2 FHNG code");
    EXPECT_EQ(statusText(43), "Finished");
    // Codes outside the table, negative ones included, give an empty text rather than failing.
    for (int code : {0, 9, 19, 29, 39, 44, -1}) EXPECT_EQ(statusText(code), "") << code;
}

TEST(SessionTables, InitStringsBitRateDigitsAndScanTimes) {
    // Only the X digit changes. The second flag picks 4 or 2, and the first flag subtracts one.
    EXPECT_STREQ(initStringFor(false, false), "ATE0Q0V1X2S0=0S2=43");
    EXPECT_STREQ(initStringFor(true, false), "ATE0Q0V1X1S0=0S2=43");
    EXPECT_STREQ(initStringFor(false, true), "ATE0Q0V1X4S0=0S2=43");
    EXPECT_STREQ(initStringFor(true, true), "ATE0Q0V1X3S0=0S2=43");
    EXPECT_EQ(bitRateDigit(2400), '0');
    EXPECT_EQ(bitRateDigit(14400), '5');
    EXPECT_EQ(bitRateDigit(9600), '3');
    // A rate with no exact entry falls back to 9600's digit.
    EXPECT_EQ(bitRateDigit(9601), '3');
    for (int i = 0; i < 8; ++i) EXPECT_EQ(scanTimeIndexFromBits(kScanTimes[i].received), i);
    EXPECT_EQ(minBytesPerLine(0, false, 14400), 0);
    EXPECT_EQ(minBytesPerLine(5, false, 9600), 24);   // 20 ms at 9600
    EXPECT_EQ(minBytesPerLine(2, true, 9600), 6);     // 5 ms at high resolution
    // 72 bytes at 14400 bit/s is 576 bits, which is 40 ms per line.
    EXPECT_EQ(minBytesPerLine(7, false, 14400), 72);
}

TEST(SessionTables, ClassCommandTables) {
    auto two = classCommandTable(fcClass2);
    EXPECT_EQ(two[slClass], "AT+FCLASS=2");
    EXPECT_EQ(two[slLocalID], "AT+FLID");
    EXPECT_EQ(two[slConnect], "+FCON");
    EXPECT_EQ(two[slPageStatus], "+FPTS");
    EXPECT_EQ(two[slHangup], "FHNG");
    auto twoZero = classCommandTable(fcClass2_0);
    EXPECT_EQ(twoZero[slClass], "AT+FCLASS=2.0");
    EXPECT_EQ(twoZero[slSessionParams], "AT+FIS");
    EXPECT_EQ(twoZero[slCalledID], "+FCI");
    EXPECT_EQ(twoZero[slHangup], "FHS");
    // Every class 2 and 2.0 table entry is at most 13 characters. The class 1 table holds only
    // empty strings.
    for (const auto& t : {two, twoZero})
        for (const auto& s : t) EXPECT_LE(s.size(), 13u) << s;
    for (const auto& s : classCommandTable(fcClass1)) EXPECT_TRUE(s.empty());
}

TEST(SessionTables, LocalIdTextKeepsWhatAQuotedCommandCarries) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"+1 555 0199", "+1 555 0199"},
        {"Pellora", "PELLORA"},
        {"say \"hi\"", "SAY HI"},
        {"tab\there\r\n", "TABHERE"},
        {"caf\xC3\xA9 \x7F!", "CAF !"},
        {"123456789012345678901234", "12345678901234567890"},
        {"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"ABC", "ABC"},  // cut after cleaning
    };
    for (const auto& c : cases) EXPECT_EQ(localIdText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pellora::fax
