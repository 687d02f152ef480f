// The monitor as a Windows service: the dispatcher connection, the service
// main and the control handler. The work itself is the caller's body, which
// the handler stops through the same stop request as a console Ctrl+C.
#include "core/platform.hpp"
#include "core/platform_service.hpp"
#include "core/platform/win32.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace kelvane::platform {

namespace {

// Time the manager is told to allow before it may take the service for
// hung. Starting does nothing slow before the body runs; stopping wakes every
// wait and kills a running child at once, so what remains is saving a file
// and closing the log.
constexpr DWORD START_WAIT_HINT_MS = 5000;
// Sent with STOP_PENDING by the control handler; starting uses the shorter START_WAIT_HINT_MS.
constexpr DWORD STOP_WAIT_HINT_MS = 10000;

// State shared by run_as_service, the service main thread and the control handler; g_status_mutex
// guards g_status and g_stopped_sent, and g_under_manager is atomic because other threads read it.
std::wstring g_name;
// Points at the caller's function only while run_as_service is on the stack; it is reset to null
// before that returns.
const std::function<int()>* g_body = nullptr;
int g_exit = 0;
SERVICE_STATUS_HANDLE g_handle = nullptr;
std::mutex g_status_mutex;
SERVICE_STATUS g_status{};
bool g_stopped_sent = false;
std::atomic<bool> g_under_manager{false};

// Every status change goes through here under the lock; it does nothing before the handler is
// registered.
void report(DWORD state, DWORD wait_hint = 0, int exit_code = 0) {
    std::lock_guard lock(g_status_mutex);
    if (!g_handle) return;
    // After STOPPED the manager may already have judged the exit; a late
    // STOP_PENDING would read as an unexpected end and run the failure actions.
    if (g_stopped_sent) return;
    // Once STOP_PENDING is recorded, a later RUNNING report is dropped, so the manager never sees
    // the service go back to running during a stop.
    if (g_status.dwCurrentState == SERVICE_STOP_PENDING && state == SERVICE_RUNNING) return;  // stop won
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    // Stop and shutdown are accepted only while running; in any pending state no controls are
    // offered.
    g_status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    g_status.dwWaitHint = wait_hint;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    // Each pending report moves the checkpoint on and any settled state resets it: START_PENDING
    // gives 1, RUNNING gives 0, then STOP_PENDING gives 1 again.
    g_status.dwCheckPoint = pending ? g_status.dwCheckPoint + 1 : 0;
    // A nonzero body result is reported as a service-specific error so the manager sees a failure:
    // a body returning 3 gives ERROR_SERVICE_SPECIFIC_ERROR with specific code 3.
    if (state == SERVICE_STOPPED && exit_code != 0) {
        g_status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        g_status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_code);
    } else {
        g_status.dwWin32ExitCode = NO_ERROR;
        g_status.dwServiceSpecificExitCode = 0;
    }
    if (state == SERVICE_STOPPED) g_stopped_sent = true;
    SetServiceStatus(g_handle, &g_status);
}

// Stop and shutdown are handled alike: STOP_PENDING with the stop hint, then the shared stop
// request. The handler returns at once; the body ends on the service thread and _service_main then
// reports STOPPED. Interrogate is answered without a new report, and any other control is refused.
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

// Run by the dispatcher for the service entry: registers the control handler, reports
// START_PENDING then RUNNING, runs the body, and reports STOPPED with its result. Without a
// handler no status can be reported, so it only records exit code 1.
void WINAPI _service_main(DWORD, LPWSTR*) {
    g_handle = RegisterServiceCtrlHandlerExW(g_name.c_str(), _on_control, nullptr);
    if (!g_handle) {
        g_exit = 1;
        return;
    }
    report(SERVICE_START_PENDING, START_WAIT_HINT_MS);
    report(SERVICE_RUNNING);
    // Set after RUNNING and cleared before STOPPED, so under_service_manager is true only while
    // the body runs.
    g_under_manager = true;
    try {
        g_exit = (*g_body)();
    } catch (const std::exception&) {
        g_exit = 1;  // the body reports its own failures; this is the last net
    }
    g_under_manager = false;
    report(SERVICE_STOPPED, 0, g_exit);
}

}  // namespace

