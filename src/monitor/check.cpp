#include "monitor/check.hpp"

#include "core/config.hpp"
#include "core/disk_record.hpp"
#include "core/history.hpp"
#include "core/extras.hpp"
#include "core/log.hpp"
#include "core/palette.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "smart/aggregate.hpp"
#include "email/email.hpp"
#include "monitor/metrics.hpp"
#include "monitor/self_test.hpp"
#include "smart/smart_report.hpp"
#include "smart/smartctl.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

namespace kelvane::monitor {

namespace {

std::vector<std::string> unique_in_order(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& s : items)
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    return out;
}

// The `problems` of a state record as a set; anything malformed reads as none.
std::set<std::string> stored_problems(const json& state, const std::string& key) {
    std::set<std::string> out;
    const json& list = jget(jget(state, key), "problems");
    if (!list.is_array()) return out;
    for (const auto& p : list)
        if (p.is_string()) out.insert(p.get<std::string>());
    return out;
}

std::vector<std::string> new_among(const std::vector<std::string>& current, const std::set<std::string>& previous) {
    std::vector<std::string> out;
    for (const auto& p : current)
        if (!previous.count(p)) out.push_back(p);
    return out;
}

// The state keys of one pass. Disks that share a key (RAID members and
// bridges give placeholder serials) each keep a record of their own, and
// keep it from pass to pass whatever the order of the scan or whichever of
// them answers, so a problem is mailed once.
struct PassKeys {
    std::map<std::string, std::string> holder;  // state key -> the device that took it this pass
    std::map<std::string, int> claims;          // plain state key -> devices that have it this pass
    std::set<std::string> told;                 // shared keys already logged this pass
    std::set<std::string> shared;               // plain state keys another device asked for this pass
};

// The device a shared key's record belongs to, stored when the sharing was
// first seen ("device"); empty when none is stored.
std::string stored_holder(const json& state, const std::string& key) {
    const json& d = jget(jget(state, key), "device");
    return d.is_string() ? d.get<std::string>() : std::string();
}

// The state key (with `prefix`, "" or "cdi_") of the disk `device` whose
// plain key is `key`: its own "key (device)" record when an earlier pass
// made one; else the plain key when no other device holds it (this pass,
// or as the stored holder); else "key (device)" (" #n" added while taken).
std::string sticky_key(const json& state, const std::string& prefix, const std::string& key, const std::string& device,
                       PassKeys& keys) {
    const std::string plain = prefix + key;
    const std::string own = plain + " (" + device + ")";
    const bool second = ++keys.claims[plain] == 2;
    auto take = [&](const std::string& k) {
        keys.holder[k] = device;
        // Once per shared key and pass, whether the device or the record rules meet it first.
        if (second && keys.told.insert(key).second)
            log_info("Klucz %s powtarza sie w tym sprawdzeniu - stan %s zapisany pod kluczem %s", key, device,
                     k.substr(prefix.size()));
        return k;
    };
    if (!device.empty() && !keys.holder.count(own) && jget(state, own).is_object()) {
        keys.shared.insert(plain);
        return take(own);
    }
    const std::string held_by = stored_holder(state, plain);
    if (!keys.holder.count(plain) && (held_by.empty() || held_by == device)) {
        if (!held_by.empty()) keys.shared.insert(plain);  // shared before: the holder stays written
        return take(plain);
    }
    keys.shared.insert(plain);
    std::string unique = own;
    for (int n = 2; keys.holder.count(unique); ++n) unique = own + " #" + std::to_string(n);
    return take(unique);
}

// A record under a shared plain key names the device it belongs to, so the
// next pass gives that key back to the same device.
void mark_holder(const PassKeys& keys, const std::string& key, json& record) {
    if (!keys.shared.count(key)) return;
    const auto it = keys.holder.find(key);
    if (it != keys.holder.end() && !it->second.empty()) record["device"] = it->second;
}

json text_list(const std::vector<std::string>& items) {
    json list = json::array();
    for (const auto& s : items) list.push_back(s);
    return list;
}

// What the optional alerts ("extras") need during one pass. With every
// extra off none of it is used and the pass writes what it always wrote.
struct PassExtras {
    ExtrasSettings on;
    json before;                                   // the state as the pass found it
    json previous_records = json::array();         // smart_data.json of the previous pass
    std::set<std::string> asleep_names;            // scanned names left asleep
    std::set<std::string> asleep_keys;             // their state keys
    std::set<std::string> silent_names;            // scanned names that gave no answer
    std::vector<std::string> disk_notices;         // vanished or silent disks, named in full for the mail
    std::set<std::string> live_keys;               // state records whose problems stand this pass
    std::set<std::string> written_keys;            // state records this pass rewrote
    std::vector<std::string> result_keys;          // the state key of each result ("" for none)
    PassKeys keys;                                 // the state keys of this pass's disks
};

constexpr std::string_view MISSING_PREFIX = "Dysk zniknal: ";

// Seconds since the epoch of a stored UTC time ("…+00:00" or "…Z"); nothing when malformed.
std::optional<long long> utc_seconds(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& t = value.get_ref<const std::string&>();
    int y, mo, d, h, mi, sec, used = 0;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6 || used != 19)
        return std::nullopt;
    size_t p = 19;
    if (p < t.size() && t[p] == '.') {
        ++p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    }
    const std::string zone = t.substr(p);
    if (zone != "+00:00" && zone != "Z") return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    return sys_days{date}.time_since_epoch() / seconds(1) + h * 3600LL + mi * 60LL + sec;
}

