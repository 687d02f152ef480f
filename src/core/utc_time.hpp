// The time stamps stored in files: read, written, and the day and hour
// sums the rules do with them. Stored times are UTC,
// "2025-01-31T13:05:09.123456+00:00" (the fraction left out when zero);
// readers take "Z" for "+00:00" too.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// A time as a file states it: its clock reading (taken as UTC), and the
// offset east of UTC it names, if any. Without one it is local time already.
struct StoredTime {
    std::chrono::sys_seconds wall;
    std::optional<std::chrono::seconds> offset;

    // The instant, when the time names its offset.
    std::optional<std::chrono::sys_seconds> instant() const {
        if (!offset) return std::nullopt;
        return wall - *offset;
    }
};

// YYYY-MM-DD[(T| )HH[:MM[:SS[(.|,)f{1,6}]]][(Z|(+|-)HH:MM[:SS])]]; a
// calendar date and a clock time that exist. Nothing for anything else.
std::optional<StoredTime> parse_stored_time(std::string_view text);

// Seconds since the epoch of a stored UTC time: the full form with "T",
// seconds and "+00:00" or "Z" (a fraction of up to 6 digits after "." allowed).
std::optional<long long> parse_utc_seconds(std::string_view text);

// The stored form of an instant (microseconds, the fraction left out when zero).
std::string utc_iso_text(std::chrono::system_clock::time_point t);

// "YYYY-MM-DD HH:MM" of a clock reading, or of a broken-down local time.
std::string minute_text(std::chrono::sys_seconds wall);
std::string minute_text(const std::tm& local);

// Whether at least `count` whole hours (days) lie between the times, in
// seconds; none do when `later` is before `earlier`. Safe for any count.
bool whole_hours_passed(long long earlier, long long later, long long count);
bool whole_days_passed(long long earlier, long long later, long long count);

}  // namespace kelvane
