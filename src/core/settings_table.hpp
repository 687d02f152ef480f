// Every key of config.json once: where it lives, what a reader takes when it
// is absent, what the default document writes, and how each writer turns a
// text into it. The default document, the settings form's collecting and the
// wizard's INI import walk the table in its order, which is the file's member
// order; the readers take their fallbacks from the named rows below.
#pragma once

#include <string_view>

namespace kelvane {

inline constexpr std::string_view DEFAULT_SMTP_HOST = "smtp.gmail.com";

enum class SettingKind {
    Whole,       // a whole number: texts holding one are taken, floats cut toward zero
    Threshold,   // a number the rules compare, kept as the file holds it; writers write whole numbers
    Port,        // a whole number; the settings form takes its fallback for any text that is none
    Switch,      // on only as the JSON true (`fallback`, `default_value`: 1 on, 0 off)
    Text,        // a text; the form and the INI import drop blanks around it
    Secret,      // the SMTP password: as typed, protected at rest
    Sender,      // a text; absent, or left empty in the settings form, it is the login
    Recipients,  // a list of addresses
};

// How the wizard's INI file sets a key.
enum class IniUse {
    None,    // it does not
    Value,   // `ini_key=value`, converted by the kind, over the defaults
    Input,   // one of the e-mail answers the wizard asks for in every mode
};

struct Setting {
    std::string_view path;  // "email.smtp_port": section and key; a top-level key has no dot
    SettingKind kind;
    long long fallback = 0;          // numbers and switches: what a reader takes when the key is absent
    long long default_value = 0;     // numbers and switches: what the default document holds
    std::string_view default_text{};  // texts: what the default document holds
    std::string_view fallback_text{};  // texts: what a reader takes when the key is absent
    std::string_view ini_key{};
    IniUse ini = IniUse::None;
    bool written = true;  // in the default document and in what the settings form saves

