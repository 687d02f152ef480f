// The few system calls only the desktop windows need.
#pragma once

#include <string_view>

namespace kelvane::platform {

// Takes the machine-wide named mutex `name` and keeps it for the life of
// the process. False only when another process already holds it; any other
// failure answers true (no guard). Systems without such mutexes answer true.
bool take_single_instance(std::string_view name);

}  // namespace kelvane::platform
