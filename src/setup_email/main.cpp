// setup_email: writes a first config.json from an INI file, from options,
// or from answers given on the console.
#include "core/platform.hpp"
#include "setup_email/wizard.hpp"

int main(int argc, char** argv) {
    kelvane::platform::init_console_output();
    return kelvane::wizard::run_wizard(kelvane::platform::utf8_arguments(argc, argv));
}
