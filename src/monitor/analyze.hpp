// The alarm rules for one probed device. The problem texts are compared
// with the ones stored in state.json, so each rule must always write exactly
// its text.
#pragma once

#include "core/json_text.hpp"

#include <string>
#include <vector>

namespace kelvane::monitor {

struct DeviceAnalysis {
    bool ok = true;
    std::vector<std::string> problems;
    json summary = json::object();
};

// One probe answer (smartctl -a -j) and the configuration. Members of an
// unexpected type count as absent; a threshold of a wrong type in the
// configuration throws ConfigError.
DeviceAnalysis analyze(const json& answer, const json& config);

}  // namespace kelvane::monitor
