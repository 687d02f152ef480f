// The window the wizard asks in, as this build links it: defined by the
// wizard-window library of a desktop front-end (src/desktop/win32 on
// Windows, src/desktop/qt on a Linux desktop), or by no_window.cpp where
// setup_email has no window (the console asks). The program names none of
// them; its build links exactly one.
#pragma once

#include "setup_email/wizard.hpp"

namespace kelvane::setup_email {

WindowRunner window_runner();

}  // namespace kelvane::setup_email
