// The e-mail wizard's window on Windows (setup_email with no options).
#pragma once

#include "setup_email/options.hpp"

#include <optional>

namespace kelvane::win32 {

// Shows the window until it is closed; the exit status, or nullopt when no
// window could be made (the wizard then asks on the console).
std::optional<int> run_wizard_window(const setup_email::Options& options);

}  // namespace kelvane::win32
