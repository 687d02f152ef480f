// The probe step: every scanned device read (or left asleep) and judged
// by the alarm rules against its state record.
#include "monitor/pass_steps.hpp"

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "monitor/alert_rules.hpp"
#include "monitor/mail_plan.hpp"
#include "smart/smartctl.hpp"

namespace kelvane::monitor {

namespace {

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
// A device that was read so once and gave no record (`silent`) is not new
// any more: it gets the standby check, or every pass would wake it.
std::optional<std::string> standby_decision(const json& state, const PassContext& ctx, const std::string& name,
                                            const std::set<std::string>& silent, long long& skipped) {
    const auto record_key = state_key_of_device(state, ctx.previous_records, name);
    skipped = record_key ? whole_member(jget(state, *record_key), state_key::STANDBY_SKIPS) : 0;
    if (!record_key && silent.count(name))
        smart::pass_check_standby(name);
    else if (!record_key)
        log_info("Dysk %s nie byl jeszcze odczytany - odczytuje go raz bez sprawdzania uspienia", name);
    else if (ctx.on.standby_max_skips > 0 && skipped >= ctx.on.standby_max_skips)
        log_info("Dysk %s byl uspiony przez %d sprawdzen z rzedu - odczytuje go mimo to", name, skipped);
    else
        smart::pass_check_standby(name);
    return record_key;
}

}  // namespace

// Every device smartctl lists, probed and judged against the state.
Findings probe_devices(const json& config, const PassSettings& settings, json& state, PassContext& ctx) {
    Findings found;
    const std::string program = smart::smartctl_bin(config);
    const auto devices = smart::scan_devices(program);
    std::vector<std::string> written_plain;  // the keys written, in order
    if (devices.empty()) {
        log_warning("Nie wykryto zadnych dyskow (smartctl --scan pusty). Sprawdz uprawnienia (root/admin) i "
                    "instalacje smartmontools.");
    }
    std::set<std::string> silent_before, silent_now;
    if (const json& list = jget(jget(state, state_key::SILENT_DISKS), "devices"); list.is_array())
        for (const auto& n : list)
            if (n.is_string()) silent_before.insert(n.get<std::string>());
    for (const auto& device : devices) {
        const std::string name = smart::device_label(device);
        std::optional<std::string> record_key;
        long long skipped = 0;
        if (ctx.on.skip_standby && device.name) record_key = standby_decision(state, ctx, name, silent_before, skipped);
        const smart::Probe probe = smart::probe_device(program, device, platform::is_windows);
        if (ctx.on.skip_standby && device.name && !record_key && (probe.standby_mode || !probe.answer))
            silent_now.insert(name);
        if (probe.standby_mode) {
            // Left asleep: its state record and its SMART record stay as the last read left them.
            ctx.asleep_names.insert(name);
            if (record_key) {
                state[*record_key][state_key::STANDBY_SKIPS] = skipped + 1;
                ctx.asleep_keys.insert(*record_key);
                if (truthy(jget(state[*record_key], state_key::PROBLEMS))) found.live_keys.insert(*record_key);
            }
            log_info("Dysk %s w trybie %s - nie wybudzam go, stan i dane SMART z ostatniego odczytu (pominiete "
                     "sprawdzenia: %d)",
                     name, *probe.standby_mode, skipped + 1);
            continue;
        }
        const auto& answer = probe.answer;
        if (!answer) {
            log_warning("Brak danych SMART dla %s", name);
            ctx.silent_names.insert(name);
            continue;
        }
        DeviceAnalysis analysis = analyze(*answer, settings);
        const json& serial = jget(*answer, "serial_number");
        const std::string key = sticky_key(state, "", truthy(serial) ? value_text(serial) : name, name, ctx.keys);
        std::vector<std::string> quietly_gone;
        const json log_members =
            self_test_and_log_checks(program, name, probe, jget(state, key), ctx.on, ctx.self_tests, analysis,
                                     &quietly_gone);
        for (auto& text : quietly_gone) found.quietly_gone.push_back({key, std::move(text)});
        found.add({name, analysis}, key);
        const auto current = unique_in_order(analysis.problems);
        if (!current.empty()) {
            const auto fresh = new_among(current, stored_problems(state, key));
            if (!fresh.empty()) {
                found.new_problem = true;
                for (const auto& t : fresh) found.fresh.push_back({key, t});
                log_warning("NOWE problemy %s: %s", name, fresh);
                found.fresh_by_disk.push_back({value_text(jget(analysis.summary, state_key::MODEL)),
                                       value_text(jget(analysis.summary, state_key::SERIAL)), name, fresh});
            } else if (waits_for_mail(state, key)) {
                log_info("Problemy %s (czekaja na wysylke powiadomienia): %s", name, current);
            } else {
                log_info("Problemy %s (juz zgloszone): %s", name, current);
            }
        } else {
            log_info("Dysk %s OK", name);
        }
        json record = {{state_key::PROBLEMS, text_list(current)},
                       {state_key::LAST_CHECK, platform::utc_iso_now()},
                       {state_key::SUMMARY, analysis.summary}};
        if (ctx.on.skip_standby) record[state_key::DEVICE] = name;
        for (const auto& [k, v] : log_members.items()) record[k] = v;
        keep_mailed(record, jget(state, key), ctx.on.reminders());
        state[key] = std::move(record);
        written_plain.push_back(key);
        ctx.written_keys.insert(key);
        if (!current.empty()) found.live_keys.insert(key);
    }
    if (!silent_now.empty()) {
        json list = json::array();
        for (const auto& n : silent_now) list.push_back(n);
        state[state_key::SILENT_DISKS] = json{{"devices", std::move(list)}};
    } else {
        state.erase(std::string(state_key::SILENT_DISKS));
    }
    // Known only once every device has its key: which plain keys were shared.
    for (const auto& key : written_plain) mark_holder(ctx.keys, key, state[key]);
    return found;
}

}  // namespace kelvane::monitor
