// Temporary until the SMART records land: the commands say so and fail.
#include "monitor/commands.hpp"

#include <cstdio>

namespace kelvane::monitor {
int run_smartdump_command() {
    std::fputs("Rekordy SMART nie sa jeszcze dostepne w tej wersji.\n", stderr);
    return 2;
}
int run_report_command() { return run_smartdump_command(); }
}  // namespace kelvane::monitor
