// config.json: the strict loader of the monitor, the merged loader of the
// settings window, the writer rules shared by every writer, and the typed
// reads with the fallbacks each reader applies.
#pragma once

#include "core/json_text.hpp"
#include "core/settings_table.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvane {

// config.json does not exist (already logged by load_config).
struct ConfigMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// config.json exists but cannot be read or parsed, or holds a value of a
// type its reader cannot use.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The monitor's loader: the document exactly as parsed. Missing file: logs
// "Brak pliku konfiguracji: %s" and throws ConfigMissing. Unreadable (a
// link, a FIFO or device, over 1 MiB), unparsable or not an object: throws
// ConfigError. A smartctl_path that smartctl_path_trusted refuses and an
// extras.prometheus_textfile that metrics_path_trusted refuses are left out.
json load_config();
// One rule for every path config.json names (the program smartctl_path,
// the metrics file extras.prometheus_textfile): a file that others than the
// administrators (or the one running) could have written or replaced, or
// whose folder they could change (POSIX), is not trusted. A file that does
// not exist (a document built in memory) is taken as it is.
bool config_file_trusted(const std::filesystem::path& config_file);
// The monitor runs smartctl_path with its own rights (root, SYSTEM): only
// from a trusted `config_file`, and only when the program itself (a bare
// name: what the search path finds; a missing file: its folder) can be
// changed by the administrators alone. Refused: false, with a WARNING once
// per program run.
bool smartctl_path_trusted(const std::string& program, const std::filesystem::path& config_file);
// A program the monitor would run may be changed by the administrators only.
bool program_trusted(const std::string& program);
// The metrics file is replaced with the monitor's rights: from an untrusted
// `config_file` only a file directly in the data folder (the folder of
// `config_file`) that is none of the monitor's own. Refused: false, with a
// WARNING once per program run.
bool metrics_path_trusted(const std::string& file, const std::filesystem::path& config_file);
// A refused configuration value as the messages show it: JSON, cut after 200 characters.
std::string config_value_json(const json& value);
// For the commands that can run without a configuration: an empty document
// when the file does not exist; a malformed file still throws ConfigError.
json load_config_if_exists();
// The settings window's loader: DEFAULT_CONFIG merged with the file; never fails.
json load_config_merged();

// The defaults the settings window shows and writes: every written row of
// SETTINGS with its default, in the table's order.
const json& DEFAULT_CONFIG();
// A value of `setting` placed in a document: at the top level, or in its
// section (created at the end when missing).
void put_setting(json& doc, const Setting& setting, json value);
// The value of `setting` in a document; nullptr when it (or its section) is absent.
const json* setting_value(const json& doc, const Setting& setting);

// Writer rules: whole file replaced atomically, UTF-8, two-space indent,
// non-ASCII as itself, the password protected, owner-only on POSIX.
bool save_config(const json& doc, std::string* error);

// ---- typed reads ----

// A section ("thresholds", "notify", "email", "extras"): an empty object when absent;
// ConfigError when present but not an object.
const json& config_section(const json& config, std::string_view name);
// A whole number the way the configuration takes one: integers, floats cut
// toward zero, texts holding a whole decimal number; ConfigError otherwise.
long long config_whole_number(const json& value, std::string_view what);
// A threshold as a number (integer or float kept as it is in the file); the
// table's fallback when the key or the section is absent; ConfigError for
// any other type.
json config_threshold(const json& config, const Setting& threshold);
// A switch of a section, with the table's fallback when the key (or the
// section) is absent; present, it is on only as the boolean true.
bool config_setting_on(const json& config, const Setting& setting);
// A whole number of a section, with the table's fallback when the key is
// absent or null; ConfigError when it is no whole number.
long long config_setting_number(const json& config, const Setting& setting);
// A switch (`email.enabled`, `notify.send_ok_report`) is on only when it is
// the boolean true; a text such as "false" or a number leaves it off.
inline bool config_switch_on(const json& section, std::string_view key) {
    const json* v = jmember(section, key);
    return v && v->is_boolean() && v->get<bool>();
}
// The check interval in minutes (the table's fallback when absent).
long long config_interval_minutes(const json& config);
// The password for SMTP: unprotected; nullopt when it cannot be unprotected.
std::optional<std::string> config_password(const json& email_section);

// Numbers of a threshold comparison (JSON integer or float).
long double json_number_value(const json& v);

// ---- the settings of one check pass ----

// A threshold as the rules use it: its number for comparisons and its text
// as the problem texts quote it ("55", "3.5", "True").
struct Threshold {
    long double number = 0;
    std::string text;
};
// The threshold of a configured value (a number or a boolean).
Threshold threshold(const json& value);

// What a check pass takes from the configuration, read once when the pass
// starts, each with its row's fallback in SETTINGS (health and free space:
// 0, rule off). Throws ConfigError for a section that is not an object or a
// threshold that is not a number.
struct PassSettings {
    Threshold temperature_warn_c;
    Threshold reallocated_sectors_max;
    Threshold pending_sectors_max;
    Threshold ssd_remaining_life_min_percent;
    Threshold health_min_percent;
    Threshold free_space_min_gb;
    bool send_ok_report = false;  // notify.send_ok_report
};
PassSettings read_pass_settings(const json& config);

}  // namespace kelvane
