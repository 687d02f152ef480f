// Elsewhere the desktop calls have little to do.
#include "core/platform_desktop.hpp"

#include "core/platform.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace kelvane::platform {

bool take_single_instance(std::string_view) { return true; }

bool running_elevated() { return geteuid() == 0; }

bool write_refused(const std::filesystem::path& dir) { return access(dir.c_str(), W_OK) != 0 && errno == EACCES; }

ElevatedStart start_elevated(const std::vector<std::string>& argv) {
    const auto pkexec = find_in_path("pkexec");
    if (!pkexec || argv.empty()) return ElevatedStart::Failed;
    // pkexec passes XAUTHORITY on to a window it starts; an X session that
    // leaves it unset uses ~/.Xauthority, where root would not look.
    if (!get_env("XAUTHORITY")) {
        if (const auto home = get_env("HOME")) {
            const std::string cookie = *home + "/.Xauthority";
            if (access(cookie.c_str(), R_OK) == 0) setenv("XAUTHORITY", cookie.c_str(), 1);
        }
    }
    std::vector<std::string> command{path_text(*pkexec)};
    command.insert(command.end(), argv.begin(), argv.end());
    ProcessOptions options;
    options.capture = false;
    options.timeout = std::chrono::hours(24 * 7);   // the window stays open as long as its user wants
    const ProcessResult r = run_process(command, options);
    if (r.status != ProcessStatus::Exited) return ElevatedStart::Failed;
    // pkexec: 126 the user dismissed the prompt or may not, 127 it could not ask.
    if (r.exit_code == 126) return ElevatedStart::Refused;
    if (r.exit_code == 127) return ElevatedStart::Failed;
    return ElevatedStart::Started;
}

}  // namespace kelvane::platform
