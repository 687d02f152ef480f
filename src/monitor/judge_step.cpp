// The judge step: health and temperature of the gathered records, and the
// free space of the drive letters.
#include "monitor/pass_steps.hpp"

#include "core/disk_record.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "monitor/alert_rules.hpp"

#include <cstdio>
#include <filesystem>

namespace kelvane::monitor {

// Health and temperature of every gathered record, against its cdi_ record.
Findings judge_records(const json& records, const PassSettings& settings, json& state, PassContext& ctx) {
    Findings found;
    std::vector<std::string> written;
    // Records that are not objects, or that yield no disk key, are skipped without touching state.
    for (const auto& record : records) {
        if (!record.is_object()) continue;
        const auto disk_key = record_disk_key(record);
        if (!disk_key) continue;
        const auto problems = record_problems(record, settings.health_min_percent, settings.temperature_warn_c);
        // sticky_key picks the cdi_ state record from the disk key and device text, consulting
        // ctx.keys; every record written here is registered in ctx.keys by mark_holder after the
        // loop.
        const std::string state_key = sticky_key(state, std::string(state_key::CDI_PREFIX), *disk_key, value_text(jget(record, key::DEVICE)), ctx.keys);
        if (!problems.empty()) {
            // A problem already stored under this key rewrites the record but adds no result. Only
            // texts that new_among returns set new_problem, so a problem that merely persists does
            // not raise a new alert.
            const auto fresh = new_among(problems, stored_problems(state, state_key));
            if (!fresh.empty()) {
                found.new_problem = true;
                for (const auto& t : fresh) found.fresh.push_back({state_key, t});
                const json* model = jmember(record, key::MODEL);
                log_warning("NOWE problemy (CDI) %s: %s", model ? value_text(*model) : std::string("?"), fresh);
                found.fresh_by_disk.push_back({model ? value_text(*model) : std::string(), value_text(jget(record, key::SERIAL)),
                                       value_text(jget(record, key::DEVICE)), fresh});
                // The analysis lists all current problems, not only the new ones. It also copies
                // model, serial and health percent when the record has them.
                DeviceAnalysis analysis{false, problems, json::object()};
                for (std::string_view k : {key::MODEL, key::SERIAL, key::HEALTH_PERCENT})
                    if (const json* v = jmember(record, k)) analysis.summary[k] = *v;
                found.add({truthy(jget(record, key::MODEL)) ? value_text(record[key::MODEL]) : *disk_key, analysis}, state_key);
            }
            // The record is rebuilt with the full problem list and a check time. keep_mailed is
            // given the old record and the reminders setting before the assignment replaces it.
            json rewritten = {{state_key::PROBLEMS, text_list(problems)}, {state_key::LAST_CHECK, platform::utc_iso_now()}};
            keep_mailed(rewritten, jget(state, state_key), ctx.on.reminders());
            state[state_key] = std::move(rewritten);
            ctx.written_keys.insert(state_key);
            found.live_keys.insert(state_key);
            written.push_back(state_key);
        } else if (state.contains(state_key)) {
            state[state_key] = {{state_key::PROBLEMS, json::array()}};
            ctx.written_keys.insert(state_key);
            written.push_back(state_key);
        }
    }
    for (const auto& key : written) mark_holder(ctx.keys, key, state[key]);
    return found;
}

// Builds up to three texts, each naming the model, or "?" when the model is missing or null. A
// health limit of 0 turns the percent check off, and temperature alarms at or above its limit.
// Example: limit 90 with health 85 gives one health text.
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

Findings check_free_space(const Threshold& min_gb, json& state,
                          const std::function<std::optional<unsigned long long>(char)>& free_bytes) {
    Findings found;
    // Every letter from A to Z is asked. Letters for which the callback returns nothing are
    // skipped, and their state records are left as they were.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const auto bytes = free_bytes(letter);
        if (!bytes) continue;
        // Bytes become GiB: 1073741824 is 2^30.
        const double gib = static_cast<double>(*bytes) / 1073741824.0;
        const std::string key = std::string(state_key::SPACE_PREFIX) + letter;
        const json& was = jget(jget(state, key), state_key::LOW);
        const bool was_low = was.is_boolean() && was.get<bool>();
        // Once low, a drive counts as low until it has 2 GB more than the
        // limit, so free space hovering at the limit mails once, not every pass.
        // The figures are GiB, shown as "GB" as the texts have always read.
        const bool low = was_low ? gib < min_gb.number + 2 : gib < min_gb.number;
        // Only a change from not low to low is new. Example: with a limit of 10 and the drive
        // already low, 11.5 GiB stays low because it is under 12, so no new mail goes out.
        if (low && !was_low) {
            found.new_problem = true;
            char free_text[64];
            std::snprintf(free_text, sizeof free_text, "%.1f", gib);
            const std::string drive(1, letter);
            const std::string text = "Malo miejsca na dysku " + drive + ": zostalo " + free_text + " GB (prog " +
                                     min_gb.text + " GB)";
            log_warning("NOWY problem: %s", text);
            found.fresh_by_disk.push_back({"Partycja " + drive + ":", "", "Dysk " + drive + ":", {text}});
            found.fresh.push_back({key, text});
            // The result has an empty state key; the text is tied to its space_ record through
            // fresh instead.
            found.add({"Dysk " + drive + ":", DeviceAnalysis{false, {text}, {{state_key::MODEL, "Partycja " + drive + ":"}}}}, "");
            state[key] = {{state_key::LOW, true}, {state_key::LAST_CHECK, platform::utc_iso_now()}};
        } else {
            // Every other case rewrites the record with only the current flag, so a drive that
            // stays low keeps low set to true.
            state[key] = {{state_key::LOW, low}};
        }
    }
    return found;
}

std::optional<unsigned long long> system_free_bytes(char letter) {
    // The root "X:\" must exist before free space is asked for, so absent letters give no value.
    const std::string root = std::string(1, letter) + ":\\";
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) return std::nullopt;
    return platform::free_bytes(root);
}

}  // namespace kelvane::monitor
