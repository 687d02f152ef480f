/*
 * Implements the kit's plain helpers: text conversion that forwards to the platform layer,
 * "#rrggbb" colours turned into GDI values and brushes cached for the whole process, DPI lookup
 * and point-sized fonts, text measurement, and creation of child and top-level windows. Top-level
 * sizes go through outer_rect, which scales a 96-dpi client size and then adds the frame for the
 * style, so create_window and resize_client give the same outer size. Creation and registration
 * failures throw runtime_error carrying GetLastError's code.
 */
#include "desktop/win32/kit.hpp"

#include "core/platform/win32.hpp"
#include "core/text.hpp"

#include <map>
#include <mutex>
#include <stdexcept>

namespace kelvane::win32 {

// ---- text -------------------------------------------------------------------

// The platform layer's conversions, under the names the windows use.
std::wstring widen(std::string_view s) { return platform::win32::widen(s); }

std::string narrow(std::wstring_view s) { return platform::win32::narrow(s); }

std::string utf8_or_ansi(const std::string& bytes) {
    // Valid UTF-8 comes back unchanged; any other bytes are decoded in the system ANSI code page
    // and re-encoded as UTF-8.
    if (is_valid_utf8(bytes)) return bytes;
    return narrow(platform::win32::widen(bytes, CP_ACP));
}

std::wstring window_wtext(HWND hwnd) {
    // One extra slot for the terminating null that GetWindowTextW writes; the resize then keeps
    // only the characters it copied.
    std::wstring w(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    w.resize(static_cast<size_t>(GetWindowTextW(hwnd, w.data(), static_cast<int>(w.size()))));
    return w;
}

// ---- colours ----------------------------------------------------------------

COLORREF colour(std::string_view hex) {
    // Any other shape gives black; after the '#', non-hex text makes stoul throw.
    if (hex.size() != 7 || hex[0] != '#') return RGB(0, 0, 0);
    const unsigned long v = std::stoul(std::string(hex.substr(1)), nullptr, 16);
    // For example "#1a2b3c": v is 0x1a2b3c, giving red 0x1a, green 0x2b and blue 0x3c.
    return RGB((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

HBRUSH brush(std::string_view hex) {
    static std::mutex m;
    // std::less<> lets find take the string_view without building a string; brushes are never
    // deleted, so callers must not DeleteObject them.
    static std::map<std::string, HBRUSH, std::less<>> cache;
    std::lock_guard lock(m);
    auto it = cache.find(hex);
    if (it != cache.end()) return it->second;
    HBRUSH b = CreateSolidBrush(colour(hex));
    cache.emplace(std::string(hex), b);
    return b;
}

// ---- DPI and fonts ----------------------------------------------------------

int window_dpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up once at run time, so a user32 without GetDpiForWindow leaves a null pointer and
    // the screen's DPI is used.
    static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get_dpi && hwnd) {
        const UINT dpi = get_dpi(hwnd);
        // A zero answer falls through to the screen's DPI.
        if (dpi) return static_cast<int>(dpi);
    }
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

void Font::make(const wchar_t* face, int points, bool bold, int dpi) {
    reset();
    // A negative height asks for the character height; 9 points at 144 dpi gives MulDiv(9, 144,
    // 72) = 18, so -18.
    font_ = CreateFontW(-MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
}

void Font::reset() {
    if (font_) DeleteObject(font_);
    font_ = nullptr;
}

void Fonts::create(int dpi) {
    // Every font is freed before any is remade, as happens on a DPI change.
    for (Font* f : {&normal, &heading, &service, &line1, &title, &emoji, &mono}) f->reset();
    normal.make(L"Segoe UI", 9, false, dpi);
    heading.make(L"Segoe UI", 9, true, dpi);
    service.make(L"Segoe UI", 10, false, dpi);
    line1.make(L"Segoe UI", 11, true, dpi);
    title.make(L"Segoe UI", 16, true, dpi);
    emoji.make(L"Segoe UI Emoji", 10, false, dpi);
    mono.make(L"Consolas", 9, false, dpi);
}

SIZE text_size(HWND hwnd, HFONT font, const std::wstring& text) {
    HDC dc = GetDC(hwnd);
    RECT rc{0, 0, 0, 0};
    {
        // The inner scope puts the old font back before ReleaseDC.
        Selected in(dc, font);
        // DT_CALCRECT only measures; starting from an empty rectangle, it grows to the one line's
        // extent.
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    }
    ReleaseDC(hwnd, dc);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

SIZE wrapped_size(HWND hwnd, HFONT font, const std::wstring& text, int width) {
    HDC dc = GetDC(hwnd);
    RECT rc{0, 0, width, 0};
    {
        Selected in(dc, font);
        // With DT_WORDBREAK the width is fixed and the bottom grows with the wrapped lines; -1
        // measures up to the null.
        DrawTextW(dc, text.c_str(), -1, &rc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    }
    ReleaseDC(hwnd, dc);
    return SIZE{rc.right, rc.bottom};
}

void set_font(HWND control, HFONT font, bool redraw) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw ? TRUE : FALSE);
}

PaintScope::PaintScope(HWND hwnd, std::string_view fill) : hwnd_(hwnd) {
    BeginPaint(hwnd, &ps_);
    GetClientRect(hwnd, &client_);
    // An empty fill leaves the background untouched; the brush is the cached one, so nothing is
    // freed here.
    if (!fill.empty()) FillRect(ps_.hdc, &client_, brush(fill));
}

// ---- windows and controls ---------------------------------------------------

HWND create_child(HWND parent, const wchar_t* cls, std::string_view text, DWORD style, int id, HFONT font, Place place,
                  void* self) {
    // A child's id travels in the HMENU slot; `self` becomes lpCreateParams, which window_proc
    // stores at WM_NCCREATE.
    HWND h = CreateWindowExW(0, cls, widen(text).c_str(), WS_CHILD | (place.shown ? WS_VISIBLE : 0) | style, place.x, place.y, place.width,
                             place.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), self);
    if (!h) throw std::runtime_error("CreateWindowExW(" + narrow(cls) + ") failed: " + std::to_string(GetLastError()));
    if (font) set_font(h, font);
    return h;
}

bool register_class(const WindowClass& cls) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = cls.style;
    wc.lpfnWndProc = cls.proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = cls.background;
    wc.lpszClassName = cls.name;
    return RegisterClassExW(&wc) != 0;
}

// A class already registered in this process is also a refusal, so each class is required once.
void require_class(const WindowClass& cls, std::string_view what) {
    if (!register_class(cls))
        throw std::runtime_error("RegisterClassExW(" + std::string(what) + ") failed: " + std::to_string(GetLastError()));
}

namespace {

RECT outer_rect(DWORD style, int width, int height, int dpi) {
    RECT rc{0, 0, scale(width, dpi), scale(height, dpi)};
    // For example 400 x 300 at 144 dpi is 600 x 450, then grown outward by the frame, so left and
    // top go negative.
    AdjustWindowRectEx(&rc, style, FALSE, 0);
    return rc;
}

}  // namespace

HWND create_window(const wchar_t* cls, std::string_view title, DWORD style, int width, int height, int dpi, HWND owner,
                   void* self, std::string_view what) {
    const RECT rc = outer_rect(style, width, height, dpi);
    // CW_USEDEFAULT lets the system choose the position; only the size is ours.
    HWND h = CreateWindowExW(0, cls, widen(title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, rc.right - rc.left,
                             rc.bottom - rc.top, owner, nullptr, GetModuleHandleW(nullptr), self);
    if (!h) throw std::runtime_error("CreateWindowExW(" + std::string(what) + ") failed: " + std::to_string(GetLastError()));
    return h;
}

void resize_client(HWND hwnd, DWORD style, int width, int height, int dpi) {
    const RECT rc = outer_rect(style, width, height, dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top, SWP_NOMOVE | SWP_NOZORDER);
}

void take_suggested_rect(HWND hwnd, LPARAM lp) {
    // WM_DPICHANGED's lParam points to the rectangle suggested for the new DPI.
    const RECT* r = reinterpret_cast<const RECT*>(lp);
    SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT keep_min_size(LPARAM lp, int width, int height, int dpi) {
    reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {scale(width, dpi), scale(height, dpi)};
    return 0;
}

int run_message_loop(Keys keys, const std::function<bool(const MSG&)>& take) {
    MSG msg;
    // GetMessageW gives 0 on WM_QUIT and -1 on error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (take && take(msg)) continue;
        if (keys == Keys::Dialog) {
            // The root window is passed so Tab moves through all of its controls, not only those
            // of one child.
            HWND root = GetAncestor(msg.hwnd, GA_ROOT);
            if (root && IsDialogMessageW(root, &msg)) continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // After WM_QUIT, wParam holds the code given to PostQuitMessage.
    return static_cast<int>(msg.wParam);
}

}  // namespace kelvane::win32
