/*
 * Checks the UTC time helpers: parsing ISO date-time text into whole UTC seconds, or into a stored
 * time with its wall reading and optional offset; writing a time point back as text; formatting to
 * the minute; and counting whole hours or days between two second counts. The parsing table runs
 * every row through both parsers, so one row states how each reader treats the same text. Written
 * forms are parsed back to show that writing and reading agree to the whole second.
 */
#include "core/utc_time.hpp"

#include <gtest/gtest.h>

#include <climits>

using namespace kelvane;
using namespace std::chrono;

namespace {

// Seconds since the Unix epoch, used as the base instant by several tests.
constexpr long long MAY_1_2024_NOON = 1714564800;  // 2024-05-01T12:00:00Z

}  // namespace

// The state's readers: the monitor (the reminders' and self-tests' clocks)
// takes only the stored UTC form; the status window's last-check line takes
// any ISO date and time, with or without an offset.
TEST(UtcTime, StoredTimesReadByBothReaders) {
    // utc is set only where parse_utc_seconds accepts the text; offset is left empty when the text
    // carries no offset, so an explicit zero offset and an absent one are told apart.
    struct Case {
        const char* text;
        std::optional<long long> utc;   // utc_seconds
        bool stored;                    // parse_stored_time accepts it
        std::optional<long long> offset;
    };
    const std::optional<long long> none;
    const Case cases[] = {
        // What the monitor writes, and "Z" for "+00:00".
        {"2024-05-01T12:00:00+00:00", MAY_1_2024_NOON, true, 0},
        {"2024-05-01T12:00:00.123456+00:00", MAY_1_2024_NOON, true, 0},
        {"2024-05-01T12:00:00Z", MAY_1_2024_NOON, true, 0},
        {"2024-05-01T12:00:00.5Z", MAY_1_2024_NOON, true, 0},
        {"1970-01-01T00:00:00+00:00", 0, true, 0},
        {"2024-02-29T00:00:00+00:00", 1709164800, true, 0},
        // Other offsets and shorter forms: only the status window's.
        {"2024-05-01T12:00:00+02:00", none, true, 7200},
        {"2024-05-01T12:00:00-01:30:15", none, true, -5415},
        {"2024-05-01T12:00:00-00:00", none, true, 0},
        {"2024-05-01T12:00:00,25+00:00", none, true, 0},
        {"2024-05-01 12:00:00+00:00", none, true, 0},
        {"2024-05-01T12:00:00", none, true, none},
        {"2024-05-01T12:00Z", none, true, 0},
        {"2024-05-01T12", none, true, none},
        {"2024-05-01 08:15", none, true, none},
        {"2024-05-01", none, true, none},
        // Refused by both.
        {"", none, false, none},
        {"yesterday", none, false, none},
        {"2024-13-01T00:00:00+00:00", none, false, none},
        {"2023-02-29T00:00:00+00:00", none, false, none},
        {"2024-04-31T00:00:00+00:00", none, false, none},
        {"0000-01-01T00:00:00+00:00", none, false, none},
        {"2024-05-01T24:00:00+00:00", none, false, none},
        {"2024-05-01T12:60:00+00:00", none, false, none},
        {"2024-05-01T12:00:60+00:00", none, false, none},
        {"2024-05-01T12:00:00.+00:00", none, false, none},
        {"2024-05-01T12:00:00.1234567+00:00", none, false, none},
        {"2024-05-01T12:00:00+24:00", none, false, none},
        {"2024-05-01T12:00:00+0000", none, false, none},
        {"2024-05-01T12:00:00+00:00 trailing", none, false, none},
        {" 2024-05-01T12:00:00+00:00", none, false, none},
        {"2024-05-01T 1:00:00+00:00", none, false, none},
        {"2024-5-01T12:00:00+00:00", none, false, none},
        {"2024-05-01T12:00:00z", none, false, none},
        {"2024-05-01Z", none, false, none},
        {"2024-05-01T12:00:00+00:00Z", none, false, none},
    };
    // Each row is checked against both parsers, under a trace naming the text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_utc_seconds(c.text), c.utc);
        const auto t = parse_stored_time(c.text);
        // ASSERT ends the whole test at the first mismatch, since the checks below dereference t.
        ASSERT_EQ(t.has_value(), c.stored);
        if (!t) continue;
        EXPECT_EQ(t->offset.has_value(), c.offset.has_value());
        // The offset count is in seconds: "-01:30:15" is -(5400 + 15) = -5415.
        if (c.offset) {
            EXPECT_EQ(t->offset->count(), *c.offset);
        }
        // Only rows with a utc value dereference instant(); every one of them carries a zero
        // offset, so an instant exists there.
        if (c.utc) {
            EXPECT_EQ(t->instant()->time_since_epoch().count(), *c.utc);
        }
    }
    // The wall reading is the text's own; the instant takes the offset off.
    const auto east = parse_stored_time("2024-12-31T22:59:59-01:00");
    ASSERT_TRUE(east && east->instant());
    EXPECT_EQ(minute_text(east->wall), "2024-12-31 22:59");
    EXPECT_EQ(minute_text(*east->instant()), "2024-12-31 23:59");
}

