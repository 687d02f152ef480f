/*
 * Judges one smartctl JSON answer against the pass's thresholds, filling a summary object under
 * state_key names and a list of problem texts; `ok` is true only when no text was added. The steps
 * run in a fixed order: identity, overall SMART verdict, temperature, an attribute index, sector
 * counts, SSD wear, then the NVMe health log. The NVMe log's temperature is used only when the
 * top-level one was not taken. The config overload reads the pass settings and then delegates to
 * the settings overload.
 */
#include "monitor/analyze.hpp"

#include "core/config.hpp"
#include "core/record_keys.hpp"
#include "smart/smartctl.hpp"

#include <map>

namespace kelvane::monitor {

namespace {

// A JSON number that takes part in a comparison (booleans and texts do not).
bool is_value(const json& v) { return json_is_number(v); }

// Temperature warns at the threshold itself, while the counts below warn only above theirs: with
// warn 60, a reading of 60 warns; with a reallocated maximum of 0, a count of 1 warns and 0 does
// not.
bool at_or_above(const json& v, const Threshold& t) { return json_number_value(v) >= t.number; }
bool above(const json& v, const Threshold& t) { return json_number_value(v) > t.number; }

// 100 - used, kept an integer when `used` is one.
json remaining_percent(const json& used) {
    // An integer stays an integer, so the problem text shows "93" for used 7. A fractional value
    // goes through long double and comes back as a double: 2.5 gives 97.5.
    if (auto i = json_to_i64(used)) return json(100 - *i);
    return json(static_cast<double>(100.0L - json_number_value(used)));
}

// A missing name or id gives an empty key, so all entries lacking one share the "" slot and the
// last of them wins.
std::string key_text(const json* v) {
    if (!v) return "";
    return value_text(*v);
}

}  // namespace

DeviceAnalysis analyze(const json& answer, const json& config) { return analyze(answer, read_pass_settings(config)); }

DeviceAnalysis analyze(const json& answer, const PassSettings& settings) {
    const Threshold& warn = settings.temperature_warn_c;
    const Threshold& realloc_max = settings.reallocated_sectors_max;
    const Threshold& pending_max = settings.pending_sectors_max;
    const Threshold& life_min = settings.ssd_remaining_life_min_percent;

    DeviceAnalysis a;
    json& s = a.summary;

    // 1. identity
    const json& model_name = jget(answer, "model_name");
    const json& model_family = jget(answer, "model_family");
    const std::string scsi_model = smart::answer_model(answer);  // smartctl 7.3's names for a SCSI disk
    // The model falls back in order: model_name, then model_family, then the SCSI model, then "?".
    s[state_key::MODEL] = truthy(model_name)     ? model_name
                          : truthy(model_family) ? model_family
                          : !scsi_model.empty()  ? json(scsi_model)
                                                 : json("?");
    const json* serial = jmember(answer, "serial_number");
    s[state_key::SERIAL] = serial ? *serial : json("?");

    // 2. overall judgement
    const json& passed = jget(jget(answer, "smart_status"), "passed");
    // A non-boolean `passed` is stored as null. Only an explicit false adds the FAILED text.
    s[state_key::SMART_PASSED] = passed.is_boolean() ? passed : json(nullptr);
    if (passed.is_boolean() && !passed.get<bool>()) a.problems.push_back("Status SMART: FAILED (dysk zglasza awarie!)");

    // 3. temperature
    bool have_temperature = false;
    // smartctl 7.3 writes 0 for a SCSI disk without a temperature log page.
    const bool scsi = jget(jget(answer, "device"), "protocol") == "SCSI";
    // When a SCSI zero is skipped, have_temperature stays false, so the NVMe log may still supply
    // the temperature.
    if (const json& t = jget(jget(answer, "temperature"), "current"); is_value(t) && !(scsi && json_number_value(t) == 0)) {
        s[state_key::TEMPERATURE_C] = t;
        have_temperature = true;
        if (at_or_above(t, warn))
            a.problems.push_back("Wysoka temperatura: " + value_text(t) + "°C (prog " + warn.text + "°C)");
    }

    // 4. attribute index by name and by number; later entries win
    std::map<std::string, const json*> index;
    const json& table = jget(jget(answer, "ata_smart_attributes"), "table");
    if (table.is_array()) {
        for (const auto& entry : table) {
            if (!entry.is_object()) continue;
            // Each entry is indexed twice, by its name and by its number as text, so a lookup by
            // either finds the same entry.
            index[key_text(jmember(entry, "name"))] = &entry;
            index[key_text(jmember(entry, "id"))] = &entry;
        }
    }
    auto raw_count = [&](const std::string& key) -> json {
        const auto it = index.find(key);
        if (it == index.end()) return nullptr;
        const json& v = jget(jget(*it->second, "raw"), "value");
        // A raw value that is not a number reads as null, so it is neither stored nor compared.
        return is_value(v) ? v : json(nullptr);
    };

    // 5. sector counts: by name, else (no value or zero) by number
    struct Count { const char* name; const char* id; std::string_view key; };
    auto count = [&](const Count& c) -> json {
        json v = raw_count(c.name);
        // A zero or null count found by name is replaced by the lookup by number.
        // Reallocated_Sector_Ct at 0 with id 5 holding 3 gives 3.
        if (!truthy(v)) v = raw_count(c.id);
        // A count is written to the summary only when some lookup gave a number, zero included.
        if (!v.is_null()) s[c.key] = v;
        return v;
    };
    json r = count({"Reallocated_Sector_Ct", "5", state_key::REALLOCATED_SECTORS});
    // A SCSI disk's grown defect list counts the blocks it reassigned.
    if (const json& grown = jget(answer, "scsi_grown_defect_list"); r.is_null() && json_is_integer(grown)) {
        r = grown;
        s[state_key::REALLOCATED_SECTORS] = r;
    }
    if (!r.is_null() && above(r, realloc_max))
        a.problems.push_back("Realokowane sektory (bad sectory): " + value_text(r) + " (prog " + realloc_max.text + ")");
    if (json p = count({"Current_Pending_Sector", "197", state_key::PENDING_SECTORS}); !p.is_null() && above(p, pending_max))
        a.problems.push_back("Oczekujace sektory (uszkadzajace sie): " + value_text(p) + " (prog " + pending_max.text + ")");
    // Any positive uncorrectable count is a problem; it has no threshold.
    if (json u = count({"Offline_Uncorrectable", "198", state_key::UNCORRECTABLE_SECTORS}); !u.is_null() && json_number_value(u) > 0)
        a.problems.push_back("Nienaprawialne sektory: " + value_text(u));

    // 6. SSD wear: the first wear attribute present decides
    for (const char* name : {"SSD_Life_Left", "Wear_Leveling_Count", "Media_Wearout_Indicator", "Percent_Lifetime_Remain"}) {
        const auto it = index.find(name);
        if (it == index.end()) continue;
        const json& v = jget(*it->second, "value");
        s[state_key::SSD_LIFE_VALUE] = std::string(name) + "=" + value_text(v);
        if (is_value(v) && !above(v, life_min))
            a.problems.push_back("Zuzycie SSD: pozostalo ~" + value_text(v) + "% zywotnosci (" + name + ")");
        break;
    }

    // 7. NVMe health log
    if (const json& log = jget(answer, "nvme_smart_health_information_log"); log.is_object() && !log.empty()) {
        if (const json& used = jget(log, "percentage_used"); is_value(used)) {
            s[state_key::NVME_PERCENTAGE_USED] = used;
            // The remaining life is what gets compared: used 95 leaves 5, which with a minimum of
            // 10 raises the problem.
            const json left = remaining_percent(used);
            if (!above(left, life_min))
                a.problems.push_back("Zuzycie NVMe: zuzyto " + value_text(used) + "% (pozostalo ~" + value_text(left) + "%)");
        }
        // truthy leaves out a zero, so a zero error count is neither stored nor reported.
        if (const json& e = jget(log, "media_errors"); is_value(e) && truthy(e)) {
            s[state_key::NVME_MEDIA_ERRORS] = e;
            a.problems.push_back("NVMe bledy nosnika: " + value_text(e));
        }
        if (const json& c = jget(log, "critical_warning"); is_value(c) && truthy(c)) {
            s[state_key::NVME_CRITICAL_WARNING] = c;
            a.problems.push_back("NVMe critical warning flaga: " + value_text(c));
        }
        // This fills the temperature only when the top-level reading was missing or was a SCSI
        // zero.
        if (const json& t = jget(log, "temperature"); is_value(t) && truthy(t) && !have_temperature) {
            s[state_key::TEMPERATURE_C] = t;
            if (at_or_above(t, warn))
                a.problems.push_back("Wysoka temperatura NVMe: " + value_text(t) + "°C (prog " + warn.text + "°C)");
        }
    }

    a.ok = a.problems.empty();
    return a;
}

}  // namespace kelvane::monitor
