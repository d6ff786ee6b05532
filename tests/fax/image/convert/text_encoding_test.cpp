// Text encodings of the text input: telling UTF-8 from Windows-1252, and the mappings.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fax/image/convert/text_encoding.h"

namespace pellora::fax {
namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Utf8Sniffer, TellsUtf8FromWindows1252) {
    struct Case {
        const char* name;
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"plain ASCII reads either way", "Cafe au lait\r\n", false},
        {"e acute in UTF-8", "Caf\xC3\xA9", true},
        {"euro sign, three bytes", "\xE2\x82\xAC 5", true},
        {"four bytes", "\xF0\x9F\x93\xA0 fax", true},
        {"byte-order mark", "\xEF\xBB\xBFtext", true},
        {"e acute in Windows-1252", "Caf\xE9", false},
        {"UTF-8, then a Windows-1252 byte", "Caf\xC3\xA9 na\xEFve", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte form", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"sequence cut by the end", "Caf\xC3", false},
        {"lone continuation byte", "a\x80z", false},
    };
    for (const auto& k : cases) {
        Utf8Sniffer whole;
        whole.feed(bytesOf(k.bytes));
        EXPECT_EQ(whole.isUtf8(), k.utf8) << k.name;
        // Fed a byte at a time, as blocks may cut a sequence anywhere.
        Utf8Sniffer pieces;
        for (std::size_t i = 0; i < k.bytes.size(); ++i)
            pieces.feed(bytesOf(k.bytes).subspan(i, 1));
        EXPECT_EQ(pieces.isUtf8(), k.utf8) << k.name << " (byte by byte)";
    }
}

// The sniffer and the decoder judge alike: text is UTF-8 exactly when it decodes without a
// replacement character and is not plain ASCII (random bytes, mostly high ones).
TEST(TextEncoding, SnifferAndDecoderAgree) {
    std::mt19937 rng(77);
    const uint8_t pool[] = {'a',  0x80, 0x8F, 0x90, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                            0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xBD};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(1 + rng() % 6, '\0');
        for (auto& b : bytes) b = char(pool[rng() % sizeof pool]);
        if (bytes.find("\xEF\xBF\xBD") != std::string::npos) continue;  // a literal U+FFFD
        Utf8Sniffer sniffer;
        sniffer.feed(bytesOf(bytes));
        const std::u32string decoded = utf8ToUnicode(bytes);
        const bool clean = decoded.find(char32_t(0xFFFD)) == std::u32string::npos;
        const bool ascii = decoded.size() == bytes.size() && clean;
        ASSERT_EQ(sniffer.isUtf8(), clean && !ascii) << testing::PrintToString(bytes);
    }
}

TEST(TextEncoding, Mappings) {
    EXPECT_EQ(utf8ToUnicode("Caf\xC3\xA9 \xE2\x82\xAC \xD0\xB6 \xF0\x9F\x93\xA0"),
              U"Caf\u00E9 \u20AC \u0436 \U0001F4E0");
    // Each byte outside a well-formed sequence is one replacement character.
    EXPECT_EQ(utf8ToUnicode("a\xE9z\xC3"), U"a\uFFFDz\uFFFD");
    EXPECT_EQ(utf8ToUnicode("\xE0\x80\xAF"), U"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(utf8ToUnicode("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");

    EXPECT_EQ(cp1252ToUnicode("Caf\xE9 \x80 \x81"), U"Caf\u00E9 \u20AC \uFFFD");
    // Windows-1252 has e acute, the euro sign and the curly quotes; not Cyrillic, not the
    // replacement character itself.
    EXPECT_EQ(unicodeToCp1252(U"Caf\u00E9 \u20AC \u201Cq\u201D \u0436 \uFFFD \U0001F4E0"),
              "Caf\xE9 \x80 \x93q\x94 ? ? ?");
    std::string all;
    for (int c = 0; c < 256; ++c)
        if (c < 0x80 || c >= 0xA0 || cp1252ToUnicode(std::string(1, char(c)))[0] != 0xFFFD)
            all.push_back(char(c));
    EXPECT_EQ(unicodeToCp1252(cp1252ToUnicode(all)), all);  // every assigned code comes back
}

}  // namespace
}  // namespace pellora::fax
