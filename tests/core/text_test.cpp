/*
 * Checks the text helpers one behaviour per test: trimming and the white-space measure it shares,
 * lowercasing, the quoting used for log lines, UTF-8 repair and validation, and splitting, joining
 * and whole-number parsing. Each assertion feeds a literal input and compares it with an exact
 * expected string or value.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace kelvane;

TEST(Text, TrimStripsAsciiAndUnicodeSpaces) {
    EXPECT_EQ(trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(trim("\xC2\xA0x\xE2\x80\x83"), "x");  // NBSP, EM SPACE
    EXPECT_EQ(trim("\x1c\x1fok\v\f"), "ok");
    EXPECT_EQ(trim("   "), "");
    // The degree sign's bytes are not white space, so only the trailing space goes.
    EXPECT_EQ(trim("°C "), "°C");
}

// One white-space set for trim and the DiskInfo.txt parser: every member by
// its length in bytes, and the near misses that are not white space.
TEST(Text, WhiteSpaceLength) {
    // Each case gives bytes at offset 0 and the length white_space_length must report there; 0
    // means not white space, as for a lone lead byte, a lone continuation byte, a letter or the
    // empty string.
    struct Case { const char* text; size_t length; };
    for (const Case& c : {Case{" ", 1}, Case{"\t", 1}, Case{"\x1f", 1}, Case{"\xC2\x85", 2}, Case{"\xC2\xA0", 2},
                          Case{"\xE1\x9A\x80", 3}, Case{"\xE2\x80\x80", 3}, Case{"\xE2\x80\x8A", 3},
                          Case{"\xE2\x80\xA8", 3}, Case{"\xE2\x80\xA9", 3}, Case{"\xE2\x80\xAF", 3},
                          Case{"\xE2\x81\x9F", 3}, Case{"\xE3\x80\x80", 3},
                          Case{"\xE2\x80\x8B", 0},  // zero-width space
                          Case{"\xC2", 0}, Case{"\xA0", 0}, Case{"x", 0}, Case{"", 0}}) {
        EXPECT_EQ(white_space_length(c.text, 0), c.length) << c.text;
        // Appending the case to "a" checks that trim agrees with the measure: a member is stripped
        // from the end, a non-member is kept.
        EXPECT_EQ(trim(std::string("a") + c.text), std::string("a") + (c.length ? "" : c.text)) << c.text;
    }
    EXPECT_EQ(white_space_length("a b", 1), 1u);
    // An offset past the end gives 0 instead of reading out of range.
    EXPECT_EQ(white_space_length("a", 5), 0u);
}

TEST(Text, LowerHandlesPolishLetters) {
    EXPECT_EQ(lower("Generic- SD/MMC"), "generic- sd/mmc");
    EXPECT_EQ(lower("ZAŻÓŁĆ GĘŚLĄ JAŹŃ"), "zażółć gęślą jaźń");
    // A byte that is not valid UTF-8 passes through unchanged while the ASCII letter before it is
    // still lowered.
    EXPECT_EQ(lower(std::string("A\xff")), std::string("a\xff"));
}

TEST(Text, QuotedListsAsTheLogWritesThem) {
    EXPECT_EQ(quote_list({"a", "b"}), "['a', 'b']");
    EXPECT_EQ(quote_list({}), "[]");
    // Text with only a single quote is wrapped in double quotes, so nothing needs escaping.
    EXPECT_EQ(quote_text("it's"), "\"it's\"");
    // With both quote kinds present, single quotes wrap it and the inner single quote is escaped
    // with a backslash.
    EXPECT_EQ(quote_text("both ' and \""), "'both \\' and \"'");
    // Backslashes are doubled inside the quotes: the leading pair becomes four, the single one
    // becomes two.
    EXPECT_EQ(quote_text("\\\\.\\PhysicalDrive0"), "'\\\\\\\\.\\\\PhysicalDrive0'");
    EXPECT_EQ(quote_text("Wysoka temperatura: 60°C"), "'Wysoka temperatura: 60°C'");
    EXPECT_EQ(quote_text("a\nb"), "'a\\nb'");
}

TEST(Text, Utf8Repair) {
    EXPECT_EQ(utf8_sanitize("ok °"), "ok °");
    EXPECT_EQ(utf8_sanitize(std::string("a\xc3")), "a\xEF\xBF\xBD");
    // Each of the three bytes becomes its own replacement character, so the output holds three of
    // them.
    EXPECT_EQ(utf8_sanitize(std::string("\xed\xa0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_FALSE(is_valid_utf8(std::string("\xc0\xaf")));  // overlong
}

TEST(Text, SplitJoinAndWholeNumbers) {
    EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split_ws("  12345 h \t 7"), (std::vector<std::string>{"12345", "h", "7"}));
    EXPECT_EQ(join({"a", "b"}, "; "), "a; b");
    long long n = 0;
    EXPECT_TRUE(parse_whole_number(" 587 ", n));
    EXPECT_EQ(n, 587);
    EXPECT_TRUE(parse_whole_number("-5", n));
    EXPECT_EQ(n, -5);
    // Anything beyond optional surrounding spaces and one sign before digits is refused: a
    // fraction, letters, a trailing remark, an exponent or a doubled sign.
    for (const char* bad : {"", "587.0", "abc", "587 ; uwaga", "1e3", "++1"}) EXPECT_FALSE(parse_whole_number(bad, n)) << bad;
}