TEST(UtcTime, WrittenFormReadsBack) {
    struct Case {
        system_clock::time_point at;
        const char* text;
    };
    const auto noon = system_clock::time_point{seconds(MAY_1_2024_NOON)};
    const Case cases[] = {
        {noon, "2024-05-01T12:00:00+00:00"},  // no fraction when it is zero
        {noon + microseconds(123456), "2024-05-01T12:00:00.123456+00:00"},
        {noon + microseconds(7), "2024-05-01T12:00:00.000007+00:00"},
        {noon + nanoseconds(999), "2024-05-01T12:00:00+00:00"},  // below a microsecond
        {system_clock::time_point{seconds(951825599)}, "2000-02-29T11:59:59+00:00"},
        {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
    };
    // Each written text must parse back to the same whole seconds; duration_cast drops the
    // sub-second part just as the expected text omits or ignores it.
    for (const Case& c : cases) {
        EXPECT_EQ(utc_iso_text(c.at), c.text);
        EXPECT_EQ(parse_utc_seconds(c.text), duration_cast<seconds>(c.at.time_since_epoch()).count()) << c.text;
    }
}

TEST(UtcTime, MinuteTexts) {
    // minute_text truncates rather than rounds: 12:00:59 prints as 12:00.
    EXPECT_EQ(minute_text(sys_seconds{seconds(MAY_1_2024_NOON + 59)}), "2024-05-01 12:00");
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 mean January 2025.
    local.tm_year = 125, local.tm_mon = 0, local.tm_mday = 1, local.tm_hour = 1, local.tm_min = 59;
    EXPECT_EQ(minute_text(local), "2025-01-01 01:59");
}

TEST(UtcTime, WholeHoursAndDaysPassed) {
    struct Case {
        long long earlier, later, count;
        bool hours, days;
    };
    // Rows pair one span with one count, read as hours and as days: 3599 s falls short of 1 hour,
    // 86400 s is 24 hours and 1 day, 2*86400-1 s passes 2 hours but not 2 days, an equal pair
    // passes a count of 0, a later value below the earlier never passes, LLONG_MAX seconds is far
    // short of LLONG_MAX hours, and a negative count passes once the span is non-negative.
    const Case cases[] = {
        {0, 3599, 1, false, false},
        {0, 3600, 1, true, false},
        {0, 86399, 24, false, false},
        {0, 86400, 24, true, false},
        {0, 86400, 1, true, true},
        {0, 2 * 86400 - 1, 2, true, false},
        {100, 100, 0, true, true},
        {100, 99, 0, false, false},               // a time ahead of the clock never counts
        {0, LLONG_MAX, LLONG_MAX, false, false},  // no overflow, however large the count
        {0, 86400, -5, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(whole_hours_passed(c.earlier, c.later, c.count), c.hours) << c.earlier << " " << c.later << " " << c.count;
        EXPECT_EQ(whole_days_passed(c.earlier, c.later, c.count), c.days) << c.earlier << " " << c.later << " " << c.count;
    }
}
