// The Win32 window kit's plain part: text between UTF-8 and UTF-16, palette
// colours as GDI values, DPI scaling and fonts, child controls, window
// classes with one window procedure, one message loop and a paint scope.
// It knows no view model, so every window of ours uses it, the e-mail
// wizard's too; the dark controls drawn by hand are in theme.hpp.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane::win32 {

// ---- text -------------------------------------------------------------------

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// Bytes that are UTF-8 as they are; any other bytes read in the ANSI code page.
std::string utf8_or_ansi(const std::string& bytes);
// A window's or control's whole text.
std::wstring window_wtext(HWND hwnd);
inline std::string window_text(HWND hwnd) { return narrow(window_wtext(hwnd)); }

// ---- colours ----------------------------------------------------------------

COLORREF colour(std::string_view hex);   // "#rrggbb"
HBRUSH brush(std::string_view hex);      // cached for the life of the process

// ---- DPI and fonts ----------------------------------------------------------

int window_dpi(HWND hwnd);   // the screen's when hwnd is none
inline int scale(int px, int dpi) { return MulDiv(px, dpi, 96); }

// A font at a size in points for a DPI, deleted with its owner.
class Font {
public:
    Font() = default;
    ~Font() { reset(); }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    void make(const wchar_t* face, int points, bool bold, int dpi);
    void reset();
    HFONT get() const { return font_; }
    operator HFONT() const { return font_; }

private:
    HFONT font_ = nullptr;
};

// The fonts the windows draw with; made again when the DPI changes.
struct Fonts {
    Font normal;    // Segoe UI 9
    Font heading;   // Segoe UI 9 bold
    Font service;   // Segoe UI 10
    Font line1;     // Segoe UI 11 bold
    Font title;     // Segoe UI 16 bold
    Font emoji;     // Segoe UI Emoji 10, for the pictures on the buttons
    Font mono;      // Consolas 9, for error reports
    void create(int dpi);
};

// Width and height of one line of text in a font.
SIZE text_size(HWND hwnd, HFONT font, const std::wstring& text);
// Size of a text wrapped at `width` px.
SIZE wrapped_size(HWND hwnd, HFONT font, const std::wstring& text, int width);
void set_font(HWND control, HFONT font, bool redraw = false);

// Selects a GDI object into a device context for a scope.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~Selected() { SelectObject(dc_, old_); }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// BeginPaint to EndPaint as a scope; with a palette colour the client area
// is filled with it first.
class PaintScope {
public:
    explicit PaintScope(HWND hwnd, std::string_view fill = {});
    ~PaintScope() { EndPaint(hwnd_, &ps_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    HDC dc() const { return ps_.hdc; }
    const RECT& client() const { return client_; }

private:
    HWND hwnd_;
    PAINTSTRUCT ps_{};
    RECT client_{};
};

// ---- windows and controls ---------------------------------------------------

// Where a child goes in its parent, px (the layout usually moves it later),
// and whether it shows from the start.
struct Place {
    int x = 0, y = 0, width = 10, height = 10;
    bool shown = true;
};

// A child window: WS_CHILD | style, WS_VISIBLE when shown, in the font when one is
// given; `self` reaches a window procedure of ours. Throws when the system
// refuses to make it.
HWND create_child(HWND parent, const wchar_t* cls, std::string_view text, DWORD style, int id, HFONT font,
                  Place place = {}, void* self = nullptr);
// A static label that shows '&' as it is.
inline HWND create_label(HWND parent, int id, std::string_view text, DWORD style, HFONT font) {
    return create_child(parent, L"STATIC", text, SS_NOPREFIX | style, id, font);
}

// A window class of this program with the arrow cursor; false when the
// system refuses it (GetLastError says why).
struct WindowClass {
    const wchar_t* name;
    WNDPROC proc;
    HBRUSH background = nullptr;
    UINT style = 0;
};
bool register_class(const WindowClass& cls);
// The same; a refusal throws, naming `what`.
void require_class(const WindowClass& cls, std::string_view what);

// A top-level window whose client area is width x height px at 96 dpi,
// scaled for `dpi`; `self` reaches the window procedure. Throws when the
// system refuses it, naming `what`.
HWND create_window(const wchar_t* cls, std::string_view title, DWORD style, int width, int height, int dpi, HWND owner,
                   void* self, std::string_view what);
// The client size of a top-level window set again for a DPI.
void resize_client(HWND hwnd, DWORD style, int width, int height, int dpi);
// WM_DPICHANGED: moves the window to the rectangle the system suggests.
void take_suggested_rect(HWND hwnd, LPARAM lp);
// WM_GETMINMAXINFO: the least size the window may be dragged to, px at 96 dpi.
LRESULT keep_min_size(LPARAM lp, int width, int height, int dpi);

// One window procedure for every window class of ours: the window's object
// is CreateWindowExW's last argument, kept in GWLP_USERDATA from WM_NCCREATE
// on, and `T::handle(hwnd, msg, wp, lp)` answers. A failing handler ends
// that message only (DefWindowProcW answers it); the window stays open.
// With Owner::Window the object belongs to its window and is deleted with it.
enum class Owner { Caller, Window };
template <typename T, Owner owner = Owner::Caller>
LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lp)->lpCreateParams));
    T* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (owner == Owner::Window && msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete self;
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    try {
        return self->handle(hwnd, msg, wp, lp);
    } catch (...) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// Runs this thread's messages until WM_QUIT and returns its exit code. With
// dialog keys, Tab and Enter move through a window's controls as in a
// dialog. `take` sees every message first and keeps those it returns true for.
enum class Keys { Plain, Dialog };
int run_message_loop(Keys keys, const std::function<bool(const MSG&)>& take = {});

// Hands a heap result from a worker to a window; dropped when the window is
// gone. The window takes it back with taken<T>(lp).
template <typename T>
void post_result(HWND hwnd, UINT msg, T* result) {
    if (!IsWindow(hwnd) || !PostMessageW(hwnd, msg, 0, reinterpret_cast<LPARAM>(result))) delete result;
}
template <typename T>
std::unique_ptr<T> taken(LPARAM lp) {
    return std::unique_ptr<T>(reinterpret_cast<T*>(lp));
}

}  // namespace kelvane::win32
