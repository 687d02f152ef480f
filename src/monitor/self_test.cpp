/*
 * Pure helpers over a smartctl JSON answer and epoch seconds: they read self-test and error-log
 * state, decide which scheduled test is due and when the next one falls, and classify smartctl's
 * reply to a start request. Local hours come from platform::local_calendar, so test-hour checks
 * follow the host's clock and zone.
 */
#include "monitor/self_test.hpp"

#include "core/json_text.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>

namespace kelvane::monitor {

namespace {

// A boolean counts as no number here.
std::optional<long long> whole(const json& v) {
    if (v.is_boolean()) return std::nullopt;
    return json_to_i64(v);
}

}  // namespace

std::optional<std::string> self_test_failure_text(const json& answer) {
    const auto r = standing_self_test_failure(answer);
    if (!r) return std::nullopt;
    // An empty status becomes "blad" and an empty type "?"; an LBA of 1234 adds ", LBA 1234"
    // inside the parentheses.
    std::string status = r->status.empty() ? std::string("blad") : r->status;
    if (r->lba) status += ", LBA " + std::to_string(*r->lba);
    return "Test SMART nieudany: " + (r->type.empty() ? std::string("?") : r->type) + " (" + status + ")";
}

bool self_test_running(const json& answer) {
    const json& status = jget(jget(jget(answer, "ata_smart_data"), "self_test"), "status");
    if (status.is_object()) {
        // A high nibble of 0xF marks a test in progress: 249 (0xF9) >> 4 is 15. Any numeric
        // remaining_percent also counts.
        if (const auto v = whole(jget(status, "value")); v && (*v >> 4) == 0xF) return true;
        if (whole(jget(status, "remaining_percent"))) return true;
    }
    const json& op = jget(jget(answer, "nvme_self_test_log"), "current_self_test_operation");
    // The NVMe operation may be an object with a value or a bare number; any nonzero value means a
    // test is running.
    if (const auto v = whole(op.is_object() ? jget(op, "value") : op); v && *v != 0) return true;
    return false;
}

std::string error_log_text(long long count, long long old) {
    return std::string(ERROR_LOG_TEXT_HEAD) + std::to_string(count) + " (bylo " + std::to_string(old) + ")";
}

std::string_view self_test_arg(SelfTestKind kind) { return kind == SelfTestKind::Long ? "long" : "short"; }

std::optional<SelfTestKind> due_self_test(long long now, std::optional<long long> short_at,
                                          std::optional<long long> long_at, long long short_days, long long long_days,
                                          long long short_window_seconds) {
    auto due = [now](std::optional<long long> at, long long days) {
        // A start time ahead of the clock (the clock was set back) counts as due.
        return days > 0 && (!at || *at > now || whole_days_passed(*at, now, days));
    };
    // Long is checked first, so it wins when both are due. A short test started less than the
    // window ago (and not in the future) postpones the long one and returns nothing, so the short
    // one is not restarted either: with a window of 120, a short test 60 s ago yields nothing.
    if (due(long_at, long_days)) {
        if (short_at && *short_at <= now && now - *short_at < short_window_seconds) return std::nullopt;
        return SelfTestKind::Long;
    }
    if (due(short_at, short_days)) return SelfTestKind::Short;
    return std::nullopt;
}

long long short_test_window_seconds(const json& answer) {
    const auto minutes = whole(jget(jget(jget(jget(answer, "ata_smart_data"), "self_test"), "polling_minutes"), "short"));
    // Values outside 1..1439 minutes fall back to 120 seconds.
    if (minutes && *minutes > 0 && *minutes < 24 * 60) return *minutes * 60;
    return 2 * 60;
}

bool is_test_hour(long long hour) { return hour >= 0 && hour <= 23; }

bool in_test_hour(long long now, long long hour) {
    // An hour outside 0-23 places no limit.
    return !is_test_hour(hour) || platform::local_calendar(static_cast<std::time_t>(now)).tm_hour == hour;
}

long long next_test_hour(long long at, long long hour) {
    if (!is_test_hour(hour)) return at;
    // Hour by hour: a day has at most 25 of them, and a day with a clock
    // change is walked through as it reads.
    const std::tm local = platform::local_calendar(static_cast<std::time_t>(at));
    const long long top = at - local.tm_min * 60 - local.tm_sec;  // the local hour's start (zones of 30 minutes too)
    for (long long t = top, n = 0; n < 26; t += 3600, ++n)
        if (in_test_hour(t, hour)) return std::max(t, at);
    return at;
}

std::optional<long long> power_on_hours(const json& answer) {
    const auto h = whole(jget(jget(answer, "power_on_time"), "hours"));
    if (h && *h >= 0) return h;
    return std::nullopt;
}

bool self_test_interrupted(const json& answer, SelfTestKind kind, long long started_hours) {
    // The wanted type code is 1 for short and 2 for long in both logs.
    const long long wanted = kind == SelfTestKind::Long ? 2 : 1;
    const json& ata = jget(jget(jget(answer, "ata_smart_self_test_log"), "standard"), "table");
    if (ata.is_array() && !ata.empty()) {
        for (const auto& entry : ata) {
            const auto type = whole(jget(jget(entry, "type"), "value"));
            const auto hours = whole(jget(entry, "lifetime_hours"));
            // Only the first entry of the wanted kind with hours decides.
            if (!type || (*type & 0x7F) != wanted || !hours) continue;
            // The log counts power-on hours in 16 bits: compared around the wrap.
            const long long since = ((*hours - started_hours) % 65536 + 65536) % 65536;
            if (since >= 32768) return false;  // ended before the start: not the monitor's test
            const auto status = whole(jget(jget(entry, "status"), "value"));
            // The high nibble of the status value is the code; a missing status gives -1 and so
            // false.
            const long long code = status ? (*status >> 4) & 0xF : -1;
            return code == 0x1 || code == 0x2;
        }
        // An ATA table with entries but none of this kind gives false without looking at the NVMe
        // log.
        return false;
    }
    const json& nvme = jget(jget(answer, "nvme_self_test_log"), "table");
    if (!nvme.is_array()) return false;
    for (const auto& entry : nvme) {
        const auto code = whole(jget(jget(entry, "self_test_code"), "value"));
        const auto hours = whole(jget(entry, "power_on_hours"));
        const auto result = whole(jget(jget(entry, "self_test_result"), "value"));
        if (!code || *code != wanted || !hours || !result || *result == 0xF) continue;
        // NVMe hours are compared without wrapping.
        if (*hours < started_hours) return false;
        return (*result >= 1 && *result <= 4) || *result == 8 || *result == 9;
    }
    return false;
}

std::optional<json> next_self_test(long long now, std::optional<long long> short_at, std::optional<long long> long_at,
                                   long long short_days, long long long_days, long long hour) {
    auto at = [now](std::optional<long long> started, long long days) {
        // A kind never started, or started in the future, is due now.
        if (!started || *started > now) return now;
        // Intervals are capped at 36500 days. Started two days ago with 7 days, it gives the start
        // plus 7 days, five days from now.
        const long long step = days > 36500 ? 36500LL * 86400 : days * 86400;
        return *started > now - step ? *started + step : now;
    };
    std::optional<std::pair<std::string_view, long long>> next;
    if (long_days > 0) next = {{"long", at(long_at, long_days)}};
    if (short_days > 0) {
        const long long s = at(short_at, short_days);
        // Strict < keeps the long test on a tie.
        if (!next || s < next->second) next = {{"short", s}};
    }
    if (!next) return std::nullopt;
    const std::chrono::system_clock::time_point when{std::chrono::seconds(next_test_hour(next->second, hour))};
    return json{{"test", std::string(next->first)}, {"at", utc_iso_text(when)}};
}

StartOutcome start_outcome(int exit_code, std::string_view out, std::string_view err) {
    // The busy message is searched in both streams before the exit code, so it wins even on a
    // nonzero exit.
    constexpr std::string_view busy = "without aborting current test";
    if (out.find(busy) != std::string_view::npos || err.find(busy) != std::string_view::npos) return StartOutcome::Running;
    constexpr std::string_view nothing_done = "to print SMART (and more) information";
    // The hint is looked for on stdout only.
    if (out.find(nothing_done) != std::string_view::npos) return StartOutcome::NotStarted;
    if (exit_code == 0) return StartOutcome::Started;
    return StartOutcome::Refused;
}

}  // namespace kelvane::monitor
