// The dark theme drawn by hand: palette colours as GDI values, Segoe UI fonts
// scaled for the window's DPI, flat owner-drawn buttons with hover and
// pressed colours, report list views with custom-drawn rows and headings,
// and a tab control painted in the palette.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

COLORREF colour(std::string_view hex);   // "#rrggbb"
HBRUSH brush(std::string_view hex);      // cached for the life of the process

// Control ids the windows use (the GUI test finds the controls by them).
enum ControlId : int {
    ID_SERVICE = 101, ID_INFO = 102, ID_TABLE = 103, ID_TITLE = 104, ID_MARK = 105,
    ID_CHECK_NOW = 201, ID_DETAILS = 202, ID_EXPORT = 203, ID_LOG = 204, ID_SETTINGS = 205, ID_REFRESH = 206,
    ID_SET_HEADING = 401, ID_SET_SAVE = 402, ID_SET_TEST_EMAIL = 403, ID_SET_CHECK_NOW = 404, ID_SET_LOG = 405,
    ID_SET_ERROR = 406, ID_SET_FIELD0 = 420,
    ID_LOADING = 301, ID_NODATA = 302, ID_TABS = 303, ID_LINE1 = 311, ID_LINE2 = 312, ID_ATTRS = 313, ID_CHART = 314,
};

int window_dpi(HWND hwnd);
inline int scale(int px, int dpi) { return MulDiv(px, dpi, 96); }

// Fonts at a DPI; recreated when the DPI changes.
struct Fonts {
    HFONT normal = nullptr;     // Segoe UI 9
    HFONT heading = nullptr;    // Segoe UI 9 bold
    HFONT service = nullptr;    // Segoe UI 10
    HFONT line1 = nullptr;      // Segoe UI 11 bold
    HFONT title = nullptr;      // Segoe UI 16 bold
    HFONT emoji = nullptr;      // Segoe UI Emoji 10, for the pictures on the buttons
    HFONT mono = nullptr;       // Consolas 9, for error reports
    void create(int dpi);
    void destroy();
    ~Fonts() { destroy(); }
};

// Width and height of a text in a font.
SIZE text_size(HWND hwnd, HFONT font, const std::wstring& text);

// Flat buttons: BS_OWNERDRAW, hover tracked by a subclass.
HWND create_button(HWND parent, int id, std::string_view label, HFONT font);
// Size a button needs: 10 px either side and 6 px above and below its text.
SIZE button_size(HWND button, const Fonts& fonts, int dpi);
void draw_button(const DRAWITEMSTRUCT& item, const Fonts& fonts);

// A table column as the kit draws it (px at 96 dpi).
struct ColumnSpec {
    std::string_view heading;
    int width;
    bool centred;
};
// Report list view with the palette's rows, 26 px rows and its headings.
HWND create_table(HWND parent, int id, const std::vector<ColumnSpec>& columns, const Fonts& fonts, int dpi);
void scale_table(HWND table, const std::vector<ColumnSpec>& columns, int dpi);
// Replaces all rows; `bad` tags rows RED, `good` GREEN; plain rows take FG.
enum class RowTag : LPARAM { Plain = 0, Ok = 1, Bad = 2 };
void set_rows(HWND table, const std::vector<std::vector<std::string>>& rows, const std::vector<RowTag>& tags);
// Handles NM_CUSTOMDRAW of a table; returns the result to give back.
LRESULT table_custom_draw(NMLVCUSTOMDRAW* draw);

// Static label colours: set as the label's window property "fg".
void set_label_colour(HWND label, std::string_view hex);
// WM_CTLCOLORSTATIC for labels on BG.
LRESULT label_colours(HDC dc, HWND label);

// A tab control painted in the palette (PANEL tabs, ACCENT selected).
HWND create_tabs(HWND parent, int id, const Fonts& fonts);

// Dark scroll bars (a handle on a BG trough). `total`, `page` and `pos` in
// the scrolled window's own units (lines, rows, pixels); pos from 0.
struct ScrollState {
    int total = 0, page = 0, pos = 0;
};
struct ScrollSource {
    std::function<ScrollState()> state;
    std::function<void(int pos)> scroll_to;
};
int scroll_bar_width(int dpi);
// A bar for a window of ours; call sync_scroll_bar after it scrolls or resizes.
HWND create_scroll_bar(HWND parent, ScrollSource source);
void sync_scroll_bar(HWND bar);
// A bar that covers the system bar of a multi-line edit or a list view and
// scrolls it; it follows the control by itself.
HWND cover_scroll_bar(HWND control);

// Dark check boxes: owner-drawn buttons that keep their state (BM_GETCHECK,
// BM_SETCHECK); the parent calls toggle_check on BN_CLICKED and draw_check
// on WM_DRAWITEM.
HWND create_check(HWND parent, int id, std::string_view label, HFONT font);
bool is_check(HWND control);
void toggle_check(HWND check);
void draw_check(const DRAWITEMSTRUCT& item, HFONT font);

// A flat entry field: PANEL, its border ACCENT while it has the focus.
void paint_field_frame(HDC dc, const RECT& field, bool focused);

}  // namespace kelvane::win32
