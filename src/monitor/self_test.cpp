#include "monitor/self_test.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

namespace kelvane::monitor {

namespace {

std::optional<long long> whole(const json& v) {
    if (v.is_boolean()) return std::nullopt;
    return json_to_i64(v);
}

std::string text_of(const json& v) { return v.is_string() ? trim(v.get<std::string>()) : std::string(); }

std::optional<SelfTestResult> newest_ata(const json& table) {
    for (const auto& entry : table) {
        const json& status = jget(entry, "status");
        const json& passed = jget(status, "passed");
        if (!passed.is_boolean()) continue;  // aborted, interrupted or still running
        SelfTestResult r;
        r.type = text_of(jget(jget(entry, "type"), "string"));
        r.status = text_of(jget(status, "string"));
        r.passed = passed.get<bool>();
        r.lba = whole(jget(entry, "lba"));
        r.hours = whole(jget(entry, "lifetime_hours"));
        return r;
    }
    return std::nullopt;
}

// NVMe results 1-4, 8 and 9 say the test was aborted (by a command, a reset,
// a namespace removal, a format, an unknown cause, a sanitize): the disk
// judged nothing. 0 passed; 5-7 failed; 0xF marks an unused entry.
bool nvme_aborted(long long result) { return (result >= 1 && result <= 4) || result == 8 || result == 9; }

std::optional<SelfTestResult> newest_nvme(const json& table) {
    for (const auto& entry : table) {
        const json& result = jget(entry, "self_test_result");
        const auto value = whole(jget(result, "value"));
        if (!value || *value == 0xF || nvme_aborted(*value)) continue;
        SelfTestResult r;
        r.type = text_of(jget(jget(entry, "self_test_code"), "string"));
        r.status = text_of(jget(result, "string"));
        r.passed = *value == 0;
        r.lba = whole(jget(entry, "lba"));
        r.hours = whole(jget(entry, "power_on_hours"));
        return r;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SelfTestResult> newest_self_test(const json& answer) {
    const json& ata = jget(jget(jget(answer, "ata_smart_self_test_log"), "standard"), "table");
    if (ata.is_array() && !ata.empty()) return newest_ata(ata);
    const json& nvme = jget(jget(answer, "nvme_self_test_log"), "table");
    if (nvme.is_array()) return newest_nvme(nvme);
    return std::nullopt;
}

std::optional<std::string> self_test_failure_text(const json& answer) {
    const auto r = newest_self_test(answer);
    if (!r || r->passed) return std::nullopt;
    std::string status = r->status.empty() ? std::string("blad") : r->status;
    if (r->lba) status += ", LBA " + std::to_string(*r->lba);
    return "Test SMART nieudany: " + (r->type.empty() ? std::string("?") : r->type) + " (" + status + ")";
}

bool self_test_running(const json& answer) {
    const json& status = jget(jget(jget(answer, "ata_smart_data"), "self_test"), "status");
    if (status.is_object()) {
        if (const auto v = whole(jget(status, "value")); v && (*v >> 4) == 0xF) return true;
        if (whole(jget(status, "remaining_percent"))) return true;
    }
    const json& op = jget(jget(answer, "nvme_self_test_log"), "current_self_test_operation");
    if (const auto v = whole(op.is_object() ? jget(op, "value") : op); v && *v != 0) return true;
    return false;
}

std::optional<long long> ata_error_count(const json& answer) {
    const auto count = whole(jget(jget(jget(answer, "ata_smart_error_log"), "summary"), "count"));
    if (count && *count < 0) return std::nullopt;
    return count;
}

std::string error_log_text(long long count, long long old) {
    return "Nowe bledy w dzienniku dysku: " + std::to_string(count) + " (bylo " + std::to_string(old) + ")";
}

std::string_view self_test_arg(SelfTestKind kind) { return kind == SelfTestKind::Long ? "long" : "short"; }

std::optional<SelfTestKind> due_self_test(long long now, std::optional<long long> short_at,
                                          std::optional<long long> long_at, long long short_days, long long long_days,
                                          long long short_window_seconds) {
    auto due = [now](std::optional<long long> at, long long days) {
        // A start time ahead of the clock (the clock was set back) counts as due.
        return days > 0 && (!at || *at > now || whole_days_passed(*at, now, days));
    };
    if (due(long_at, long_days)) {
        if (short_at && *short_at <= now && now - *short_at < short_window_seconds) return std::nullopt;
        return SelfTestKind::Long;
    }
    if (due(short_at, short_days)) return SelfTestKind::Short;
    return std::nullopt;
}

long long short_test_window_seconds(const json& answer) {
    const auto minutes = whole(jget(jget(jget(jget(answer, "ata_smart_data"), "self_test"), "polling_minutes"), "short"));
    if (minutes && *minutes > 0 && *minutes < 24 * 60) return *minutes * 60;
    return 2 * 60;
}

StartOutcome start_outcome(int exit_code, std::string_view out, std::string_view err) {
    constexpr std::string_view busy = "without aborting current test";
    if (out.find(busy) != std::string_view::npos || err.find(busy) != std::string_view::npos) return StartOutcome::Running;
    if (exit_code == 0) return StartOutcome::Started;
    return StartOutcome::Refused;
}

}  // namespace kelvane::monitor
