/*
 * Parses and formats the stored time stamps. parse_parts holds the one grammar: a date, then
 * optionally 'T' or a space with hours, minutes, seconds, a fraction and a zone, and Parts records
 * which of these forms were present. parse_stored_time keeps only the time, while
 * parse_utc_seconds accepts only the strict stored UTC form. The fraction is checked but dropped,
 * so parsed times are whole seconds. Formatting writes UTC with microseconds, and the two minute
 * helpers share one printf format for UTC and local times.
 */
#include "core/utc_time.hpp"

#include <cstdio>

namespace kelvane {

namespace {

using namespace std::chrono;

struct Parts {
    StoredTime time;
    char separator = 0;        // 'T', ' ', or 0 without a clock time
    bool seconds = false;      // the clock time names its seconds
    bool comma = false;        // its fraction follows a comma
    std::string_view zone;     // the offset as written ("Z", "+00:00", ...), empty without one
};

// Reads `n` digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
    // Exactly n digits are required; the bounds check comes first so a short text fails instead of
    // being read past its end, and a sign fails as a non-digit.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

std::optional<Parts> parse_parts(std::string_view s) {
    Parts out;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    size_t p = 0;
    // The date has fixed widths, so "2025-1-31" fails.
    if (!digits(s, p, 4, y) || !expect(s, p, '-') || !digits(s, p, 2, mo) || !expect(s, p, '-') || !digits(s, p, 2, d))
        return std::nullopt;
    if (p < s.size() && (s[p] == 'T' || s[p] == ' ')) {
        out.separator = s[p++];
        // A clock time needs at least its hours, so a text ending in "T" fails.
        if (!digits(s, p, 2, h)) return std::nullopt;
        if (p < s.size() && s[p] == ':') {
            ++p;
            if (!digits(s, p, 2, mi)) return std::nullopt;
            if (p < s.size() && s[p] == ':') {
                ++p;
                if (!digits(s, p, 2, sec)) return std::nullopt;
                out.seconds = true;
                if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
                    out.comma = s[p++] == ',';
                    size_t n = 0;
                    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++n;
                    // One to six digits: "13:05:09." or seven digits fail.
                    if (n == 0 || n > 6) return std::nullopt;
                }
            }
        }
        // A zone is only read after a clock time; a bare date followed by "Z" fails at the end
        // check.
        const size_t zone_at = p;
        if (p < s.size() && s[p] == 'Z') {
            ++p;
            out.time.offset = seconds(0);
        } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
            const int sign = s[p] == '-' ? -1 : 1;
            ++p;
            int oh = 0, om = 0, os = 0;
            if (!digits(s, p, 2, oh) || !expect(s, p, ':') || !digits(s, p, 2, om)) return std::nullopt;
            // The comma expression steps over the ':' and then needs two digits of offset seconds.
            if (p < s.size() && s[p] == ':' && (++p, !digits(s, p, 2, os))) return std::nullopt;
            if (oh > 23 || om > 59 || os > 59) return std::nullopt;
            // e.g. "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds, and "-05:30" gives -19800.
            out.time.offset = seconds(sign * (oh * 3600L + om * 60L + os));
        }
        // The zone text is kept as written, so parse_utc_seconds can tell "Z" and "+00:00" apart
        // from "+00:00:00" or "-00:00".
        out.zone = s.substr(zone_at, p - zone_at);
    }
    // Any trailing text rejects the whole stamp.
    if (p != s.size()) return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // date.ok() rejects days such as February 30; year 0, hour 24 and second 60 are rejected as
    // well.
    if (y < 1 || !date.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    // wall is the clock reading taken as UTC; the offset is applied only by StoredTime::instant.
    out.time.wall = sys_days{date} + hours{h} + minutes{mi} + seconds{sec};
    return out;
}

}  // namespace

std::optional<StoredTime> parse_stored_time(std::string_view text) {
    const auto parts = parse_parts(text);
    if (!parts) return std::nullopt;
    return parts->time;
}

std::optional<long long> parse_utc_seconds(std::string_view text) {
    const auto parts = parse_parts(text);
    // e.g. "2025-01-31 13:05:09Z" fails on its space separator, and "...09,5+00:00" fails on its
    // comma.
    if (!parts || parts->separator != 'T' || !parts->seconds || parts->comma || (parts->zone != "Z" && parts->zone != "+00:00"))
        return std::nullopt;
    // Here the wall time is the UTC time, so its count is the seconds since the epoch; any
    // fraction has already been lost.
    return parts->time.wall.time_since_epoch().count();
}

std::string utc_iso_text(system_clock::time_point t) {
    // floor rounds down, so before the epoch the second is the earlier one and the microsecond
    // remainder stays non-negative.
    const auto secs = floor<seconds>(t);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss clock{secs - day};
    // The time is truncated to microseconds; anything finer is dropped.
    const auto us = duration_cast<microseconds>(t - secs).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    std::string out = buf;
    if (us != 0) {  // the fraction is left out when zero
        std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(us));
        out += buf;
    }
    // The suffix is always "+00:00", never "Z".
    return out + "+00:00";
}

namespace {

std::string minute_fields(int y, unsigned mo, unsigned d, int h, int mi) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", y, mo, d, h, mi);
    return buf;
}

}  // namespace

std::string minute_text(sys_seconds wall) {
    const auto day = floor<days>(wall);
    const year_month_day ymd{day};
    const hh_mm_ss clock{wall - day};
    return minute_fields(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                         static_cast<unsigned>(ymd.day()), static_cast<int>(clock.hours().count()),
                         static_cast<int>(clock.minutes().count()));
}

std::string minute_text(const std::tm& local) {
    // tm_year counts from 1900 and tm_mon from 0.
    return minute_fields(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                         static_cast<unsigned>(local.tm_mday), local.tm_hour, local.tm_min);
}

// Divided rather than multiplied, so a huge count never overflows: it just never passes.
bool whole_hours_passed(long long earlier, long long later, long long count) {
    // e.g. earlier 0, later 7199 and count 2 give 1 < 2, so false; later 7200 gives true, since
    // partial hours are cut off.
    return later >= earlier && (later - earlier) / 3600 >= count;
}

bool whole_days_passed(long long earlier, long long later, long long count) {
    // Same rule in days of 86400 seconds.
    return later >= earlier && (later - earlier) / 86400 >= count;
}

}  // namespace kelvane
