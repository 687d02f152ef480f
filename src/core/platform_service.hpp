// The bridge to the system's service manager. On Windows the service control
// manager starts the monitor as the service `Kelvane`; a process it did not
// start (a console run) gets nothing from here and runs the loop itself.
// systemd needs no bridge: it starts the program and stops it with SIGTERM.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelvane::platform {

// When this process was started by the Windows service control manager:
// connects to it as the service `name`, reports it running, runs `body` and
// reports it stopped with body's exit status, which it returns. A stop or
// shutdown request from the manager is a stop request (request_stop), which
// wakes every wait and ends a running child at once.
// nullopt at once when the process was not started by the manager (and on
// every other system): the caller then runs body in the console.
#ifdef _WIN32
std::optional<int> run_as_service(const std::string& name, const std::function<int()>& body);
#else
inline std::optional<int> run_as_service(const std::string&, const std::function<int()>&) { return std::nullopt; }
#endif

}  // namespace kelvane::platform
