// The metrics file for a Prometheus node exporter's textfile collector:
// every disk's latest values and the pass's own figures, written after each
// pass when config.json names a file (extras.prometheus_textfile).
#pragma once

#include "core/json_doc.hpp"

#include <filesystem>
#include <string>
#include <string_view>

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
    // The problem mail the server has not accepted yet.
    long long mail_waiting = 0;        // texts waiting for it
    long long mail_waiting_since = 0;  // since when, seconds since the epoch; 0 when nothing waits
    long long mail_failed_sends = 0;   // failed problem sends ever
};

// The limits of a configuration as the pass applies them.
MetricLimits metric_limits(const json& config);

// A label value with \, " and line breaks escaped as the text format wants.
std::string prometheus_label_value(std::string_view text);

// The text exposition format of the disk records of one pass. Pure.
std::string prometheus_text(const json& records, const PassFigures& pass);

// Replaces the file in one piece (temporary file in the same folder, then
// rename), so the collector never reads half of it. Refuses a symbolic link
// (or another reparse point) at the path. False with a message otherwise.
bool write_prometheus_textfile(const std::filesystem::path& path, std::string_view text, std::string* error);

}  // namespace kelvane::monitor
