// The text and HTML SMART reports of all disks, as the e-mails carry them.
#pragma once

#include "core/history.hpp"
#include "core/json_doc.hpp"
#include "core/trend_charts.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::smart {

// Both gather the records themselves (build_smart_data). Without a
// configuration they load config.json when it exists, else use {}.
std::string build_smart_report_text(const json* config = nullptr);
std::string build_smart_report_html(const json* config = nullptr);

// The reports of a given list of records, host name and local time text.
std::string render_smart_report_text(const json& records, std::string_view host, std::string_view time);
std::string render_smart_report_html(const json& records, std::string_view host, std::string_view time);

// The optional block of trend charts that follows the HTML report: per disk
// of the report (card readers left out as there) its temperature and sector
// counters over the last 30 days up to `now`. Empty without records.
std::string render_report_plots(const json& records, const std::vector<HistorySample>& history, long long now,
                                int utc_offset, double temperature_limit = DEFAULT_TEMPERATURE_LIMIT);
// Whether the configuration's extras ask for the block (a broken section: no).
bool report_plots_on(const json& config);
// That block when the configuration's extras switch it on, from the history
// file; otherwise the empty text.
std::string report_plots_block(const json& config, const json& records);

// A short list an e-mail carries before its reports (reminded or resolved
// problems, vanished disks): the heading and one "  - " line per item, then
// an empty line; in HTML a block in the report's style, items escaped, the
// heading in `colour`.
std::string render_notice_text(std::string_view heading, const std::vector<std::string>& items);
std::string render_notice_html(std::string_view heading, const std::vector<std::string>& items, std::string_view colour);

// One disk's new problems in an alert: which disk, and its new texts.
struct DiskProblems {
    std::string model, serial, device;
    std::vector<std::string> texts;
};
inline constexpr std::string_view NEW_PROBLEMS_HEADING = "Nowe problemy:";
// The list an alert opens with: "Nowe problemy:", one line per disk,
// "  - {model}, S/N {serial}, {device}: {text}; {text}" ("?" for what is
// unknown), an empty line; in HTML the same, escaped, the texts in red.
std::string render_new_problems_text(const std::vector<DiskProblems>& disks);
std::string render_new_problems_html(const std::vector<DiskProblems>& disks);

// The HTML text of a value: its text with &, < and > escaped.
std::string html_escape(std::string_view text);

}  // namespace kelvane::smart
