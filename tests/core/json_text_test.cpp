/*
 * Tests for the JSON text layer. They cover the writer's one-line, indented and ASCII-escaped
 * styles, shortest float text, and integers beyond 64 bits that survive a round trip. Further
 * cases cover what the parser rejects, ordering and duplicate keys, and value_text's display form.
 * The rest cover member access that tolerates other types and a parser that keeps only chosen
 * top-level members.
 */
#include "core/json_text.hpp"

#include <gtest/gtest.h>

using namespace kelvane;

// Members are added as z, a, m, and every expected dump keeps that insertion order rather than
// sorting keys.
TEST(JsonText, ThreeFormsOfTheSameDocument) {
    json doc = json::object();
    doc["z"] = "Temperatura (°C)";
    doc["a"] = json::array({1, json::array(), json::object(), nullptr, true});
    doc["m"] = {{"k", 2.5}};

    EXPECT_EQ(json_dump(doc, JsonStyle::OneLine),
              R"~({"z": "Temperatura (°C)", "a": [1, [], {}, null, true], "m": {"k": 2.5}})~");
    // Each nesting level indents two spaces, while empty containers stay as "[]" and "{}" on one
    // line.
    EXPECT_EQ(json_dump(doc, JsonStyle::Indent),
              "{\n  \"z\": \"Temperatura (°C)\",\n  \"a\": [\n    1,\n    [],\n    {},\n    null,\n    true\n  ],\n"
              "  \"m\": {\n    \"k\": 2.5\n  }\n}");
    // The ASCII style escapes every non-ASCII code point and also DEL (0x7f).
    EXPECT_EQ(json_dump(json{{"p", "30°C \x7f"}}, JsonStyle::IndentAscii), "{\n  \"p\": \"30\\u00b0C \\u007f\"\n}");
}

TEST(JsonText, EmptyContainersAndEscapes) {
    EXPECT_EQ(json_dump(json::array(), JsonStyle::OneLine), "[]");
    // An empty array is not broken across lines even in the indented style.
    EXPECT_EQ(json_dump(json::array(), JsonStyle::Indent), "[]");
    EXPECT_EQ(json_dump(json("a\"b\\c\n\t\x01"), JsonStyle::OneLine), R"("a\"b\\c\n\t\u0001")");
    // A code point beyond the BMP becomes a surrogate pair in the ASCII form.
    EXPECT_EQ(json_dump(json("\xF0\x9F\x94\x84"), JsonStyle::IndentAscii), R"("\ud83d\udd04")");
    // Invalid UTF-8 never makes the writer fail.
    EXPECT_EQ(json_dump(json(std::string("a\xff" "b")), JsonStyle::OneLine), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonText, FloatsAsShortestRoundTrip) {
    struct Case { double v; const char* text; };
    // Whole values keep ".0" and the sign of -0.0 survives. Exponents carry at least two digits,
    // as in "1e-05", and 1e16 already switches to exponent form.
    for (const Case& c : {Case{1.0, "1.0"}, Case{35.5, "35.5"}, Case{1e16, "1e+16"}, Case{1e-5, "1e-05"},
                          Case{0.0001, "0.0001"}, Case{-0.0, "-0.0"}, Case{123456789012345678.0, "1.2345678901234568e+17"},
                          Case{0.1, "0.1"}}) {
        EXPECT_EQ(json_dump(json(c.v), JsonStyle::OneLine), c.text) << c.text;
    }
}

TEST(JsonText, IntegersBeyond64BitsKeepEveryDigit) {
    // "small" is 2^64-1 and still fits a native unsigned, and "raw" is 2^64, one past it. "big" is
    // the largest 128-bit unsigned value, and "neg" is one below the smallest 64-bit signed value,
    // so no unsigned form exists for it.
    const std::string text = R"({"raw": 18446744073709551616, "big": 340282366920938463463374607431768211455, "neg": -9223372036854775809, "small": 18446744073709551615})";
    const json doc = json_parse(text);
    EXPECT_TRUE(json_is_bigint(doc["raw"]));
    EXPECT_TRUE(json_is_integer(doc["raw"]));
    EXPECT_EQ(json_integer_text(doc["raw"]), "18446744073709551616");
    EXPECT_TRUE(doc["small"].is_number_unsigned());
    ASSERT_TRUE(json_to_u128(doc["big"]).has_value());
    EXPECT_EQ(u128_to_string(*json_to_u128(doc["big"])), "340282366920938463463374607431768211455");
    EXPECT_FALSE(json_to_u128(doc["neg"]).has_value());
    // Dumping the parsed document reproduces the input text byte for byte, so no big integer is
    // rounded.
    EXPECT_EQ(json_dump(doc, JsonStyle::OneLine), text);

    const unsigned __int128 two64 = static_cast<unsigned __int128>(1) << 64;
    EXPECT_EQ(json_dump(json_uint(two64), JsonStyle::OneLine), "18446744073709551616");
    EXPECT_TRUE(json_uint(42).is_number_unsigned());
    // value_text shows the same full digits as the dump.
    EXPECT_EQ(value_text(json_uint(two64)), "18446744073709551616");
}

TEST(JsonText, ParserKeepsOrderAndLastDuplicateValueInFirstPlace) {
    // The duplicate "b" takes its last value, 3, but keeps the position of its first appearance,
    // ahead of "a".
    const json doc = json_parse(R"({"b": 1, "a": 2, "b": 3})");
    EXPECT_EQ(json_dump(doc, JsonStyle::OneLine), R"({"b": 3, "a": 2})");
}

TEST(JsonText, ParserRejectsGarbageWithAMessage) {
    // The rejected inputs are: empty text, an unclosed object, a trailing comma, text after the
    // document, a stray 0xff byte, the NaN literal, a truncated UTF-8 sequence inside a string,
    // and an exponent too large for a double.
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "\xff", "NaN", "[\"\xc3\"]", "[1e999]"}) {
        EXPECT_FALSE(json_try_parse(bad).has_value()) << bad;
    }
    // The explicit length of 11 keeps the NUL and the text after it inside the string.
    EXPECT_FALSE(json_try_parse(std::string("{\"a\": 1}\0 x", 11)).has_value()) << "NUL byte";
    // Deep nesting is no danger to the reader.
    EXPECT_FALSE(json_try_parse(std::string(200000, '[')).has_value());
    // One hundred levels still parse, giving a single nested array of size 1.
    EXPECT_EQ(json_parse(std::string(100, '[') + std::string(100, ']')).size(), 1u);
    // A leading byte-order mark is dropped.
    EXPECT_EQ(json_parse("\xEF\xBB\xBF{\"a\": 1}"), json({{"a", 1}}));
    // json_try_parse reports failure as an empty optional, while json_parse throws JsonError with
    // "parse error" in its message.
    try {
        json_parse("{oops}");
        FAIL();
    } catch (const JsonError& e) {
        EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos);
    }
}