// The name is widened one char at a time, so only an ASCII name keeps its meaning; bytes outside
// ASCII are not decoded as UTF-8.
std::optional<int> run_as_service(const std::string& name, const std::function<int()>& body) {
    g_name.assign(name.begin(), name.end());
    g_body = &body;
    // The table must end with an all-null entry; the entry name is a non-const wide pointer, hence
    // data() on the stored name.
    SERVICE_TABLE_ENTRYW table[] = {{g_name.data(), _service_main}, {nullptr, nullptr}};
    // Returns only when the service has stopped, or at once for a process the
    // manager did not start.
    if (!StartServiceCtrlDispatcherW(table)) {
        // An empty result covers every dispatcher failure, not only a process the manager did not
        // start.
        g_body = nullptr;
        return std::nullopt;
    }
    g_body = nullptr;
    // The body's result, or 1 when the handler could not be registered or the body threw.
    return g_exit;
}

bool under_service_manager() { return g_under_manager; }

// ---- registration -----------------------------------------------------------

namespace {

// Closes its handle when it goes out of scope; copying is deleted so each handle is closed once.
struct ScHandle {
    SC_HANDLE h = nullptr;
    explicit ScHandle(SC_HANDLE handle) : h(handle) {}
    ~ScHandle() {
        if (h) CloseServiceHandle(h);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
};

// The default code is taken at the call, before the message is built, so it belongs to the call
// that just failed. The message reads "what: text (code)", and the constant false lets callers
// write "ok || fail(...)".
bool fail(std::string* error, const std::string& what, DWORD code = GetLastError()) {
    if (error) *error = what + ": " + win32::error_text(code) + " (" + std::to_string(code) + ")";
    return false;
}

// Codes of a system whose manager does not keep a setting at all (Wine).
bool not_supported(DWORD code) {
    // These codes make a setting count as not kept by the system rather than as a failure.
    return code == ERROR_INVALID_LEVEL || code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_NOT_SUPPORTED;
}

// The optional settings; a system that keeps none of one is told apart from a failure.
bool apply_extras(SC_HANDLE svc, const ServiceSetup& setup, std::string* error,
                  std::vector<std::string>* unsupported) {
    // A not-supported code records the setting's name in unsupported, when given, and counts as
    // success; any other error stops the remaining settings with a message.
    auto change = [&](DWORD level, void* info, const char* what) {
        if (ChangeServiceConfig2W(svc, level, info)) return true;
        const DWORD code = GetLastError();
        if (not_supported(code)) {
            if (unsupported) unsupported->push_back(what);
            return true;
        }
        return fail(error, std::string("ChangeServiceConfig2W ") + what, code);
    };
    std::wstring description = win32::widen(setup.description);
    SERVICE_DESCRIPTIONW desc{description.data()};
    if (!change(SERVICE_CONFIG_DESCRIPTION, &desc, "description")) return false;
    if (setup.auto_start) {
        // Written only for automatic start; for demand start this setting is left as it is.
        SERVICE_DELAYED_AUTO_START_INFO delayed{setup.delayed_auto_start};
        if (!change(SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed, "delayed")) return false;
    }
    std::vector<SC_ACTION> actions;
    // Each delay becomes one restart action, passed as a raw count; read_service reads the delays
    // back as milliseconds and the reset period as seconds.
    for (const auto delay : setup.restart_delays)
        actions.push_back({SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = static_cast<DWORD>(setup.failure_reset.count());
    failure.cActions = static_cast<DWORD>(actions.size());
    // An empty list passes zero actions with a null pointer.
    failure.lpsaActions = actions.empty() ? nullptr : actions.data();
    if (!change(SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "failure")) return false;
    SERVICE_FAILURE_ACTIONS_FLAG flag{setup.failure_actions_on_non_crash};
    return change(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag, "failure_flag");
}

// Probes the size first; a null result when the setting cannot be read, which makes read_service
// skip it.
std::unique_ptr<BYTE[]> query2(SC_HANDLE svc, DWORD level) {
    DWORD need = 0;
    QueryServiceConfig2W(svc, level, nullptr, 0, &need);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need == 0) return nullptr;
    auto buf = std::make_unique<BYTE[]>(need);
    if (!QueryServiceConfig2W(svc, level, buf.get(), need, &need)) return nullptr;
    return buf;
}

// Ends in a backslash so a source name can be appended directly to form its key.
constexpr wchar_t EVENT_LOG_KEY[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

}  // namespace

// Updates an existing service in place or creates a new one; either way apply_extras then rewrites
// the description, delayed start and failure settings.
bool install_service(const ServiceSetup& setup, std::string* error, std::vector<std::string>* unsupported) {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!scm.h) return fail(error, "OpenSCManagerW");
    const std::wstring name = win32::widen(setup.name);
    const std::wstring display = win32::widen(setup.display_name);
    const std::wstring command = win32::widen(setup.command_line);
    const std::wstring account = win32::widen(setup.account);
    const DWORD start = setup.auto_start ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
    const DWORD access = SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_START;
    ScHandle svc(OpenServiceW(scm.h, name.c_str(), access));
    if (svc.h) {
        if (!ChangeServiceConfigW(svc.h, SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL, command.c_str(),
                                  nullptr, nullptr, nullptr, account.c_str(), L"", display.c_str()))
            return fail(error, "ChangeServiceConfigW");
    } else {
        // Any other open failure, such as denied access, is reported instead of trying to create
        // the service.
        if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) return fail(error, "OpenServiceW");
        svc.h = CreateServiceW(scm.h, name.c_str(), display.c_str(), access, SERVICE_WIN32_OWN_PROCESS, start,
                               SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, account.c_str(),
                               nullptr);
        if (!svc.h) return fail(error, "CreateServiceW");
    }
    return apply_extras(svc.h, setup, error, unsupported);
}

bool remove_service(const std::string& name, std::string* error) {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm.h) return fail(error, "OpenSCManagerW");
    ScHandle svc(OpenServiceW(scm.h, win32::widen(name).c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    // A service that does not exist counts as removed.
    if (!svc.h) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST || fail(error, "OpenServiceW");
    SERVICE_STATUS status{};
    // A refused stop, for example of a service already stopped, does not stop the removal.
    ControlService(svc.h, SERVICE_CONTROL_STOP, &status);   // a stopped service refuses; deleting goes on
    // Polls every 500 ms for at most 60 rounds, about 30 seconds, and stops early if the status
    // query fails; deletion goes ahead whether or not the service reached STOPPED.
    for (int i = 0; i < 60 && QueryServiceStatus(svc.h, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
        Sleep(500);
    // A service already marked for deletion counts as removed.
    if (!DeleteService(svc.h) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return fail(error, "DeleteService");
    return true;
}

// Reads each part on its own; back.read names only the parts that were read, so a caller can tell
// an unread setting from a default one.
std::optional<ServiceReadBack> read_service(const std::string& name, std::string* error) {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm.h) {
        fail(error, "OpenSCManagerW");
        return std::nullopt;
    }
    ScHandle svc(OpenServiceW(scm.h, win32::widen(name).c_str(), SERVICE_QUERY_CONFIG));
    if (!svc.h) {
        fail(error, "OpenServiceW");
        return std::nullopt;
    }
    ServiceReadBack back;
    back.setup.name = name;
    DWORD need = 0;
    // The size probe; with no size the basic configuration is skipped and "config" is not listed.
    QueryServiceConfigW(svc.h, nullptr, 0, &need);
    if (need) {
        auto buf = std::make_unique<BYTE[]>(need);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.get());
        if (QueryServiceConfigW(svc.h, config, need, &need)) {
            back.setup.command_line = config->lpBinaryPathName ? win32::narrow(config->lpBinaryPathName) : "";
            back.setup.display_name = config->lpDisplayName ? win32::narrow(config->lpDisplayName) : "";
            back.setup.account = config->lpServiceStartName ? win32::narrow(config->lpServiceStartName) : "";
            back.setup.auto_start = config->dwStartType == SERVICE_AUTO_START;
            back.read.push_back("config");
        }
    }
    if (auto buf = query2(svc.h, SERVICE_CONFIG_DESCRIPTION)) {
        const auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buf.get());
        back.setup.description = d->lpDescription ? win32::narrow(d->lpDescription) : "";
        back.read.push_back("description");
    }
    if (auto buf = query2(svc.h, SERVICE_CONFIG_DELAYED_AUTO_START_INFO)) {
        back.setup.delayed_auto_start = reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(buf.get())->fDelayedAutostart;
        back.read.push_back("delayed");
    }
    if (auto buf = query2(svc.h, SERVICE_CONFIG_FAILURE_ACTIONS)) {
        const auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buf.get());
        back.setup.failure_reset = std::chrono::seconds(f->dwResetPeriod);
        // Only restart actions are kept, so actions of other types leave the list shorter than the
        // manager's.
        for (DWORD i = 0; i < f->cActions && f->lpsaActions; ++i)
            if (f->lpsaActions[i].Type == SC_ACTION_RESTART)
                back.setup.restart_delays.push_back(std::chrono::milliseconds(f->lpsaActions[i].Delay));
        back.read.push_back("failure");
    }
    if (auto buf = query2(svc.h, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)) {
        back.setup.failure_actions_on_non_crash =
            reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(buf.get())->fFailureActionsOnNonCrashFailures;
        back.read.push_back("failure_flag");
    }
    return back;
}

// ---- the Application event log ------------------------------------------------

bool register_event_source(const std::string& source, const std::filesystem::path& message_file,
                           std::string* error) {
    const std::wstring key = EVENT_LOG_KEY + win32::widen(source);
    HKEY h = nullptr;
    // Uses the 64-bit registry view even in a 32-bit build.
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                 nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS) return fail(error, "RegCreateKeyExW", static_cast<DWORD>(rc));
    const std::wstring file = message_file.wstring();
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The size is in bytes and counts the terminating null: a 20-character path gives 42 bytes.
    rc = RegSetValueExW(h, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                        static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    // Written only after the first value succeeded, so rc holds the first failure.
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExW(h, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS || fail(error, "RegSetValueExW", static_cast<DWORD>(rc));
}

bool remove_event_source(const std::string& source, std::string* error) {
    const std::wstring key = EVENT_LOG_KEY + win32::widen(source);
    const LSTATUS rc = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
    // A key that is already gone counts as removed.
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || fail(error, "RegDeleteKeyExW", static_cast<DWORD>(rc));
}

std::optional<std::filesystem::path> event_source_file(const std::string& source) {
    const std::wstring key = EVENT_LOG_KEY + win32::widen(source);
    wchar_t buf[1024];
    // The size is in bytes, 2048 here; a longer value fails the read and gives no result.
    // RRF_NOEXPAND returns the path with any variables left unexpanded.
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile",
                     RRF_RT_REG_EXPAND_SZ | RRF_RT_REG_SZ | RRF_NOEXPAND | RRF_SUBKEY_WOW6464KEY, nullptr, buf,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::filesystem::path(buf);
}

void event_log_error(const std::string& source, const std::string& text) {
    // The source is opened for each message; when that fails the message is dropped without any
    // error.
    HANDLE h = RegisterEventSourceW(nullptr, win32::widen(source).c_str());
    if (!h) return;
    const std::wstring wide = win32::widen(text);
    const wchar_t* strings[] = {wide.c_str()};
    // One error event whose message is the single inserted string.
    ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, EVENT_TEXT_ID, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(h);
}

// ---- the desktop user's programs ---------------------------------------------

bool desktop_shell_present() { return GetShellWindow() != nullptr; }

// Compares the token's user with the LocalSystem account; any failed step along the way reads as
// not the system account.
bool running_as_system() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    win32::Owned owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (!size) return false;
    auto buf = std::make_unique<BYTE[]>(size);
    if (!GetTokenInformation(token, TokenUser, buf.get(), size, &size)) return false;
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof system;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size)) return false;
    return EqualSid(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid, system);
}

