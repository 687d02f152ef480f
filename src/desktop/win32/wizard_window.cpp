/*
 * Shows the setup_email settings as a small dark-themed form on Windows and writes them on save.
 * run_wizard_window registers the class, makes fonts at the screen's DPI, creates the window with
 * a Wizard as its state, lets build place the controls from the form's values, then runs the
 * message loop. Wizard::handle colours the controls, paints each field's frame and the separator
 * itself, and sends the save button to save_and_close. save_and_close plans, writes and reports,
 * and destroys the window, ending the loop, only after a successful write.
 */
#include "desktop/win32/wizard_window.hpp"

#include "core/json_text.hpp"
#include "core/palette.hpp"
#include "core/paths.hpp"
#include "core/platform_desktop.hpp"
#include "setup_email/window_form.hpp"
#include "setup_email/window_runner.hpp"
#include "setup_email/wizard_error.hpp"
#include "setup_email/write_config.hpp"
#include "desktop/win32/theme.hpp"

#include <string>

namespace kelvane::win32 {

namespace {

namespace wz = kelvane::setup_email;
namespace pal = kelvane::palette;

constexpr wchar_t CLASS_NAME[] = L"KelvaneEmailWizard";
enum : int { ID_HEADING = 501, ID_HINT, ID_LOGIN, ID_PASSWORD, ID_RECIPIENTS, ID_HOST, ID_PORT, ID_SAVE };

// A multi-line field shows line breaks only as CR LF.
std::string crlf(std::string s) {
    // Inserts CR before each LF that lacks one, so "a\nb" becomes "a\r\nb" while "a\r\nb" passes
    // unchanged; a leading LF also gets its CR because out is still empty then.
    std::string out;
    for (char c : s) {
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return out;
}

// run_wizard_window keeps this on its stack for the whole message loop and passes its address to
// create_window.
struct Wizard {
    HWND hwnd = nullptr;
    HWND login = nullptr, password = nullptr, recipients = nullptr, host = nullptr, port = nullptr;
    Fonts fonts;    // labels, fields and the flat button in the normal one
    Font heading;   // Segoe UI 13 bold
    RECT separator{};
    int dpi = 96;
    // Stays 0 on every path shown here, closing without saving included; run_wizard_window returns
    // it.
    int exit_status = 0;

    LRESULT handle(HWND window, UINT msg, WPARAM wp, LPARAM lp);
};

// Every layout number in this file is a 96-DPI design value turned into pixels for the window's
// DPI through scale.
int px(const Wizard& w, int v) { return scale(v, w.dpi); }

HWND make(Wizard& w, const wchar_t* cls, std::string_view text, DWORD style, int id, int x, int y, int cx, int cy,
          HFONT font) {
    return create_child(w.hwnd, cls, text, style, id, font, Place{px(w, x), px(w, y), px(w, cx), px(w, cy)});
}

// An entry field in the dark theme: flat, inside a PANEL frame that the
// window paints (its border ACCENT while the field has the focus).
HWND make_field(Wizard& w, std::string_view text, DWORD style, int id, int x, int y, int cx, int cy) {
    // The edit sits 4 units inside the box it is given: the box at x 210, y 78, 250 by 26 becomes
    // an edit at 214, 82, 242 by 18, leaving room for the frame the window paints.
    constexpr int pad = 4;
    return make(w, L"EDIT", text, style, id, x + pad, y + pad, cx - 2 * pad, cy - 2 * pad, w.fonts.normal);
}

RECT frame_of(const Wizard& w, HWND field) {
    RECT r;
    // Turns the edit's screen rectangle into the window's client coordinates, then grows it by the
    // same 4 units make_field took away, giving back the frame WM_PAINT draws.
    GetWindowRect(field, &r);
    MapWindowPoints(nullptr, w.hwnd, reinterpret_cast<POINT*>(&r), 2);
    InflateRect(&r, px(w, 4), px(w, 4));
    return r;
}

// The grid: labels in column 0 from x 10, fields in column 1 from x 210.
void build(Wizard& w, const wz::WindowForm& form) {
    const int field_x = 210, field_w = 250;
    set_label_colour(make(w, L"STATIC", wz::WINDOW_HEADING, SS_LEFT | SS_NOPREFIX, ID_HEADING, 10, 10, 460, 28, w.heading),
                     pal::ACCENT);
    set_label_colour(make(w, L"STATIC", wz::WINDOW_HINT, SS_LEFT | SS_NOPREFIX, ID_HINT, 10, 40, 440, 34, w.fonts.normal), pal::GRAY);
    make(w, L"STATIC", wz::LOGIN_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 83, 190, 20, w.fonts.normal);
    w.login = make_field(w, form.login, WS_TABSTOP | ES_AUTOHSCROLL, ID_LOGIN, field_x, 78, field_w, 26);
    make(w, L"STATIC", wz::PASSWORD_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 117, 190, 20, w.fonts.normal);
    w.password = make_field(w, form.password, WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, ID_PASSWORD, field_x, 112, field_w, 26);
    SendMessageW(w.password, EM_SETPASSWORDCHAR, 0x2022, 0);
    make(w, L"STATIC", wz::RECIPIENTS_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 150, 190, 20, w.fonts.normal);
    // Stored recipients may be split by bare LF, which a multi-line edit would not show as line
    // breaks.
    w.recipients = make_field(w, crlf(form.recipients), WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL,
                              ID_RECIPIENTS, field_x, 146, 200, 62);
    cover_scroll_bar(w.recipients);
    // A strip at y 219 that WM_PAINT fills; std::max keeps it at least one pixel tall should px(1)
    // come out as 0.
    w.separator = RECT{px(w, 10), px(w, 219), px(w, 460), px(w, 219) + std::max(1, px(w, 1))};
    make(w, L"STATIC", wz::SMTP_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 228, 440, 20, w.fonts.normal);
    make(w, L"STATIC", wz::HOST_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 257, 190, 20, w.fonts.normal);
    w.host = make_field(w, form.host, WS_TABSTOP | ES_AUTOHSCROLL, ID_HOST, field_x, 252, field_w, 26);
    make(w, L"STATIC", wz::PORT_LABEL, SS_LEFT | SS_NOPREFIX, 0, 10, 291, 190, 20, w.fonts.normal);
    w.port = make_field(w, form.port, WS_TABSTOP | ES_AUTOHSCROLL, ID_PORT, field_x, 286, 100, 26);
    // create_button takes no position, so the button is placed afterwards; FALSE skips the
    // repaint, as the window is not shown until build has returned.
    HWND save = create_button(w.hwnd, ID_SAVE, wz::SAVE_CLOSE_BUTTON, w.fonts.normal);
    MoveWindow(save, px(w, 160), px(w, 330), px(w, 160), px(w, 30), FALSE);
}

void save_and_close(Wizard& w) {
    wz::WindowForm form{window_text(w.login), window_text(w.password), window_text(w.recipients), window_text(w.host),
                        window_text(w.port)};
    // When the plan holds no usable input its warning shows, with an error icon if plan.error is
    // set, and the window stays open with the values as typed.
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
        // The extra hint appears only when the config file's folder refuses writes.
        if (platform::write_refused(paths().config_path.parent_path())) text += "\n\nDo zapisu potrzebne są uprawnienia administratora.";
        MessageBoxW(w.hwnd, widen(text).c_str(), L"Błąd", MB_OK | MB_ICONERROR);
        return;
    }
    // Only after a successful write does the window close: DestroyWindow leads to WM_DESTROY,
    // whose PostQuitMessage ends run_message_loop.
    MessageBoxW(w.hwnd, widen(wz::saved_text(written)).c_str(), L"OK", MB_OK | MB_ICONINFORMATION);
    w.exit_status = 0;
    DestroyWindow(w.hwnd);
}

LRESULT Wizard::handle(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CTLCOLORSTATIC:
            return label_colours(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
        case WM_CTLCOLOREDIT:
            return field_colours(reinterpret_cast<HDC>(wp));
        case WM_PAINT: {
            const PaintScope paint(window);
            // paint_field_frame gets true only for the field holding the focus, which gives that
            // frame its highlight.
            HWND focus = GetFocus();
            for (HWND field : {login, password, recipients, host, port})
                if (field) paint_field_frame(paint.dc(), frame_of(*this, field), focus == field);
            // The separator in the grey the Qt window draws it in.
            FillRect(paint.dc(), &separator, brush("#3a3f4a"));
            return 0;
        }
        case WM_DRAWITEM:
            // An item draw_control does not handle falls through to DefWindowProcW.
            if (draw_control(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp), fonts)) return TRUE;
            break;
        case WM_COMMAND:
            // Focus moving into or out of a field changes which frame is highlighted, so the
            // client area is invalidated and repainted.
            if (HIWORD(wp) == EN_SETFOCUS || HIWORD(wp) == EN_KILLFOCUS) {
                InvalidateRect(window, nullptr, FALSE);
                return 0;
            }
            if (LOWORD(wp) == ID_SAVE && HIWORD(wp) == BN_CLICKED) {
                save_and_close(*this);
                return 0;
            }
            break;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, msg, wp, lp);
}

}  // namespace

