#include "smart/self_test_log.hpp"

#include "core/extras.hpp"
#include "core/json_text.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "smart/smartctl.hpp"

namespace kelvane::smart {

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
