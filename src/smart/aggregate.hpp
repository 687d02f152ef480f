// SMART data aggregation: the one list of disk records the rest of the
// system sees (smart_data.json, the reports, smartdump).
#pragma once

#include "core/json_doc.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelvane::smart {

// Windows: Windows records, smartctl records, CrystalDiskInfo when no record
// has a row, merged per disk. Elsewhere: the smartctl records (a failure
// reaches the caller).
json build_smart_data(const json& config);

// While a self-test or error-log switch is on, a record no smartctl answer
// reached (the Windows storage stack, CrystalDiskInfo) gets `self_test`
// null: it has no self-test to show, which a window says.
void mark_without_self_test(json& records, const json& config);

// Model key of the merge: lower case, the words nvme, ssd, ata, device blanked
// out, then letters and digits only.
std::string model_key(const json& model);
// Serial key of the merge: lower case, letters and digits, at most 16 of them.
std::string serial_key(const json& serial);

// Merges the lists in the order given: each incoming record joins the first
// earlier record of the same disk (same serial key, or models contained in
// one another) or is appended.
json merge_smart_records(std::initializer_list<const json*> lists);

// The sources of the Windows acquisition, so it can run with stand-ins.
struct SmartSources {
    std::function<json()> winapi;
    std::function<json()> smartctl;
    std::function<std::optional<std::filesystem::path>()> find_cdi;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> run_cdi;
    std::function<json(const std::filesystem::path&)> parse_diskinfo;
};

// The Windows acquisition over the given sources: each failure is logged or
// absorbed and that source counts as empty.
json acquire_smart_data(const SmartSources& sources);

// The real sources with the given configuration.
SmartSources system_smart_sources(const json& config);

}  // namespace kelvane::smart
