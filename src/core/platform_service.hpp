// The bridge to the system's service manager. On Windows the service control
// manager starts the monitor as the service `Kelvane`; a process it did not
// start (a console run) gets nothing from here and runs the loop itself.
// systemd needs no bridge: it starts the program and stops it with SIGTERM.
// Also the service's registration, which the installer asks the monitor for,
// and the Application event log.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::platform {

// When this process was started by the Windows service control manager:
// connects to it as the service `name`, reports it running, runs `body` and
// reports it stopped with body's exit status, which it returns. A stop or
// shutdown request from the manager is a stop request (request_stop), which
// wakes every wait and ends a running child at once; a user's logoff is not.
// Once stopped is reported, nothing more is.
// nullopt at once when the process was not started by the manager (and on
// every other system): the caller then runs body in the console.
#ifdef _WIN32
std::optional<int> run_as_service(const std::string& name, const std::function<int()>& body);
#else
inline std::optional<int> run_as_service(const std::string&, const std::function<int()>&) { return std::nullopt; }
#endif

// True while run_as_service runs its body.
bool under_service_manager();

// What the service is registered with.
struct ServiceSetup {
    std::string name;
    std::string display_name;
    std::string description;
    std::string command_line;        // the program, quoted, and its arguments
    bool auto_start = true;
    bool delayed_auto_start = false;
    std::string account;             // "LocalSystem"
    std::chrono::seconds failure_reset{0};
    std::vector<std::chrono::milliseconds> restart_delays;   // one restart per failure, in order
    bool failure_actions_on_non_crash = false;
};

// Registers the service, or points an existing one at `setup` (program,
// start, account, description, failure actions): the service control API,
// not sc.exe, whose `config` Wine lacks. False with a message. A setting the
// system's manager does not keep at all (Wine: some of the optional ones) is
// named in `unsupported` instead of failing the registration.
bool install_service(const ServiceSetup& setup, std::string* error, std::vector<std::string>* unsupported);
// Removes the service (stopped or not: the manager deletes it once it
// stops). True when it is gone or was never there.
bool remove_service(const std::string& name, std::string* error);

// What the service control manager holds for `name`, read back through its
// queries; fields it could not read stay empty (`read` names those it could).
struct ServiceReadBack {
    ServiceSetup setup;
    std::vector<std::string> read;   // "config", "description", "delayed", "failure", "failure_flag"
};
std::optional<ServiceReadBack> read_service(const std::string& name, std::string* error);

// The Application event log source `source`, whose messages come from
// `message_file` (a program with the message table).
bool register_event_source(const std::string& source, const std::filesystem::path& message_file,
                           std::string* error);
bool remove_event_source(const std::string& source, std::string* error);
// Whether the source is registered, and its message file.
std::optional<std::filesystem::path> event_source_file(const std::string& source);
// The message of the program's message table that shows its one text as it is.
inline constexpr unsigned EVENT_TEXT_ID = 1;
// Writes one error to the Application event log; failures are ignored.
void event_log_error(const std::string& source, const std::string& text);

// ---- the desktop user's programs (the installer runs elevated) ---------------

// Whether a desktop shell runs in this session (Windows: the shell window).
bool desktop_shell_present();
// Whether this process runs as the system account.
bool running_as_system();
// Starts `argv` (the program first) without waiting, as the user whose
// shell runs in this session, with that user's own rights (not an
// administrator's elevated ones). False with a message.
bool start_as_shell_user(const std::vector<std::string>& argv, std::string* error);

}  // namespace kelvane::platform
