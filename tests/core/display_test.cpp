/*
 * Tests for how JSON values become the text and numbers shown in reports and windows. They also
 * check member lookup with a fallback, joining of drive-letter lists, and which exact record
 * verdicts raise a health alarm.
 */
#include "core/disk_record.hpp"
#include "core/display.hpp"
#include "core/json_text.hpp"

#include <gtest/gtest.h>

using namespace kelvane;

TEST(Display, ValuesReadAsTheReportsAndWindowsShowThem) {
    struct Case { json value; const char* text; };
    // Null and the empty string both read as nothing, a double keeps its ".0", true reads "True",
    // and a json_uint of 2^64 prints all twenty digits.
    for (const Case& c : {Case{nullptr, ""}, Case{"Good", "Good"}, Case{"", ""}, Case{42, "42"}, Case{-3, "-3"},
                          Case{35.0, "35.0"}, Case{true, "True"},
                          Case{json_uint(static_cast<unsigned __int128>(1) << 64), "18446744073709551616"}}) {
        EXPECT_EQ(display_text(c.value), c.text) << c.text;
    }
    const json record = {{"model", "WD"}, {"serial", nullptr}, {"temperature", 0}};
    EXPECT_EQ(display_member(record, "model", "?"), "WD");
    EXPECT_EQ(display_member(record, "serial", "?"), "?") << "null takes the fallback";
    // A member that is missing takes the fallback just as a null one does.
    EXPECT_EQ(display_member(record, "firmware", "?"), "?");
    // Zero is a real value, so it reads "0" rather than falling back.
    EXPECT_EQ(display_member(record, "temperature"), "0");
    // A record that is not an object gives the fallback instead of failing.
    EXPECT_EQ(display_member(json::array(), "model", "?"), "?");
}

TEST(Display, LettersAndNumbers) {
    // Array elements are joined with ", ", while a single string passes through unchanged.
    EXPECT_EQ(letters_text(json::array({"C:", "D:"})), "C:, D:");
    EXPECT_EQ(letters_text(json::array()), "");
    EXPECT_EQ(letters_text("E:"), "E:");
    EXPECT_EQ(display_number(json(49)), 49.0L);
    EXPECT_EQ(display_number(json(59.5)), 59.5L);
    EXPECT_EQ(display_number(json_uint(static_cast<unsigned __int128>(1) << 64)), 18446744073709551616.0L);
    // A numeric string is not parsed and a boolean is not counted as 1, so both yield no number,
    // like null.
    for (const json& v : {json(nullptr), json("60"), json(true)}) EXPECT_FALSE(display_number(v)) << v.dump();
}

TEST(Display, HealthAlarmTakesOnlyExactVerdicts) {
    struct Case { json record; bool alarm; };
    // The alarm fires only on smart_passed being exactly false or health_status being exactly
    // "Caution" or "Bad". A "Bad" status wins over smart_passed true, while lowercase text,
    // integer 0 and null raise nothing.
    for (const Case& c : {Case{{{"smart_passed", false}}, true}, Case{{{"health_status", "Caution"}}, true},
                          Case{{{"health_status", "Bad"}, {"smart_passed", true}}, true},
                          Case{{{"health_status", "caution"}}, false}, Case{{{"smart_passed", 0}}, false},
                          Case{{{"smart_passed", nullptr}, {"health_status", "Good"}}, false}, Case{json::object(), false}}) {
        EXPECT_EQ(health_alarm(c.record), c.alarm) << c.record.dump();
    }
}
