#include "monitor/check.hpp"

#include "core/config.hpp"
#include "core/disk_record.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/aggregate.hpp"
#include "monitor/email.hpp"
#include "monitor/smart_report.hpp"
#include "monitor/smartctl.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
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

// The state key of a disk that is unique within this pass. The first disk
// keeps `key` as it is; one that shares it with an earlier disk of the same
// pass (RAID members and bridges give placeholder serials) gets its device
// name added, so each keeps its own record and a problem is mailed once.
std::string pass_unique_key(const std::string& key, const std::string& device, std::set<std::string>& used) {
    if (used.insert(key).second) return key;
    const std::string base = key + " (" + device + ")";
    std::string unique = base;
    for (int n = 2; !used.insert(unique).second; ++n) unique = base + " #" + std::to_string(n);
    log_info("Klucz %s powtarza sie w tym sprawdzeniu - stan %s zapisany pod kluczem %s", key, device, unique);
    return unique;
}

json text_list(const std::vector<std::string>& items) {
    json list = json::array();
    for (const auto& s : items) list.push_back(s);
    return list;
}

// Step 3: every device smartctl lists, probed and judged against the state.
void check_devices(const json& config, const PassSettings& settings, json& state, std::vector<CheckResult>& results,
                   bool& new_problem) {
    const std::string program = smartctl_bin(config);
    const auto devices = scan_devices(program);
    if (devices.empty()) {
        log_warning("Nie wykryto zadnych dyskow (smartctl --scan pusty). Sprawdz uprawnienia (root/admin) i "
                    "instalacje smartmontools.");
    }
    std::set<std::string> used_keys;
    for (const auto& device : devices) {
        const std::string name = device_label(device);
        const auto answer = get_device_info(program, device);
        if (!answer) {
            log_warning("Brak danych SMART dla %s", name);
            continue;
        }
        DeviceAnalysis analysis = analyze(*answer, settings);
        results.push_back({name, analysis});

        const json& serial = jget(*answer, "serial_number");
        const std::string key = pass_unique_key(truthy(serial) ? value_text(serial) : name, name, used_keys);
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
        state[key] = {{"problems", text_list(current)},
                      {"last_check", platform::utc_iso_now()},
                      {"summary", analysis.summary}};
    }
}

// Answers may all come from the pass's memory, so no child run is left to
// notice a stop: the pass looks before it writes, mails or saves anything.
void end_if_stopped() {
    if (platform::stop_requested()) throw platform::StopRequested();
}

// Step 4: gather the records of every source and write smart_data.json.
json gather_and_write_records(const json& config, const CheckHooks& hooks) {
    json records = json::array();
    try {
        json gathered = hooks.gather_records(config);
        if (!gathered.is_array()) throw std::runtime_error("lista rekordow SMART nie jest lista");
        records = std::move(gathered);
        end_if_stopped();
        std::string error;
        if (!write_smart_data(records, &error)) throw std::runtime_error(error);
        long long attributes = 0;
        for (const auto& r : records) {
            const json& rows = jget(r, key::ATTRIBUTES);
            if (rows.is_array()) attributes += static_cast<long long>(rows.size());
        }
        log_info("Zapisano smart_data.json: %d dyskow, %d atrybutow lacznie.", records.size(), attributes);
        if (!records.empty() && attributes == 0) {
            log_warning("Dyski wykryte, ale 0 atrybutow - mozliwy problem z dostepem smartctl do urzadzenia "
                        "(Error=5/access denied).");
        }
    } catch (const std::exception& e) {
        log_warning("Nie zapisano smart_data.json: %s", e);
    }
    return records;
}

// Step 5: health and temperature of every gathered record.
void check_records(const json& records, const PassSettings& settings, json& state, std::vector<CheckResult>& results,
                   bool& new_problem) {
    std::set<std::string> used_keys;
    for (const auto& record : records) {
        if (!record.is_object()) continue;
        const auto disk_key = record_disk_key(record);
        if (!disk_key) continue;
        const auto problems = record_problems(record, settings.health_min_percent, settings.temperature_warn_c);
        const std::string state_key = "cdi_" + pass_unique_key(*disk_key, value_text(jget(record, key::DEVICE)), used_keys);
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
            }
            state[state_key] = {{"problems", text_list(problems)}, {"last_check", platform::utc_iso_now()}};
        } else if (state.contains(state_key)) {
            state[state_key] = {{"problems", json::array()}};
        }
    }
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

}  // namespace

CheckHooks default_check_hooks() {
    CheckHooks hooks;
    hooks.gather_records = [](const json& config) { return build_smart_data(config); };
    hooks.text_report = [](const json& config) { return build_smart_report_text(&config); };
    hooks.html_report = [](const json& config) { return build_smart_report_html(&config); };
    hooks.send = [](const json& config, const std::string& subject, const std::string& plain, const std::string& html) {
        return send_email(config, subject, plain, html);
    };
    hooks.free_bytes = system_free_bytes;
    hooks.watch_free_space = platform::is_windows;
    return hooks;
}

std::optional<std::string> record_disk_key(const json& record) {
    const json& serial = jget(record, key::SERIAL);
    const std::string trimmed = serial.is_string() ? trim(serial.get<std::string>()) : std::string();
    if (!trimmed.empty()) return trimmed;
    for (std::string_view k : {key::MODEL, key::DEVICE}) {
        const json& v = jget(record, k);
        if (truthy(v)) return value_text(v);
    }
    return std::nullopt;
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
    const SmartctlPass pass;
    std::vector<CheckResult> results;
    bool new_problem = false;
    const std::string host = platform::host_name();
    const PassSettings settings = read_pass_settings(config);

    check_devices(config, settings, state, results, new_problem);
    const json records = gather_and_write_records(config, hooks);
    check_records(records, settings, state, results, new_problem);

    if (hooks.watch_free_space && settings.free_space_min_gb.number != 0)
        check_free_space(settings.free_space_min_gb, state, results, new_problem, hooks.free_bytes);

    end_if_stopped();

    if (new_problem) {
        const std::string subject = host + ": " + problem_summary(results);
        const std::string html = hooks.html_report(config);
        const std::string text = hooks.text_report(config);
        hooks.send(config, subject, text, html);
    } else if (settings.send_ok_report) {
        const std::string html = hooks.html_report(config);
        const std::string text = hooks.text_report(config);
        hooks.send(config, host + ": dyski OK", text, html);
    }

    save_state(state);
    return results;
}

}  // namespace kelvane::monitor
