/*
 * Builds the plain-text problem report: a header with host and time and an empty line, then one
 * block per checked device holding its model and serial, either an OK status or its problem list,
 * and a bracketed line of whichever summary readings exist, with an empty line closing each block.
 * The lines are joined with newlines, so the text ends with one. The two-argument overload stamps
 * the report with the current local time.
 */
#include "monitor/problem_report.hpp"

#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"

namespace kelvane::monitor {

namespace {

// A missing member reads as "?", so the heading always shows a model and a serial.
std::string summary_text(const json& summary, std::string_view key) {
    const json* v = jmember(summary, key);
    return v ? value_text(*v) : "?";
}

}  // namespace

std::string build_report(const std::string& host, const std::vector<CheckResult>& results, const std::string& time) {
    std::vector<std::string> lines{"Host: " + host, "Czas: " + time, ""};
    for (const auto& r : results) {
        const json& s = r.analysis.summary;
        lines.push_back("=== Dysk: " + r.device + "  (" + summary_text(s, state_key::MODEL) + ", S/N " + summary_text(s, state_key::SERIAL) +
                        ") ===");
        if (r.analysis.ok) {
            lines.push_back("  Status: OK");
        } else {
            lines.push_back("  Status: PROBLEMY:");
            for (const auto& p : r.analysis.problems) lines.push_back("    - " + p);
        }
        std::vector<std::string> details;
        if (const json* t = jmember(s, state_key::TEMPERATURE_C)) details.push_back("temp=" + value_text(*t) + "°C");
        if (const json* v = jmember(s, state_key::REALLOCATED_SECTORS)) details.push_back("realloc=" + value_text(*v));
        if (const json* v = jmember(s, state_key::PENDING_SECTORS)) details.push_back("pending=" + value_text(*v));
        if (const json* v = jmember(s, state_key::NVME_PERCENTAGE_USED)) details.push_back("nvme_used=" + value_text(*v) + "%");
        // The SSD life value is added as it stands, with no label in front of it.
        if (const json* v = jmember(s, state_key::SSD_LIFE_VALUE)) details.push_back(value_text(*v));
        if (!details.empty()) lines.push_back("    [" + join(details, ", ") + "]");
        lines.push_back("");
    }
    return join(lines, "\n");
}

std::string build_report(const std::string& host, const std::vector<CheckResult>& results) {
    return build_report(host, results, platform::local_time_text());
}

}  // namespace kelvane::monitor
