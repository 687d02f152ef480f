// kelvane-gui [status|config|tray]: the windowed entry point on Linux. Each
// command runs inside a guard whose failures go to gui_err.log and an error
// box.
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_desktop.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/model/launcher.hpp"
#include "desktop/qt/theme.hpp"
#include "desktop/qt/windows.hpp"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace dm = kelvane::desktop;
namespace kq = kelvane::qt;

namespace {

constexpr std::string_view SINGLE_INSTANCE_MUTEX = "Global\\KelvaneStatusWindow";

void _err(std::string_view which, const std::string& report, bool box) {
    dm::append_gui_err(which, report);
    std::cerr << report << std::flush;
    if (box) QMessageBox::critical(nullptr, kq::qs(dm::error_box_title(which)), kq::qs(dm::error_box_text(report)));
}

int run_status(QApplication& app) {
    if (!kelvane::platform::take_single_instance(SINGLE_INSTANCE_MUTEX)) return 0;
    kq::StatusApp window(dm::monitor_program());
    window.show();
    return app.exec();
}

int run_config(QApplication& app) {
    kq::SettingsApp window(dm::monitor_program());
    window.show();
    window.bring_to_front();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    kelvane::platform::harden_process();
    const dm::LaunchCommand command = dm::launch_command(kelvane::platform::utf8_arguments(argc, argv));
    // The notification-area icon exists on Windows only: `tray` ends at once.
    if (command == dm::LaunchCommand::Nothing || command == dm::LaunchCommand::Tray) return 0;
    const std::string which(dm::command_word(command));
    if (!kq::display_available()) {
        _err(which, dm::error_report({"kelvane-gui " + which}, "RuntimeError", "brak ekranu (DISPLAY / WAYLAND_DISPLAY)"),
             false);
        return 1;
    }
    // Qt reads only the program's name; the command word is ours.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    kq::apply_theme(app);
    int rc = 0;
    try {
        kelvane::paths();   // resolves the data directory once
        rc = command == dm::LaunchCommand::Status ? run_status(app) : run_config(app);
    } catch (const std::exception& e) {
        const std::string frame = which == "status" ? "StatusApp" : "App (ustawienia)";
        _err(which, dm::error_report({"kelvane-gui " + which, frame}, dm::exception_kind(e), e.what()), true);
        rc = 1;
    } catch (...) {
        _err(which, dm::error_report({"kelvane-gui " + which}, "unknown", "nieznany blad"), true);
        rc = 1;
    }
    // Workers still running end with the process; nothing waits for them.
    std::fflush(nullptr);
    std::_Exit(rc);
}
