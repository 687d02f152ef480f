// KelvaneGUI.exe [status|config|tray]: the windowed entry point. Each
// command runs inside a guard whose failures go to gui_err.log and an error
// box.
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_desktop.hpp"
#include "desktop/model/launcher.hpp"
#include "desktop/model/tray_view.hpp"
#include "desktop/win32/tray.hpp"
#include "desktop/win32/windows.hpp"

#include <filesystem>
#include <stdexcept>

namespace dm = kelvane::desktop;
namespace w32 = kelvane::win32;

namespace {

constexpr std::string_view SINGLE_INSTANCE_MUTEX = "Global\\KelvaneStatusWindow";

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

int run_config(const std::vector<std::string>& args) {
    namespace platform = kelvane::platform;
    const auto config = kelvane::paths().config_path;
    std::error_code ec;
    const bool exists = std::filesystem::exists(config, ec);
    const bool elevated = platform::running_elevated();
    const bool may_edit = dm::settings_may_edit(exists, platform::may_read_and_replace(config), elevated);
    if (dm::settings_needs_elevation(args, !may_edit, elevated)) {
        for (;;) {
            const auto started = platform::start_elevated(
                {platform::path_text(platform::executable_path()), "config", std::string(dm::ELEVATED_FLAG)});
            if (started == platform::ElevatedStart::Started) return 0;
            if (dm::unelevated_settings(exists, platform::read_file(config).has_value()) ==
                dm::UnelevatedSettings::ViewOnly) {
                // The settings can be read: shown for viewing; a save says why it fails.
                const std::string_view text =
                    started == platform::ElevatedStart::Refused ? dm::ELEVATION_REFUSED_TEXT : dm::ELEVATION_FAILED_TEXT;
                MessageBoxW(nullptr, w32::widen(text).c_str(), w32::widen(dm::ELEVATION_TITLE).c_str(),
                            MB_OK | MB_ICONWARNING);
                break;
            }
            if (MessageBoxW(nullptr, w32::widen(dm::ADMIN_RIGHTS_TEXT).c_str(), w32::widen(dm::ELEVATION_TITLE).c_str(),
                            MB_RETRYCANCEL | MB_ICONWARNING) != IDRETRY)
                return 0;
        }
    }
    w32::SettingsApp app;
    return app.run();
}

}  // namespace

int main(int argc, char** argv) {
    kelvane::platform::harden_process();
    const std::vector<std::string> args = kelvane::platform::utf8_arguments(argc, argv);
    const dm::LaunchCommand command = dm::launch_command(args);
    if (command == dm::LaunchCommand::Nothing) return 0;
    if (command == dm::LaunchCommand::Tray) {
        // The tray reports its own failures (tray_err.log) and ends without a box.
        w32::run_tray_entry(false);
        ExitProcess(0);
    }

    const std::string which(dm::command_word(command));
    int rc = 0;
    try {
        kelvane::paths();   // resolves and creates the data directory once
        // Test-only: the window test makes a command fail here to see the box and the log entry.
        if (auto fail = kelvane::platform::get_env("KELVANE_GUI_TEST_FAIL"); fail && *fail == which)
            throw std::runtime_error("test: okno " + which + " nie powstało (°C – żółć)");
        rc = command == dm::LaunchCommand::Status ? run_status() : run_config(args);
    } catch (const std::exception& e) {
        const std::string frame = which == "status" ? "StatusApp" : "App (ustawienia)";
        _err(which, dm::error_report({"KelvaneGUI.exe " + which, frame}, dm::exception_kind(e), e.what()));
        rc = 1;
    } catch (...) {
        _err(which, dm::error_report({"KelvaneGUI.exe " + which}, "unknown", "nieznany blad"));
        rc = 1;
    }
    // Worker threads end with the process; nothing waits for them.
    ExitProcess(static_cast<UINT>(rc));
}