std::optional<int> run_wizard_window(const setup_email::Options& options) {
    Wizard w;
    try {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
        // A class that cannot be registered gives nullopt before any window exists.
        if (!register_class({CLASS_NAME, &window_proc<Wizard>, brush(pal::BG)})) return std::nullopt;
        // The DPI is taken before the window exists, and both fonts are made at it because build
        // uses them for every control.
        w.dpi = window_dpi(nullptr);
        w.fonts.create(w.dpi);
        w.heading.make(L"Segoe UI", 13, true, w.dpi);
        w.hwnd = create_window(CLASS_NAME, setup_email::WINDOW_TITLE,
                               WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                               setup_email::WINDOW_WIDTH, setup_email::WINDOW_HEIGHT, w.dpi, nullptr, &w, "wizard window");
        build(w, setup_email::window_form(options));
    } catch (const std::exception&) {
        // Any throw while creating or building destroys whatever window was made and reports
        // nullopt, as a failed registration does.
        if (w.hwnd) DestroyWindow(w.hwnd);
        return std::nullopt;
    }
    ShowWindow(w.hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(w.hwnd);
    SetFocus(w.login);
    // Returns after WM_DESTROY posts its quit message; exit_status is read only then.
    run_message_loop(Keys::Dialog);
    return w.exit_status;
}

}  // namespace kelvane::win32

namespace kelvane::setup_email {

// setup_email's window on Windows.
WindowRunner window_runner() { return &win32::run_wizard_window; }

}  // namespace kelvane::setup_email
