// The dark theme drawn by hand: flat owner-drawn buttons with hover and
// pressed colours, report list views with custom-drawn rows and headings, a
// tab control painted in the palette, and what the system would draw light
// inside a dark window (scroll bars, check boxes, the frames of entry fields).
#pragma once

#include "desktop/win32/kit.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::win32 {

// Flat buttons: BS_OWNERDRAW, hover tracked by a subclass.
HWND create_button(HWND parent, int id, std::string_view label, HFONT font);
// Size a button needs: 10 px either side and 6 px above and below its text.
SIZE button_size(HWND button, const Fonts& fonts, int dpi);
void draw_button(const DRAWITEMSTRUCT& item, const Fonts& fonts);
// WM_DRAWITEM of the kit's buttons and check boxes (a check's label in the
// normal font); false for anything else.
bool draw_control(const DRAWITEMSTRUCT& item, const Fonts& fonts);

// A table column as the kit draws it (px at 96 dpi).
struct ColumnSpec {
    std::string_view heading;
    int width;
    bool centred;
};
// Report list view with the palette's rows, 26 px rows and its headings.
HWND create_table(HWND parent, int id, const std::vector<ColumnSpec>& columns, const Fonts& fonts, int dpi);
void scale_table(HWND table, const std::vector<ColumnSpec>& columns, int dpi);
// The rows' and the headings' fonts again (after a DPI change).
void set_table_fonts(HWND table, const Fonts& fonts, bool redraw);
// Replaces all rows; `bad` tags rows RED, `good` GREEN; plain rows take FG.
enum class RowTag : LPARAM { Plain = 0, Ok = 1, Bad = 2 };
void set_rows(HWND table, const std::vector<std::vector<std::string>>& rows, const std::vector<RowTag>& tags);
// Handles NM_CUSTOMDRAW of a table; returns the result to give back.
LRESULT table_custom_draw(NMLVCUSTOMDRAW* draw);

// Static label colours: set as the label's window property "fg".
void set_label_colour(HWND label, std::string_view hex);
// WM_CTLCOLORSTATIC for labels on BG.
LRESULT label_colours(HDC dc, HWND label);
// WM_CTLCOLOREDIT for entry fields: FG on PANEL.
LRESULT field_colours(HDC dc);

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
