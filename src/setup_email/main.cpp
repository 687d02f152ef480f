// setup_email: writes a first config.json from an INI file, from options,
// or from answers given in a window or on the console.
#include "core/platform.hpp"
#include "setup_email/window_runner.hpp"
#include "setup_email/wizard.hpp"

int main(int argc, char** argv) {
    kelvane::platform::harden_process();
    kelvane::platform::init_console_output();
    return kelvane::setup_email::run_wizard(kelvane::platform::utf8_arguments(argc, argv),
                                            kelvane::setup_email::window_runner());
}
