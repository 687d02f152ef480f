/*
 * Builds the Windows service registration the monitor asks for and compares it with what the
 * service manager reports back. It also decides whether the uninstaller removes the data folder
 * and how the tray is restarted, and it removes folders without following links. run_setup_command
 * maps the first argument to one of the setup steps; the rest of the arguments are flags. The
 * install, remove and check steps each rebuild the wanted registration from the running program's
 * own path.
 */
#include "monitor/service_setup.hpp"

#include "core/paths.hpp"
#include "core/platform.hpp"
#include "monitor/commands.hpp"

#include <iostream>
#include <string_view>

namespace kelvane::monitor {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

platform::ServiceSetup service_setup_for(const fs::path& program) {
    platform::ServiceSetup s;
    s.name = std::string(SVCNAME);
    s.display_name = std::string(APP_NAME);
    s.description = "Kelvane: monitor stanu dysków (SMART, temperatura, wolne miejsce)";
    // The program path is quoted so that a path with spaces stays one argument before the
    // "service" verb.
    s.command_line = "\"" + platform::path_text(program) + "\" service";
    s.auto_start = true;
    s.delayed_auto_start = true;
    s.account = "LocalSystem";
    s.failure_reset = 86400s;
    s.restart_delays = {60s, 60s, 300s};
    s.failure_actions_on_non_crash = true;
    return s;
}

namespace {

std::string yes_no(bool b) { return b ? "tak" : "nie"; }

std::string delays_text(const platform::ServiceSetup& s) {
    std::string out;
    // Joins the delays with commas and adds no leading comma before the first one.
    for (const auto d : s.restart_delays) out += (out.empty() ? "" : ",") + std::to_string(d.count());
    return out + " ms, reset " + std::to_string(s.failure_reset.count()) + " s";
}

bool has(const std::vector<std::string>& items, std::string_view item) {
    for (const auto& i : items)
        if (i == item) return true;
    return false;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

}  // namespace

// Only the groups named in held.read are compared, so a setting the manager could not read never
// shows up as a difference; the "config" group covers the program, the start type and the account
// together.
std::vector<std::string> setup_differences(const platform::ServiceSetup& want, const platform::ServiceReadBack& held) {
    std::vector<std::string> out;
    const auto& got = held.setup;
    auto differ = [&](const char* name, const std::string& a, const std::string& b) {
        if (a != b) out.push_back(std::string(name) + ": " + a + " / " + b);
    };
    if (has(held.read, "config")) {
        differ("program", want.command_line, got.command_line);
        differ("start", want.auto_start ? "auto" : "demand", got.auto_start ? "auto" : "demand");
        differ("konto", want.account, got.account);
    }
    if (has(held.read, "description")) differ("opis", want.description, got.description);
    if (has(held.read, "delayed")) differ("opoznione", yes_no(want.delayed_auto_start), yes_no(got.delayed_auto_start));
    if (has(held.read, "failure")) differ("restart", delays_text(want), delays_text(got));
    if (has(held.read, "failure_flag"))
        differ("restart po bledzie", yes_no(want.failure_actions_on_non_crash), yes_no(got.failure_actions_on_non_crash));
    return out;
}

// A silent uninstall keeps the data even when --remove-data was passed; only an interactive run
// with the box ticked removes it.
bool uninstall_removes_data(bool silent, bool remove_box_ticked) { return !silent && remove_box_ticked; }

TrayStart tray_start_way(bool shell_present, bool running_as_system) {
    if (shell_present) return TrayStart::AsShellUser;
    // No shell: an administrator's console (the tray then belongs to that
    // user), or a deployment tool as the system account, whose tray nobody
    // would see: the logon entry starts it for each user.
    return running_as_system ? TrayStart::No : TrayStart::AsThisProcess;
}

// symlink_status is used so that a link at any level is judged by itself and not by its target; a
// path that does not exist counts as already removed and returns true.
bool remove_tree(const fs::path& dir, std::string* error) {
    std::error_code ec;
    const auto status = fs::symlink_status(dir, ec);
    if (ec || status.type() == fs::file_type::not_found) return true;
    if (status.type() == fs::file_type::directory && !platform::is_link(dir)) {
        std::vector<fs::path> entries;
        // The listing is collected in full before anything is deleted, so removals cannot disturb
        // the iteration; a listing error stops the call before anything is removed.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        if (ec) {
            if (error) *error = platform::path_text(dir) + ": " + ec.message();
            return false;
        }
        bool ok = true;
        // The recursive call comes before "&& ok", so every entry is still tried after an earlier
        // failure; error keeps the message of the last failure.
        for (const auto& e : entries) ok = remove_tree(e, error) && ok;
        if (!ok) return false;
    }
    // A link or junction is removed as itself, never through it.
    fs::remove(dir, ec);
    if (ec) {
        if (error) *error = platform::path_text(dir) + ": " + ec.message();
        return false;
    }
    return true;
}

namespace {

int setup_install() {
    const fs::path program = platform::executable_path();
    const auto setup = service_setup_for(program);
    std::string error;
    std::vector<std::string> unsupported;
    // Settings the system could not store are not a failure; they are listed afterwards, and only
    // the service or event-source registration failing returns 1.
    if (!platform::install_service(setup, &error, &unsupported)) {
        std::cerr << "Nie udalo sie zarejestrowac uslugi " << setup.name << ": " << error << std::endl;
        return 1;
    }
    std::cout << "Usluga " << setup.name << ": " << setup.command_line << "\n";
    if (!unsupported.empty()) std::cout << "System nie przechowuje ustawien: " << join(unsupported) << "\n";
    if (!platform::register_event_source(std::string(APP_NAME), program, &error)) {
        std::cerr << "Nie zarejestrowano zrodla dziennika zdarzen: " << error << std::endl;
        return 1;
    }
    std::cout.flush();
    return 0;
}

int setup_remove(const std::vector<std::string>& flags) {
    int status = 0;
    std::string error;
    // Each step still runs after an earlier one fails, and any failure makes the status 1, so the
    // uninstaller sees a partial removal.
    if (!platform::remove_service(std::string(SVCNAME), &error)) {
        std::cerr << "Nie udalo sie usunac uslugi: " << error << std::endl;
        status = 1;
    }
    if (!platform::remove_event_source(std::string(APP_NAME), &error)) {
        std::cerr << "Nie usunieto zrodla dziennika zdarzen: " << error << std::endl;
        status = 1;
    }
    const fs::path data = program_data_dir();
    if (uninstall_removes_data(has(flags, "--silent"), has(flags, "--remove-data"))) {
        if (remove_tree(data, &error)) {
            std::cout << "Usunieto dane: " << platform::path_text(data) << "\n";
        } else {
            std::cerr << "Nie usunieto danych: " << error << std::endl;
            status = 1;
        }
    } else {
        std::cout << "Dane zostaja: " << platform::path_text(data) << "\n";
    }
    std::cout.flush();
    return status;
}

int setup_check() {
    const auto want = service_setup_for(platform::executable_path());
    std::string error;
    const auto held = platform::read_service(want.name, &error);
    if (!held) {
        std::cout << "Brak uslugi " << want.name << ": " << error << std::endl;
        return 1;
    }
    const auto& s = held->setup;
    if (has(held->read, "config"))
        std::cout << "program: " << s.command_line << "\nstart: " << (s.auto_start ? "auto" : "demand")
                  << "\nkonto: " << s.account << "\n";
    if (has(held->read, "description")) std::cout << "opis: " << s.description << "\n";
    if (has(held->read, "delayed")) std::cout << "opoznione: " << yes_no(s.delayed_auto_start) << "\n";
    if (has(held->read, "failure")) std::cout << "restart: " << delays_text(s) << "\n";
    if (has(held->read, "failure_flag"))
        std::cout << "restart po bledzie: " << yes_no(s.failure_actions_on_non_crash) << "\n";
    // Names the groups the manager could not read, so a missing line is not mistaken for a
    // matching setting.
    std::vector<std::string> unread;
    for (const char* item : {"config", "description", "delayed", "failure", "failure_flag"})
        if (!has(held->read, item)) unread.push_back(item);
    if (!unread.empty()) std::cout << "nie odczytano: " << join(unread) << "\n";
    int status = 0;
    // A missing event source counts as a failed check, just as a differing setting does; both make
    // the status 1 without ending the output early.
    if (const auto file = platform::event_source_file(std::string(APP_NAME))) {
        std::cout << "zrodlo zdarzen: " << platform::path_text(*file) << "\n";
    } else {
        std::cout << "zrodlo zdarzen: brak\n";
        status = 1;
    }
    for (const auto& d : setup_differences(want, *held)) {
        std::cout << "ROZNICA " << d << "\n";
        status = 1;
    }
    std::cout.flush();
    return status;
}

int setup_start_tray() {
    const fs::path gui = platform::executable_dir() / "KelvaneGUI.exe";
    std::error_code ec;
    // A missing GUI executable is not an error: there is no tray to start, so the result is 0.
    if (!fs::exists(gui, ec)) return 0;   // a build without the windows
    const std::vector<std::string> argv{platform::path_text(gui), "tray"};
    std::string error;
    switch (tray_start_way(platform::desktop_shell_present(), platform::running_as_system())) {
        case TrayStart::No:
            std::cout << "Ikona w zasobniku wystartuje przy nastepnym logowaniu." << std::endl;
            return 0;
        case TrayStart::AsShellUser:
            if (platform::start_as_shell_user(argv, &error)) return 0;
            break;
        case TrayStart::AsThisProcess:
            if (platform::start_detached(argv, false)) return 0;
            // start_detached reports no reason, so a fixed word stands in the message instead.
            error = "start";
            break;
    }
    std::cerr << "Nie uruchomiono ikony w zasobniku: " << error << std::endl;
    return 1;
}

}  // namespace

int run_setup_command(const std::vector<std::string>& args) {
    // On other platforms every setup command fails with status 1, before the arguments are even
    // looked at.
    if constexpr (!platform::is_windows) {
        std::cerr << "setup: tylko w systemie Windows" << std::endl;
        return 1;
    }
    const std::string what = args.empty() ? "" : args.front();
    // With no arguments the flag list is built from end to end and stays empty; otherwise it is
    // everything after the verb.
    const std::vector<std::string> flags(args.empty() ? args.end() : args.begin() + 1, args.end());
    if (what == "install") return setup_install();
    if (what == "remove") return setup_remove(flags);
    if (what == "check") return setup_check();
    if (what == "start-tray") return setup_start_tray();
    std::cerr << "Uzycie: disk_monitor setup install | remove [--silent] [--remove-data] | check | start-tray"
              << std::endl;
    return 2;
}

}  // namespace kelvane::monitor
