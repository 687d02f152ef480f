#include "monitor/alert_rules.hpp"

#include "core/disk_record.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"
#include "monitor/pass_steps.hpp"

#include <algorithm>

namespace kelvane::monitor {

std::optional<std::string> state_key_of_device(const json& state, const json& previous_records, const std::string& name) {
    std::optional<std::string> found;
    std::string latest;
    for (const auto& [key, record] : state.items()) {
        if (key.starts_with(state_key::CDI_PREFIX) || key.starts_with(state_key::SPACE_PREFIX)) continue;  // not a device's record
        const json& d = jget(record, state_key::DEVICE);
        if (!d.is_string() || d.get<std::string>() != name) continue;
        const std::string checked = value_text(jget(record, state_key::LAST_CHECK));
        if (!found || checked > latest) found = key, latest = checked;
    }
    if (found) return found;
    for (const auto& r : previous_records) {
        if (value_text(jget(r, key::DEVICE)) != name) continue;
        const json& serial = jget(r, key::SERIAL);
        if (!truthy(serial)) continue;
        for (const std::string& k : {value_text(serial), trim(value_text(serial))})
            if (state.contains(k)) return k;
    }
    return std::nullopt;
}

json kept_asleep(const json& gathered, const json& previous_records, const std::set<std::string>& asleep_names,
                 const std::set<std::string>& asleep_keys) {
    json kept = json::array();
    if (asleep_names.empty()) return kept;
    std::set<std::string> present;
    for (const auto& r : gathered)
        if (auto k = record_disk_key(r)) present.insert(*k);
    for (const auto& r : previous_records) {
        const auto k = record_disk_key(r);
        if (!k || present.count(*k)) continue;
        if (!asleep_names.count(value_text(jget(r, key::DEVICE))) && !asleep_keys.count(*k)) continue;
        present.insert(*k);
        kept.push_back(r);
    }
    return kept;
}

bool is_absence_text(const json& text) {
    if (!text.is_string()) return false;
    const std::string& t = text.get_ref<const std::string&>();
    return t.starts_with(MISSING_PREFIX) || t.starts_with(SILENT_PREFIX);
}

// Model, serial and address of a SMART record, as the known-disk list keeps them.
json disk_identity(const json& record) {
    json id = json::object();
    for (std::string_view k : {key::MODEL, key::SERIAL, key::DEVICE})
        if (const json* v = jmember(record, k); v && truthy(*v)) id[k] = *v;
    return id;
}

// The disks the missing-disk alert knows, with the time each was last read.
// They live in the state, so a pass that found nothing (a scan that timed
// out) does not erase them; the first time they come from the previous
// smart_data.json.
json known_disks(const json& state, const json& previous_records) {
    const json& stored = jget(state, state_key::KNOWN_DISKS);
    if (stored.is_object()) return stored;
    json known = json::object();
    for (const auto& r : previous_records)
        if (auto k = record_disk_key(r)) known[*k] = disk_identity(r);
    return known;
}

// The device state record an absent disk's text goes on: under its serial,
// or its device name without one; the first candidate when none exists yet.
std::string absence_record_key(const json& state, const json& id, const std::string& disk_key) {
    const std::string serial = value_text(jget(id, key::SERIAL));
    const std::string device = value_text(jget(id, key::DEVICE));
    std::vector<std::string> candidates;
    if (!trim(serial).empty()) candidates = {serial, trim(serial)};
    if (!device.empty()) candidates.push_back(device);
    if (candidates.empty()) candidates.push_back(disk_key);
    for (const auto& c : candidates)
        if (jget(state, c).is_object()) return c;
    return candidates.front();
}

namespace {

// A disk seen again loses its absence text, whichever source read it.
void clear_absence(json& state, const json& id, const std::string& disk_key) {
    const auto record = state.find(absence_record_key(state, id, disk_key));
    if (record == state.end() || !record->is_object()) return;
    const auto problems = record->find(state_key::PROBLEMS);
    if (problems == record->end() || !problems->is_array()) return;
    json kept = json::array();
    for (const auto& p : *problems)
        if (!is_absence_text(p)) kept.push_back(p);
    if (kept.size() != problems->size()) *problems = std::move(kept);
}

}  // namespace

// Known disks that no source gave now and that are not merely asleep:
// vanished, or still listed by the scan but silent.
Findings judge_missing_disks(const Gathered& gathered, json& state, const PassContext& ctx) {
    Findings found;
    json known = known_disks(state, ctx.previous_records);
    if (!gathered.ok || gathered.records.empty()) {
        log_info("Brak rekordow SMART w tym sprawdzeniu - nie oceniam, czy dysk zniknal");
        state[state_key::KNOWN_DISKS] = std::move(known);
        return found;
    }
    const std::string now = platform::utc_iso_now();
    std::set<std::string> present;
    for (const auto& r : gathered.records)
        if (auto k = record_disk_key(r)) {
            present.insert(*k);
            known[*k] = disk_identity(r);
            known[*k][state_key::SEEN] = now;
        }
    for (const auto& r : gathered.written)  // kept records of sleeping disks: known, not seen now
        if (auto k = record_disk_key(r); k && present.insert(*k).second && !known.contains(*k)) known[*k] = disk_identity(r);

    for (const auto& [disk_key, id] : known.items()) {
        if (present.count(disk_key)) {
            clear_absence(state, id, disk_key);
            continue;
        }
        const std::string device = value_text(jget(id, key::DEVICE));
        if (ctx.asleep_names.count(device) || ctx.asleep_keys.count(disk_key)) continue;
        const json& model_v = jget(id, key::MODEL);
        const std::string model = truthy(model_v) ? value_text(model_v) : "?";
        const std::string serial_raw = value_text(jget(id, key::SERIAL));
        const std::string serial = trim(serial_raw).empty() ? "?" : trim(serial_raw);
        const bool silent = !device.empty() && ctx.silent_names.count(device);
        const std::string text = silent ? std::string(SILENT_PREFIX) + model + " (SN " + serial + "), " + device
                                        : std::string(MISSING_PREFIX) + model + " (SN " + serial + ")";
        const std::string state_key = absence_record_key(state, id, disk_key);
        json& record = state[state_key];
        if (!record.is_object()) record = json::object();
        if (!record.contains(state_key::PROBLEMS) || !record[state_key::PROBLEMS].is_array()) record[state_key::PROBLEMS] = json::array();
        if (!record.contains(state_key::SUMMARY)) {
            record[state_key::LAST_CHECK] = platform::utc_iso_now();
            record[state_key::SUMMARY] = {{state_key::MODEL, model}, {state_key::SERIAL, serial}};
        }
        // Vanished after it went silent (or back to silent): one text, the latest.
        json problems = json::array();
        for (const auto& p : record[state_key::PROBLEMS])
            if (!is_absence_text(p) || p == json(text)) problems.push_back(p);
        record[state_key::PROBLEMS] = std::move(problems);
        if (std::find(record[state_key::PROBLEMS].begin(), record[state_key::PROBLEMS].end(), json(text)) == record[state_key::PROBLEMS].end()) {
            record[state_key::PROBLEMS].push_back(text);
            found.new_problem = true;
            found.fresh.push_back({state_key, text});
            const std::string where = device.empty() ? "?" : device;
            if (silent) log_warning("%s", text);
            else log_warning("Dysk zniknal z systemu: %s (SN %s), ostatnio %s", model, serial, where);
            found.add({device.empty() ? model : device, DeviceAnalysis{false, {text}, {{state_key::MODEL, model}, {state_key::SERIAL, serial}}}},
                      state_key);
            found.disk_notices.push_back(silent ? text : text + ", ostatnio " + where);
            found.fresh_by_disk.push_back({model, serial, device, {text}});
        }
        found.live_keys.insert(state_key);
    }
    state[state_key::KNOWN_DISKS] = std::move(known);
    // Disks reported absent earlier and still away: their problem stands.
    for (const auto& [k, record] : state.items()) {
        if (ctx.written_keys.count(k)) continue;
        const json& problems = jget(record, state_key::PROBLEMS);
        if (!problems.is_array()) continue;
        for (const auto& p : problems)
            if (is_absence_text(p)) found.live_keys.insert(k);
    }
    return found;
}

std::string problem_kind(const std::string& text) {
    // A silent disk that then vanishes is still the one problem: it is away.
    if (is_absence_text(json(text))) return std::string(MISSING_PREFIX);
    size_t end = text.find(':');
    if (end == std::string::npos) end = text.find_first_of("0123456789");
    return trim(text.substr(0, end));
}

std::vector<Mention> resolved_problems(const json& before, const json& after) {
    std::vector<Mention> out;
    for (const auto& [k, old] : before.items()) {
        const json& was = jget(old, state_key::PROBLEMS);
        if (!was.is_array() || was.empty()) continue;
        std::set<std::string> kinds;
        const json& now = jget(jget(after, k), state_key::PROBLEMS);
        if (now.is_array())
            for (const auto& p : now)
                if (p.is_string()) kinds.insert(problem_kind(p.get<std::string>()));
        std::vector<std::string> gone;
        for (const auto& p : was)
            if (p.is_string() && !kinds.count(problem_kind(p.get<std::string>()))) gone.push_back(p.get<std::string>());
        if (gone.empty()) continue;
        for (auto& g : gone) out.push_back({k, std::move(g)});
    }
    return out;
}

std::vector<Mention> due_reminders(const json& state, const std::set<std::string>& live, long long now,
                                   long long every_hours) {
    std::vector<Mention> due;
    for (const auto& k : live) {
        const json& record = jget(state, k);
        const json& problems = jget(record, state_key::PROBLEMS);
        if (!problems.is_array()) continue;
        for (const auto& p : problems) {
            if (!p.is_string()) continue;
            const std::string text = p.get<std::string>();
            const auto at = stored_seconds(jget(jget(record, state_key::MAILED), text));
            // A time ahead of the clock was written by a clock that ran ahead: trusted, it would
            // silence the reminder until real time caught up. Due, and rewritten when mailed.
            if (at && (*at > now || whole_hours_passed(*at, now, every_hours))) due.push_back({k, text});
        }
    }
    return due;
}

void mark_mailed(json& state, const std::string& key, const std::string& text, const std::string& when) {
    if (key.empty() || !state.contains(key)) return;
    json& record = state[key];
    if (!record.contains(state_key::MAILED) || !record[state_key::MAILED].is_object()) record[state_key::MAILED] = json::object();
    record[state_key::MAILED][text] = when;
}

// Every standing text gets a mailing time, so its reminder clock runs: a
// text mailed as new, or one that stood before reminders were switched on.
void start_reminder_clocks(json& state, const std::set<std::string>& live, const std::string& when) {
    for (const auto& k : live) {
        const json& problems = jget(state[k], state_key::PROBLEMS);
        if (!problems.is_array()) continue;
        for (const auto& p : problems)
            if (p.is_string() && !jget(jget(state[k], state_key::MAILED), p.get<std::string>()).is_string())
                mark_mailed(state, k, p.get<std::string>(), when);
    }
}

void keep_mailed(json& record, const json& old, bool reminders) {
    if (!reminders) return;
    const json& mailed = jget(old, state_key::MAILED);
    json kept = json::object();
    const json& problems = jget(record, state_key::PROBLEMS);
    if (mailed.is_object() && problems.is_array())
        for (const auto& p : problems)
            if (p.is_string() && mailed.contains(p.get<std::string>())) kept[p.get<std::string>()] = mailed[p.get<std::string>()];
    if (!kept.empty()) record[state_key::MAILED] = std::move(kept);
}

}  // namespace kelvane::monitor
