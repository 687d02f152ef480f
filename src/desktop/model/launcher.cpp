/*
 * Reads the launcher's command word, decides whether settings need elevation or may be edited, and
 * builds and stores crash reports. error_report formats a traceback, gui_err_entry puts it under a
 * heading naming the window, and append_gui_err adds that entry to gui_err.log in the first folder
 * from gui_err_dirs that takes it whole. error_box_title and error_box_text give the error box its
 * title and a length-limited text.
 */
#include "desktop/model/launcher.hpp"

#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kelvane::desktop {

LaunchCommand launch_command(const std::vector<std::string>& args) {
    // No argument opens the status window; an unknown word gives Nothing.
    if (args.empty() || args[0] == "status") return LaunchCommand::Status;
    if (args[0] == "config") return LaunchCommand::Config;
    if (args[0] == "tray") return LaunchCommand::Tray;
    return LaunchCommand::Nothing;
}

bool settings_needs_elevation(const std::vector<std::string>& args, bool write_refused, bool elevated) {
    // ELEVATED_FLAG counts only as the second argument; a relaunched window never asks again.
    const bool relaunched = args.size() > 1 && args[1] == ELEVATED_FLAG;
    return launch_command(args) == LaunchCommand::Config && write_refused && !elevated && !relaunched;
}

bool settings_may_edit(bool config_exists, bool may_read_and_replace, bool elevated) {
    // An existing config may be edited by a user who may read and replace it, or when elevated; a
    // missing one only when elevated.
    return config_exists ? may_read_and_replace || elevated : elevated;
}

UnelevatedSettings unelevated_settings(bool config_exists, bool config_readable) {
    // An existing, readable config opens to view only; otherwise the user is asked again.
    return config_exists && config_readable ? UnelevatedSettings::ViewOnly : UnelevatedSettings::AskAgain;
}

std::string_view command_word(LaunchCommand command) {
    switch (command) {
        case LaunchCommand::Status: return "status";
        case LaunchCommand::Config: return "config";
        case LaunchCommand::Tray: return "tray";
        case LaunchCommand::Nothing: break;
    }
    return "";
}

std::string exception_kind(const std::exception& e) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free; when it fails, status is nonzero
    // and the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    std::string kind = status == 0 && name ? name.get() : typeid(e).name();
    const size_t colon = kind.rfind("::");   // "std::runtime_error" reads as "runtime_error"
    return colon == std::string::npos ? kind : kind.substr(colon + 2);
}

std::string error_report(const std::vector<std::string>& trace, std::string_view kind, std::string_view message) {
    std::string out = "Traceback (most recent call last):\n";
    for (const auto& frame : trace) out += "  " + frame + "\n";
    out += std::string(kind) + ": " + std::string(message);
    // Ends the report with exactly one added newline when the message has none.
    if (out.back() != '\n') out += '\n';
    return out;
}

std::string gui_err_entry(std::string_view which, std::string_view report) {
    return "\n--- " + std::string(which) + " ---\n" + std::string(report);
}

std::string error_box_title(std::string_view which) { return "Kelvane - blad (" + std::string(which) + ")"; }

std::string error_box_text(std::string_view report) {
    const std::u32string cps = utf8_decode(report);
    // Up to ERROR_BOX_CHARS code points the sanitized report is shown whole; a longer one is cut
    // to its first ERROR_BOX_CHARS.
    if (cps.size() <= ERROR_BOX_CHARS) return utf8_sanitize(report);
    return utf8_encode(std::u32string_view(cps).substr(0, ERROR_BOX_CHARS));
}

std::filesystem::path user_state_dir(const std::optional<std::string>& xdg_state_home,
                                     const std::optional<std::string>& home) {
    // A relative XDG_STATE_HOME is invalid and is ignored.
    if (xdg_state_home && !xdg_state_home->empty() && xdg_state_home->front() == '/')
        return platform::utf8_path(*xdg_state_home) / "kelvane";
    // Falls back to ~/.local/state/kelvane; with neither variable set the empty path tells
    // gui_err_dirs to skip it.
    if (home && !home->empty()) return platform::utf8_path(*home) / ".local" / "state" / "kelvane";
    return {};
}

std::filesystem::path user_error_dir() {
    if (auto local = platform::get_env("LOCALAPPDATA"); local && !local->empty())
        return platform::utf8_path(*local) / std::filesystem::path(APP_NAME);
    if (auto profile = platform::get_env("USERPROFILE"); profile && !profile->empty())
        return platform::utf8_path(*profile) / "AppData" / "Local" / std::filesystem::path(APP_NAME);
    return {};
}

std::vector<std::filesystem::path> gui_err_dirs() {
    // Windows writes only to the user's own folder; elsewhere data_dir comes first, then the
    // user's state folder.
    if constexpr (platform::is_windows) {
        const auto own = user_error_dir();
        if (own.empty()) return {};
        return {own};
    }
    std::vector<std::filesystem::path> dirs{paths().data_dir};
    const auto own = user_state_dir(platform::get_env("XDG_STATE_HOME"), platform::get_env("HOME"));
    if (!own.empty()) dirs.push_back(own);
    return dirs;
}

void append_gui_err(std::string_view which, std::string_view report) {
    try {
        const std::string entry = gui_err_entry(which, report);
        for (const auto& dir : gui_err_dirs()) {
            std::error_code ec;
            // A failure to create the folder is ignored; the open then decides.
            std::filesystem::create_directories(dir, ec);
            std::FILE* f = platform::open_append_no_follow(dir / "gui_err.log", nullptr);
            if (!f) continue;
            const bool written = std::fwrite(entry.data(), 1, entry.size(), f) == entry.size();
            // Stops at the first folder where the whole entry is written and the close succeeds;
            // otherwise the next folder is tried.
            if (std::fclose(f) == 0 && written) return;
        }
    } catch (...) {
        // The error box is still shown.
    }
}

}  // namespace kelvane::desktop
