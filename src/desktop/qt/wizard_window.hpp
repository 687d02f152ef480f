// setup_email's window on a Linux desktop (Qt 6 Widgets).
#pragma once

#include "setup_email/options.hpp"

#include <functional>
#include <optional>

class QWidget;

namespace kelvane::qt {

// The window, built and not shown; `saved` runs after a successful save
// and its information box (the window then closes).
QWidget* make_wizard_window(const setup_email::Options& options, std::function<void()> saved);

// Shows the window until it is closed; the exit status, or nullopt when no
// window can be shown (no display): the wizard then asks on the console.
std::optional<int> run_wizard_window(const setup_email::Options& options);

}  // namespace kelvane::qt