TEST(JsonText, ValueTextReadsLikeTheStoredTexts) {
    EXPECT_EQ(value_text(json(55)), "55");
    EXPECT_EQ(value_text(json(55.0)), "55.0");
    EXPECT_EQ(value_text(json(true)), "True");
    // Only a top-level null reads as nothing, because inside a container it reads "null".
    EXPECT_EQ(value_text(json(nullptr)), "") << "no value is shown as nothing";
    EXPECT_EQ(value_text(json::array({"a", nullptr})), "['a', null]");
    // Strings are single-quoted unless they contain an apostrophe, in which case double quotes are
    // used.
    EXPECT_EQ(value_text(json::array({"a", "it's", 1})), R"(['a', "it's", 1])");
    EXPECT_EQ(value_text(json{{"k", "v"}}), "{'k': 'v'}");
}

TEST(JsonText, MemberAccessToleratesOtherTypes) {
    const json doc = json_parse(R"({"a": {"b": 0}, "l": []})");
    // jmember returns a pointer, null when the value is not an object or lacks the key, whereas
    // jget gives a null json for a missing key.
    EXPECT_NE(jmember(doc, "a"), nullptr);
    EXPECT_EQ(jmember(doc["l"], "x"), nullptr);
    EXPECT_TRUE(jget(doc, "missing").is_null());
    // The number 0 and an empty array are falsy, and a non-empty object is truthy.
    EXPECT_FALSE(truthy(doc["a"]["b"]));
    EXPECT_FALSE(truthy(doc["l"]));
    EXPECT_TRUE(truthy(doc["a"]));
}

TEST(JsonText, OnlyTheListedTopLevelMembersAreKept) {
    const std::string text =
        R"({"skip": {"deep": [1, {"x": [2, 3]}], "k": "v"}, "keep": {"skip": 1}, "n": null, "s": "t",)"
        R"( "arr": [[], {}], "last": 5, "keep2": [1, {"a": true}]})";
    // The kept members come out in document order (keep, last, keep2), not in the order of the
    // list. The nested "skip" inside "keep" survives because filtering applies only at the top
    // level.
    EXPECT_EQ(json_dump(json_parse_members(text, {"keep", "keep2", "last"}), JsonStyle::OneLine),
              R"({"keep": {"skip": 1}, "last": 5, "keep2": [1, {"a": true}]})");
    // The skipped parts are still checked: malformed input fails as a whole.
    EXPECT_THROW(json_parse_members(R"({"skip": [1, }, "keep": 1})", {"keep"}), JsonError);
    // Other documents are kept whole.
    EXPECT_EQ(json_parse_members("[1, 2]", {"keep"}), json::array({1, 2}));
}
