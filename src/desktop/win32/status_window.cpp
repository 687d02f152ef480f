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

HWND make_label(HWND parent, int id, std::string_view text, DWORD style, HFONT font) {
    HWND h = CreateWindowExW(0, L"STATIC", widen(text).c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX | style, 0, 0, 10, 10,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!h) throw std::runtime_error("CreateWindowExW(STATIC) failed: " + std::to_string(GetLastError()));
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return h;
}

// Hands a heap result to a window; dropped when the window is gone.
template <typename T>
void post_result(HWND hwnd, UINT msg, T* result) {
    if (!IsWindow(hwnd) || !PostMessageW(hwnd, msg, 0, reinterpret_cast<LPARAM>(result))) delete result;
}

}  // namespace

void load_window_icons(HICON& big, HICON& small) {
    const auto path = dm::find_window_icon();
    if (!path) return;
    big = static_cast<HICON>(LoadImageW(nullptr, path->wstring().c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                        GetSystemMetrics(SM_CYICON), LR_LOADFROMFILE));
    small = static_cast<HICON>(LoadImageW(nullptr, path->wstring().c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                          GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
}

StatusApp::StatusApp() {
    register_classes();
    dpi_ = window_dpi(nullptr);
    fonts_.create(dpi_);
    RECT rc{0, 0, scale(dm::STATUS_WIDTH, dpi_), scale(dm::STATUS_HEIGHT, dpi_)};
    AdjustWindowRectEx(&rc, WS_OVERLAPPEDWINDOW, FALSE, 0);
    hwnd_ = CreateWindowExW(0, STATUS_CLASS.data(), widen(dm::STATUS_TITLE).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                            CW_USEDEFAULT, CW_USEDEFAULT, rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!hwnd_) throw std::runtime_error("CreateWindowExW(status window) failed: " + std::to_string(GetLastError()));
    const int real_dpi = window_dpi(hwnd_);
    if (real_dpi != dpi_) {   // the monitor the window landed on has its own DPI
        dpi_ = real_dpi;
        fonts_.create(dpi_);
        RECT r{0, 0, scale(dm::STATUS_WIDTH, dpi_), scale(dm::STATUS_HEIGHT, dpi_)};
        AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
        SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    }
    load_window_icons(icon_big_, icon_small_);
    if (icon_big_) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big_));
    if (icon_small_) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));
    create_children();
    layout();
    refresh();
    SetTimer(hwnd_, REFRESH_TIMER, dm::REFRESH_MS, nullptr);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
}

StatusApp::~StatusApp() {
    if (icon_big_) DestroyIcon(icon_big_);
    if (icon_small_) DestroyIcon(icon_small_);
}

void StatusApp::create_children() {
    title_ = make_label(hwnd_, ID_TITLE, "Kelvane", SS_LEFT, fonts_.title);
    set_label_colour(title_, pal::ACCENT);
    mark_ = make_label(hwnd_, ID_MARK, "ORVA", SS_LEFT, fonts_.normal);
    set_label_colour(mark_, pal::GRAY);
    service_ = make_label(hwnd_, ID_SERVICE, dm::SERVICE_LABEL_INITIAL, SS_RIGHT | SS_ENDELLIPSIS, fonts_.service);
    set_label_colour(service_, pal::GRAY);
    table_ = create_table(hwnd_, ID_TABLE, column_specs(dm::STATUS_COLUMNS), fonts_, dpi_);
    info_ = make_label(hwnd_, ID_INFO, "", SS_LEFT | SS_NOPREFIX, fonts_.normal);
    info_colour_ = pal::GRAY;
    set_label_colour(info_, pal::GRAY);
    const std::string_view labels[] = {dm::BUTTON_CHECK_NOW, dm::BUTTON_DETAILS, dm::BUTTON_EXPORT,
                                       dm::BUTTON_LOG,       dm::BUTTON_SETTINGS, dm::BUTTON_REFRESH};
    const int ids[] = {ID_CHECK_NOW, ID_DETAILS, ID_EXPORT, ID_LOG, ID_SETTINGS, ID_REFRESH};
    for (int i = 0; i < 6; ++i) buttons_[i] = create_button(hwnd_, ids[i], labels[i], fonts_.normal);
}

