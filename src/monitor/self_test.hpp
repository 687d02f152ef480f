// SMART self-tests: what a probe answer says of the disk's self-test and
// error logs, the alert texts drawn from them, when a scheduled test is due
// and how smartctl answered a request to start one. Pure functions; the
// check pass runs smartctl and keeps the per-disk memory in the state.
#pragma once

#include "core/json_doc.hpp"
#include "smart/self_test_log.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::monitor {

// The log readings the records share (newest_self_test, ata_error_count).
using smart::SelfTestResult;
using smart::newest_self_test;
using smart::standing_self_test_failure;
using smart::ata_error_count;

// "Test SMART nieudany: {type} ({status})", with ", LBA {lba}" after the
// status when the log names one, for the standing failure; nothing without one.
std::optional<std::string> self_test_failure_text(const json& answer);

// Whether the answer says a self-test is running now: ATA's
// `ata_smart_data.self_test.status` (value 0xF_, or a remaining percent),
// NVMe's `nvme_self_test_log.current_self_test_operation.value` not 0.
bool self_test_running(const json& answer);

// "Nowe bledy w dzienniku dysku: {count} (bylo {old})".
inline constexpr std::string_view ERROR_LOG_TEXT_HEAD = "Nowe bledy w dzienniku dysku: ";
std::string error_log_text(long long count, long long old);

enum class SelfTestKind { Short, Long };
std::string_view self_test_arg(SelfTestKind kind);  // "short", "long"

// The test due now for a disk, given the stored start times (seconds, none
// when never started) and the intervals in days (0 or less: off). A long
// test covers a short one, so when both are due the long one is started;
// a long test is not started within `short_window_seconds` of a short one.
std::optional<SelfTestKind> due_self_test(long long now, std::optional<long long> short_at,
                                          std::optional<long long> long_at, long long short_days, long long long_days,
                                          long long short_window_seconds);

// The short test's duration the disk announces
// (`ata_smart_data.self_test.polling_minutes.short`), in seconds; 2 minutes
// when it says nothing.
long long short_test_window_seconds(const json& answer);

// The state's note of the next scheduled test, so a window that may not
// read config.json can show it: {"test": "short"|"long", "at": UTC time},
// the earlier of the two (the long one when they fall together; a kind
// never started is due now), moved on to the start of the test hour when
// one is set; nothing while both intervals are off.
std::optional<json> next_self_test(long long now, std::optional<long long> short_at, std::optional<long long> long_at,
                                   long long short_days, long long long_days, long long hour = -1);

// Whether `hour` names an hour of the day (0-23).
bool is_test_hour(long long hour);
// Whether scheduled tests may start at `now`: in the local hour `hour`, or
// at any time when it names none.
bool in_test_hour(long long now, long long hour);
// The first instant at or after `at` inside the local hour `hour` (`at`
// itself when it names none).
long long next_test_hour(long long at, long long hour);

// The disk's power-on hours (`power_on_time.hours`).
std::optional<long long> power_on_hours(const json& answer);

// Whether the newest entry of the disk's self-test log of that kind that
// ended at or after `started_hours` power-on hours (the test the monitor
// started then) says it was interrupted or aborted before a verdict: ATA
// "Aborted by host" or "Interrupted (host reset)", NVMe results 1-4, 8, 9.
bool self_test_interrupted(const json& answer, SelfTestKind kind, long long started_hours);

enum class StartOutcome { Started, Running, Refused, NotStarted };
// How smartctl answered `-t short|long`: exit 0 starts it; "Can't start
// self-test without aborting current test" means one is running; smartctl's
// closing hint for a call that did nothing ("Use 'smartctl -a' ... to print
// SMART (and more) information", which 7.3 gives an NVMe disk's `-t`, exit
// 0) means no test exists to start; anything else is a refusal.
StartOutcome start_outcome(int exit_code, std::string_view out, std::string_view err);

}  // namespace kelvane::monitor
