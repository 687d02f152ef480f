// The optional parts of config.json's "extras" section: leaving sleeping
// disks asleep, a vanished disk, resolved problems, reminders, trend charts
// in the HTML report, a metrics file, scheduled
// SMART self-tests and alerts from the self-test and error logs. Each is off when its key (or the
// whole section) is absent, so a configuration without the section behaves
// as before.
#pragma once

#include "core/json_doc.hpp"
#include "core/settings_table.hpp"

#include <string>
#include <string_view>

namespace kelvane {

// Each member starts at its key's fallback, what a pass takes when the key is absent.
struct ExtrasSettings {
    // Probe with smartctl's standby check.
    bool skip_standby = setting::SKIP_STANDBY.fallback != 0;
    // Passes a sleeping disk may be skipped; 0 or less: no limit.
    long long standby_max_skips = setting::STANDBY_MAX_SKIPS.fallback;
    // A disk of the previous pass that is gone is a problem.
    bool alert_missing_disk = setting::ALERT_MISSING_DISK.fallback != 0;
    // Mail the problem texts that went away.
    bool notify_resolved = setting::NOTIFY_RESOLVED.fallback != 0;
    // Mail a standing problem again; 0 or less: never.
    long long remind_every_hours = setting::REMIND_EVERY_HOURS.fallback;
    // Trend charts block at the end of the HTML SMART report.
    bool report_plots = setting::REPORT_PLOTS.fallback != 0;
    // Metrics file written after every pass; empty: none.
    std::string prometheus_textfile{setting::PROMETHEUS_TEXTFILE.fallback_text};
    // Start a short or a long self-test this often; 0 or less: never.
    long long self_test_short_every_days = setting::SELF_TEST_SHORT_EVERY_DAYS.fallback;
    long long self_test_long_every_days = setting::SELF_TEST_LONG_EVERY_DAYS.fallback;
    // The local hour (0-23) scheduled tests start in; anything else: any hour.
    long long self_test_hour = setting::SELF_TEST_HOUR.fallback;
    // The newest completed self-test failed.
    bool alert_self_test = setting::ALERT_SELF_TEST.fallback != 0;
    // The ATA error log grew since the last pass.
    bool alert_error_log = setting::ALERT_ERROR_LOG.fallback != 0;

    bool reminders() const { return remind_every_hours > 0; }
    bool self_test_schedule() const { return self_test_short_every_days > 0 || self_test_long_every_days > 0; }
};

// The section as one pass reads it. Switches are on only as the boolean
// true; numbers as the configuration takes whole numbers; the path as a text
// (surrounding blanks trimmed). Throws ConfigError for a section that is not
// an object, a number that is not a whole number or a path that is no text.
ExtrasSettings read_extras(const json& config);

}  // namespace kelvane
