// "Check now" in the status window, the same script in every front-end:
// the info line at once, then on a worker the request to the service and a
// refresh every two seconds for a while, so the rows follow the pass as it
// lands. The front-ends supply only the waiting and the refresh.
#pragma once

#include "desktop/model/status_view.hpp"

#include <chrono>
#include <functional>
#include <vector>

namespace kelvane::desktop {

inline constexpr int CHECK_NOW_REFRESHES = 8;
inline constexpr std::chrono::milliseconds CHECK_NOW_STEP{2000};

// Shown on the window's thread before the worker starts.
InfoLine check_now_info();

enum class CheckNowAction { Request, Wait, Refresh };
struct CheckNowStep {
    CheckNowAction action;
    std::chrono::milliseconds wait{0};   // Wait only
    bool operator==(const CheckNowStep&) const = default;
};
// The worker's part: the request, then CHECK_NOW_REFRESHES times a wait of
// CHECK_NOW_STEP and a refresh.
std::vector<CheckNowStep> check_now_script();

struct CheckNowHooks {
    std::function<void()> request;
    std::function<void(std::chrono::milliseconds)> wait;
    std::function<bool()> refresh;   // false: the window is gone, the script ends
};
// Runs `script` through the hooks, on the caller's (worker) thread.
void run_check_now(const std::vector<CheckNowStep>& script, const CheckNowHooks& hooks);

}  // namespace kelvane::desktop
