// KelvaneGUI.exe [status|config|tray]: the windowed entry point. Each
// command runs inside a guard whose failures go to gui_err.log and an error
// box.
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_desktop.hpp"
#include "desktop/model/launcher.hpp"
#include "desktop/win32/windows.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace dm = kelvane::desktop;
namespace w32 = kelvane::win32;

namespace {

constexpr std::string_view SINGLE_INSTANCE_MUTEX = "Global\\KelvaneStatusWindow";

// Raised where a window this build does not have yet is asked for.
struct WindowUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string kind_of(const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    std::string kind = status == 0 && name ? name.get() : typeid(e).name();
    const size_t colon = kind.rfind("::");   // "std::runtime_error" reads as "runtime_error"
    return colon == std::string::npos ? kind : kind.substr(colon + 2);
}

void _err(std::string_view which, const std::string& report) {
    dm::append_gui_err(which, report);
    MessageBoxW(nullptr, w32::widen(dm::error_box_text(report)).c_str(), w32::widen(dm::error_box_title(which)).c_str(),
                MB_OK | MB_ICONERROR);
}

int run_status() {
    if (!kelvane::platform::take_single_instance(SINGLE_INSTANCE_MUTEX)) return 0;
    w32::StatusApp app;
    return app.run();
}

int run_config() {
    throw WindowUnavailable(std::string(dm::SETTINGS_MISSING_TEXT));
}

}  // namespace

int main(int argc, char** argv) {
    const dm::LaunchCommand command = dm::launch_command(kelvane::platform::utf8_arguments(argc, argv));
    if (command == dm::LaunchCommand::Nothing) return 0;
    if (command == dm::LaunchCommand::Tray) return 0;   // the notification-area icon comes with its own window

    const std::string which(dm::command_word(command));
    int rc = 0;
    try {
        kelvane::paths();   // resolves and creates the data directory once
        rc = command == dm::LaunchCommand::Status ? run_status() : run_config();
    } catch (const std::exception& e) {
        const std::string frame = which == "status" ? "StatusApp" : "App (ustawienia)";
        _err(which, dm::error_report({"KelvaneGUI.exe " + which, frame}, kind_of(e), e.what()));
        rc = 1;
    } catch (...) {
        _err(which, dm::error_report({"KelvaneGUI.exe " + which}, "unknown", "nieznany blad"));
        rc = 1;
    }
    // Worker threads end with the process; nothing waits for them.
    ExitProcess(static_cast<UINT>(rc));
}
