/*
 * Runs the main status window: a header with name, mark and service label, a disk table, a
 * wrapping info line and six buttons. A timer refreshes the table every REFRESH_MS, restarting the
 * count after each refresh, and every refresh starts a background service query. Slow work runs on
 * detached workers that post WM_APP_* messages back, so controls are touched only on the window
 * thread. An export result holds the info line against timer refreshes until the user next clicks
 * a button.
 */
#include "core/palette.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/model/check_now.hpp"
#include "desktop/win32/windows.hpp"

#include <thread>

namespace kelvane::win32 {

namespace pal = kelvane::palette;
namespace dm = kelvane::desktop;

namespace {

constexpr UINT_PTR REFRESH_TIMER = 1;
constexpr DWORD STATUS_STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

}  // namespace

// Loads the large and small sizes from one icon file. With no file found, both stay null and apply
// sets nothing; the destructor frees whichever ones loaded.
WindowIcons::WindowIcons() {
    const auto path = dm::find_window_icon();
    if (!path) return;
    big_ = static_cast<HICON>(LoadImageW(nullptr, path->wstring().c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                         GetSystemMetrics(SM_CYICON), LR_LOADFROMFILE));
    small_ = static_cast<HICON>(LoadImageW(nullptr, path->wstring().c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                           GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
}

WindowIcons::~WindowIcons() {
    if (big_) DestroyIcon(big_);
    if (small_) DestroyIcon(small_);
}

void WindowIcons::apply(HWND hwnd) const {
    if (big_) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_));
    if (small_) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_));
}

// Unlike the settings window, the fonts and client size are redone only when the landing monitor's
// DPI differs. The children must exist before layout and refresh, and the timer is armed after the
// first refresh.
StatusApp::StatusApp() {
    register_classes();
    dpi_ = window_dpi(nullptr);
    fonts_.create(dpi_);
    hwnd_ = create_window(STATUS_CLASS.data(), dm::STATUS_TITLE, STATUS_STYLE, dm::STATUS_WIDTH, dm::STATUS_HEIGHT, dpi_,
                          nullptr, this, "status window");
    const int real_dpi = window_dpi(hwnd_);
    if (real_dpi != dpi_) {   // the monitor the window landed on has its own DPI
        dpi_ = real_dpi;
        fonts_.create(dpi_);
        resize_client(hwnd_, STATUS_STYLE, dm::STATUS_WIDTH, dm::STATUS_HEIGHT, dpi_);
    }
    icons_.apply(hwnd_);
    create_children();
    layout();
    refresh();
    SetTimer(hwnd_, REFRESH_TIMER, dm::REFRESH_MS, nullptr);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
}

// layout puts the first five buttons in a row from the left and the sixth alone at the right, so
// this order matters.
void StatusApp::create_children() {
    title_ = create_label(hwnd_, ID_TITLE, "Kelvane", SS_LEFT, fonts_.title);
    set_label_colour(title_, pal::ACCENT);
    mark_ = create_label(hwnd_, ID_MARK, "ORVA", SS_LEFT, fonts_.normal);
    set_label_colour(mark_, pal::GRAY);
    service_ = create_label(hwnd_, ID_SERVICE, dm::SERVICE_LABEL_INITIAL, SS_RIGHT | SS_ENDELLIPSIS, fonts_.service);
    set_label_colour(service_, pal::GRAY);
    table_ = create_table(hwnd_, ID_TABLE, column_specs(dm::STATUS_COLUMNS), fonts_, dpi_);
    info_ = create_label(hwnd_, ID_INFO, "", SS_LEFT, fonts_.normal);
    info_colour_ = pal::GRAY;
    set_label_colour(info_, pal::GRAY);
    const std::string_view labels[] = {dm::BUTTON_CHECK_NOW, dm::BUTTON_DETAILS, dm::BUTTON_EXPORT,
                                       dm::BUTTON_LOG,       dm::BUTTON_SETTINGS, dm::BUTTON_REFRESH};
    const int ids[] = {ID_CHECK_NOW, ID_DETAILS, ID_EXPORT, ID_LOG, ID_SETTINGS, ID_REFRESH};
    for (int i = 0; i < 6; ++i) buttons_[i] = create_button(hwnd_, ids[i], labels[i], fonts_.normal);
}

// The text is measured wrapped at client width minus 28 px scaled. Empty text is measured as "Ag"
// so an empty line still keeps one line's height.
int StatusApp::info_height() const {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    const std::wstring text = window_wtext(info_);
    return wrapped_size(info_, fonts_.normal, text.empty() ? L"Ag" : text, std::max(1, static_cast<int>(rc.right) - scale(28, dpi_))).cy;
}

