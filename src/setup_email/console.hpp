// The console mode: asks on the console for what the options do not give.
#pragma once

#include "core/json_doc.hpp"
#include "setup_email/options.hpp"

namespace kelvane::setup_email {

// Asks for the login, password (without echo) and recipients unless the
// options give them, then writes the configuration and reports the server.
// WizardError when standard input is closed or the writing fails.
json run_console(const Options& options);

}  // namespace kelvane::setup_email