long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
}

// A rewritten record keeps the mailing times of the texts it still holds.
void keep_mailed(json& record, const json& old, const ExtrasSettings& on) {
    if (!on.reminders()) return;
    const json& mailed = jget(old, "mailed");
    json kept = json::object();
    const json& problems = jget(record, "problems");
    if (mailed.is_object() && problems.is_array())
        for (const auto& p : problems)
            if (p.is_string() && mailed.contains(p.get<std::string>())) kept[p.get<std::string>()] = mailed[p.get<std::string>()];
    if (!kept.empty()) record["mailed"] = std::move(kept);
}

// The state record of the scanned device `name`: the latest read one that
// names it (a disk moved between ports leaves an older one), else the one of
// its serial in the previous pass's records.
std::optional<std::string> state_key_of_device(const json& state, const json& previous_records, const std::string& name) {
    std::optional<std::string> found;
    std::string latest;
    for (const auto& [key, record] : state.items()) {
        if (key.starts_with("cdi_") || key.starts_with("space_")) continue;  // not a device's record
        const json& d = jget(record, "device");
        if (!d.is_string() || d.get<std::string>() != name) continue;
        const std::string checked = value_text(jget(record, "last_check"));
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

long long whole_member(const json& record, std::string_view name) {
    const json& v = jget(record, name);
    if (auto i = json_to_i64(v)) return *i;
    return 0;
}

// Whether a scanned device gets the standby check this pass; returns its
// state record and sets `skipped` to the passes it was left asleep in a row.
// A device without a record has never been read: it is read once whatever
// its power mode (one wake on first sight), so a disk that sleeps at every
// pass still gets a record, whose count then reaches standby_max_skips.
std::optional<std::string> standby_decision(const json& state, const PassExtras& ex, const std::string& name,
                                            long long& skipped) {
    const auto record_key = state_key_of_device(state, ex.previous_records, name);
    skipped = record_key ? whole_member(jget(state, *record_key), "standby_skips") : 0;
    if (!record_key)
        log_info("Dysk %s nie byl jeszcze odczytany - odczytuje go raz bez sprawdzania uspienia", name);
    else if (ex.on.standby_max_skips > 0 && skipped >= ex.on.standby_max_skips)
        log_info("Dysk %s byl uspiony przez %d sprawdzen z rzedu - odczytuje go mimo to", name, skipped);
    else
        smart::pass_check_standby(name);
    return record_key;
}

// What smartctl said last in its answer to a start request (the failure
// follows its banner and the command it sent), for the log.
std::string last_line(const smart::SmartctlRun& run) {
    for (const std::string* text : {&run.err, &run.out}) {
        const auto lines = split(*text, '\n');
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (const std::string t = trim(*it); !t.empty()) return t;
    }
    return "kod " + std::to_string(run.code);
}

// smartctl -a leaves an NVMe disk's self-test log out (smartmontools 7.3), so
// the self-test alert asks for it on its own; newer versions include it.
void add_nvme_self_test_log(const std::string& program, const smart::Attempt& source, json& answer) {
    if (answer.contains("nvme_self_test_log") || !truthy(jget(answer, "nvme_smart_health_information_log"))) return;
    if (auto log = smart::nvme_self_test_log(program, source)) answer["nvme_self_test_log"] = std::move(*log);
}

// The ATA error log count against the one the disk's state record kept: a
// growth is a problem that stands while the count stays where it went.
// Returns the members the record keeps.
json error_log_check(const json& answer, const json& old_record, std::vector<std::string>& problems) {
    json kept = json::object();
    const auto count = ata_error_count(answer);
    if (!count) return kept;
    kept["error_log_count"] = *count;
    const auto stored = json_to_i64(jget(old_record, "error_log_count"));
    const auto was = json_to_i64(jget(old_record, "error_log_was"));
    std::optional<long long> before;
    if (stored && *count > *stored) before = *stored;
    else if (stored && *count == *stored && was && *was < *count) before = *was;
    if (before) {
        kept["error_log_was"] = *before;
        problems.push_back(error_log_text(*count, *before));
    }
    return kept;
}

// Starts the scheduled self-test that is due for a disk just read, on the
// address and type that answered; the pass does not wait for it. Returns
// the record's "self_test" member (start times; a refused start counts as
// one, so it is tried again at the next due time, not every pass).
json self_test_schedule_step(const std::string& program, const std::string& name, const smart::Attempt& source,
                             const json& answer, const json& old_record, const ExtrasSettings& on) {
    json memory = jget(old_record, "self_test");
    if (!memory.is_object()) memory = json::object();
    const long long now = now_seconds();
    const auto due = due_self_test(now, utc_seconds(jget(memory, "short")), utc_seconds(jget(memory, "long")),
                                   on.self_test_short_every_days, on.self_test_long_every_days,
                                   short_test_window_seconds(answer));
    if (!due) return memory;
    const std::string kind(self_test_arg(*due));
    if (self_test_running(answer)) {
        log_info("Dysk %s wykonuje juz test SMART - test %s pozniej", name, kind);
        return memory;
    }
    std::vector<std::string> args;
    if (source.second) args = {"-d", *source.second};
    args.insert(args.end(), {"-t", kind, source.first});
    const smart::SmartctlRun run = smart::run_smartctl(program, args);
    const std::string when = platform::utc_iso_now();
    switch (start_outcome(run.code, run.out, run.err)) {
        case StartOutcome::Started:
            log_info("Uruchomiono test SMART %s dysku %s", kind, name);
            memory[kind] = when;
            if (*due == SelfTestKind::Long && on.self_test_short_every_days > 0) memory["short"] = when;
            memory.erase("refused");
            break;
        case StartOutcome::Running:
            log_info("Dysk %s wykonuje juz test SMART - test %s pozniej", name, kind);
            break;
        case StartOutcome::Refused:
            log_warning("Dysk %s odmowil testu SMART %s: %s", name, kind, last_line(run));
            memory[kind] = when;
            memory["refused"] = kind;
            break;
    }
    return memory;
}

// The self-test schedule and the log alerts of one disk read this pass:
// appends the alerts' texts to `analysis` and returns the members its
// state record keeps for them (none while every such switch is off).
json self_test_and_log_checks(const std::string& program, const std::string& name, const smart::Probe& probe,
                              const json& old_record, const ExtrasSettings& on, DeviceAnalysis& analysis) {
    json kept = json::object();
    if (!on.self_test_schedule() && !on.alert_self_test && !on.alert_error_log) return kept;
    json answer = *probe.answer;
    if (on.alert_self_test && probe.source) add_nvme_self_test_log(program, *probe.source, answer);
    std::vector<std::string> texts;
    if (on.alert_self_test)
        if (auto failed = self_test_failure_text(answer)) texts.push_back(*failed);
    if (on.alert_error_log) kept = error_log_check(answer, old_record, texts);
    if (on.self_test_schedule() && probe.source) {
        json memory = self_test_schedule_step(program, name, *probe.source, answer, old_record, on);
        // The window shows when the next one is due without reading config.json.
        if (auto next = next_self_test(now_seconds(), utc_seconds(jget(memory, "short")), utc_seconds(jget(memory, "long")),
                                       on.self_test_short_every_days, on.self_test_long_every_days))
            memory["next"] = std::move(*next);
        kept["self_test"] = std::move(memory);
    }
    for (auto& t : texts)
        if (std::find(analysis.problems.begin(), analysis.problems.end(), t) == analysis.problems.end())
            analysis.problems.push_back(std::move(t));
    analysis.ok = analysis.problems.empty();
    return kept;
}

// Step 3: every device smartctl lists, probed and judged against the state.
void check_devices(const json& config, const PassSettings& settings, json& state, std::vector<CheckResult>& results,
                   bool& new_problem, PassExtras& ex) {
    const std::string program = smart::smartctl_bin(config);
    const auto devices = smart::scan_devices(program);
    std::vector<std::string> written_plain;  // the keys written, in order
    if (devices.empty()) {
        log_warning("Nie wykryto zadnych dyskow (smartctl --scan pusty). Sprawdz uprawnienia (root/admin) i "
                    "instalacje smartmontools.");
    }
    for (const auto& device : devices) {
        const std::string name = smart::device_label(device);
        std::optional<std::string> record_key;
        long long skipped = 0;
        if (ex.on.skip_standby && device.name) record_key = standby_decision(state, ex, name, skipped);
        const smart::Probe probe = smart::probe_device(program, device, platform::is_windows);
        if (probe.standby_mode) {
            // Left asleep: its state record and its SMART record stay as the last read left them.
            ex.asleep_names.insert(name);
            if (record_key) {
                state[*record_key]["standby_skips"] = skipped + 1;
                ex.asleep_keys.insert(*record_key);
                if (truthy(jget(state[*record_key], "problems"))) ex.live_keys.insert(*record_key);
            }
            log_info("Dysk %s w trybie %s - nie wybudzam go, stan i dane SMART z ostatniego odczytu (pominiete "
                     "sprawdzenia: %d)",
                     name, *probe.standby_mode, skipped + 1);
            continue;
        }
        const auto& answer = probe.answer;
        if (!answer) {
            log_warning("Brak danych SMART dla %s", name);
            ex.silent_names.insert(name);
            continue;
        }
        DeviceAnalysis analysis = analyze(*answer, settings);
        const json& serial = jget(*answer, "serial_number");
        const std::string key = sticky_key(state, "", truthy(serial) ? value_text(serial) : name, name, ex.keys);
        const json log_members = self_test_and_log_checks(program, name, probe, jget(state, key), ex.on, analysis);
        results.push_back({name, analysis});
        const auto current = unique_in_order(analysis.problems);
        if (!current.empty()) {
            const auto fresh = new_among(current, stored_problems(state, key));
            if (!fresh.empty()) {
                new_problem = true;
                log_warning("NOWE problemy %s: %s", name, fresh);
            } else {
                log_info("Problemy %s (juz zgloszone): %s", name, current);
            }
        } else {
            log_info("Dysk %s OK", name);
        }
        json record = {{"problems", text_list(current)},
                       {"last_check", platform::utc_iso_now()},
                       {"summary", analysis.summary}};
        if (ex.on.skip_standby) record["device"] = name;
        for (const auto& [k, v] : log_members.items()) record[k] = v;
        keep_mailed(record, jget(state, key), ex.on);
        state[key] = std::move(record);
        written_plain.push_back(key);
        ex.result_keys.push_back(key);
        ex.written_keys.insert(key);
        if (!current.empty()) ex.live_keys.insert(key);
    }
    // Known only once every device has its key: which plain keys were shared.
    for (const auto& key : written_plain) mark_holder(ex.keys, key, state[key]);
}

// A stop ends the pass between its steps too: much of a pass runs no child
// and no wait (the records reuse the pass's smartctl answers), so without
// this a stop would still mail and save a pass it interrupted.
void stop_point() {
    if (platform::stop_requested()) throw platform::StopRequested();
}

struct Gathered {
    json records = json::array();  // what the sources gave: judged by step 5
    json written = json::array();  // and the kept records of sleeping disks: smart_data.json
    bool ok = false;
};

// The previous records of the disks left asleep that no source read now.
json kept_asleep(const json& gathered, const PassExtras& ex) {
    json kept = json::array();
    if (ex.asleep_names.empty()) return kept;
    std::set<std::string> present;
    for (const auto& r : gathered)
        if (auto k = record_disk_key(r)) present.insert(*k);
    for (const auto& r : ex.previous_records) {
        const auto k = record_disk_key(r);
        if (!k || present.count(*k)) continue;
        if (!ex.asleep_names.count(value_text(jget(r, key::DEVICE))) && !ex.asleep_keys.count(*k)) continue;
        present.insert(*k);
        kept.push_back(r);
    }
    return kept;
}

// Step 4: gather the records of every source and write smart_data.json.
Gathered gather_and_write_records(const json& config, const CheckHooks& hooks, const PassExtras& ex) {
    Gathered out;
    json& records = out.records;
    try {
        json gathered = hooks.gather_records(config);
        stop_point();
        if (!gathered.is_array()) throw std::runtime_error("lista rekordow SMART nie jest lista");
        records = std::move(gathered);
        out.written = records;
        for (auto& r : kept_asleep(records, ex)) out.written.push_back(std::move(r));
        out.ok = true;
        const json& written = out.written;
        std::string error;
        if (!write_smart_data(written, &error)) throw std::runtime_error(error);
        long long attributes = 0;
        for (const auto& r : written) {
            const json& rows = jget(r, key::ATTRIBUTES);
            if (rows.is_array()) attributes += static_cast<long long>(rows.size());
        }
        log_info("Zapisano smart_data.json: %d dyskow, %d atrybutow lacznie.", written.size(), attributes);
        if (!written.empty() && attributes == 0) {
            log_warning("Dyski wykryte, ale 0 atrybutow - mozliwy problem z dostepem smartctl do urzadzenia "
                        "(Error=5/access denied).");
        }
    } catch (const std::exception& e) {
        log_warning("Nie zapisano smart_data.json: %s", e);
    }
    return out;
}

// One sample per disk read now (sleeping disks' kept records are not new
// readings). A history that cannot be written costs the pass nothing.
void record_history(const json& records, long long now) {
    std::string error;
    if (!append_history(history_path(), samples_of_records(records, now), now, &error))
        log_warning("Nie zapisano historii dyskow: %s", error);
}

void write_metrics(const std::string& path, const json& records, const PassFigures& figures) {
    std::string error;
    if (!write_prometheus_textfile(platform::utf8_path(path), prometheus_text(records, figures), &error))
        log_warning("Nie zapisano pliku metryk %s: %s", path, error);
}

// Step 5: health and temperature of every gathered record.
void check_records(const json& records, const PassSettings& settings, json& state, std::vector<CheckResult>& results,
                   bool& new_problem, PassExtras& ex) {
    std::vector<std::string> written;
    for (const auto& record : records) {
        if (!record.is_object()) continue;
        const auto disk_key = record_disk_key(record);
        if (!disk_key) continue;
        const auto problems = record_problems(record, settings.health_min_percent, settings.temperature_warn_c);
        const std::string state_key = sticky_key(state, "cdi_", *disk_key, value_text(jget(record, key::DEVICE)), ex.keys);
        if (!problems.empty()) {
            const auto fresh = new_among(problems, stored_problems(state, state_key));
            if (!fresh.empty()) {
                new_problem = true;
                const json* model = jmember(record, key::MODEL);
                log_warning("NOWE problemy (CDI) %s: %s", model ? value_text(*model) : std::string("?"), fresh);
                DeviceAnalysis analysis{false, problems, json::object()};
                for (std::string_view k : {key::MODEL, key::SERIAL, key::HEALTH_PERCENT})
                    if (const json* v = jmember(record, k)) analysis.summary[k] = *v;
                results.push_back({truthy(jget(record, key::MODEL)) ? value_text(record[key::MODEL]) : *disk_key, analysis});
                ex.result_keys.push_back(state_key);
            }
            json rewritten = {{"problems", text_list(problems)}, {"last_check", platform::utc_iso_now()}};
            keep_mailed(rewritten, jget(state, state_key), ex.on);
            state[state_key] = std::move(rewritten);
            ex.written_keys.insert(state_key);
            ex.live_keys.insert(state_key);
            written.push_back(state_key);
        } else if (state.contains(state_key)) {
            state[state_key] = {{"problems", json::array()}};
            ex.written_keys.insert(state_key);
            written.push_back(state_key);
        }
    }
    for (const auto& key : written) mark_holder(ex.keys, key, state[key]);
}

std::string short_problem_text(const std::string& text) {
    std::string s = trim(text.substr(0, text.find('(')));
    while (!s.empty() && s.back() == ':') s.pop_back();
    return trim(s);
}

std::optional<unsigned long long> system_free_bytes(char letter) {
    const std::string root = std::string(1, letter) + ":\\";
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) return std::nullopt;
    return platform::free_bytes(root);
}

constexpr std::string_view SILENT_PREFIX = "Dysk nie odpowiada: ";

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
    const json& stored = jget(state, KNOWN_DISKS_KEY);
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

// A disk seen again loses its absence text, whichever source read it.
void clear_absence(json& state, const json& id, const std::string& disk_key) {
    const auto record = state.find(absence_record_key(state, id, disk_key));
    if (record == state.end() || !record->is_object()) return;
    const auto problems = record->find("problems");
    if (problems == record->end() || !problems->is_array()) return;
    json kept = json::array();
    for (const auto& p : *problems)
        if (!is_absence_text(p)) kept.push_back(p);
    if (kept.size() != problems->size()) *problems = std::move(kept);
}

// Step 5b: known disks that no source gave now and that are not merely
// asleep: vanished, or still listed by the scan but silent.
void check_missing(const Gathered& gathered, json& state, std::vector<CheckResult>& results, bool& new_problem,
                   PassExtras& ex) {
    json known = known_disks(state, ex.previous_records);
    if (!gathered.ok || gathered.records.empty()) {
        log_info("Brak rekordow SMART w tym sprawdzeniu - nie oceniam, czy dysk zniknal");
        state[KNOWN_DISKS_KEY] = std::move(known);
        return;
    }
    const std::string now = platform::utc_iso_now();
    std::set<std::string> present;
    for (const auto& r : gathered.records)
        if (auto k = record_disk_key(r)) {
            present.insert(*k);
            known[*k] = disk_identity(r);
            known[*k]["seen"] = now;
        }
    for (const auto& r : gathered.written)  // kept records of sleeping disks: known, not seen now
        if (auto k = record_disk_key(r); k && present.insert(*k).second && !known.contains(*k)) known[*k] = disk_identity(r);

    for (const auto& [disk_key, id] : known.items()) {
        if (present.count(disk_key)) {
            clear_absence(state, id, disk_key);
            continue;
        }
        const std::string device = value_text(jget(id, key::DEVICE));
        if (ex.asleep_names.count(device) || ex.asleep_keys.count(disk_key)) continue;
        const json& model_v = jget(id, key::MODEL);
        const std::string model = truthy(model_v) ? value_text(model_v) : "?";
        const std::string serial_raw = value_text(jget(id, key::SERIAL));
        const std::string serial = trim(serial_raw).empty() ? "?" : trim(serial_raw);
        const bool silent = !device.empty() && ex.silent_names.count(device);
        const std::string text = silent ? std::string(SILENT_PREFIX) + model + " (SN " + serial + "), " + device
                                        : std::string(MISSING_PREFIX) + model + " (SN " + serial + ")";
        const std::string state_key = absence_record_key(state, id, disk_key);
        json& record = state[state_key];
        if (!record.is_object()) record = json::object();
        if (!record.contains("problems") || !record["problems"].is_array()) record["problems"] = json::array();
        if (!record.contains("summary")) {
            record["last_check"] = platform::utc_iso_now();
            record["summary"] = {{"model", model}, {"serial", serial}};
        }
        // Vanished after it went silent (or back to silent): one text, the latest.
        json problems = json::array();
        for (const auto& p : record["problems"])
            if (!is_absence_text(p) || p == json(text)) problems.push_back(p);
        record["problems"] = std::move(problems);
        if (std::find(record["problems"].begin(), record["problems"].end(), json(text)) == record["problems"].end()) {
            record["problems"].push_back(text);
            new_problem = true;
            const std::string where = device.empty() ? "?" : device;
            if (silent) log_warning("%s", text);
            else log_warning("Dysk zniknal z systemu: %s (SN %s), ostatnio %s", model, serial, where);
            results.push_back({device.empty() ? model : device, DeviceAnalysis{false, {text}, {{"model", model}, {"serial", serial}}}});
            ex.result_keys.push_back(state_key);
            ex.disk_notices.push_back(silent ? text : text + ", ostatnio " + where);
        }
        ex.live_keys.insert(state_key);
    }
    state[KNOWN_DISKS_KEY] = std::move(known);
    // Disks reported absent earlier and still away: their problem stands.
    for (const auto& [k, record] : state.items()) {
        if (ex.written_keys.count(k)) continue;
        const json& problems = jget(record, "problems");
        if (!problems.is_array()) continue;
        for (const auto& p : problems)
            if (is_absence_text(p)) ex.live_keys.insert(k);
    }
}

// The kind of a problem text, the same while only its figures change
// ("Wysoka temperatura" for 60 or 61 °C): the part before its first ":",
// else before its first digit; a vanished and a silent disk are one kind.
std::string problem_kind(const std::string& text) {
    // A silent disk that then vanishes is still the one problem: it is away.
    if (is_absence_text(json(text))) return std::string(MISSING_PREFIX);
    size_t end = text.find(':');
    if (end == std::string::npos) end = text.find_first_of("0123456789");
    return trim(text.substr(0, end));
}

struct Mention {
    std::string key;
    std::string text;
};

// Texts of records whose problems went away: each previous text whose kind
// no current text of the same record has.
std::vector<Mention> resolved_problems(const json& before, const json& state) {
    std::vector<Mention> out;
    for (const auto& [k, old] : before.items()) {
        const json& was = jget(old, "problems");
        if (!was.is_array() || was.empty()) continue;
        std::set<std::string> kinds;
        const json& now = jget(jget(state, k), "problems");
        if (now.is_array())
            for (const auto& p : now)
                if (p.is_string()) kinds.insert(problem_kind(p.get<std::string>()));
        std::vector<std::string> gone;
        for (const auto& p : was)
            if (p.is_string() && !kinds.count(problem_kind(p.get<std::string>()))) gone.push_back(p.get<std::string>());
        if (gone.empty()) continue;
        log_info("Rozwiazane problemy %s: %s", k, gone);
        for (auto& g : gone) out.push_back({k, std::move(g)});
    }
    return out;
}

// Standing problems last mailed at least `remind_every_hours` ago.
std::vector<Mention> due_reminders(json& state, const PassExtras& ex, long long now) {
    std::vector<Mention> due;
    for (const auto& k : ex.live_keys) {
        json& record = state[k];
        const json& problems = jget(record, "problems");
        if (!problems.is_array()) continue;
        for (const auto& p : problems) {
            if (!p.is_string()) continue;
            const std::string text = p.get<std::string>();
            const auto at = utc_seconds(jget(jget(record, "mailed"), text));
            // Whole hours passed, compared without multiplying: any configured
            // number of hours is safe (a huge one never comes due).
            if (at && now >= *at && (now - *at) / 3600 >= ex.on.remind_every_hours) due.push_back({k, text});
        }
    }
    return due;
}

void mark_mailed(json& state, const std::string& key, const std::string& text, const std::string& when) {
    if (key.empty() || !state.contains(key)) return;
    json& record = state[key];
    if (!record.contains("mailed") || !record["mailed"].is_object()) record["mailed"] = json::object();
    record["mailed"][text] = when;
}

// Every standing text gets a mailing time, so its reminder clock runs: a
// text mailed as new, or one that stood before reminders were switched on.
void start_reminder_clocks(json& state, const PassExtras& ex, const std::string& when) {
    for (const auto& k : ex.live_keys) {
        const json& problems = jget(state[k], "problems");
        if (!problems.is_array()) continue;
        for (const auto& p : problems)
            if (p.is_string() && !jget(jget(state[k], "mailed"), p.get<std::string>()).is_string())
                mark_mailed(state, k, p.get<std::string>(), when);
    }
}

// A subject summary and a list for the plain body of the given texts.
std::string mention_summary(const std::vector<Mention>& items) {
    std::vector<std::string> texts;
    for (const auto& m : items) texts.push_back(m.text);
    return problem_summary({{"", DeviceAnalysis{false, texts, json::object()}}});
}

// The cdi_ records that may hold the twins of a device record's texts.
std::set<std::string> twin_keys(const std::string& key, const json& record) {
    const json& summary = jget(record, "summary");
    std::set<std::string> out = {"cdi_" + trim(key)};
    for (std::string_view k : {"serial", "model"})
        if (const json& v = jget(summary, k); v.is_string() && !trim(v.get<std::string>()).empty())
            out.insert("cdi_" + trim(v.get<std::string>()));
    return out;
}

// The texts of a mail's list, each problem of a disk once: a device record's
// text and its cdi_ twin (the same text and " - {model}") are one problem,
// listed as the twin, which names the disk.
std::vector<std::string> listed_texts(const std::vector<Mention>& items, const json& state) {
    std::vector<std::string> out;
    for (const auto& m : items) {
        if (!m.key.starts_with("cdi_")) {
            const auto twins = twin_keys(m.key, jget(state, m.key));
            const bool twinned = std::any_of(items.begin(), items.end(), [&](const Mention& c) {
                return twins.count(c.key) && c.text.starts_with(m.text + " - ");
            });
            if (twinned) continue;
        }
        if (std::find(out.begin(), out.end(), m.text) == out.end()) out.push_back(m.text);
    }
    return out;
}

// A mail with a list before both reports.
void send_with_notice(const CheckHooks& hooks, const json& config, const std::string& subject, std::string_view heading,
                      const std::vector<std::string>& items, std::string_view colour, const std::string& text,
                      const std::string& html) {
    hooks.send(config, subject, smart::render_notice_text(heading, items) + text, smart::render_notice_html(heading, items, colour) + html);
}

}  // namespace