int StatusApp::info_height() const {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    wchar_t text[1024] = {};
    GetWindowTextW(info_, text, 1024);
    RECT calc{0, 0, std::max(1, static_cast<int>(rc.right) - scale(28, dpi_)), 0};
    HDC dc = GetDC(info_);
    HGDIOBJ old = SelectObject(dc, fonts_.normal);
    DrawTextW(dc, text[0] ? text : L"Ag", -1, &calc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(info_, dc);
    return calc.bottom;
}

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
    MoveWindow(mark_, pad + title.cx + s(8), pad + title.cy - mark.cy - s(4), mark.cx + 2, mark.cy, FALSE);
    const int service_left = pad + title.cx + s(8) + mark.cx + s(16);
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
    const int info_y = row_y - s(10) - info_h_ - s(2);
    MoveWindow(info_, s(14), info_y, info_w, info_h_ + s(2), FALSE);

    const int table_y = header_h + s(6);
    MoveWindow(table_, s(12), table_y, std::max(0, w - s(24)), std::max(0, info_y - s(6) - table_y), FALSE);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void StatusApp::apply_dpi(int dpi) {
    dpi_ = dpi;
    fonts_.create(dpi_);
    SendMessageW(title_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.title), FALSE);
    SendMessageW(mark_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.normal), FALSE);
    SendMessageW(service_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.service), FALSE);
    SendMessageW(info_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.normal), FALSE);
    SendMessageW(table_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.normal), FALSE);
    SendMessageW(ListView_GetHeader(table_), WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.heading), FALSE);
    for (HWND b : buttons_) SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.normal), FALSE);
    scale_table(table_, column_specs(dm::STATUS_COLUMNS), dpi_);
}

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
    std::thread([hwnd, busy = service_busy_] {
        auto* status = new dm::ServiceStatus(dm::service_status());
        busy->store(false);
        post_result(hwnd, WM_APP_SERVICE, status);
    }).detach();
}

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

void StatusApp::check_now() {
    const dm::InfoLine info = dm::check_now_info();
    set_info(info.text, info.colour);
    UpdateWindow(info_);
    HWND hwnd = hwnd_;
    std::thread([hwnd] {
        dm::run_check_now(dm::check_now_script(),
                          {[] { dm::request_check(); },
                           [](std::chrono::milliseconds step) { Sleep(static_cast<DWORD>(step.count())); },
                           [hwnd] {
                               if (!IsWindow(hwnd)) return false;
                               PostMessageW(hwnd, WM_APP_REFRESH, 0, 0);
                               return true;
                           }});
    }).detach();
}

void StatusApp::show_smart() { open_details_window(hwnd_); }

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

int StatusApp::run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        HWND root = GetAncestor(msg.hwnd, GA_ROOT);
        if (root && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK StatusApp::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<StatusApp*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || !self->hwnd_) return DefWindowProcW(hwnd, msg, wp, lp);
    // A failing handler ends that handler only; the window stays open.
    try {
        return self->handle(msg, wp, lp);
    } catch (...) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

LRESULT StatusApp::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SIZE:
            layout();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
            mm->ptMinTrackSize = {scale(560, dpi_), scale(300, dpi_)};
            return 0;
        }
        case WM_DPICHANGED: {
            apply_dpi(HIWORD(wp));
            const RECT* r = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
            layout();
            return 0;
        }
        case WM_CTLCOLORSTATIC:
            return label_colours(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
            if (item->CtlType == ODT_BUTTON) {
                draw_button(*item, fonts_);
                return TRUE;
            }
            break;
        }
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
        case WM_APP_SERVICE: {
            std::unique_ptr<dm::ServiceStatus> status(reinterpret_cast<dm::ServiceStatus*>(lp));
            set_label_colour(service_, status->colour);
            SetWindowTextW(service_, widen(dm::service_label(*status)).c_str());
            return 0;
        }
        case WM_APP_EXPORT: {
            std::unique_ptr<dm::ExportOutcome> outcome(reinterpret_cast<dm::ExportOutcome*>(lp));
            set_info(outcome->info.text, outcome->info.colour);
            info_hold_.hold(dm::InfoHold::Clock::now());
            dm::open_report_folder(*outcome);
            return 0;
        }
        case WM_DESTROY:
            KillTimer(hwnd_, REFRESH_TIMER);
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

void register_classes() {
    static bool done = false;
    if (done) return;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &StatusApp::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = brush(pal::BG);
    wc.lpszClassName = STATUS_CLASS.data();
    if (!RegisterClassExW(&wc)) throw std::runtime_error("RegisterClassExW(status window) failed: " + std::to_string(GetLastError()));
    register_details_classes();
    done = true;
}

}  // namespace kelvane::win32
