/*
 * Builds and runs the "check now" script: one request, then waits alternating with refreshes. The
 * runner walks the steps in order through the front-end's hooks and stops early once a refresh
 * reports the window gone.
 */
#include "desktop/model/check_now.hpp"

#include "core/palette.hpp"

namespace kelvane::desktop {

InfoLine check_now_info() { return {std::string(CHECK_NOW_TEXT), palette::AMBER}; }

std::vector<CheckNowStep> check_now_script() {
    // With CHECK_NOW_REFRESHES at 8 and a 2000 ms step the script has 17 steps, the last refresh
    // about 16 s after the request.
    std::vector<CheckNowStep> script{{CheckNowAction::Request}};
    for (int i = 0; i < CHECK_NOW_REFRESHES; ++i) {
        script.push_back({CheckNowAction::Wait, CHECK_NOW_STEP});
        script.push_back({CheckNowAction::Refresh});
    }
    return script;
}

void run_check_now(const std::vector<CheckNowStep>& script, const CheckNowHooks& hooks) {
    for (const CheckNowStep& step : script) {
        switch (step.action) {
            case CheckNowAction::Request: hooks.request(); break;
            case CheckNowAction::Wait: hooks.wait(step.wait); break;
            case CheckNowAction::Refresh:
                // A false refresh returns at once, so no later wait or refresh runs.
                if (!hooks.refresh()) return;
                break;
        }
    }
}

}  // namespace kelvane::desktop
