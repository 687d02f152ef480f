#pragma once

#include <stdexcept>

namespace kelvane::setup_email {

// A failure that ends the wizard with exit status 1; its message goes to
// standard error.
struct WizardError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kelvane::setup_email
