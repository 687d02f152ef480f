// The few system calls only the desktop windows need.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::platform {

// Takes the machine-wide named mutex `name` and keeps it for the life of
// the process. False only when another process already holds it; any other
// failure answers true (no guard). Systems without such mutexes answer true.
bool take_single_instance(std::string_view name);

// Whether this process has administrator rights (Windows: an elevated
// token; elsewhere: root).
bool running_elevated();
// Whether this account is refused creating files in `dir` for want of
// rights (a missing folder or another failure answers false).
bool write_refused(const std::filesystem::path& dir);

enum class ElevatedStart { Started, Refused, Failed };
// Starts `argv` (the program first) with administrator rights through the
// system's consent prompt (Windows "runas"); Refused when the user declines.
// Linux: through pkexec, waiting until the program ends (Started then);
// Failed where pkexec is missing or cannot ask.
ElevatedStart start_elevated(const std::vector<std::string>& argv);

}  // namespace kelvane::platform
