// The Win32 windows: the status window and its SMART details windows.
#pragma once

#include "desktop/model/details_view.hpp"
#include "desktop/model/service_query.hpp"
#include "desktop/model/settings_view.hpp"
#include "desktop/model/status_view.hpp"
#include "desktop/win32/theme.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane::win32 {

// Control ids the windows use (the GUI test finds the controls by them).
enum ControlId : int {
    ID_SERVICE = 101, ID_INFO = 102, ID_TABLE = 103, ID_TITLE = 104, ID_MARK = 105,
    ID_CHECK_NOW = 201, ID_DETAILS = 202, ID_EXPORT = 203, ID_LOG = 204, ID_SETTINGS = 205, ID_REFRESH = 206,
    ID_SET_HEADING = 401, ID_SET_SAVE = 402, ID_SET_TEST_EMAIL = 403, ID_SET_CHECK_NOW = 404, ID_SET_LOG = 405,
    ID_SET_ERROR = 406, ID_SET_FIELD0 = 420,
    ID_LOADING = 301, ID_NODATA = 302, ID_TABS = 303, ID_LINE1 = 311, ID_LINE2 = 312, ID_ATTRS = 313, ID_CHART = 314,
};

// Messages the workers post to a window (their payload is a heap object the
// window takes over).
enum : UINT {
    WM_APP_REFRESH = WM_APP + 1,   // check-now worker: refresh once
    WM_APP_SERVICE,                // service query: ServiceStatus*
    WM_APP_EXPORT,                 // report export: ExportOutcome*
    WM_APP_DETAILS,                // details loader: json* (the records)
    WM_APP_LOG,                    // settings run worker: std::string* (one log line)
    WM_APP_CHECK_NOW_DONE,         // check-now worker: its script has ended
};

// On the status window while check-now scripts run: how many. What drives
// the window from outside waits for it to go instead of guessing a time.
inline constexpr std::wstring_view CHECK_NOW_PROP = L"KelvaneCheckNowRunning";

// The model's table columns as the kit draws them.
template <std::size_t N>
std::vector<ColumnSpec> column_specs(const desktop::TableColumn (&columns)[N]) {
    std::vector<ColumnSpec> out;
    for (const auto& c : columns) out.push_back({c.heading, c.width, c.centred});
    return out;
}

inline constexpr std::wstring_view STATUS_CLASS = L"KelvaneStatusWindow";
inline constexpr std::wstring_view DETAILS_CLASS = L"KelvaneDetailsWindow";
inline constexpr std::wstring_view SETTINGS_CLASS = L"KelvaneSettingsWindow";

// The windows' icons from disk_icon.ico (none when the file is not found),
// destroyed with their owner.
class WindowIcons {
public:
    WindowIcons();
    ~WindowIcons();
    WindowIcons(const WindowIcons&) = delete;
    WindowIcons& operator=(const WindowIcons&) = delete;
    void apply(HWND hwnd) const;

private:
    HICON big_ = nullptr, small_ = nullptr;
};

// The settings window ("App"): the form in a scrollable body, saving and
// monitor runs whose output lands in the log box.
class SettingsApp {
public:
    // Builds and shows the window; throws when the window cannot be made
    // (a failure while building the form shows in the window instead).
    SettingsApp();
    SettingsApp(const SettingsApp&) = delete;
    SettingsApp& operator=(const SettingsApp&) = delete;

    int run();
    // Collects, warns, writes and reports; false when the form holds no usable document.
    bool save();
    void run_script(std::string argument, std::string end_text);
    void log(const std::string& text);

    // The window's and its body's messages (through the kit's window_proc).
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    struct Row {
        desktop::FormField field;
        HWND label = nullptr, input = nullptr, input2 = nullptr;
        RECT frame{};   // an entry field's flat frame in the body
    };
    struct Group {
        std::string title;
        std::vector<Row> rows;
        int top = 0, bottom = 0;
    };

    LRESULT handle_window(UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle_body(UINT msg, WPARAM wp, LPARAM lp);
    void build_form();
    void show_build_failure(const std::string& report);
    void make_heading_font();
    void bring_to_front();
    void layout();
    int scroll_unit() const;
    void scroll_to(int pos);
    void on_wheel(int delta);
    desktop::FieldValues field_values() const;
    void show_box(const desktop::NoticeBox& box);

    HWND hwnd_ = nullptr, body_ = nullptr, heading_ = nullptr, log_ = nullptr, error_label_ = nullptr, vbar_ = nullptr;
    RECT log_frame_{};
    HWND buttons_[3] = {};
    std::vector<Group> groups_;
    WindowIcons icons_;
    Font heading_font_;
    Fonts fonts_;
    int dpi_ = 96;
    int scroll_ = 0, body_height_ = 0;
    json config_;
};
void register_settings_classes();

class StatusApp {
public:
    // Builds and shows the window and runs the first refresh; throws when
    // the window cannot be made.
    StatusApp();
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

    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    void create_children();
    void layout();
    void apply_dpi(int dpi);
    void set_info(const std::string& text, std::optional<std::string_view> colour);
    int info_height() const;
    void start_service_query();
    void note_check_now_running(int change);

    HWND hwnd_ = nullptr;
    HWND title_ = nullptr, mark_ = nullptr, service_ = nullptr, table_ = nullptr, info_ = nullptr;
    HWND buttons_[6] = {};
    WindowIcons icons_;
    Fonts fonts_;
    int dpi_ = 96;
    std::string_view info_colour_;
    desktop::InfoHold info_hold_;
    int info_h_ = 0;   // the info line's wrapped height
    int check_now_running_ = 0;
    std::shared_ptr<std::atomic<bool>> service_busy_ = std::make_shared<std::atomic<bool>>(false);
};

// Opens one more details window owned by `owner`; returns at once.
void open_details_window(HWND owner);

// Registers the window classes (once per process).
void register_classes();
void register_details_classes();

}  // namespace kelvane::win32
