#include "desktop/win32/wizard_window.hpp"

#include "core/json_text.hpp"
#include "core/palette.hpp"
#include "core/paths.hpp"
#include "core/platform_desktop.hpp"
#include "setup_email/window_form.hpp"
#include "setup_email/wizard_error.hpp"
#include "setup_email/write_config.hpp"
#include "desktop/win32/theme.hpp"

#include <stdexcept>
#include <string>

namespace kelvane::win32 {

namespace {

namespace wz = kelvane::setup_email;
namespace pal = kelvane::palette;

constexpr wchar_t CLASS_NAME[] = L"KelvaneEmailWizard";
enum : int { ID_HEADING = 501, ID_HINT, ID_LOGIN, ID_PASSWORD, ID_RECIPIENTS, ID_HOST, ID_PORT, ID_SAVE };

// A multi-line field shows line breaks only as CR LF.
std::string crlf(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return out;
}

struct Wizard {
    HWND hwnd = nullptr;
    HWND login = nullptr, password = nullptr, recipients = nullptr, host = nullptr, port = nullptr;
    HFONT font = nullptr, heading = nullptr;
    Fonts fonts;   // the kit's, for the flat button
    RECT separator{};
    int dpi = 96;
    int exit_status = 0;
};

int px(const Wizard& w, int v) { return MulDiv(v, w.dpi, 96); }

HWND make(Wizard& w, const wchar_t* cls, std::string_view text, DWORD style, int id, int x, int y, int cx, int cy,
          HFONT font, DWORD ex = 0) {
    HWND h = CreateWindowExW(ex, cls, widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, px(w, x), px(w, y), px(w, cx),
                             px(w, cy), w.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    if (!h) throw std::runtime_error("CreateWindowExW failed");
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return h;
}

// An entry field in the dark theme: flat, inside a PANEL frame that the
// window paints (its border ACCENT while the field has the focus).
HWND make_field(Wizard& w, std::string_view text, DWORD style, int id, int x, int y, int cx, int cy) {
    constexpr int pad = 4;
    return make(w, L"EDIT", text, style, id, x + pad, y + pad, cx - 2 * pad, cy - 2 * pad, w.font);
}

RECT frame_of(const Wizard& w, HWND field) {
    RECT r;
    GetWindowRect(field, &r);
    MapWindowPoints(nullptr, w.hwnd, reinterpret_cast<POINT*>(&r), 2);
    InflateRect(&r, px(w, 4), px(w, 4));
    return r;
}

std::wstring text_of(HWND h) {
    std::wstring s(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
    s.resize(static_cast<size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
    return s;
}

// The grid: labels in column 0 from x 10, fields in column 1 from x 210.
void build(Wizard& w, const wz::WindowForm& form) {
    const int field_x = 210, field_w = 250;
    set_label_colour(make(w, L"STATIC", wz::WINDOW_HEADING, SS_LEFT | SS_NOPREFIX, ID_HEADING, 10, 10, 460, 28, w.heading),
                     pal::ACCENT);
    set_label_colour(make(w, L"STATIC", wz::WINDOW_HINT, SS_LEFT | SS_NOPREFIX, ID_HINT, 10, 40, 440, 34, w.font), pal::GRAY);
    make(w, L"STATIC", wz::LOGIN_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 83, 190, 20, w.font);
    w.login = make_field(w, form.login, WS_TABSTOP | ES_AUTOHSCROLL, ID_LOGIN, field_x, 78, field_w, 26);
    make(w, L"STATIC", wz::PASSWORD_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 117, 190, 20, w.font);
    w.password = make_field(w, form.password, WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, ID_PASSWORD, field_x, 112, field_w, 26);
    SendMessageW(w.password, EM_SETPASSWORDCHAR, 0x2022, 0);
    make(w, L"STATIC", wz::RECIPIENTS_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 150, 190, 20, w.font);
    w.recipients = make_field(w, crlf(form.recipients), WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL,
                              ID_RECIPIENTS, field_x, 146, 200, 62);
    cover_scroll_bar(w.recipients);
    w.separator = RECT{px(w, 10), px(w, 219), px(w, 460), px(w, 219) + std::max(1, px(w, 1))};
    make(w, L"STATIC", wz::SMTP_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 228, 440, 20, w.font);
    make(w, L"STATIC", wz::HOST_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 257, 190, 20, w.font);
    w.host = make_field(w, form.host, WS_TABSTOP | ES_AUTOHSCROLL, ID_HOST, field_x, 252, field_w, 26);
    make(w, L"STATIC", wz::PORT_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 291, 190, 20, w.font);
    w.port = make_field(w, form.port, WS_TABSTOP | ES_AUTOHSCROLL, ID_PORT, field_x, 286, 100, 26);
    HWND save = create_button(w.hwnd, ID_SAVE, wz::SAVE_CLOSE_BUTTON, w.font);
    MoveWindow(save, px(w, 160), px(w, 330), px(w, 160), px(w, 30), FALSE);
}

void save_and_close(Wizard& w) {
    wz::WindowForm form{narrow(text_of(w.login)), narrow(text_of(w.password)), narrow(text_of(w.recipients)),
                        narrow(text_of(w.host)), narrow(text_of(w.port))};
    const wz::WindowSave plan = wz::plan_window_save(form);
    if (!plan.input) {
        MessageBoxW(w.hwnd, widen(plan.warning_text).c_str(), widen(plan.warning_title).c_str(),
                    MB_OK | (plan.error ? MB_ICONERROR : MB_ICONWARNING));
        return;
    }
    json written;
    try {
        written = wz::write_config(*plan.input);
    } catch (const std::exception& e) {
        // A failed write never reads as success; the window stays for another try.
        std::string text = std::string("Nie udało się zapisać: ") + e.what();
        if (platform::write_refused(paths().config_path.parent_path())) text += "\n\nDo zapisu potrzebne są uprawnienia administratora.";
        MessageBoxW(w.hwnd, widen(text).c_str(), L"Błąd", MB_OK | MB_ICONERROR);
        return;
    }
    MessageBoxW(w.hwnd, widen(wz::saved_text(written)).c_str(), L"OK", MB_OK | MB_ICONINFORMATION);
    w.exit_status = 0;
    DestroyWindow(w.hwnd);
}

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* w = reinterpret_cast<Wizard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_NCCREATE:
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
            break;
        case WM_CTLCOLORSTATIC:
            return label_colours(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
        case WM_CTLCOLOREDIT:
            SetTextColor(reinterpret_cast<HDC>(wp), colour(pal::FG));
            SetBkColor(reinterpret_cast<HDC>(wp), colour(pal::PANEL));
            return reinterpret_cast<LRESULT>(brush(pal::PANEL));
        case WM_PAINT:
            if (w) {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(hwnd, &ps);
                HWND focus = GetFocus();
                for (HWND field : {w->login, w->password, w->recipients, w->host, w->port})
                    if (field) paint_field_frame(dc, frame_of(*w, field), focus == field);
                // The separator in the grey the Qt window draws it in.
                FillRect(dc, &w->separator, brush("#3a3f4a"));
                EndPaint(hwnd, &ps);
                return 0;
            }
            break;
        case WM_DRAWITEM:
            if (w && reinterpret_cast<const DRAWITEMSTRUCT*>(lp)->CtlType == ODT_BUTTON) {
                draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp), w->fonts);
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (w && (HIWORD(wp) == EN_SETFOCUS || HIWORD(wp) == EN_KILLFOCUS)) {
                InvalidateRect(hwnd, nullptr, FALSE);
                return 0;
            }
            if (w && LOWORD(wp) == ID_SAVE && HIWORD(wp) == BN_CLICKED) {
                try {
                    save_and_close(*w);
                } catch (...) {
                }
                return 0;
            }
            break;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

std::optional<int> run_wizard_window(const setup_email::Options& options) {
    Wizard w;
    try {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = brush(pal::BG);
        wc.lpszClassName = CLASS_NAME;
        if (!RegisterClassExW(&wc)) return std::nullopt;
        HDC screen = GetDC(nullptr);
        w.dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen) ReleaseDC(nullptr, screen);
        w.font = CreateFontW(-MulDiv(9, w.dpi, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY,
                             0, L"Segoe UI");
        w.heading = CreateFontW(-MulDiv(13, w.dpi, 72), 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                CLEARTYPE_QUALITY, 0, L"Segoe UI");
        w.fonts.create(w.dpi);
        RECT rc{0, 0, px(w, setup_email::WINDOW_WIDTH), px(w, setup_email::WINDOW_HEIGHT)};
        const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
        AdjustWindowRectEx(&rc, style, FALSE, 0);
        w.hwnd = CreateWindowExW(0, CLASS_NAME, widen(setup_email::WINDOW_TITLE).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                 rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, GetModuleHandleW(nullptr), &w);
        if (!w.hwnd) return std::nullopt;
        build(w, setup_email::window_form(options));
    } catch (const std::exception&) {
        if (w.hwnd) DestroyWindow(w.hwnd);
        return std::nullopt;
    }
    ShowWindow(w.hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(w.hwnd);
    SetFocus(w.login);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(w.hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (w.font) DeleteObject(w.font);
    if (w.heading) DeleteObject(w.heading);
    return w.exit_status;
}

}  // namespace kelvane::win32
