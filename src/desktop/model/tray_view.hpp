// What the notification-area icon decides: the overall word from the state
// file, its tooltip, when a balloon is due, where its icon file lies, the
// menu and the error log text. No toolkit, no system headers: the view
// speaks its own words (what a call carries, which mouse event), which the
// Win32 tray maps to the shell's flags and messages.
#pragma once

#include "core/json_doc.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::desktop {

inline constexpr std::string_view TRAY_OK = "ok";
inline constexpr std::string_view TRAY_BAD = "bad";
inline constexpr std::string_view TRAY_NONE = "none";

// What a call to the notification area carries.
struct TrayParts {
    bool callback = false;   // the window's message for mouse events
    bool icon = false;
    bool tip = false;
    bool balloon = false;
    bool operator==(const TrayParts&) const = default;
};
// Adding the icon: the callback, the icon and its tip.
inline constexpr TrayParts TRAY_ADD{true, true, true, false};

inline constexpr std::string_view BALLOON_TEXT = "Wykryto problem z dyskiem. Sprawdz status i e-mail.";
inline constexpr std::string_view BALLOON_TITLE = "Kelvane";

inline constexpr std::chrono::milliseconds WATCHER_PERIOD{30000};
// Test-only: a shorter watcher period in milliseconds (never set in use).
inline constexpr std::string_view WATCHER_PERIOD_ENV = "KELVANE_TRAY_TEST_PERIOD_MS";

enum : int { ID_STATUS = 1001, ID_CHECK = 1002, ID_SETTINGS = 1003, ID_LOG = 1004, ID_EXIT = 1005 };

struct MenuEntry {
    std::string_view label;   // empty for the separator
    int id;                   // 0 for the separator
    bool separator;
};
inline constexpr std::array<MenuEntry, 6> TRAY_MENU{{
    {"Pokaz status", ID_STATUS, false},
    {"Sprawdz teraz", ID_CHECK, false},
    {"Ustawienia", ID_SETTINGS, false},
    {"Otworz log", ID_LOG, false},
    {"", 0, true},
    {"Zakoncz", ID_EXIT, false},
}};

enum class TrayAction { None, OpenStatus, CheckNow, OpenSettings, OpenLog, Exit, ShowMenu };
// The action of a menu command id (any other id: None).
TrayAction tray_action(int command_id);
// A mouse event on the icon.
enum class TrayMouse { LeftUp, RightUp, Other };
// Left release: the status window; right release: the menu.
TrayAction tray_mouse_action(TrayMouse event);

// "bad" when a record has a non-empty `problems` list, "none" when the
// document holds no record (missing or malformed file included), else "ok".
std::string overall(const json& state);
// overall() of the state file as it is now.
std::string overall_now();

std::string tip_for(std::string_view state);
// The tooltip of a state document: its word's, then the notification that
// waits for a mail server ("Nie wyslano powiadomienia: ..."), cut to what
// the notification area holds.
std::string tray_tip(const json& state);
inline constexpr std::size_t TRAY_TIP_MAX = 127;  // UTF-16 units before the terminating zero

// What the watcher does when it reads `next` after showing `last`.
struct WatchStep {
    bool modify = false;   // the icon is told again
    TrayParts parts;       // then its icon and tip, and the balloon (BALLOON_TEXT) when due
};
WatchStep watch_step(std::string_view last, std::string_view next);
// The same when the tooltip may change while the word stays.
WatchStep watch_step(std::string_view last, std::string_view next, std::string_view last_tip, std::string_view next_tip);

// The icon file of a state: tray_{state}.ico, else disk_icon.ico; each looked
// up beside the program first, then in the install folder.
std::optional<std::filesystem::path> find_tray_icon(std::string_view state, const std::filesystem::path& own_dir,
                                                    const std::filesystem::path& install_dir,
                                                    const std::function<bool(const std::filesystem::path&)>& exists);
std::optional<std::filesystem::path> find_tray_icon(std::string_view state);

// tray_err.log: "Tray blad: {message}\n\n{report}".
std::string tray_err_text(std::string_view message, std::string_view report);
// The own entry's line on standard output.
std::string tray_fallback_line(std::string_view message);
// Replaces tray_err.log under %ProgramData%\Kelvane, creating the folder;
// failures are swallowed.
void write_tray_err(std::string_view message, std::string_view report);

// The watcher period: the test-only setting when it holds a positive number,
// else 30 s.
std::chrono::milliseconds watcher_period(const std::optional<std::string>& setting);

// The menu's actions. Each starts something and returns at once; failures
// are ignored. The windows: KelvaneGUI.exe beside this program only.
bool tray_open_window(std::string_view word);
void tray_open_log();
// Asks the service for a pass on a detached worker, as the status window
// does: writes check_now.flag, and only when that fails runs the monitor's
// `once` (180 s, output discarded). `done` is then called on that worker.
void tray_check_now(std::function<void()> done = {});

}  // namespace kelvane::desktop
