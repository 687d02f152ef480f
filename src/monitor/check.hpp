// One check pass: probe and judge every device, gather and judge the SMART
// records, watch free space (Windows), mail new problems, save the state.
#pragma once

#include "core/config.hpp"
#include "core/json_doc.hpp"
#include "monitor/analyze.hpp"
#include "monitor/findings.hpp"
#include "monitor/mail_plan.hpp"
#include "monitor/metrics.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::monitor {

// What a pass reaches outside itself; check_once(config, state) uses the
// real ones, tests put in their own.
struct CheckHooks {
    std::function<json(const json& config)> gather_records;
    std::function<std::string(const json& config)> text_report;
    std::function<std::string(const json& config)> html_report;
    // The reports of a given list of records: a pass that kept the records
    // of sleeping disks reports what it wrote to smart_data.json.
    std::function<std::string(const json& records)> text_report_of;
    std::function<std::string(const json& records)> html_report_of;
    // The trend charts block after the HTML report when extras ask for it.
    std::function<std::string(const json& config, const json& records)> report_plots;
    // What became of one message (email::deliver_email).
    std::function<email::SendOutcome(const json& config, const std::string& subject, const std::string& plain,
                                     const std::string& html)> send;
    // Free bytes of drive X, or nothing when its root does not exist or the query fails.
    std::function<std::optional<unsigned long long>(char letter)> free_bytes;
    bool watch_free_space = false;  // only Windows has drive letters
};

CheckHooks default_check_hooks();

// What a pass leaves for a retry of its problem mail before the next pass:
// its reports and what its metrics file was written from.
struct PassLeftovers {
    bool reports = false;
    std::string text, html;
    bool metrics = false;
    json records = json::array();
    PassFigures figures;
};

// The state changes only when the pass ends: a pass that fails or is
// stopped leaves `state` as it was, so its new problems stay new.
std::vector<CheckResult> check_once(const json& config, json& state);
std::vector<CheckResult> check_once(const json& config, json& state, const CheckHooks& hooks,
                                    PassLeftovers* left = nullptr);

// Sends the waiting texts of the state's outbox again (the last pass's
// reports when there are any), then saves the state and the metrics file.
// True when nothing waits any more.
bool retry_waiting_mail(const json& config, json& state, const CheckHooks& hooks, PassLeftovers& left);

// Health and temperature problems of one SMART record, in rule order.
std::vector<std::string> record_problems(const json& record, const Threshold& health_min, const Threshold& temperature_warn);

// Free-space step over the drive letters A..Z: rewrites their space_
// records and finds the drives that have just become low.
Findings check_free_space(const Threshold& min_gb, json& state,
                          const std::function<std::optional<unsigned long long>(char)>& free_bytes);

}  // namespace kelvane::monitor