CheckHooks default_check_hooks() {
    CheckHooks hooks;
    hooks.gather_records = [](const json& config) { return smart::build_smart_data(config); };
    hooks.text_report = [](const json& config) { return smart::build_smart_report_text(&config); };
    hooks.html_report = [](const json& config) { return smart::build_smart_report_html(&config); };
    hooks.text_report_of = [](const json& records) {
        return smart::render_smart_report_text(records, platform::host_name(), platform::local_time_text());
    };
    hooks.html_report_of = [](const json& records) {
        return smart::render_smart_report_html(records, platform::host_name(), platform::local_time_text());
    };
    hooks.report_plots = smart::report_plots_block;
    hooks.send = [](const json& config, const std::string& subject, const std::string& plain, const std::string& html) {
        return email::send_email(config, subject, plain, html);
    };
    hooks.free_bytes = system_free_bytes;
    hooks.watch_free_space = platform::is_windows;
    return hooks;
}

std::vector<std::string> record_problems(const json& record, const Threshold& health_min, const Threshold& temperature_warn) {
    std::vector<std::string> problems;
    const json* model_member = jmember(record, key::MODEL);
    const std::string model = model_member && !model_member->is_null() ? value_text(*model_member) : "?";
    if (health_alarm(record)) {
        const json& status = jget(record, key::HEALTH_STATUS);
        problems.push_back("Stan dysku: " + (truthy(status) ? value_text(status) : std::string("ZAGROZONY")) + " (" +
                           model + ")");
    }
    const json& health = jget(record, key::HEALTH_PERCENT);
    if (health_min.number != 0 && json_is_number(health) && json_number_value(health) < health_min.number) {
        problems.push_back("Zdrowie dysku spadlo do " + value_text(health) + "% (prog " + health_min.text + "%) - " +
                           model);
    }
    const json& temperature = jget(record, key::TEMPERATURE);
    if (json_is_number(temperature) && json_number_value(temperature) >= temperature_warn.number) {
        problems.push_back("Wysoka temperatura: " + value_text(temperature) + "°C (prog " + temperature_warn.text +
                           "°C) - " + model);
    }
    return problems;
}

