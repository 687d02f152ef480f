#include "desktop/model/launcher.hpp"

#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

#include <fstream>

namespace kelvane::desktop {

LaunchCommand launch_command(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "status") return LaunchCommand::Status;
    if (args[0] == "config") return LaunchCommand::Config;
    if (args[0] == "tray") return LaunchCommand::Tray;
    return LaunchCommand::Nothing;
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

std::string error_report(const std::vector<std::string>& trace, std::string_view kind, std::string_view message) {
    std::string out = "Traceback (most recent call last):\n";
    for (const auto& frame : trace) out += "  " + frame + "\n";
    out += std::string(kind) + ": " + std::string(message);
    if (out.back() != '\n') out += '\n';
    return out;
}

std::string gui_err_entry(std::string_view which, std::string_view report) {
    return "\n--- " + std::string(which) + " ---\n" + std::string(report);
}

std::string error_box_title(std::string_view which) { return "Kelvane - blad (" + std::string(which) + ")"; }

std::string error_box_text(std::string_view report) {
    const std::u32string cps = utf8_decode(report);
    if (cps.size() <= ERROR_BOX_CHARS) return utf8_sanitize(report);
    return utf8_encode(std::u32string_view(cps).substr(0, ERROR_BOX_CHARS));
}

void append_gui_err(std::string_view which, std::string_view report) {
    try {
        const std::filesystem::path dir = program_data_dir();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::ofstream out(dir / "gui_err.log", std::ios::binary | std::ios::app);
        const std::string entry = gui_err_entry(which, report);
        out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    } catch (...) {
        // The error box is still shown.
    }
}

}  // namespace kelvane::desktop
