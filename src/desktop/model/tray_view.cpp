/*
 * Turns the state document into the tray's word, tooltip and watcher steps, maps menu ids and
 * mouse releases to actions, finds icon files and starts what the menu asks for. overall() walks
 * the state object's records, and tray_tip() starts from that word's text and appends the
 * mail-waiting notice built by the status model. watch_step() compares what the watcher showed
 * last with what it has just read, the tooltip included when given. The actions that touch files,
 * processes or threads wrap their work in try blocks so the tray keeps running, and
 * tray_check_now() returns before the check is done.
 */
#include "desktop/model/tray_view.hpp"
#include "desktop/model/status_view.hpp"
#include "core/json_text.hpp"

#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/state.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/model/launcher.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <thread>

namespace kelvane::desktop {

namespace fs = std::filesystem;

// Any id outside the five menu ids gives None, the separator's 0 included.
TrayAction tray_action(int command_id) {
    switch (command_id) {
        case ID_STATUS: return TrayAction::OpenStatus;
        case ID_CHECK: return TrayAction::CheckNow;
        case ID_SETTINGS: return TrayAction::OpenSettings;
        case ID_LOG: return TrayAction::OpenLog;
        case ID_EXIT: return TrayAction::Exit;
        default: return TrayAction::None;
    }
}

// Other, and any value outside the enum, falls out of the switch to None.
TrayAction tray_mouse_action(TrayMouse event) {
    switch (event) {
        case TrayMouse::LeftUp: return TrayAction::OpenStatus;
        case TrayMouse::RightUp: return TrayAction::ShowMenu;
        case TrayMouse::Other: break;
    }
    return TrayAction::None;
}

// Returns at the first record with a non-empty problems array; entries that are not objects are
// skipped, so a non-empty document of only such entries reads as ok, not none. Example:
// {"a":{"problems":[]},"b":{"problems":["x"]}} gives bad at b.
std::string overall(const json& state) {
    if (!state.is_object() || state.empty()) return std::string(TRAY_NONE);
    for (const auto& [key, record] : state.items()) {
        if (!record.is_object()) continue;
        const auto problems = record.find(state_key::PROBLEMS);
        // Free-space records carry no problem list and never count.
        if (problems != record.end() && problems->is_array() && !problems->empty()) return std::string(TRAY_BAD);
    }
    return std::string(TRAY_OK);
}

// The state file is loaded again on every call; nothing is kept between calls.
std::string overall_now() { return overall(load_state()); }

// A word other than the three known ones gets the bare program name.
std::string tip_for(std::string_view state) {
    if (state == TRAY_OK) return "Kelvane: dyski OK";
    if (state == TRAY_BAD) return "Kelvane: PROBLEM z dyskiem!";
    if (state == TRAY_NONE) return "Kelvane: brak danych";
    return "Kelvane";
}

// Without a waiting notice the tip comes back uncut; only the appended notice can make it too
// long.
std::string tray_tip(const json& state) {
    std::string tip = tip_for(overall(state));
    const auto waiting = mail_waiting_notice(state);
    if (!waiting) return tip;
    tip += " " + *waiting;
    // Cut at a character boundary within TRAY_TIP_MAX UTF-16 units.
    std::size_t units = 0, i = 0;
    // The UTF-8 lead byte gives the sequence length: four bytes need a UTF-16 surrogate pair (two
    // units), shorter ones one unit, and a stray continuation byte counts as one byte and one
    // unit. Example: with 126 units used, a four-byte emoji needs 128 > 127, so the cut falls just
    // before it.
    while (i < tip.size()) {
        const unsigned char c = static_cast<unsigned char>(tip[i]);
        const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const std::size_t need = len == 4 ? 2 : 1;
        if (units + need > TRAY_TIP_MAX) break;
        units += need;
        i += len;
    }
    // A lead byte whose length runs past the end leaves i beyond the text, so min keeps resize
    // from padding it.
    tip.resize(std::min(i, tip.size()));
    return tip;
}

// The word decides first; a tip change alone adds a call carrying only the tip, never the icon or
// the balloon.
WatchStep watch_step(std::string_view last, std::string_view next, std::string_view last_tip, std::string_view next_tip) {
    WatchStep step = watch_step(last, next);
    if (!step.modify && last_tip != next_tip) {
        step.modify = true;
        step.parts.tip = true;
    }
    return step;
}

// An unchanged word needs no call. Any change resends icon and tip; the balloon is due only when
// the word turns bad from ok or none, so bad after bad, or after any other last word (an empty one
// included), shows none.
WatchStep watch_step(std::string_view last, std::string_view next) {
    WatchStep step;
    if (next == last) return step;
    step.modify = true;
    step.parts.icon = step.parts.tip = true;
    step.parts.balloon = next == TRAY_BAD && (last == TRAY_OK || last == TRAY_NONE);
    return step;
}

// Search order: the state's icon beside the program, then in the install folder, then
// disk_icon.ico in the same two places; the first path `exists` accepts wins. Example: for bad,
// tray_bad.ico in own_dir, tray_bad.ico in install, disk_icon.ico in own_dir, disk_icon.ico in
// install.
std::optional<fs::path> find_tray_icon(std::string_view state, const fs::path& own_dir, const fs::path& install,
                                       const std::function<bool(const fs::path&)>& exists) {
    for (const std::string& name : {"tray_" + std::string(state) + ".ico", std::string("disk_icon.ico")})
        for (const fs::path& dir : {own_dir, install})
            if (exists(dir / name)) return dir / name;
    return std::nullopt;
}

std::optional<fs::path> find_tray_icon(std::string_view state) {
    // The error_code overload does not throw, so an unreadable path simply counts as absent.
    return find_tray_icon(state, platform::executable_dir(), install_dir(), [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec);
    });
}

