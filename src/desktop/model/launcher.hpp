// The window launcher's command word and its error report (gui_err.log and
// the error box's texts).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::desktop {

enum class LaunchCommand { Status, Config, Tray, Nothing };

// Only the first argument counts, compared exactly; none means status.
LaunchCommand launch_command(const std::vector<std::string>& args);
std::string_view command_word(LaunchCommand command);

inline constexpr std::size_t ERROR_BOX_CHARS = 1200;
inline constexpr std::string_view SETTINGS_MISSING_TEXT =
    "Okno ustawien nie jest jeszcze dostepne w tej wersji programu.";

// A multi-line report: the calls that led to the failure, then its kind and
// message, ending with a line break.
std::string error_report(const std::vector<std::string>& trace, std::string_view kind, std::string_view message);
// "\n--- {which} ---\n{report}"
std::string gui_err_entry(std::string_view which, std::string_view report);
std::string error_box_title(std::string_view which);
// The first 1200 characters (code points, never a cut UTF-8 sequence).
std::string error_box_text(std::string_view report);

// Appends the entry to gui_err.log under %ProgramData%\Kelvane, creating the
// folder; any failure is swallowed.
void append_gui_err(std::string_view which, std::string_view report);

}  // namespace kelvane::desktop
