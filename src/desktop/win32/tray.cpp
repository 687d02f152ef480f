/*
 * Keeps a notification-area icon that shows the overall status word and its tooltip.
 * run_win32_tray loads the state, creates a hidden window, adds the icon, starts a detached
 * watcher thread and then runs the message loop. The watcher reloads state each period and
 * modifies the icon when the model's watch_step asks. The window's thread handles clicks, menu
 * commands and re-adding the icon after TaskbarCreated, and both threads share g_last, g_last_tip
 * and g_icons under g_icon_mutex. Every Shell_NotifyIconW call goes through notify, which can
 * append a trace line for tests.
 */
#include "desktop/win32/tray.hpp"

#include "core/json_text.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "desktop/model/launcher.hpp"
#include "desktop/model/tray_view.hpp"
#include "desktop/win32/kit.hpp"

#include <shellapi.h>


#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelvane::win32 {

namespace dm = kelvane::desktop;

// The record must be the SDK's version-2 prefix, byte for byte.
static_assert(NOTIFYICONDATAW_V2_BYTES == offsetof(NOTIFYICONDATAW, guidItem));
// The version-2 prefix is 952 bytes with 8-byte pointers and 936 with 4-byte ones.
static_assert(sizeof(void*) != 8 || NOTIFYICONDATAW_V2_BYTES == 952);
static_assert(sizeof(void*) != 4 || NOTIFYICONDATAW_V2_BYTES == 936);
// Each field of NotifyIconDataV2 must sit where the SDK record has it, because notify hands the
// record to Shell_NotifyIconW as a NOTIFYICONDATAW.
#define KELVANE_SAME_OFFSET(field) static_assert(offsetof(NotifyIconDataV2, field) == offsetof(NOTIFYICONDATAW, field))
KELVANE_SAME_OFFSET(hWnd);
KELVANE_SAME_OFFSET(uID);
KELVANE_SAME_OFFSET(uFlags);
KELVANE_SAME_OFFSET(uCallbackMessage);
KELVANE_SAME_OFFSET(hIcon);
KELVANE_SAME_OFFSET(szTip);
KELVANE_SAME_OFFSET(dwState);
KELVANE_SAME_OFFSET(dwStateMask);
KELVANE_SAME_OFFSET(szInfo);
KELVANE_SAME_OFFSET(uVersion);
KELVANE_SAME_OFFSET(szInfoTitle);
KELVANE_SAME_OFFSET(dwInfoFlags);
#undef KELVANE_SAME_OFFSET
// 0x401 is WM_USER + 1, the message the shell sends back for the icon.
static_assert(WM_TRAYICON == 0x401);

