// Windows stop signals: console control events set the stop flag and the
// stop event every wait watches.
#include "core/platform.hpp"
#include "core/platform_service.hpp"
#include "core/platform/win32.hpp"

#include <algorithm>

namespace kelvane::platform {

namespace fs = std::filesystem;
using namespace win32;

namespace win32 {

std::atomic<bool> g_stop{false};

HANDLE stop_event() {
    static HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset
    return ev;
}

}  // namespace win32

namespace {

void signal_stop() {
    g_stop = true;
    SetEvent(stop_event());
}

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_LOGOFF_EVENT:
            // A service sees every user's logoff; only its manager stops it.
            if (under_service_manager()) return TRUE;   // handled: ignored
            signal_stop();
            return TRUE;
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            signal_stop();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void install_stop_handlers() {
    stop_event();
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stop_requested() { return g_stop; }

void request_stop() { signal_stop(); }

void clear_stop_request() {
    g_stop = false;
    ResetEvent(stop_event());
}

bool sleep_for(std::chrono::milliseconds duration) {
    if (g_stop) return false;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (g_stop) return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        // Rounded up: a wait cut down to 0 ms would end before its time.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        WaitForSingleObject(stop_event(), static_cast<DWORD>(std::min<long long>(ms, 0x7FFFFFFF)));
    }
}

}  // namespace kelvane::platform
