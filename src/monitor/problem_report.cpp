#include "monitor/problem_report.hpp"

#include "core/platform.hpp"
#include "core/text.hpp"

namespace kelvane::monitor {

namespace {

std::string summary_text(const json& summary, const char* key) {
    const json* v = jmember(summary, key);
    return v ? value_text(*v) : "?";
}

}  // namespace

std::string build_report(const std::string& host, const std::vector<CheckResult>& results, const std::string& time) {
    std::vector<std::string> lines{"Host: " + host, "Czas: " + time, ""};
    for (const auto& r : results) {
        const json& s = r.analysis.summary;
        lines.push_back("=== Dysk: " + r.device + "  (" + summary_text(s, "model") + ", S/N " + summary_text(s, "serial") +
                        ") ===");
        if (r.analysis.ok) {
            lines.push_back("  Status: OK");
        } else {
            lines.push_back("  Status: PROBLEMY:");
            for (const auto& p : r.analysis.problems) lines.push_back("    - " + p);
        }
        std::vector<std::string> details;
        if (const json* t = jmember(s, "temperature_c")) details.push_back("temp=" + value_text(*t) + "°C");
        if (const json* v = jmember(s, "reallocated_sectors")) details.push_back("realloc=" + value_text(*v));
        if (const json* v = jmember(s, "pending_sectors")) details.push_back("pending=" + value_text(*v));
        if (const json* v = jmember(s, "nvme_percentage_used")) details.push_back("nvme_used=" + value_text(*v) + "%");
        if (const json* v = jmember(s, "ssd_life_value")) details.push_back(value_text(*v));
        if (!details.empty()) lines.push_back("    [" + join(details, ", ") + "]");
        lines.push_back("");
    }
    return join(lines, "\n");
}

std::string build_report(const std::string& host, const std::vector<CheckResult>& results) {
    return build_report(host, results, platform::local_time_text());
}

}  // namespace kelvane::monitor