// The header goes down from the top and the buttons and info line up from the bottom; the table
// fills what lies between.
void StatusApp::layout() {
    if (!table_) return;   // a size change before the children exist
    RECT rc;
    GetClientRect(hwnd_, &rc);
    const int w = rc.right, h = rc.bottom;
    auto s = [this](int px) { return scale(px, dpi_); };

    // Header: the name, the mark beside it on the same baseline, the service at the right.
    const SIZE title = text_size(title_, fonts_.title, L"Kelvane");
    const SIZE mark = text_size(mark_, fonts_.normal, L"ORVA");
    const SIZE service = text_size(service_, fonts_.service, L"\u25cf usluga: ...");
    const int pad = s(12);
    MoveWindow(title_, pad, pad, title.cx + 2, title.cy, FALSE);
    // The mark's bottom sits 4 px above the title's bottom.
    MoveWindow(mark_, pad + title.cx + s(8), pad + title.cy - mark.cy - s(4), mark.cx + 2, mark.cy, FALSE);
    const int service_left = pad + title.cx + s(8) + mark.cx + s(16);
    // The service label runs from just past the mark to the right padding; it is right-aligned
    // with an ellipsis, so long text is cut on the left side of the view.
    MoveWindow(service_, service_left, pad + (title.cy - service.cy) / 2, std::max(0, w - pad - service_left), service.cy, FALSE);
    const int header_h = pad + title.cy + pad;

    // Buttons along the bottom, 10 px inside their row, 4 px apart; "Odswiez" alone at the right.
    int button_h = 0;
    SIZE sizes[6];
    for (int i = 0; i < 6; ++i) {
        sizes[i] = button_size(buttons_[i], fonts_, dpi_);
        button_h = std::max<int>(button_h, sizes[i].cy);
    }
    const int row_y = h - s(10) - button_h;
    int x = s(10);
    for (int i = 0; i < 5; ++i) {
        MoveWindow(buttons_[i], x, row_y, sizes[i].cx, button_h, FALSE);
        x += sizes[i].cx + s(4);
    }
    MoveWindow(buttons_[5], w - s(10) - sizes[5].cx, row_y, sizes[5].cx, button_h, FALSE);

    // The info line wraps: the no-data text is longer than the window is wide.
    const int info_w = std::max(0, w - s(28));
    info_h_ = info_height();
    // For example, h = 400 and 28 px buttons put row_y at 362; a 16 px info line then starts at
    // 362 − 10 − 16 − 2 = 334.
    const int info_y = row_y - s(10) - info_h_ - s(2);
    MoveWindow(info_, s(14), info_y, info_w, info_h_ + s(2), FALSE);

    const int table_y = header_h + s(6);
    // The table stops 6 px above the info line; its height is kept at 0 or more.
    MoveWindow(table_, s(12), table_y, std::max(0, w - s(24)), std::max(0, info_y - s(6) - table_y), FALSE);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

// Resets the font of every child and rescales the columns; the caller lays out afterwards.
void StatusApp::apply_dpi(int dpi) {
    dpi_ = dpi;
    fonts_.create(dpi_);
    set_font(title_, fonts_.title);
    set_font(mark_, fonts_.normal);
    set_font(service_, fonts_.service);
    set_font(info_, fonts_.normal);
    set_table_fonts(table_, fonts_, false);
    for (HWND b : buttons_) set_font(b, fonts_.normal);
    scale_table(table_, column_specs(dm::STATUS_COLUMNS), dpi_);
}

// With no colour given, the line keeps the last colour it had.
void StatusApp::set_info(const std::string& text, std::optional<std::string_view> colour) {
    if (colour) {
        info_colour_ = *colour;
        set_label_colour(info_, *colour);
    }
    SetWindowTextW(info_, widen(text).c_str());
    // One line more or less moves the table's bottom edge.
    if (info_height() != info_h_) {
        layout();
        // The table and the line moved over what the line drew a moment ago.
        RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
}

void StatusApp::start_service_query() {
    // One query at a time on a worker, so a slow service manager never
    // freezes the window; its answer updates the label when it comes.
    if (service_busy_->exchange(true)) return;
    HWND hwnd = hwnd_;
    // The busy flag is shared through the captured pointer so the worker can clear it. It is
    // cleared before posting, so the next refresh may start another query. The status object goes
    // to WM_APP_SERVICE, which takes ownership.
    std::thread([hwnd, busy = service_busy_] {
        auto* status = new dm::ServiceStatus(dm::service_status());
        busy->store(false);
        post_result(hwnd, WM_APP_SERVICE, status);
    }).detach();
}

// Rows flagged bad are tagged for the table's custom draw. The info line follows the view only
// while no hold is active.
void StatusApp::refresh() {
    start_service_query();
    const dm::StatusView view = dm::load_status_view();
    std::vector<std::vector<std::string>> rows;
    std::vector<RowTag> tags;
    for (const auto& r : view.rows) {
        rows.push_back({r.dysk, r.status, r.temp, r.realloc, r.pending, r.zuzycie});
        tags.push_back(r.bad ? RowTag::Bad : RowTag::Ok);
    }
    set_rows(table_, rows, tags);
    if (!info_hold_.held(dm::InfoHold::Clock::now())) set_info(view.info.text, view.info.colour);
}

// UpdateWindow paints the info text before the worker starts. The count raised here is lowered by
// WM_APP_CHECK_NOW_DONE. Of the three callbacks, the last posts a refresh and returns false once
// the window is gone.
void StatusApp::check_now() {
    const dm::InfoLine info = dm::check_now_info();
    set_info(info.text, info.colour);
    UpdateWindow(info_);
    HWND hwnd = hwnd_;
    note_check_now_running(+1);
    std::thread([hwnd] {
        dm::run_check_now(dm::check_now_script(),
                          {[] { dm::request_check(); },
                           [](std::chrono::milliseconds step) { Sleep(static_cast<DWORD>(step.count())); },
                           [hwnd] {
                               if (!IsWindow(hwnd)) return false;
                               PostMessageW(hwnd, WM_APP_REFRESH, 0, 0);
                               return true;
                           }});
        if (IsWindow(hwnd)) PostMessageW(hwnd, WM_APP_CHECK_NOW_DONE, 0, 0);
    }).detach();
}

// The number of check-now runs in flight is kept as a window property while positive; the property
// is removed at zero and again in WM_DESTROY.
void StatusApp::note_check_now_running(int change) {
    check_now_running_ += change;
    if (check_now_running_ > 0)
        SetPropW(hwnd_, CHECK_NOW_PROP.data(), reinterpret_cast<HANDLE>(static_cast<INT_PTR>(check_now_running_)));
    else
        RemovePropW(hwnd_, CHECK_NOW_PROP.data());
}

void StatusApp::show_smart() { open_details_window(hwnd_); }

// The busy text is painted before the worker starts. WM_APP_EXPORT then shows the outcome, holds
// the line and opens the report folder.
void StatusApp::export_report() {
    set_info(std::string(dm::EXPORT_BUSY_TEXT), pal::AMBER);
    UpdateWindow(info_);
    HWND hwnd = hwnd_;
    std::thread([hwnd] { post_result(hwnd, WM_APP_EXPORT, new dm::ExportOutcome(dm::run_export())); }).detach();
}

void StatusApp::open_log() {
    if (auto info = dm::open_log()) set_info(info->text, info->colour);
}

void StatusApp::open_settings() { dm::open_settings(); }

int StatusApp::run() { return run_message_loop(Keys::Dialog); }

LRESULT StatusApp::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!hwnd_) return DefWindowProcW(hwnd, msg, wp, lp);   // still being made
    switch (msg) {
        case WM_SIZE:
            layout();
            return 0;
        case WM_GETMINMAXINFO:
            // The minimum client size is 560 by 300, scaled with the DPI.
            return keep_min_size(lp, 560, 300, dpi_);
        case WM_DPICHANGED: {
            apply_dpi(HIWORD(wp));
            take_suggested_rect(hwnd_, lp);
            layout();
            return 0;
        }
        case WM_CTLCOLORSTATIC:
            return label_colours(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
        case WM_DRAWITEM:
            if (draw_control(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp), fonts_)) return TRUE;
            break;
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            if (hdr->hwndFrom == table_ && hdr->code == NM_CUSTOMDRAW)
                return table_custom_draw(reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
            break;
        }
        case WM_COMMAND:
            if (HIWORD(wp) == BN_CLICKED) {
                info_hold_.release();   // the user acts: the info line follows again
                switch (LOWORD(wp)) {
                    case ID_CHECK_NOW: check_now(); return 0;
                    case ID_DETAILS: show_smart(); return 0;
                    case ID_EXPORT: export_report(); return 0;
                    case ID_LOG: open_log(); return 0;
                    case ID_SETTINGS: open_settings(); return 0;
                    case ID_REFRESH: refresh(); return 0;
                }
            }
            break;
        case WM_TIMER:
            if (wp == REFRESH_TIMER) {
                // The next tick is counted from the end of this refresh.
                KillTimer(hwnd_, REFRESH_TIMER);
                // A throw is swallowed here so the timer is still re-armed below.
                try {
                    refresh();
                } catch (...) {
                }
                SetTimer(hwnd_, REFRESH_TIMER, dm::REFRESH_MS, nullptr);
                return 0;
            }
            break;
        case WM_APP_REFRESH:
            refresh();
            return 0;
        case WM_APP_CHECK_NOW_DONE:
            note_check_now_running(-1);
            return 0;
        case WM_APP_SERVICE: {
            const auto status = taken<dm::ServiceStatus>(lp);
            set_label_colour(service_, status->colour);
            SetWindowTextW(service_, widen(dm::service_label(*status)).c_str());
            return 0;
        }
        case WM_APP_EXPORT: {
            const auto outcome = taken<dm::ExportOutcome>(lp);
            set_info(outcome->info.text, outcome->info.colour);
            info_hold_.hold(dm::InfoHold::Clock::now());
            dm::open_report_folder(*outcome);
            return 0;
        }
        case WM_DESTROY:
            KillTimer(hwnd_, REFRESH_TIMER);
            RemovePropW(hwnd_, CHECK_NOW_PROP.data());
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

// Runs once per process through the static flag; it also initialises the list-view and tab classes
// and registers the details window's classes.
void register_classes() {
    static bool done = false;
    if (done) return;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    require_class({STATUS_CLASS.data(), &window_proc<StatusApp>, brush(pal::BG), CS_HREDRAW | CS_VREDRAW}, "status window");
    register_details_classes();
    done = true;
}

}  // namespace kelvane::win32
