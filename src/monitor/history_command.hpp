// disk_monitor history [disk] [--json]: the disk history on the console.
#pragma once

#include "core/history.hpp"

#include <string>
#include <vector>

namespace kelvane::monitor {

struct CommandOutput {
    int code = 0;
    std::string out;  // standard output
    std::string err;  // standard error
};

// The command over a history already read; `args` are the words after
// "history". Pure.
CommandOutput history_command(const std::vector<HistorySample>& all, const std::vector<std::string>& args);

// "2026-12-17 01:00" (UTC)
std::string utc_minute_text(long long seconds);

}  // namespace kelvane::monitor
