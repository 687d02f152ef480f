// The keys of a disk record (smart_data.json) and of its attribute rows,
// named once: every producer and reader spells them through these, so a
// misspelt key does not compile. Storage stays an ordered JSON document.
#pragma once

#include <string_view>

namespace kelvane::key {

inline constexpr std::string_view DEVICE = "device";
inline constexpr std::string_view MODEL = "model";
inline constexpr std::string_view SERIAL = "serial";
inline constexpr std::string_view FIRMWARE = "firmware";
inline constexpr std::string_view CAPACITY = "capacity";
inline constexpr std::string_view DISK_TYPE = "disk_type";
inline constexpr std::string_view TEMPERATURE = "temperature";
inline constexpr std::string_view POWER_HOURS = "power_hours";
inline constexpr std::string_view POWER_STR = "power_str";
inline constexpr std::string_view POWER_CYCLES = "power_cycles";
inline constexpr std::string_view SMART_PASSED = "smart_passed";
inline constexpr std::string_view ATTRIBUTES = "attributes";
inline constexpr std::string_view LETTERS = "letters";
inline constexpr std::string_view HEALTH_RAW = "health_raw";
inline constexpr std::string_view HEALTH_PERCENT = "health_percent";
inline constexpr std::string_view HEALTH_STATUS = "health_status";
inline constexpr std::string_view PHYS_INDEX = "phys_index";
inline constexpr std::string_view BUS = "bus";
// Only while a self-test or error-log switch is on (extras): the newest
// completed self-test (an object; {} when the log holds none; null for a
// disk read without smartctl) and the ATA error log's count.
inline constexpr std::string_view SELF_TEST = "self_test";
inline constexpr std::string_view ERROR_LOG_COUNT = "error_log_count";

// An attribute row.
inline constexpr std::string_view ROW_ID = "id";
inline constexpr std::string_view ROW_NAME = "name";
inline constexpr std::string_view ROW_VALUE = "value";
inline constexpr std::string_view ROW_WORST = "worst";
inline constexpr std::string_view ROW_THRESH = "thresh";
inline constexpr std::string_view ROW_RAW = "raw";

}  // namespace kelvane::key
