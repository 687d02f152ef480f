// The service loop: wait for config.json, then check, wait the interval in
// short steps while watching for the check-now flag, and again.
#pragma once

#include "monitor/check.hpp"

#include <chrono>
#include <functional>

namespace kelvane::monitor {

struct ServiceTiming {
    // How long one second of the loop's schedule lasts (tests shrink it).
    std::chrono::microseconds second{1000000};
    // How many seconds one wait step for config.json and between passes lasts.
    long long config_step = 30;
    long long wait_step = 5;
    long long nag_after = 3600;
    // Under the service manager a malformed file at start is waited out like
    // a missing one: an exit would only be restarted into the same error.
    bool wait_for_valid_config = false;
    // Told the seconds of each wait step once it has passed: what the
    // loop's clock has done, for those who must know (tests) without guessing.
    std::function<void(long long seconds)> slept;
};

// The wait after a pass in seconds: check_interval_minutes times 60, none
// for 0 or less, and for minutes whose seconds would not fit in a 64-bit
// number the longest wait that does (no overflow, so no pause-less polling).
long long interval_seconds(const json& config);

// Runs until a stop is requested; returns the exit status. Throws
// ConfigError when the configuration is malformed at start, unless told to
// wait for a valid one (it then logs the reason, also to the event log).
int run_service_loop(const ServiceTiming& timing, const CheckHooks& hooks);

}  // namespace kelvane::monitor
