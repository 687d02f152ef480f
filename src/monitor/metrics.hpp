// The metrics file for a Prometheus node exporter's textfile collector:
// every disk's latest values and the pass's own figures, written after each
// pass when config.json names a file (extras.prometheus_textfile).
#pragma once

#include "core/json_doc.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::monitor {

// The limits the pass judged the disks by, written beside the values so
// that alerting rules elsewhere compare each machine with its own settings.
struct MetricLimits {
    double temperature_celsius = 55;   // at or above is a problem
    double reallocated_sectors = 0;    // more than this is a problem
    double pending_sectors = 0;        // more than this is a problem
    double health_ratio = 0;           // below this is a problem; 0: rule off
    long long interval_seconds = 3600;
};

struct PassFigures {
    long long time = 0;             // when the pass began, seconds since the epoch
    double duration_seconds = 0;
    long long smartctl_runs = 0;
    MetricLimits limits;
    // Disks the sources read in the pass (sleeping disks' kept records not
    // counted); 0 with none asleep: the pass saw no disk at all.
    std::optional<long long> disks_read;
    // The problem mail the server has not accepted yet.
    long long mail_waiting = 0;        // texts waiting for it
    long long mail_waiting_since = 0;  // since when, seconds since the epoch; 0 when nothing waits
    long long mail_failed_sends = 0;   // failed problem sends ever
};

// The kind of alarm rule a problem text comes from: the `rule` label of
// kelvane_disk_alarm ("temperature", "wear", "absent", …); "other" for a
// text no rule writes.
std::string_view alarm_rule(std::string_view problem_text);

// Every kind, in the order the file lists them.
const std::vector<std::string_view>& alarm_rules();

// The monitor's own verdict on the disk of one SMART record: the problem
// texts its device and cdi_ state records stand by after the pass, a text
// and its cdi_ twin (the same text and " - {model}") counted once.
std::vector<std::string> standing_problems(const json& state, const json& record);

// The limits of a configuration as the pass applies them.
MetricLimits metric_limits(const json& config);

// A label value with \, " and line breaks escaped as the text format wants.
std::string prometheus_label_value(std::string_view text);

// The text exposition format of the disk records of one pass, with each
// disk's verdict from `state` (and the known disks that are away). Pure.
std::string prometheus_text(const json& records, const PassFigures& pass, const json& state);
// Without a state: no verdict series. (An overload, since a default
// argument would need the whole JSON type wherever this header is read.)
std::string prometheus_text(const json& records, const PassFigures& pass);

// Replaces the file in one piece (temporary file in the same folder, then
// rename), so the collector never reads half of it. Refuses a symbolic link
// (or another reparse point) at the path. False with a message otherwise.
bool write_prometheus_textfile(const std::filesystem::path& path, std::string_view text, std::string* error);

}  // namespace kelvane::monitor
