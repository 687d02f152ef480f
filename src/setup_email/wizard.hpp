// The wizard as a whole: picks the mode from the command line and runs it.
#pragma once

#include <string>
#include <vector>

namespace kelvane::wizard {

// The command-line words after the program name; returns the exit status
// (0 done, 1 a failure, reported on standard error).
int run_wizard(const std::vector<std::string>& words);

}  // namespace kelvane::wizard
