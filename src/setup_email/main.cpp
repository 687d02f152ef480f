// setup_email: writes a first config.json from an INI file, from options,
// or from answers given in a window or on the console.
#include "core/platform.hpp"
#include "setup_email/wizard.hpp"
#ifdef _WIN32
#include "desktop/win32/wizard_window.hpp"
#elif defined(KELVANE_QT_WIZARD)
#include "desktop/qt/wizard_window.hpp"
#endif

int main(int argc, char** argv) {
    kelvane::platform::harden_process();
    kelvane::platform::init_console_output();
#ifdef _WIN32
    return kelvane::setup_email::run_wizard(kelvane::platform::utf8_arguments(argc, argv), &kelvane::win32::run_wizard_window);
#elif defined(KELVANE_QT_WIZARD)
    return kelvane::setup_email::run_wizard(kelvane::platform::utf8_arguments(argc, argv), &kelvane::qt::run_wizard_window);
#else
    return kelvane::setup_email::run_wizard(kelvane::platform::utf8_arguments(argc, argv));
#endif
}