std::string tray_err_text(std::string_view message, std::string_view report) {
    return "Tray blad: " + std::string(message) + "\n\n" + std::string(report);
}

std::string tray_fallback_line(std::string_view message) {
    return "Tray Win32 blad (" + std::string(message) + "); otwieram okno statusu.";
}

// An empty folder path means there is nowhere to write; the file is truncated on each call, so
// only the latest error stays.
void write_tray_err(std::string_view message, std::string_view report) {
    try {
        const fs::path dir = platform::is_windows ? user_error_dir() : program_data_dir();
        if (dir.empty()) return;
        std::error_code ec;
        fs::create_directories(dir, ec);
        std::ofstream out(dir / "tray_err.log", std::ios::binary | std::ios::trunc);
        const std::string text = tray_err_text(message, report);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    } catch (...) {
        // Nothing else to report to.
    }
}

// The whole text must parse as a positive integer: "500" gives 500 ms, while "500ms", "-5", "0" or
// an empty text fall back to WATCHER_PERIOD.
std::chrono::milliseconds watcher_period(const std::optional<std::string>& setting) {
    if (setting) {
        long long ms = 0;
        const char* end = setting->data() + setting->size();
        const auto r = std::from_chars(setting->data(), end, ms);
        if (r.ec == std::errc() && r.ptr == end && ms > 0) return std::chrono::milliseconds(ms);
    }
    return WATCHER_PERIOD;
}

// False when the launcher beside this program is missing or starting it throws; otherwise
// start_detached's own result.
bool tray_open_window(std::string_view word) {
    const fs::path launcher = platform::executable_dir() / "KelvaneGUI.exe";
    std::error_code ec;
    if (!fs::is_regular_file(launcher, ec)) return false;
    try {
        return platform::start_detached({platform::path_text(launcher), std::string(word)}, true);
    } catch (...) {
        return false;
    }
}

void tray_open_log() {
    try {
        const fs::path log = paths().log_path;
        std::error_code ec;
        if (fs::is_regular_file(log, ec)) platform::open_with_default_app(log);
    } catch (...) {
        // The tray keeps running.
    }
}

// The monitor path is taken on the calling thread and moved into the worker with `done`; if no
// thread can be made, nothing is requested and `done` is never called.
void tray_check_now(std::function<void()> done) {
    try {
        // As the status window asks: config.json is for the administrators
        // only, so a `once` of this user's would read nothing; the service
        // sees the flag within seconds.
        std::thread([monitor = monitor_program(), done = std::move(done)] {
            try {
                request_check(monitor);
            } catch (...) {
                // A failed check shows through the state file, or not at all.
            }
            // Runs on the worker after the request, whether request_check returned or threw.
            if (done) done();
        }).detach();
    } catch (...) {
        // No thread, no check.
    }
}

}  // namespace kelvane::desktop
