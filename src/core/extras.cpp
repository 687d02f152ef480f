/*
 * Builds the ExtrasSettings of one pass from the extras section: every switch and number goes
 * through the shared typed reads with their table fallbacks, and only the metrics path is read
 * here by hand.
 */
#include "core/extras.hpp"

#include "core/config.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

namespace kelvane {

ExtrasSettings read_extras(const json& config) {
    ExtrasSettings s;
    s.skip_standby = config_setting_on(config, setting::SKIP_STANDBY);
    s.alert_missing_disk = config_setting_on(config, setting::ALERT_MISSING_DISK);
    s.notify_resolved = config_setting_on(config, setting::NOTIFY_RESOLVED);
    s.report_plots = config_setting_on(config, setting::REPORT_PLOTS);
    s.alert_self_test = config_setting_on(config, setting::ALERT_SELF_TEST);
    s.alert_error_log = config_setting_on(config, setting::ALERT_ERROR_LOG);
    s.self_test_short_every_days = config_setting_number(config, setting::SELF_TEST_SHORT_EVERY_DAYS);
    s.self_test_long_every_days = config_setting_number(config, setting::SELF_TEST_LONG_EVERY_DAYS);
    s.self_test_hour = config_setting_number(config, setting::SELF_TEST_HOUR);
    s.standby_max_skips = config_setting_number(config, setting::STANDBY_MAX_SKIPS);
    s.remind_every_hours = config_setting_number(config, setting::REMIND_EVERY_HOURS);
    const Setting& metrics = setting::PROMETHEUS_TEXTFILE;
    // A missing or null path keeps the fallback; any other value that is no text stops the read
    // with ConfigError naming the key and the value.
    if (const json* v = jmember(config_section(config, metrics.section()), metrics.key()); v && !v->is_null()) {
        if (!v->is_string())
            throw ConfigError("config.json: " + std::string(metrics.path) + " nie jest tekstem: " + config_value_json(*v));
        // Surrounding blanks are trimmed, so a path of blanks alone becomes empty, which means no
        // metrics file.
        s.prometheus_textfile = trim(v->get<std::string>());
    }
    return s;
}

}  // namespace kelvane
