// The Win32 windows: the status window and its SMART details windows.
#pragma once

#include "desktop/model/details_view.hpp"
#include "desktop/model/service_query.hpp"
#include "desktop/model/status_view.hpp"
#include "desktop/win32/theme.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane::win32 {

// Messages the workers post to a window (their payload is a heap object the
// window takes over).
enum : UINT {
    WM_APP_REFRESH = WM_APP + 1,   // check-now worker: refresh once
    WM_APP_SERVICE,                // service query: ServiceStatus*
    WM_APP_EXPORT,                 // report export: ExportOutcome*
    WM_APP_DETAILS,                // details loader: json* (the records)
};

inline constexpr std::wstring_view STATUS_CLASS = L"KelvaneStatusWindow";
inline constexpr std::wstring_view DETAILS_CLASS = L"KelvaneDetailsWindow";

class StatusApp {
public:
    // Builds and shows the window and runs the first refresh; throws when
    // the window cannot be made.
    StatusApp();
    ~StatusApp();
    StatusApp(const StatusApp&) = delete;
    StatusApp& operator=(const StatusApp&) = delete;

    // Runs the event loop until the window is closed.
    int run();

    void refresh();
    void check_now();
    void show_smart();
    void export_report();
    void open_log();
    void open_settings();

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void create_children();
    void layout();
    void apply_dpi(int dpi);
    void set_info(const std::string& text, std::optional<std::string_view> colour);
    void start_service_query();

    HWND hwnd_ = nullptr;
    HWND title_ = nullptr, mark_ = nullptr, service_ = nullptr, table_ = nullptr, info_ = nullptr;
    HWND buttons_[6] = {};
    HICON icon_big_ = nullptr, icon_small_ = nullptr;
    Fonts fonts_;
    int dpi_ = 96;
    std::string_view info_colour_;
    std::shared_ptr<std::atomic<bool>> service_busy_ = std::make_shared<std::atomic<bool>>(false);
};

// Opens one more details window owned by `owner`; returns at once.
void open_details_window(HWND owner);

// Registers the window classes (once per process).
void register_classes();
void register_details_classes();

// Window icons from disk_icon.ico (none when the file is not found).
void load_window_icons(HICON& big, HICON& small);

}  // namespace kelvane::win32