    constexpr std::string_view section() const {
        const auto dot = path.find('.');
        return dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
    }
    constexpr std::string_view key() const {
        const auto dot = path.find('.');
        return dot == std::string_view::npos ? path : path.substr(dot + 1);
    }
    constexpr bool number() const {
        return kind == SettingKind::Whole || kind == SettingKind::Threshold || kind == SettingKind::Port;
    }
};

namespace settings_table {
using enum SettingKind;
using enum IniUse;
// In the order the writers write the keys. Columns: path, kind, reader's
// fallback, default written, default text, reader's fallback text, INI key,
// INI use, written. Health and free space: the monitor applies neither rule
// when the key is absent, though a fresh configuration switches both on.
// clang-format off
inline constexpr Setting SETTINGS[] = {
    {"check_interval_minutes", Whole, 60, 60, {}, {}, "check_interval_minutes", Value},
    {"smartctl_path", Text, 0, 0, {}, {}, {}, None},
    {"thresholds.temperature_warn_c", Threshold, 55, 55, {}, {}, "temperature_warn_c", Value},
    {"thresholds.reallocated_sectors_max", Threshold, 0, 0, {}, {}, "reallocated_sectors_max", Value},
    {"thresholds.pending_sectors_max", Threshold, 0, 0, {}, {}, "pending_sectors_max", Value},
    {"thresholds.ssd_remaining_life_min_percent", Threshold, 10, 10, {}, {}, "ssd_remaining_life_min_percent", Value},
    {"thresholds.health_min_percent", Threshold, 0, 90, {}, {}, "health_min_percent", Value},
    {"thresholds.free_space_min_gb", Threshold, 0, 5, {}, {}, "free_space_min_gb", Value},
    {"notify.send_ok_report", Switch, 0, 0, {}, {}, "send_ok_report", Value},
    {"email.enabled", Switch, 0, 1, {}, {}, {}, None},
    {"email.smtp_host", Text, 0, 0, DEFAULT_SMTP_HOST, {}, "smtp_host", Input},
    {"email.smtp_port", Port, 587, 587, {}, {}, "smtp_port", Input},
    {"email.use_tls", Switch, 1, 1, {}, {}, "smtp_use_tls", Value},
    {"email.use_ssl", Switch, 0, 0, {}, {}, "smtp_use_ssl", Value},
    {"email.username", Text, 0, 0, {}, {}, "email_user", Input},
    {"email.password", Secret, 0, 0, {}, {}, "email_pass", Input},
    {"email.from", Sender, 0, 0, {}, {}, "email_from", Value},
    {"email.to", Recipients, 0, 0, {}, {}, "email_to", Input},
    // Only the wizard writes the display name, and only from its INI file.
    {"email.from_name", Text, 0, 0, {}, "QOR", "from_name", Value, false},
    {"extras.skip_standby", Switch, 0, 0, {}, {}, "skip_standby", Value},
    {"extras.standby_max_skips", Whole, 24, 24, {}, {}, "standby_max_skips", Value},
    {"extras.alert_missing_disk", Switch, 0, 0, {}, {}, "alert_missing_disk", Value},
    {"extras.notify_resolved", Switch, 0, 0, {}, {}, "notify_resolved", Value},
    {"extras.remind_every_hours", Whole, 0, 0, {}, {}, "remind_every_hours", Value},
    {"extras.report_plots", Switch, 0, 0, {}, {}, "report_plots", Value},
    {"extras.prometheus_textfile", Text, 0, 0, {}, {}, "prometheus_textfile", Value},
    {"extras.self_test_short_every_days", Whole, 0, 0, {}, {}, "self_test_short_every_days", Value},
    {"extras.self_test_long_every_days", Whole, 0, 0, {}, {}, "self_test_long_every_days", Value},
    // An hour of the day (0-23, local time) scheduled tests start in; anything else: any hour.
    {"extras.self_test_hour", Whole, -1, -1, {}, {}, "self_test_hour", Value},
    {"extras.alert_self_test", Switch, 0, 0, {}, {}, "alert_self_test", Value},
    {"extras.alert_error_log", Switch, 0, 0, {}, {}, "alert_error_log", Value},
};
// clang-format on
}  // namespace settings_table
using settings_table::SETTINGS;

// The row of a key; a path not in the table does not compile.
consteval const Setting& find_setting(std::string_view path) {
    for (const Setting& s : SETTINGS)
        if (s.path == path) return s;
    throw "config.json has no such key";
}

// The rows the code names.
namespace setting {
inline constexpr const Setting& CHECK_INTERVAL_MINUTES = find_setting("check_interval_minutes");
inline constexpr const Setting& SMARTCTL_PATH = find_setting("smartctl_path");
inline constexpr const Setting& TEMPERATURE_WARN_C = find_setting("thresholds.temperature_warn_c");
inline constexpr const Setting& REALLOCATED_SECTORS_MAX = find_setting("thresholds.reallocated_sectors_max");
inline constexpr const Setting& PENDING_SECTORS_MAX = find_setting("thresholds.pending_sectors_max");
inline constexpr const Setting& SSD_REMAINING_LIFE_MIN_PERCENT = find_setting("thresholds.ssd_remaining_life_min_percent");
inline constexpr const Setting& HEALTH_MIN_PERCENT = find_setting("thresholds.health_min_percent");
inline constexpr const Setting& FREE_SPACE_MIN_GB = find_setting("thresholds.free_space_min_gb");
inline constexpr const Setting& SEND_OK_REPORT = find_setting("notify.send_ok_report");
inline constexpr const Setting& EMAIL_ENABLED = find_setting("email.enabled");
inline constexpr const Setting& SMTP_HOST = find_setting("email.smtp_host");
inline constexpr const Setting& SMTP_PORT = find_setting("email.smtp_port");
inline constexpr const Setting& USE_TLS = find_setting("email.use_tls");
inline constexpr const Setting& USE_SSL = find_setting("email.use_ssl");
inline constexpr const Setting& USERNAME = find_setting("email.username");
inline constexpr const Setting& PASSWORD = find_setting("email.password");
inline constexpr const Setting& FROM = find_setting("email.from");
inline constexpr const Setting& TO = find_setting("email.to");
inline constexpr const Setting& FROM_NAME = find_setting("email.from_name");
inline constexpr const Setting& SKIP_STANDBY = find_setting("extras.skip_standby");
inline constexpr const Setting& STANDBY_MAX_SKIPS = find_setting("extras.standby_max_skips");
inline constexpr const Setting& ALERT_MISSING_DISK = find_setting("extras.alert_missing_disk");
inline constexpr const Setting& NOTIFY_RESOLVED = find_setting("extras.notify_resolved");
inline constexpr const Setting& REMIND_EVERY_HOURS = find_setting("extras.remind_every_hours");
inline constexpr const Setting& REPORT_PLOTS = find_setting("extras.report_plots");
inline constexpr const Setting& PROMETHEUS_TEXTFILE = find_setting("extras.prometheus_textfile");
inline constexpr const Setting& SELF_TEST_SHORT_EVERY_DAYS = find_setting("extras.self_test_short_every_days");
inline constexpr const Setting& SELF_TEST_LONG_EVERY_DAYS = find_setting("extras.self_test_long_every_days");
inline constexpr const Setting& SELF_TEST_HOUR = find_setting("extras.self_test_hour");
inline constexpr const Setting& ALERT_SELF_TEST = find_setting("extras.alert_self_test");
inline constexpr const Setting& ALERT_ERROR_LOG = find_setting("extras.alert_error_log");
}  // namespace setting

}  // namespace kelvane
