// The window launcher's command word and its error report (gui_err.log and
// the error box's texts).
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::desktop {

enum class LaunchCommand { Status, Config, Tray, Nothing };

// Only the first argument counts, compared exactly; none means status.
LaunchCommand launch_command(const std::vector<std::string>& args);
std::string_view command_word(LaunchCommand command);

// The settings window writes config.json, which on Windows only
// administrators may change: started by an account refused writing the data
// folder, and not elevated, it starts itself again elevated — once, marked
// by ELEVATED_FLAG after the command word.
inline constexpr std::string_view ELEVATED_FLAG = "--elevated";
bool settings_needs_elevation(const std::vector<std::string>& args, bool write_refused, bool elevated);
// Whether the window can do its work as it runs: read config.json and
// replace it. Without a file only an elevated window may make one (a file
// a user creates is the user's, and the service would not trust it).
bool settings_may_edit(bool config_exists, bool may_read_and_replace, bool elevated);
// After the consent prompt was declined or failed: the form for viewing
// only when the file could be read; otherwise the window says that
// administrator rights are needed and offers the prompt again, and never
// shows the defaults as if they were the settings.
enum class UnelevatedSettings { ViewOnly, AskAgain };
UnelevatedSettings unelevated_settings(bool config_exists, bool config_readable);
inline constexpr std::string_view ADMIN_RIGHTS_TEXT =
    "Ustawienia Kelvane (plik config.json z hasłem SMTP) może odczytać i zmienić tylko administrator.\n\n"
    "Kliknij „Ponów”, aby poprosić o zgodę administratora, albo „Anuluj”, aby zamknąć.";
inline constexpr std::string_view ELEVATION_TITLE = "Kelvane — uprawnienia administratora";
inline constexpr std::string_view ELEVATION_REFUSED_TEXT =
    "Zapis ustawień wymaga uprawnień administratora, a zgoda nie została udzielona.\n\n"
    "Okno ustawień otworzy się tylko do podglądu: zmian nie będzie można zapisać.";
inline constexpr std::string_view ELEVATION_FAILED_TEXT =
    "Nie udało się uruchomić okna ustawień z uprawnieniami administratora.\n\n"
    "Okno ustawień otworzy się tylko do podglądu: zmian nie będzie można zapisać.";

inline constexpr std::size_t ERROR_BOX_CHARS = 1200;
inline constexpr std::string_view SETTINGS_MISSING_TEXT =
    "Okno ustawien nie jest jeszcze dostepne w tej wersji programu.";

// A multi-line report: the calls that led to the failure, then its kind and
// message, ending with a line break.
// The class name of an exception ("runtime_error"), for error reports.
std::string exception_kind(const std::exception& e);
std::string error_report(const std::vector<std::string>& trace, std::string_view kind, std::string_view message);
// "\n--- {which} ---\n{report}"
std::string gui_err_entry(std::string_view which, std::string_view report);
std::string error_box_title(std::string_view which);
// The first 1200 characters (code points, never a cut UTF-8 sequence).
std::string error_box_text(std::string_view report);

// The user's own folder for the log when the data directory refuses this
// account: $XDG_STATE_HOME/kelvane when that is an absolute path, else
// $HOME/.local/state/kelvane; empty when neither is known.
std::filesystem::path user_state_dir(const std::optional<std::string>& xdg_state_home,
                                     const std::optional<std::string>& home);
// The windows' own error reports on Windows: the user's own folder,
// %LOCALAPPDATA%\Kelvane (else %USERPROFILE%\AppData\Local\Kelvane), never
// the shared data folder, where another user could have made the file first.
std::filesystem::path user_error_dir();
// Where gui_err.log goes, first choice first: user_error_dir() on Windows;
// elsewhere the data directory (root's), then user_state_dir().
std::vector<std::filesystem::path> gui_err_dirs();

// Appends the entry to gui_err.log in the first folder of gui_err_dirs()
// that takes it, creating the folder; any failure is swallowed.
void append_gui_err(std::string_view which, std::string_view report);

}  // namespace kelvane::desktop
