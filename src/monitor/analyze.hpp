// The alarm rules for one probed device. The problem texts are compared
// with the ones stored in state.json, so each rule must always write exactly
// its text.
#pragma once

#include "core/config.hpp"
#include "core/json_doc.hpp"

#include <string>
#include <vector>

namespace kelvane::monitor {

struct DeviceAnalysis {
    bool ok = true;
    std::vector<std::string> problems;
    json summary = json::object();
};

// One probe answer (smartctl -a -j) judged with the pass's thresholds.
// Members of an unexpected type count as absent.
DeviceAnalysis analyze(const json& answer, const PassSettings& settings);
// The same with the thresholds of a configuration; a threshold of a wrong
// type throws ConfigError.
DeviceAnalysis analyze(const json& answer, const json& config);

}  // namespace kelvane::monitor
