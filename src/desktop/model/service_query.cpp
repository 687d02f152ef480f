/*
 * Turns the platform's service query into a status text and colour for the status window.
 * service_query_command gives the argument list to run; the caller runs it, fills a QueryRun, and
 * passes it to the matching *_status function; service_label then adds the line's prefix.
 */
#include "desktop/model/service_query.hpp"

#include "core/palette.hpp"
#include "core/text.hpp"

namespace kelvane::desktop {

namespace {
const ServiceStatus NOT_QUERIED{"nie sprawdzono", palette::GRAY};
}

std::vector<std::string> service_query_command(bool windows) {
    if (windows) return {"sc", "query", std::string(SVCNAME)};
    return {"systemctl", "is-active", std::string(LINUX_UNIT)};
}

ServiceStatus windows_service_status(const QueryRun& run) {
    if (!run.ran) return NOT_QUERIED;
    // Matching runs on an upper-cased copy, and the order of the checks settles overlaps: an
    // output naming both RUNNING and PENDING reads as running.
    const std::string out = upper_ascii(run.out);
    if (contains(out, "RUNNING")) return {"dziala", palette::GREEN};
    if (contains(out, "PAUSED")) return {"wstrzymana (restart w petli?)", palette::AMBER};
    if (contains(out, "PENDING")) return {"uruchamia sie...", palette::AMBER};
    if (contains(out, "STOPPED")) return {"zatrzymana", palette::RED};
    if (run.exit_code != 0 || contains(out, "1060") || contains(out, "FAILED")) return {"brak uslugi", palette::GRAY};
    return {"nieznany", palette::GRAY};
}

ServiceStatus linux_service_status(const QueryRun& run) {
    if (!run.ran) return NOT_QUERIED;
    const std::string out = trim(utf8_sanitize(run.out));
    if (out == "active") return {"dziala", palette::GREEN};
    if (!out.empty()) return {out, palette::RED};
    return {"nieznany", palette::RED};
}

std::string service_label(const ServiceStatus& status) { return std::string(SERVICE_LABEL_PREFIX) + status.text; }

}  // namespace kelvane::desktop
