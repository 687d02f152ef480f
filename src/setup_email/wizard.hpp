// The wizard as a whole: picks the mode from the command line and runs it.
#pragma once

#include "setup_email/options.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::setup_email {

// The command-line words after the program name; returns the exit status
// (0 done, 1 a failure, reported on standard error).
// `window` shows the window mode and returns its exit status, or nullopt when
// no window can be shown (then the console asks); none: always the console.
using WindowRunner = std::function<std::optional<int>(const Options&)>;
int run_wizard(const std::vector<std::string>& words, const WindowRunner& window = {});

}  // namespace kelvane::setup_email