void check_free_space(const Threshold& min_gb, json& state, std::vector<CheckResult>& results, bool& new_problem,
                      const std::function<std::optional<unsigned long long>(char)>& free_bytes) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const auto bytes = free_bytes(letter);
        if (!bytes) continue;
        const double gib = static_cast<double>(*bytes) / 1073741824.0;
        const std::string key = std::string("space_") + letter;
        const json& was = jget(jget(state, key), "low");
        const bool was_low = was.is_boolean() && was.get<bool>();
        // Once low, a drive counts as low until it has 2 GB more than the
        // limit, so free space hovering at the limit mails once, not every pass.
        // The figures are GiB, shown as "GB" as the texts have always read.
        const bool low = was_low ? gib < min_gb.number + 2 : gib < min_gb.number;
        if (low && !was_low) {
            new_problem = true;
            char free_text[64];
            std::snprintf(free_text, sizeof free_text, "%.1f", gib);
            const std::string drive(1, letter);
            const std::string text = "Malo miejsca na dysku " + drive + ": zostalo " + free_text + " GB (prog " +
                                     min_gb.text + " GB)";
            log_warning("NOWY problem: %s", text);
            results.push_back({"Dysk " + drive + ":", DeviceAnalysis{false, {text}, {{"model", "Partycja " + drive + ":"}}}});
            state[key] = {{"low", true}, {"last_check", platform::utc_iso_now()}};
        } else {
            state[key] = {{"low", low}};
        }
    }
}

