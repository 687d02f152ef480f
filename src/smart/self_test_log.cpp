#include "smart/self_test_log.hpp"

#include "core/extras.hpp"
#include "core/json_text.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "smart/smartctl.hpp"

#include <vector>

namespace kelvane::smart {

namespace {

std::optional<long long> whole(const json& v) {
    if (v.is_boolean()) return std::nullopt;
    return json_to_i64(v);
}

std::string text_of(const json& v) { return v.is_string() ? trim(v.get<std::string>()) : std::string(); }

// ATA self-test status codes (the high nibble of status.value).
constexpr long long ATA_ABORTED_BY_HOST = 0x1, ATA_INTERRUPTED = 0x2, ATA_FATAL = 0x3, ATA_IN_PROGRESS = 0xF;

// One ATA entry as a verdict: nothing for an entry that judged nothing
// (aborted by the host, interrupted by a reset, still in progress, which
// smartctl lists with `passed` true). "Fatal or unknown error" is a failure,
// though smartctl leaves its `passed` out.
std::optional<SelfTestResult> ata_verdict(const json& entry) {
    const json& status = jget(entry, "status");
    const auto value = whole(jget(status, "value"));
    const long long code = value ? (*value >> 4) & 0xF : -1;
    const json& passed = jget(status, "passed");
    if (code == ATA_IN_PROGRESS || code == ATA_ABORTED_BY_HOST || code == ATA_INTERRUPTED) return std::nullopt;
    if (!value && text_of(jget(status, "string")).find("in progress") != std::string::npos) return std::nullopt;
    if (!passed.is_boolean() && code != ATA_FATAL) return std::nullopt;
    SelfTestResult r;
    const json& type = jget(entry, "type");
    r.type = text_of(jget(type, "string"));
    r.status = text_of(jget(status, "string"));
    r.passed = code != ATA_FATAL && passed.get<bool>();
    r.lba = whole(jget(entry, "lba"));
    r.hours = whole(jget(entry, "lifetime_hours"));
    // 0x02 extended offline, 0x82 the same in captive mode.
    const auto type_value = whole(jget(type, "value"));
    r.extended = type_value ? (*type_value & 0x7F) == 0x02 : r.type.starts_with("Extended");
    return r;
}

// NVMe results 1-4, 8 and 9 say the test was aborted (by a command, a reset,
// a namespace removal, a format, an unknown cause, a sanitize): the disk
// judged nothing. 0 passed; 5-7 failed; 0xF marks an unused entry.
bool nvme_aborted(long long result) { return (result >= 1 && result <= 4) || result == 8 || result == 9; }

std::optional<SelfTestResult> nvme_verdict(const json& entry) {
    const json& result = jget(entry, "self_test_result");
    const auto value = whole(jget(result, "value"));
    if (!value || *value == 0xF || nvme_aborted(*value)) return std::nullopt;
    SelfTestResult r;
    const json& code = jget(entry, "self_test_code");
    r.type = text_of(jget(code, "string"));
    r.status = text_of(jget(result, "string"));
    r.passed = *value == 0;
    r.lba = whole(jget(entry, "lba"));
    r.hours = whole(jget(entry, "power_on_hours"));
    r.extended = whole(jget(code, "value")) == 2;
    return r;
}

// The verdicts of the answer's self-test log, newest first.
std::vector<SelfTestResult> verdicts(const json& answer) {
    std::vector<SelfTestResult> out;
    const json& ata = jget(jget(jget(answer, "ata_smart_self_test_log"), "standard"), "table");
    const json& nvme = jget(jget(answer, "nvme_self_test_log"), "table");
    const bool use_ata = ata.is_array() && !ata.empty();
    const json& table = use_ata ? ata : nvme;
    if (!table.is_array()) return out;
    for (const auto& entry : table)
        if (auto r = use_ata ? ata_verdict(entry) : nvme_verdict(entry)) out.push_back(std::move(*r));
    return out;
}

}  // namespace

std::optional<SelfTestResult> newest_self_test(const json& answer) {
    auto all = verdicts(answer);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

std::optional<SelfTestResult> standing_self_test_failure(const json& answer) {
    for (auto& r : verdicts(answer)) {
        if (!r.passed) return std::move(r);
        if (r.extended) return std::nullopt;  // a newer extended test read the whole disk cleanly
    }
    return std::nullopt;
}

std::optional<long long> ata_error_count(const json& answer) {
    const auto count = whole(jget(jget(jget(answer, "ata_smart_error_log"), "summary"), "count"));
    if (count && *count < 0) return std::nullopt;
    return count;
}

bool self_test_members_on(const ExtrasSettings& on) {
    return on.self_test_schedule() || on.alert_self_test || on.alert_error_log;
}

json self_test_member(const json& answer) {
    json m = json::object();
    const auto r = newest_self_test(answer);
    if (!r) {
        if (truthy(jget(answer, "nvme_smart_health_information_log")) && !nvme_self_tests_supported(answer))
            if (const auto v = smartctl_version(answer))
                m["unavailable"] = "smartctl " + std::to_string(v->first) + "." + std::to_string(v->second) +
                                   " nie obsluguje testow NVMe";
        return m;
    }
    m["type"] = r->type;
    m["status"] = r->status;
    m["passed"] = r->passed;
    if (r->hours) m["hours"] = *r->hours;
    if (r->lba) m["lba"] = *r->lba;
    return m;
}

void add_self_test_members(json& record, const json& answer) {
    record[key::SELF_TEST] = self_test_member(answer);
    if (const auto count = ata_error_count(answer)) record[key::ERROR_LOG_COUNT] = *count;
}

}  // namespace kelvane::smart