// Starts argv with a primary token copied from the process that owns the desktop shell window, so
// the program runs as that desktop user. argv[0] is used as given, without the path search
// resolve_program does, and every element, the first included, is quoted with append_quoted.
bool start_as_shell_user(const std::vector<std::string>& argv, std::string* error) {
    if (argv.empty()) return fail(error, "start", ERROR_INVALID_PARAMETER);
    HWND shell = GetShellWindow();
    if (!shell) return fail(error, "GetShellWindow", ERROR_NOT_FOUND);
    DWORD pid = 0;
    GetWindowThreadProcessId(shell, &pid);
    win32::Owned process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return fail(error, "OpenProcess");
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_DUPLICATE, &raw)) return fail(error, "OpenProcessToken");
    win32::Owned shell_token(raw);
    HANDLE primary = nullptr;
    if (!DuplicateTokenEx(shell_token.get(),
                          TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_ADJUST_DEFAULT |
                              TOKEN_ADJUST_SESSIONID,
                          nullptr, SecurityImpersonation, TokenPrimary, &primary))
        return fail(error, "DuplicateTokenEx");
    win32::Owned token(primary);
    const std::wstring program = win32::widen(argv[0]);
    std::wstring line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) line.push_back(L' ');
        win32::append_quoted(line, win32::widen(argv[i]));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No logon flags, creation flags, environment or working folder are given.
    if (!CreateProcessWithTokenW(token.get(), 0, program.c_str(), line.data(), 0, nullptr, nullptr, &si, &pi))
        return fail(error, "CreateProcessWithTokenW");
    // Both handles are closed at once; the started program is not waited on.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace kelvane::platform
