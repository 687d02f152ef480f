// What the POSIX files of the platform layer share: the stop flag and the
// pipe whose read end wakes every wait when a stop arrives. Internal.
#pragma once

#include <atomic>
#include <cstring>
#include <string>

namespace kelvane::platform::posix {

extern std::atomic<bool> g_stop;
// The read end of the stop pipe (created on first use); readable once a stop arrived.
int stop_wait_fd();

inline std::string errno_text(int err) { return std::strerror(err); }

}  // namespace kelvane::platform::posix
