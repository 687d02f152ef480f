// One disk record per physical drive, from the descriptor, the length, the
// drive letter map and the NVMe health log.
#include "winsmart/winsmart.hpp"
#include "core/json_text.hpp"

#include "core/card_reader.hpp"
#include "core/disk_record.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "winsmart/drive.hpp"
#include "winsmart/nvme.hpp"

#include <utility>

namespace kelvane::winsmart {

namespace {

// The product and vendor are joined with a space and checked against the card-reader word list for
// Windows drives; a match makes build_smart_data_winapi skip the drive, so it gets no record at
// all.
bool is_card_reader(const DriveDescriptor& d) {
    return names_card_reader(d.product + " " + d.vendor, card_reader::WINDOWS_DRIVE_WORDS);
}

// Only the label and the raw value are filled; the id, value, worst and threshold columns stay
// empty strings, since the NVMe health log gives no such columns to put there.
json attribute_row(std::string_view label, json raw) {
    return json{{key::ROW_ID, ""},    {key::ROW_NAME, label},  {key::ROW_VALUE, ""},
                {key::ROW_WORST, ""}, {key::ROW_THRESH, ""}, {key::ROW_RAW, std::move(raw)}};
}

// Gives 11 rows, or 12 when the log reported a temperature; the 128-bit counters go through
// json_uint, while the 32-bit fields and the temperature go into the row as they are.
json attribute_rows(const NvmeHealth& h) {
    json rows = json::array();
    rows.push_back(attribute_row("Krytyczne ostrzezenie", h.critical_warning));
    if (h.temperature) rows.push_back(attribute_row("Temperatura (°C)", *h.temperature));
    rows.push_back(attribute_row("Dostepne zapasy (%)", h.available_spare));
    rows.push_back(attribute_row("Prog zapasow (%)", h.available_spare_threshold));
    rows.push_back(attribute_row("Zuzycie (%)", h.percentage_used));
    rows.push_back(attribute_row("Godziny pracy", json_uint(h.power_on_hours)));
    rows.push_back(attribute_row("Cykle zasilania", json_uint(h.power_cycles)));
    rows.push_back(attribute_row("Niebezpieczne wylaczenia", json_uint(h.unsafe_shutdowns)));
    rows.push_back(attribute_row("Bledy nosnika", json_uint(h.media_errors)));
    rows.push_back(attribute_row("Wpisy w logu bledow", json_uint(h.num_err_log_entries)));
    rows.push_back(attribute_row("Zapisane jednostki (x512000B)", json_uint(h.data_units_written)));
    rows.push_back(attribute_row("Odczytane jednostki (x512000B)", json_uint(h.data_units_read)));
    return rows;
}

// The model falls back to "Dysk" and the drive number when vendor and product trim to nothing.
// Without health, the temperature, hours, cycles and smart_passed stay null, the attributes an
// empty list and power_str an empty string.
json drive_record(const DeviceLayer& io, int n, const DriveDescriptor& d, const DriveLetterMap& letters) {
    std::string model = trim(d.vendor + " " + d.product);
    if (model.empty()) model = "Dysk " + std::to_string(n);
    const auto length = get_disk_capacity(io, n);

    // A provisional type: a drive on the NVMe bus reads "SSD" even when neither health read works,
    // and any type still empty after them becomes the bus name itself.
    std::string disk_type = d.bus == "NVMe" ? "SSD" : "";
    json temperature = nullptr, power_hours = nullptr, power_cycles = nullptr, smart_passed = nullptr;
    json attributes = json::array();
    std::string power_str;

    auto health = read_nvme_health(io, n);
    // The pass-through read runs only when the property query gives no record; either one
    // succeeding makes the type "NVMe SSD".
    if (!health) health = read_nvme_health_passthrough(io, n);
    if (health) {
        disk_type = "NVMe SSD";
        if (health->temperature) temperature = *health->temperature;
        power_hours = json_uint(health->power_on_hours);
        power_cycles = json_uint(health->power_cycles);
        // Passes only when no critical-warning bit is set; any nonzero value fails.
        smart_passed = health->critical_warning == 0;
        attributes = attribute_rows(*health);
        power_str = power_text_wide(health->power_on_hours);
    }
    if (disk_type.empty()) disk_type = d.bus;

    // A drive missing from the letter map gets an empty letters list rather than null.
    const auto* listed = letters.find(n);
    json record = json::object();
    record[key::DEVICE] = drive_path(n);
    record[key::MODEL] = model;
    record[key::SERIAL] = d.serial;
    record[key::FIRMWARE] = d.revision;
    record[key::CAPACITY] = decimal_size_text(length);
    record[key::DISK_TYPE] = disk_type;
    record[key::TEMPERATURE] = temperature;
    record[key::POWER_HOURS] = power_hours;
    record[key::POWER_STR] = power_str;
    record[key::POWER_CYCLES] = power_cycles;
    record[key::SMART_PASSED] = smart_passed;
    record[key::ATTRIBUTES] = attributes;
    record[key::BUS] = d.bus;
    record[key::LETTERS] = listed ? json(*listed) : json::array();
    record[key::PHYS_INDEX] = n;
    return record;
}

}  // namespace

// The letter map is read once and shared by every drive. Records follow the order of
// enumerate_physical_drives, and PHYS_INDEX keeps the drive number, so skipped drives leave gaps:
// with drive 1 a card reader, the records carry 0 and 2.
json build_smart_data_winapi(const DeviceLayer& io) {
    const DriveLetterMap letters = get_drive_letters_map(io);
    json records = json::array();
    for (const int n : enumerate_physical_drives(io)) {
        const auto descriptor = read_device_descriptor(io, n);
        if (!descriptor || is_card_reader(*descriptor)) continue;
        records.push_back(drive_record(io, n, *descriptor, letters));
    }
    return records;
}

json build_smart_data_winapi() {
    // Outside Windows the empty list comes back without any device layer being made.
    if constexpr (!platform::is_windows) return json::array();
    return build_smart_data_winapi(system_device_layer());
}

// The listing ends in exactly one line feed after the indented JSON.
std::string listing_text(const json& records) { return json_dump(records, JsonStyle::Indent) + "\n"; }

}  // namespace kelvane::winsmart
