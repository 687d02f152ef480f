#include "smart/smart_records.hpp"

#include "core/card_reader.hpp"
#include "core/disk_record.hpp"
#include "core/extras.hpp"
#include "core/platform.hpp"
#include "core/log.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "smart/self_test_log.hpp"
#include "smart/smart_records_detail.hpp"
#include "smart/smartctl.hpp"

#include <cstdint>
#include <string_view>

namespace kelvane::smart {

const NvmeRowLabel SMARTCTL_NVME_ROWS[11] = {
    {"temperature", "Temperatura (°C)"},
    {"percentage_used", "Zuzycie (%)"},
    {"available_spare", "Dostepne zapasy (%)"},
    {"available_spare_threshold", "Prog zapasow (%)"},
    {"power_on_hours", "Godziny pracy"},
    {"power_cycles", "Cykle zasilania"},
    {"unsafe_shutdowns", "Niebezpieczne wylaczenia"},
    {"media_errors", "Bledy nosnika"},
    {"num_err_log_entries", "Wpisy w logu bledow"},
    {"data_units_written", "Zapisane jednostki (x512KB)"},
    {"data_units_read", "Odczytane jednostki (x512KB)"},
};

// A SCSI disk's counters as smartctl 7.3 writes them; the grown defect list
// is what reallocated sectors are to an ATA disk.
const ScsiRowLabel SMARTCTL_SCSI_ROWS[9] = {
    {"scsi_grown_defect_list", "", "Narosle defekty (grown defect list)"},
    {"scsi_error_counter_log", "read.total_uncorrected_errors", "Nienaprawione bledy odczytu"},
    {"scsi_error_counter_log", "write.total_uncorrected_errors", "Nienaprawione bledy zapisu"},
    {"scsi_error_counter_log", "verify.total_uncorrected_errors", "Nienaprawione bledy weryfikacji"},
    {"scsi_error_counter_log", "read.total_errors_corrected", "Poprawione bledy odczytu"},
    {"scsi_error_counter_log", "write.total_errors_corrected", "Poprawione bledy zapisu"},
    {"scsi_error_counter_log", "verify.total_errors_corrected", "Poprawione bledy weryfikacji"},
    {"scsi_start_stop_cycle_counter", "accumulated_start_stop_cycles", "Cykle start-stop"},
    {"scsi_start_stop_cycle_counter", "accumulated_load_unload_cycles", "Cykle ladowania glowic"},
};

// What counts as an unexpected type. smartctl writes a fixed shape; a member
// that the record is built from and that has another type reads as absent,
// and is named in the list of odd members the caller logs:
//  - containers we walk: ata_smart_attributes (map), its table (list), every
//    table entry (map; an odd entry gives no row), an entry's raw (map, also
//    when null), smart_status and power_on_time (map, also when null),
//    nvme_smart_health_information_log (map);
//  - texts we copy or search: model_name, model_family, scsi_product,
//    serial_number, firmware_version, an entry's name and raw.string;
//  - numbers we copy or compute with: entry id/value/worst/thresh and
//    raw.value, power_on_time.hours, power_cycle_count, the log's
//    power_on_hours and power_cycles (integers), user_capacity.bytes
//    (integer, 0..2^64-1), rotation_rate and temperature.current (numbers),
//    smart_status.passed (boolean).
// A null member reads as a missing one except where listed above. Members
// that the record only tests for a shape are tolerated in any type:
// user_capacity and temperature that are not maps count as absent, and the
// values of the NVMe log's rows are copied unchanged.

namespace {

constexpr const char* ODD_MEMBER = "smartctl %s: pole %s ma nieoczekiwany typ (%s) - pominiete.";
constexpr const char* ODD_ANSWER = "smartctl %s: pole %s ma nieoczekiwany typ (%s) - dysk pominiety.";

const char* type_text(const json& v) {
    if (json_is_bigint(v)) return "number";
    return v.type_name();
}

// The odd members met while building one record.
struct Odd {
    std::vector<OddMember>* list;
    void note(const std::string& member, const json& v) const {
        if (list) list->push_back({member, type_text(v)});
    }
};

// Text member: missing or null reads as the empty text.
std::string text_member(const json& doc, std::string_view key, const Odd& odd, const std::string& where) {
    const json& v = jget(doc, key);
    if (v.is_null()) return {};
    if (!v.is_string()) {
        odd.note(where, v);
        return {};
    }
    return v.get<std::string>();
}

// Integer member (any length) or null.
json integer_member(const json& doc, std::string_view key, const Odd& odd, const std::string& where) {
    const json& v = jget(doc, key);
    if (!v.is_null() && !json_is_integer(v)) {
        odd.note(where, v);
        return nullptr;
    }
    return v;
}

// A map member that must be a map when present; null only when allowed.
const json* map_member(const json& doc, std::string_view key, bool null_allowed, const Odd& odd) {
    const json* v = jmember(doc, key);
    if (!v) return nullptr;
    if (v->is_null() && null_allowed) return nullptr;
    if (!v->is_object()) {
        odd.note(std::string(key), *v);
        return nullptr;
    }
    return v;
}

// The power counter in a raw text: its first word as a whole decimal number.
std::optional<long long> leading_integer(const json& raw) {
    const auto words = split_ws(value_text(raw));
    if (words.empty()) return std::nullopt;
    const std::string& w = words.front();
    std::string_view digits = w;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    long long n = 0;
    if (!parse_whole_number(w, n)) return std::nullopt;  // beyond 64 bits
    return n;
}

std::optional<json> ata_row(const json& entry, size_t index, const Odd& odd) {
    const std::string at = "ata_smart_attributes.table[" + std::to_string(index) + "]";
    if (!entry.is_object()) {
        odd.note(at, entry);
        return std::nullopt;
    }
    json row = json::object();
    row[key::ROW_ID] = integer_member(entry, "id", odd, at + ".id");
    row[key::ROW_NAME] = text_member(entry, "name", odd, at + ".name");
    row[key::ROW_VALUE] = integer_member(entry, "value", odd, at + ".value");
    row[key::ROW_WORST] = integer_member(entry, "worst", odd, at + ".worst");
    row[key::ROW_THRESH] = integer_member(entry, "thresh", odd, at + ".thresh");
    json raw = nullptr;
    if (const json* r = jmember(entry, "raw")) {
        if (!r->is_object()) {
            odd.note(at + ".raw", *r);
        } else {
            const json& s = jget(*r, "string");
            if (s.is_string()) {
                raw = s;
            } else {
                if (!s.is_null()) odd.note(at + ".raw.string", s);
                raw = integer_member(*r, "value", odd, at + ".raw.value");
            }
        }
    }
    row[key::ROW_RAW] = std::move(raw);
    if (const json& failed = jget(entry, "when_failed"); failed.is_string() && !trim(failed.get<std::string>()).empty())
        row[key::ROW_WHEN_FAILED] = failed;
    return row;
}

}  // namespace

bool _is_card_reader(const json& answer) {
    std::string text;
    for (const char* key : {"model_name", "scsi_product"}) {
        const json& v = jget(answer, key);
        if (truthy(v)) {
            text = v.is_string() ? v.get<std::string>() : value_text(v);
            break;
        }
    }
    return names_card_reader(text, card_reader::SMARTCTL_WORDS);
}

std::string power_text_of(const json& hours) {
    if (auto h = json_to_i64(hours)) return power_text(*h);
    if (auto u = json_to_u128(hours)) return power_text_wide(*u);
    return {};
}

std::optional<json> smartctl_record(const json& answer, const std::string& device_name, std::vector<OddMember>* odd_members) {
    const std::string& dev = device_name;
    const Odd odd{odd_members};
    if (!answer.is_object()) {
        odd.note("(odpowiedz)", answer);
        return std::nullopt;
    }

    const std::string model_name = text_member(answer, "model_name", odd, "model_name");
    const std::string model_family = text_member(answer, "model_family", odd, "model_family");
    const std::string scsi_product = text_member(answer, "scsi_product", odd, "scsi_product");
    if (_is_card_reader({{"model_name", model_name}, {"scsi_product", scsi_product}})) return std::nullopt;
    // smartctl 7.3 writes a SCSI disk's identity under names of their own.
    text_member(answer, "scsi_model_name", odd, "scsi_model_name");
    text_member(answer, "scsi_vendor", odd, "scsi_vendor");
    std::string scsi_revision = text_member(answer, "scsi_revision", odd, "scsi_revision");
    if (scsi_revision.empty()) scsi_revision = text_member(answer, "revision", odd, "revision");  // before 7.3
    const std::string model = !model_name.empty() || !model_family.empty() ? std::string() : answer_model(answer);
    const bool scsi = jget(jget(answer, "device"), "protocol") == "SCSI";

    json rec = json::object();
    rec[key::DEVICE] = dev;
    rec[key::MODEL] = !model_name.empty() ? model_name : !model_family.empty() ? model_family : !model.empty() ? model : dev;
    rec[key::SERIAL] = text_member(answer, "serial_number", odd, "serial_number");
    const std::string firmware = text_member(answer, "firmware_version", odd, "firmware_version");
    rec[key::FIRMWARE] = !firmware.empty() ? firmware : scsi_revision;

    std::string capacity;
    if (const json& cap = jget(answer, "user_capacity"); cap.is_object()) {
        const json& bytes = jget(cap, "bytes");
        if (!bytes.is_null()) {
            if (!bytes.is_number_integer() || (!bytes.is_number_unsigned() && bytes.get<std::int64_t>() < 0))
                odd.note("user_capacity.bytes", bytes);
            else
                capacity = decimal_size_text(bytes.get<std::uint64_t>());
        }
    }
    rec[key::CAPACITY] = capacity;

    const json* nvme_log = map_member(answer, "nvme_smart_health_information_log", true, odd);
    const bool has_nvme = nvme_log && !nvme_log->empty();
    std::string disk_type;
    json rate = jget(answer, "rotation_rate");
    if (!rate.is_null() && !json_is_number(rate)) {
        odd.note("rotation_rate", rate);
        rate = nullptr;
    }
    if (!rate.is_null()) {
        disk_type = truthy(rate) ? "HDD " + value_text(rate) + " obr/min" : "SSD";
    } else if (has_nvme) {
        disk_type = "NVMe SSD";
    }
    rec[key::DISK_TYPE] = disk_type;

    const json* power_on_time = map_member(answer, "power_on_time", false, odd);
    const json* smart_status = map_member(answer, "smart_status", false, odd);
    const json top_hours = power_on_time ? integer_member(*power_on_time, "hours", odd, "power_on_time.hours") : json();
    const json top_cycles = integer_member(answer, "power_cycle_count", odd, "power_cycle_count");

    json attributes = json::array();
    json power_hours = nullptr;
    json power_cycles = nullptr;
    if (const json* ata = map_member(answer, "ata_smart_attributes", true, odd)) {
        const json& table = jget(*ata, "table");
        if (!table.is_null() && !table.is_array()) odd.note("ata_smart_attributes.table", table);
        if (table.is_array()) {
            for (size_t i = 0; i < table.size(); ++i) {
                auto built = ata_row(table[i], i, odd);
                if (!built) continue;
                json& row = *built;
                const std::string& name = row[key::ROW_NAME].get_ref<const std::string&>();
                if (contains(name, "Power_On_Hours")) {
                    if (auto n = leading_integer(row[key::ROW_RAW])) power_hours = *n;
                }
                if (contains(name, "Power_Cycle_Count")) {
                    if (auto n = leading_integer(row[key::ROW_RAW])) power_cycles = *n;
                }
                attributes.push_back(std::move(row));
            }
        }
    }
    if (power_hours.is_null()) power_hours = top_hours;
    if (power_cycles.is_null()) power_cycles = top_cycles;
    if (has_nvme) {
        const json log_hours = integer_member(*nvme_log, "power_on_hours", odd, "nvme_smart_health_information_log.power_on_hours");
        const json log_cycles = integer_member(*nvme_log, "power_cycles", odd, "nvme_smart_health_information_log.power_cycles");
        if (power_hours.is_null()) power_hours = log_hours;
        if (power_cycles.is_null()) power_cycles = log_cycles;
        for (const auto& [member, name] : SMARTCTL_NVME_ROWS) {
            const json* v = jmember(*nvme_log, member);
            if (!v) continue;
            attributes.push_back({{key::ROW_ID, ""}, {key::ROW_NAME, name}, {key::ROW_VALUE, ""},
                                  {key::ROW_WORST, ""}, {key::ROW_THRESH, ""}, {key::ROW_RAW, *v}});
        }
    }
    for (const auto& [member, path, name] : SMARTCTL_SCSI_ROWS) {
        const json* v = jmember(answer, member);
        for (const auto& step : split(path, '.')) {
            if (step.empty() || !v) continue;
            v = v->is_object() ? jmember(*v, step) : nullptr;
        }
        if (!v || v->is_null()) continue;
        if (!json_is_integer(*v)) {
            odd.note(std::string(member) + (*path ? "." + std::string(path) : std::string()), *v);
            continue;
        }
        attributes.push_back({{key::ROW_ID, ""}, {key::ROW_NAME, name}, {key::ROW_VALUE, ""},
                              {key::ROW_WORST, ""}, {key::ROW_THRESH, ""}, {key::ROW_RAW, *v}});
    }

    json temperature = nullptr;
    if (const json& t = jget(answer, key::TEMPERATURE); t.is_object()) {
        temperature = jget(t, "current");
        if (!temperature.is_null() && !json_is_number(temperature)) {
            odd.note("temperature.current", temperature);
            temperature = nullptr;
        }
        // smartctl 7.3 writes 0 for a SCSI disk without a temperature log page.
        if (scsi && temperature.is_number() && temperature.get<double>() == 0) temperature = nullptr;
    }
    rec[key::TEMPERATURE] = std::move(temperature);
    rec[key::POWER_HOURS] = power_hours;
    rec[key::POWER_STR] = power_hours.is_null() ? std::string() : power_text_of(power_hours);
    rec[key::POWER_CYCLES] = std::move(power_cycles);

    json passed = nullptr;
    if (smart_status) {
        passed = jget(*smart_status, "passed");
        if (!passed.is_null() && !passed.is_boolean()) {
            odd.note("smart_status.passed", passed);
            passed = nullptr;
        }
    }
    rec[key::SMART_PASSED] = std::move(passed);
    rec[key::ATTRIBUTES] = std::move(attributes);
    return rec;
}

namespace {

// The switches as the records read them: a malformed section (which fails
// the pass on its own) leaves the records as they were without it.
ExtrasSettings extras_or_off(const json& config) {
    try {
        return read_extras(config);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

json _build_smart_smartctl(const json& config) {
    const std::string program = smartctl_bin(config);
    const ExtrasSettings on = extras_or_off(config);
    json records = json::array();
    for (const auto& device : scan_devices(program)) {
        Probe probe = probe_device(program, device, platform::is_windows);
        auto& answer = probe.answer;
        if (!answer || !device.name) continue;
        std::vector<OddMember> odd;
        auto record = smartctl_record(*answer, device_label(device), &odd);
        if (record && self_test_members_on(on)) {
            // The same question the self-test alert asks in a pass, so it runs once.
            if (on.alert_self_test && probe.source && !answer->contains("nvme_self_test_log") &&
                truthy(jget(*answer, "nvme_smart_health_information_log")))
                if (auto log = nvme_self_test_log(program, *probe.source)) (*answer)["nvme_self_test_log"] = *log;
            add_self_test_members(*record, *answer);
        }
        // One odd answer must not cost the records, alerts and state of every other disk.
        for (const auto& m : odd)
            log_warning(record ? ODD_MEMBER : ODD_ANSWER, *device.name, m.member, m.type);
        if (record) records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace kelvane::smart
