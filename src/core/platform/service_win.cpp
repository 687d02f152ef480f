// The monitor as a Windows service: the dispatcher connection, the service
// main and the control handler. The work itself is the caller's body, which
// the handler stops through the same stop request as a console Ctrl+C.
#include "core/platform.hpp"
#include "core/platform_service.hpp"
#include "core/platform/win32.hpp"

#include <exception>
#include <mutex>
#include <string>

namespace kelvane::platform {

namespace {

// Time the manager is told to allow before it may take the service for
// hung. Starting does nothing slow before the body runs; stopping wakes every
// wait and kills a running child at once, so what remains is saving a file
// and closing the log.
constexpr DWORD START_WAIT_HINT_MS = 5000;
constexpr DWORD STOP_WAIT_HINT_MS = 10000;

std::wstring g_name;
const std::function<int()>* g_body = nullptr;
int g_exit = 0;
SERVICE_STATUS_HANDLE g_handle = nullptr;
std::mutex g_status_mutex;
SERVICE_STATUS g_status{};

void report(DWORD state, DWORD wait_hint = 0, int exit_code = 0) {
    std::lock_guard lock(g_status_mutex);
    if (!g_handle) return;
    if (g_status.dwCurrentState == SERVICE_STOP_PENDING && state == SERVICE_RUNNING) return;  // stop won
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    g_status.dwWaitHint = wait_hint;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    g_status.dwCheckPoint = pending ? g_status.dwCheckPoint + 1 : 0;
    if (state == SERVICE_STOPPED && exit_code != 0) {
        g_status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        g_status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_code);
    } else {
        g_status.dwWin32ExitCode = NO_ERROR;
        g_status.dwServiceSpecificExitCode = 0;
    }
    SetServiceStatus(g_handle, &g_status);
}

DWORD WINAPI _on_control(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            report(SERVICE_STOP_PENDING, STOP_WAIT_HINT_MS);
            request_stop();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI _service_main(DWORD, LPWSTR*) {
    g_handle = RegisterServiceCtrlHandlerExW(g_name.c_str(), _on_control, nullptr);
    if (!g_handle) {
        g_exit = 1;
        return;
    }
    report(SERVICE_START_PENDING, START_WAIT_HINT_MS);
    report(SERVICE_RUNNING);
    try {
        g_exit = (*g_body)();
    } catch (const std::exception&) {
        g_exit = 1;  // the body reports its own failures; this is the last net
    }
    report(SERVICE_STOPPED, 0, g_exit);
}

}  // namespace

std::optional<int> run_as_service(const std::string& name, const std::function<int()>& body) {
    g_name.assign(name.begin(), name.end());
    g_body = &body;
    SERVICE_TABLE_ENTRYW table[] = {{g_name.data(), _service_main}, {nullptr, nullptr}};
    // Returns only when the service has stopped, or at once for a process the
    // manager did not start.
    if (!StartServiceCtrlDispatcherW(table)) {
        g_body = nullptr;
        return std::nullopt;
    }
    g_body = nullptr;
    return g_exit;
}

}  // namespace kelvane::platform
