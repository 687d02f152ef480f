// The plain problem report that `once` prints after a pass.
#pragma once

#include "monitor/check.hpp"

#include <string>
#include <vector>

namespace kelvane::monitor {

// `time` is the local time as "%Y-%m-%d %H:%M:%S".
std::string build_report(const std::string& host, const std::vector<CheckResult>& results, const std::string& time);
std::string build_report(const std::string& host, const std::vector<CheckResult>& results);

}  // namespace kelvane::monitor