namespace {

struct CachedIcon {
    // Null when no icon file was found or loading failed; such results are cached too, so the
    // lookup is not repeated.
    HICON handle = nullptr;
    std::string file;   // the file it came from, for the test trace
};

// Filled on first use and never emptied.
std::map<std::string, CachedIcon> g_icons;
HWND g_hwnd = nullptr;
std::string g_last;   // the word the icon shows
std::string g_last_tip;   // and its tooltip
// Guards g_icons and g_last between the watcher and the window's thread,
// which adds the icon again when the taskbar comes back.
std::mutex g_icon_mutex;
// Zero until run_win32_tray registers TaskbarCreated; handle ignores it while zero.
UINT g_taskbar_created = 0;

template <size_t N>
void copy_text(WCHAR (&dst)[N], std::string_view utf8) {
    const std::wstring w = widen(utf8);
    // At most N - 1 units are kept and the text is always terminated; szTip's 128 units hold 127
    // characters.
    const size_t n = std::min(w.size(), N - 1);
    std::copy_n(w.data(), n, dst);
    dst[n] = L'\0';
}

const CachedIcon& load_icon(const std::string& state) {
    const auto hit = g_icons.find(state);
    // Returns a reference into g_icons; std::map keeps it valid because entries are never removed.
    if (hit != g_icons.end()) return hit->second;
    CachedIcon icon;
    if (const auto file = dm::find_tray_icon(state)) {
        icon.file = platform::path_text(file->filename());
        // Zero sizes with LR_LOADFROMFILE load the icon file at its own size.
        icon.handle = static_cast<HICON>(
            LoadImageW(nullptr, file->c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    }
    return g_icons.emplace(state, icon).first->second;
}

// The view's words in the shell's terms.
UINT nif_flags(const dm::TrayParts& parts) {
    return (parts.callback ? NIF_MESSAGE : 0u) | (parts.icon ? NIF_ICON : 0u) | (parts.tip ? NIF_TIP : 0u) |
           (parts.balloon ? NIF_INFO : 0u);
}

dm::TrayMouse mouse_event(UINT message) {
    if (message == WM_LBUTTONUP) return dm::TrayMouse::LeftUp;
    if (message == WM_RBUTTONUP) return dm::TrayMouse::RightUp;
    return dm::TrayMouse::Other;
}

NotifyIconDataV2 build_nid(HWND hwnd, UINT flags, const std::string* state, std::string_view balloon_text,
                           std::string_view balloon_title = dm::BALLOON_TITLE) {
    NotifyIconDataV2 nid{};
    // cbSize is the V2 record's size, which tells the shell which layout it is given.
    nid.cbSize = static_cast<DWORD>(sizeof nid);
    nid.hWnd = hwnd;
    nid.uID = TRAY_ICON_ID;
    nid.uFlags = flags;
    nid.uCallbackMessage = WM_TRAYICON;
    if ((flags & NIF_ICON) && state) nid.hIcon = load_icon(*state).handle;
    // The current word's tip is the cached g_last_tip; any other word takes the model's tip_for.
    if ((flags & NIF_TIP) && state) copy_text(nid.szTip, *state == g_last ? g_last_tip : dm::tip_for(*state));
    // A balloon needs non-empty text; an empty title falls back to BALLOON_TITLE.
    if ((flags & NIF_INFO) && !balloon_text.empty()) {
        copy_text(nid.szInfo, balloon_text);
        copy_text(nid.szInfoTitle, balloon_title.empty() ? dm::BALLOON_TITLE : balloon_title);
        nid.dwInfoFlags = NIIF_INFO;
    }
    return nid;
}

// Test-only: one line per call to the shell, so a test can see what the
// icon was told (the shell's own icon list cannot be read back).
void trace(DWORD message, const NotifyIconDataV2& nid, BOOL answer, const std::string* state) {
    const auto path = platform::get_env("KELVANE_TRAY_TEST_TRACE");
    // Tracing is off unless KELVANE_TRAY_TEST_TRACE names a file.
    if (!path || path->empty()) return;
    std::string line = (message == NIM_ADD ? "add" : message == NIM_MODIFY ? "modify" : "delete");
    line += " size=" + std::to_string(nid.cbSize) + " flags=" + std::to_string(nid.uFlags);
    // The icon column names the file the icon came from, or "-" when no icon was sent or no state
    // is known.
    line += " icon=" + std::string(nid.hIcon && state ? load_icon(*state).file : "-");
    line += " tip=" + narrow(nid.szTip) + " info=" + narrow(nid.szInfo) + " title=" + narrow(nid.szInfoTitle);
    line += " answer=" + std::to_string(answer ? 1 : 0) + "\n";
    // Each line is appended in binary mode, so the UTF-8 text is written unchanged.
    if (FILE* f = _wfopen(platform::utf8_path(*path).c_str(), L"ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

BOOL notify(DWORD message, NotifyIconDataV2& nid, const std::string* state) {
    const BOOL answer = Shell_NotifyIconW(message, reinterpret_cast<NOTIFYICONDATAW*>(&nid));
    trace(message, nid, answer, state);
    return answer;
}

void count_on_window(HWND hwnd, std::wstring_view prop) {
    // An absent property reads as 0, so the count starts from 0.
    const auto n = reinterpret_cast<INT_PTR>(GetPropW(hwnd, prop.data()));
    SetPropW(hwnd, prop.data(), reinterpret_cast<HANDLE>(n + 1));
}

void watcher(std::chrono::milliseconds period) {
    for (;;) {
        // Sleeps first, so the first check comes one period after run_win32_tray has already shown
        // the loaded state.
        Sleep(static_cast<DWORD>(period.count()));
        const json state = load_state();
        const std::string next = dm::overall(state);
        const std::string tip = dm::tray_tip(state);
        {
            const std::lock_guard<std::mutex> lock(g_icon_mutex);
            const dm::WatchStep step = dm::watch_step(g_last, next, g_last_tip, tip);
            if (step.modify) {
                // g_last and g_last_tip are updated before build_nid, which then sees next ==
                // g_last and puts the new tip into the record.
                g_last_tip = tip;
                g_last = next;
                NotifyIconDataV2 nid =
                    build_nid(g_hwnd, nif_flags(step.parts), &next, step.parts.balloon ? dm::BALLOON_TEXT : "");
                notify(NIM_MODIFY, nid, &next);
            }
        }
        count_on_window(g_hwnd, TRAY_WATCHES_PROP);   // only this thread writes it
    }
}

void show_menu(HWND hwnd) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (const auto& entry : dm::TRAY_MENU) {
        if (entry.separator) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(entry.id), widen(entry.label).c_str());
    }
    POINT pt{};
    GetCursorPos(&pt);
    // The window is brought forward first so the menu closes when the user clicks elsewhere; the
    // chosen entry arrives as WM_COMMAND and goes through perform.
    SetForegroundWindow(hwnd);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd, nullptr);
    DestroyMenu(menu);
}

void perform(dm::TrayAction action, HWND hwnd) {
    switch (action) {
        case dm::TrayAction::OpenStatus: dm::tray_open_window("status"); break;
        case dm::TrayAction::OpenSettings: dm::tray_open_window("config"); break;
        case dm::TrayAction::OpenLog: dm::tray_open_log(); break;
        case dm::TrayAction::CheckNow:
            // Completion is posted to the window, so WM_TRAY_CHECKED is counted on the window's
            // thread.
            dm::tray_check_now([hwnd] { PostMessageW(hwnd, WM_TRAY_CHECKED, 0, 0); });
            break;
        case dm::TrayAction::Exit: {
            // A record with no flags only names the icon, which is enough to delete it before the
            // loop ends.
            NotifyIconDataV2 nid = build_nid(hwnd, 0, nullptr, "");
            notify(NIM_DELETE, nid, nullptr);
            PostQuitMessage(0);
            break;
        }
        case dm::TrayAction::ShowMenu: show_menu(hwnd); break;
        case dm::TrayAction::None: break;
    }
}

// The hidden window; what it shows is the state above, which the watcher shares.
struct TrayWindow {
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};
TrayWindow g_window;

LRESULT TrayWindow::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The registered message has no fixed value, so it is tested before the switch; the zero test
    // keeps WM_NULL from matching if registration failed.
    if (g_taskbar_created && msg == g_taskbar_created) {
        // Explorer restarted, or came up after us at logon: its icon list is new.
        const std::lock_guard<std::mutex> lock(g_icon_mutex);
        NotifyIconDataV2 nid = build_nid(hwnd, nif_flags(dm::TRAY_ADD), &g_last, "");
        notify(NIM_ADD, nid, &g_last);
        return 0;
    }
    switch (msg) {
        case WM_TRAYICON:
            // lParam carries the mouse message; left and right button releases map to actions, and
            // anything else maps to Other.
            perform(dm::tray_mouse_action(mouse_event(static_cast<UINT>(lp))), hwnd);
            return 0;
        case WM_COMMAND:
            perform(dm::tray_action(LOWORD(wp)), hwnd);
            return 0;
        case WM_TRAY_CHECKED:
            count_on_window(hwnd, TRAY_CHECKS_PROP);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

}  // namespace

void run_win32_tray() {
    // The state is loaded before the icon is added, so the first icon and tip already match it.
    const json state = load_state();
    g_last = dm::overall(state);
    g_last_tip = dm::tray_tip(state);
    g_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

    register_class({TRAY_CLASS.data(), &window_proc<TrayWindow>});   // a second registration in this process fails harmlessly

    g_hwnd = CreateWindowExW(0, TRAY_CLASS.data(), TRAY_WINDOW_NAME.data(), 0, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr), &g_window);
    if (!g_hwnd) throw std::runtime_error("CreateWindowExW: blad " + std::to_string(GetLastError()));

    NotifyIconDataV2 nid = build_nid(g_hwnd, nif_flags(dm::TRAY_ADD), &g_last, "");
    notify(NIM_ADD, nid, &g_last);   // without a shell yet the icon comes with its TaskbarCreated

    // The watcher is detached and loops for the rest of the process; its period comes from the
    // environment through watcher_period.
    std::thread(watcher, dm::watcher_period(platform::get_env(std::string(dm::WATCHER_PERIOD_ENV)))).detach();

    // Returns only after PostQuitMessage from Exit or WM_DESTROY.
    run_message_loop(Keys::Plain);
}

void run_tray_entry(bool own_entry) {
    // frame names the entry point in the error report.
    const std::string frame = own_entry ? "KelvaneTray.exe" : "KelvaneGUI.exe tray";
    std::string message;
    try {
        run_win32_tray();
        return;
    } catch (const std::exception& e) {
        message = e.what();
        dm::write_tray_err(message, dm::error_report({frame, "run_win32_tray"}, dm::exception_kind(e), message));
    } catch (...) {
        message = "nieznany blad";
        dm::write_tray_err(message, dm::error_report({frame, "run_win32_tray"}, "unknown", message));
    }
    // Inside the GUI the error is only written; the tray's own entry also prints a fallback line
    // and opens the status window.
    if (!own_entry) return;
    const std::string line = dm::tray_fallback_line(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    dm::tray_open_window("status");
}

}  // namespace kelvane::win32
