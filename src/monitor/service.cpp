// Placeholder until the service loop lands.
#include "monitor/commands.hpp"

#include <cstdio>

namespace kelvane::monitor {
int run_service() { std::fputs("not built yet\n", stderr); return 2; }
int run_once_command() { return run_service(); }
int run_diag_command() { return run_service(); }
}  // namespace kelvane::monitor
