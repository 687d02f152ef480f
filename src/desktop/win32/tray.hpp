// The notification-area icon: a hidden window of class KelvaneTrayClass, the
// version-2 notification record and a watcher thread over the state file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvane::win32 {

inline constexpr UINT WM_TRAYICON = WM_USER + 1;
// Posted by the check-now worker when its request is done.
inline constexpr UINT WM_TRAY_CHECKED = WM_USER + 2;
// On the hidden window, counts that what drives the tray from outside waits
// for instead of guessing a time: the watcher's looks at the state file and
// the check-now requests done.
inline constexpr std::wstring_view TRAY_WATCHES_PROP = L"KelvaneTrayWatches";
inline constexpr std::wstring_view TRAY_CHECKS_PROP = L"KelvaneTrayChecksDone";
inline constexpr UINT TRAY_ICON_ID = 1;
inline constexpr std::wstring_view TRAY_CLASS = L"KelvaneTrayClass";
inline constexpr std::wstring_view TRAY_WINDOW_NAME = L"KelvaneTray";

// NOTIFYICONDATAW as far as its version-2 layout goes: the shell reads only
// cbSize bytes, and neither guidItem nor hBalloonIcon belongs to it.
struct NotifyIconDataV2 {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    UINT uVersion;   // shares its place with the balloon time-out
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
};
inline constexpr std::size_t NOTIFYICONDATAW_V2_BYTES = sizeof(NotifyIconDataV2);

// Runs the tray until "Zakoncz" or WM_DESTROY ends its loop; throws when the
// hidden window cannot be made.
void run_win32_tray();

// Runs the tray; a failure goes to tray_err.log. The tray's own entry
// (KelvaneTray.exe) then also prints the failure and opens the status window.
void run_tray_entry(bool own_entry);

}  // namespace kelvane::win32
