// SMART data aggregation: the one list of disk records the rest of the
// system sees (smart_data.json, the reports, smartdump).
#pragma once

#include "core/json_text.hpp"

namespace kelvane::monitor {

// Windows: Windows records, smartctl records, CrystalDiskInfo when no record
// has a row, merged per disk. Elsewhere: the smartctl records (a failure
// reaches the caller).
json build_smart_data(const json& config);

}  // namespace kelvane::monitor
