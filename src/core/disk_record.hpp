// DiskRecord helpers: the value rules every producer shares (size text,
// power-on text), the "set" tests readers apply, and smart_data.json.
#pragma once

#include <cstddef>

#include "core/json_doc.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane {

// "500 GB" below 1000 GB (halves to even), "1.00 TB" from 1000 GB on; the
// unit is chosen before rounding. Empty text for 0 or no value.
std::string decimal_size_text(std::optional<std::uint64_t> bytes);
// "1234 h (51 dni 10 godz)"
std::string power_text(long long hours);
// The same for counters beyond 64 bits (NVMe power-on hours are 128-bit).
std::string power_text_wide(unsigned __int128 hours);

// Texts, lists and attributes: missing, null, "" and [] are not set.
bool is_set(const json& record, std::string_view key);
// The health verdict the alarm rules, the HTML report and the status window
// share: `smart_passed` exactly false, or `health_status` exactly "Caution" or "Bad".
bool health_alarm(const json& record);

// Why an attribute row counts as failing, as a word beside it (colour alone
// is not enough): "AWARIA" for smartctl's FAILING_NOW, "AWARIA W PRZESZLOSCI"
// for In_the_past, "PONIZEJ PROGU" when the normalised value is at or under
// a threshold above 0; empty for a healthy row.
std::string attribute_failure(const json& row);

// The disk key of a SMART record, as the alerts and the history tell disks
// apart: trimmed serial, else model, else device.
std::optional<std::string> record_disk_key(const json& record);

// Larger than the records of any machine's disks (a record is about 5 KB).
inline constexpr std::size_t SMART_DATA_READ_CAP = 32u << 20;

// smart_data.json: the list, or an empty list when the file is missing,
// unreadable, half-written or not a list. A file that is there but refused
// (a link, a FIFO or device, over SMART_DATA_READ_CAP) is named in a WARNING.
json read_smart_data();
// One line, ", " and ": " separators, non-ASCII as itself, no newline at the end.
std::string smart_data_text(const json& records);
bool write_smart_data(const json& records, std::string* error);

}  // namespace kelvane
