// The service line of the status window: which query runs and how its
// answer reads (Windows `sc query`, Linux `systemctl is-active`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::desktop {

inline constexpr std::string_view SVCNAME = "Kelvane";
inline constexpr std::string_view LINUX_UNIT = "disk-monitor";
inline constexpr int SERVICE_QUERY_TIMEOUT_MS = 10000;
inline constexpr std::string_view SERVICE_LABEL_PREFIX = "\u25cf usluga: ";
inline constexpr std::string_view SERVICE_LABEL_INITIAL = "\u25cf usluga: ...";

struct ServiceStatus {
    std::string text;
    std::string_view colour;
};

// How a query run ended, as the rules need it.
struct QueryRun {
    bool ran = false;          // false: not started, failed or over its limit
    int exit_code = -1;
    std::string out;
};

std::vector<std::string> service_query_command(bool windows);
ServiceStatus windows_service_status(const QueryRun& run);
ServiceStatus linux_service_status(const QueryRun& run);
std::string service_label(const ServiceStatus& status);

}  // namespace kelvane::desktop