std::string problem_summary(const std::vector<CheckResult>& results) {
    std::vector<std::string> shorts;
    for (const auto& r : results) {
        if (r.analysis.ok) continue;
        for (const auto& p : r.analysis.problems) {
            const std::string s = short_problem_text(p);
            if (!s.empty() && std::find(shorts.begin(), shorts.end(), s) == shorts.end()) shorts.push_back(s);
        }
    }
    if (shorts.empty()) return "problem z dyskiem";
    std::string summary = join(std::vector<std::string>(shorts.begin(), shorts.begin() + std::min<size_t>(3, shorts.size())), "; ");
    if (shorts.size() > 3) summary += " (+" + std::to_string(shorts.size() - 3) + ")";
    return summary;
}

std::vector<CheckResult> check_once(const json& config, json& state) {
    return check_once(config, state, default_check_hooks());
}

std::vector<CheckResult> check_once(const json& config, json& state, const CheckHooks& hooks) {
    // The alarm rules, the records and both reports see the same answers,
    // and smartctl is asked each question once.
    const smart::SmartctlPass pass;
    const long long started = now_seconds();
    const auto started_steady = std::chrono::steady_clock::now();
    const long long runs_before = smart::smartctl_runs();
    std::vector<CheckResult> results;
    bool new_problem = false;
    const std::string host = platform::host_name();
    const PassSettings settings = read_pass_settings(config);
    PassExtras ex;
    ex.on = read_extras(config);
    if (ex.on.notify_resolved) ex.before = state;
    if (ex.on.skip_standby || ex.on.alert_missing_disk) ex.previous_records = read_smart_data();

    check_devices(config, settings, state, results, new_problem, ex);
    stop_point();
    const Gathered gathered = gather_and_write_records(config, hooks, ex);
    if (gathered.ok) record_history(gathered.records, started);
    check_records(gathered.records, settings, state, results, new_problem, ex);
    if (ex.on.alert_missing_disk) check_missing(gathered, state, results, new_problem, ex);

    if (hooks.watch_free_space && settings.free_space_min_gb.number != 0)
        check_free_space(settings.free_space_min_gb, state, results, new_problem, hooks.free_bytes);
    ex.result_keys.resize(results.size());

    // A pass that kept sleeping disks' records reports them too.
    const bool kept = gathered.written.size() != gathered.records.size();
    auto reports = [&](std::string& text, std::string& html) {
        if (kept && hooks.text_report_of && hooks.html_report_of) {
            html = hooks.html_report_of(gathered.written);
            text = hooks.text_report_of(gathered.written);
        } else {
            html = hooks.html_report(config);
            text = hooks.text_report(config);
        }
        if (ex.on.report_plots && hooks.report_plots) html += hooks.report_plots(config, gathered.written);
    };

    stop_point();
    const std::string now_text = platform::utc_iso_now();
    std::vector<Mention> due;
    if (ex.on.reminders()) due = due_reminders(state, ex, now_seconds());
    std::string text, html;
    if (new_problem) {
        const std::string subject = host + ": " + problem_summary(results);
        reports(text, html);
        if (ex.disk_notices.empty()) hooks.send(config, subject, text, html);
        else send_with_notice(hooks, config, subject, "Dyski, ktore zniknely lub nie odpowiadaja:", ex.disk_notices,
                              palette::RED, text, html);
        if (ex.on.reminders())
            for (size_t i = 0; i < results.size(); ++i)
                if (!results[i].analysis.ok)
                    for (const auto& p : results[i].analysis.problems) mark_mailed(state, ex.result_keys[i], p, now_text);
    } else if (!due.empty()) {
        log_info("Przypomnienie (co %d godz.): problemy nadal obecne: %s", ex.on.remind_every_hours,
                 [&] { std::vector<std::string> t; for (const auto& m : due) t.push_back(m.text); return t; }());
        reports(text, html);
        send_with_notice(hooks, config, host + ": Przypomnienie: " + mention_summary(due), "Problemy nadal obecne:",
                         listed_texts(due, state), palette::AMBER, text, html);
        for (const auto& m : due) mark_mailed(state, m.key, m.text, now_text);
    } else if (settings.send_ok_report) {
        reports(text, html);
        hooks.send(config, host + ": dyski OK", text, html);
    }
    if (ex.on.reminders()) start_reminder_clocks(state, ex, now_text);

    if (ex.on.notify_resolved) {
        const auto resolved = resolved_problems(ex.before, state);
        if (!resolved.empty()) {
            stop_point();
            if (text.empty() && html.empty()) reports(text, html);
            send_with_notice(hooks, config, host + ": Rozwiazane: " + mention_summary(resolved), "Rozwiazane problemy:",
                             listed_texts(resolved, ex.before), palette::GREEN, text, html);
        }
    }

    stop_point();
    save_state(state);
    // The metrics path is the same as every path of config.json: from a file
    // others may change, only inside the data folder.
    if (!ex.on.prometheus_textfile.empty() && metrics_path_trusted(ex.on.prometheus_textfile, paths().config_path)) {
        PassFigures figures;
        figures.time = started;
        figures.duration_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_steady).count();
        figures.smartctl_runs = smart::smartctl_runs() - runs_before;
        figures.limits = metric_limits(config);
        write_metrics(ex.on.prometheus_textfile, gathered.written, figures);
    }
    return results;
}

}  // namespace kelvane::monitor
