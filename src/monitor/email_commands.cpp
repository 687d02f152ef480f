// Temporary until e-mail delivery lands: the commands say so and fail.
#include "monitor/commands.hpp"

#include <cstdio>

namespace kelvane::monitor {
int run_test_email_command() {
    std::fputs("Wysylka e-mail nie jest jeszcze dostepna w tej wersji.\n", stderr);
    return 2;
}
int run_testmail_command() { return run_test_email_command(); }
}  // namespace kelvane::monitor
