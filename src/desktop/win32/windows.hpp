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

// Messages the workers post to a window (their payload is a heap object the
// window takes over).
enum : UINT {
    WM_APP_REFRESH = WM_APP + 1,   // check-now worker: refresh once
    WM_APP_SERVICE,                // service query: ServiceStatus*
    WM_APP_EXPORT,                 // report export: ExportOutcome*
    WM_APP_DETAILS,                // details loader: json* (the records)
    WM_APP_LOG,                    // settings run worker: std::string* (one log line)
};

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

// The settings window ("App"): the form in a scrollable body, saving and
// monitor runs whose output lands in the log box.
class SettingsApp {
public:
    // Builds and shows the window; throws when the window cannot be made
    // (a failure while building the form shows in the window instead).
    SettingsApp();
    ~SettingsApp();
    SettingsApp(const SettingsApp&) = delete;
    SettingsApp& operator=(const SettingsApp&) = delete;

    int run();
    // Collects, warns, writes and reports; false when the form holds no usable document.
    bool save();
    void run_script(std::string argument, std::string end_text);
    void log(const std::string& text);

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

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

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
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
    HICON icon_big_ = nullptr, icon_small_ = nullptr;
    HFONT heading_font_ = nullptr;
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
    int info_height() const;
    void start_service_query();

    HWND hwnd_ = nullptr;
    HWND title_ = nullptr, mark_ = nullptr, service_ = nullptr, table_ = nullptr, info_ = nullptr;
    HWND buttons_[6] = {};
    HICON icon_big_ = nullptr, icon_small_ = nullptr;
    Fonts fonts_;
    int dpi_ = 96;
    std::string_view info_colour_;
    desktop::InfoHold info_hold_;
    int info_h_ = 0;   // the info line's wrapped height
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
