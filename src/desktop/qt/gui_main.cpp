// kelvane-gui [status|config|tray]: the windowed entry point on Linux. Each
// command runs inside a guard whose failures go to gui_err.log and an error
// box.
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_desktop.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/model/elevation.hpp"
#include "desktop/model/launcher.hpp"
#include "desktop/qt/theme.hpp"
#include "desktop/qt/windows.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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

dm::ElevationFacts elevation_facts() {
    namespace platform = kelvane::platform;
    dm::ElevationFacts facts;
    facts.pkexec_found = platform::find_in_path("pkexec").has_value();
    const auto policy = platform::read_file(std::string(dm::POLKIT_ACTION_FILE));
    facts.policy_names_program =
        policy && dm::policy_names_program(*policy, platform::path_text(platform::executable_path()));
    const auto display = platform::get_env("DISPLAY");
    facts.x11_display = display && !display->empty();
    return facts;
}

void warn(std::string_view text) {
    QMessageBox::warning(nullptr, kq::qs(dm::ELEVATION_TITLE), kq::qs(text));
}

int run_config(QApplication& app, const std::vector<std::string>& args) {
    namespace platform = kelvane::platform;
    // config.json is root's: an ordinary user's window opens itself again through pkexec.
    const bool refused = platform::write_refused(kelvane::paths().config_path.parent_path());
    const dm::SettingsDecision decision = dm::settings_start(args, refused, platform::running_elevated(), elevation_facts());
    if (decision.start == dm::SettingsStart::Relaunch) {
        QMessageBox ask(QMessageBox::Information, kq::qs(dm::ELEVATION_TITLE), kq::qs(dm::ELEVATION_ASK_TEXT));
        QPushButton* go = ask.addButton(kq::qs(dm::ELEVATION_ASK_GO), QMessageBox::AcceptRole);
        ask.addButton(kq::qs(dm::ELEVATION_ASK_VIEW), QMessageBox::RejectRole);
        ask.setDefaultButton(go);
        ask.exec();
        if (ask.clickedButton() == go) {
            const auto started = platform::start_elevated(
                {platform::path_text(platform::executable_path()), "config", std::string(dm::ELEVATED_FLAG)});
            if (started == platform::ElevatedStart::Started) return 0;
            // Declined or impossible: the window still shows the settings; a save says why it fails.
            warn(started == platform::ElevatedStart::Refused ? dm::ELEVATION_REFUSED_TEXT : dm::ELEVATION_FAILED_TEXT);
        }
    } else if (decision.start == dm::SettingsStart::ViewOnly) {
        warn(dm::elevation_unavailable_text(decision.why));
    }
    kq::SettingsApp window(dm::monitor_program());
    window.show();
    window.bring_to_front();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = kelvane::platform::utf8_arguments(argc, argv);
    const dm::LaunchCommand command = dm::launch_command(args);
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
        rc = command == dm::LaunchCommand::Status ? run_status(app) : run_config(app, args);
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
