/*
 * Paints the dark theme over standard Win32 controls by subclassing, owner draw and custom draw,
 * with colours taken from the palette. Header and tab controls are repainted whole by
 * painted_proc, which calls the paint function stored as the subclass's reference data. Button
 * hover lives in a window property that button_proc sets and clears and draw_button reads. Row
 * tags go into item lParams in set_rows and come back in table_custom_draw, and a label's colour
 * lives in a window property read by label_colours. The parent must route WM_DRAWITEM to
 * draw_control, NM_CUSTOMDRAW to table_custom_draw, and the control-colour messages to
 * label_colours and field_colours.
 */
#include "desktop/win32/theme.hpp"

#include "core/palette.hpp"

#include <usp10.h>

#include <stdexcept>

namespace kelvane::win32 {

namespace pal = kelvane::palette;

// ---- controls painted whole ----------------------------------------------------

namespace {

using PaintFn = void (*)(HWND, HDC);

// A control of the system's painted whole by one of ours: BG behind, in the
// control's own font, text without a background.
LRESULT CALLBACK painted_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR paint_fn) {
    switch (msg) {
        // Returning 1 reports the background as erased, so the system never paints its own light
        // one; the paint below covers the client area instead.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            const PaintScope paint(hwnd, pal::BG);
            // The font the control was given by WM_SETFONT is selected, so headings and tabs keep
            // the fonts set on them.
            const Selected font(paint.dc(), reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
            SetBkMode(paint.dc(), TRANSPARENT);
            // The callback comes back out of the subclass's reference data, where paint_whole
            // stored it.
            reinterpret_cast<PaintFn>(paint_fn)(hwnd, paint.dc());
            return 0;
        }
        // The subclass is removed on the last message the window receives, as comctl32 requires
        // before the window is gone.
        case WM_NCDESTROY:
            RemoveWindowSubclass(hwnd, painted_proc, id);
            break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

// Every paint_whole subclass uses id 1, so a second call on the same control replaces its callback
// rather than stacking another subclass.
void paint_whole(HWND control, PaintFn paint) { SetWindowSubclass(control, painted_proc, 1, reinterpret_cast<DWORD_PTR>(paint)); }

}  // namespace

// ---- buttons ------------------------------------------------------------------

namespace {

const wchar_t* const HOVER_PROP = L"KelvaneHover";
const wchar_t* const FG_PROP = L"KelvaneFg";

LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    switch (msg) {
        case WM_MOUSEMOVE:
            // Hover is marked once per entry: the property is set only when absent, and TME_LEAVE
            // is requested then, so one WM_MOUSELEAVE arrives when the pointer leaves.
            if (!GetPropW(hwnd, HOVER_PROP)) {
                SetPropW(hwnd, HOVER_PROP, reinterpret_cast<HANDLE>(1));
                TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd, 0};
                TrackMouseEvent(&tme);
                // The repaint lets draw_button pick the hover colours; FALSE skips erasing, which
                // WM_ERASEBKGND ignores anyway.
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            break;
        case WM_MOUSELEAVE:
            // Clearing the property and repainting returns the button to its resting colours.
            RemovePropW(hwnd, HOVER_PROP);
            InvalidateRect(hwnd, nullptr, FALSE);
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_NCDESTROY:
            // The property is dropped here too, since the window can be destroyed while the
            // pointer is still over it.
            RemovePropW(hwnd, HOVER_PROP);
            RemoveWindowSubclass(hwnd, button_proc, 1);
            break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

// The picture at the start of a label ("🔄 Sprawdz teraz") and the rest.
std::pair<std::wstring, std::wstring> split_picture(const std::wstring& label) {
    if (label.empty()) return {};
    // n is the picture's length in UTF-16 units: 2 when the label opens with a high surrogate
    // (0xD800 to 0xDBFF) followed by another unit, else 1; a lone high surrogate counts as one
    // unit.
    size_t n = (label[0] >= 0xD800 && label[0] <= 0xDBFF && label.size() > 1) ? 2 : 1;
    const unsigned first = label[0];
    // Any surrogate pair counts as a picture, as does a single unit from 0x2190 to 0x2BFF. A label
    // starting with L'S' (0x53) gets no picture and comes back whole as the rest.
    const bool picture = n == 2 || (first >= 0x2190 && first < 0x2c00);
    if (!picture) return {L"", label};
    return {label.substr(0, n), label.substr(n)};
}

// The picture is drawn through Uniscribe: it lies beyond the 16-bit range
// (a surrogate pair), which plain GDI text output does not shape everywhere.
struct Picture {
    SCRIPT_STRING_ANALYSIS ssa = nullptr;
    Picture(HDC dc, const std::wstring& text) {
        if (text.empty()) return;
        // The glyph buffer is 1.5 times the length plus 16, which is 19 for a two-unit pair. -1
        // marks the text as Unicode, and SSA_FALLBACK lets another font supply the glyph. On
        // failure ssa stays null, so size() gives 0 by 0 and nothing is drawn.
        if (FAILED(ScriptStringAnalyse(dc, text.c_str(), static_cast<int>(text.size()), static_cast<int>(text.size() * 3 / 2 + 16),
                                       -1, SSA_GLYPHS | SSA_FALLBACK, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &ssa)))
            ssa = nullptr;
    }
    ~Picture() {
        if (ssa) ScriptStringFree(&ssa);
    }
    SIZE size() const {
        const SIZE* s = ssa ? ScriptString_pSize(ssa) : nullptr;
        return s ? *s : SIZE{0, 0};
    }
};

// Measures on the window's own DC with the given font selected; the inner block ends the Picture
// and the font selection before the DC is released.
SIZE picture_size(HWND hwnd, HFONT font, const std::wstring& text) {
    if (text.empty()) return SIZE{0, 0};
    HDC dc = GetDC(hwnd);
    SIZE s{};
    {
        const Selected in(dc, font);
        s = Picture(dc, text).size();
    }
    ReleaseDC(hwnd, dc);
    return s;
}

}  // namespace

HWND create_button(HWND parent, int id, std::string_view label, HFONT font) {
    HWND b = create_child(parent, L"BUTTON", label, WS_TABSTOP | BS_OWNERDRAW, id, font);
    SetWindowSubclass(b, button_proc, 1, 0);
    return b;
}

SIZE button_size(HWND button, const Fonts& fonts, int dpi) {
    wchar_t buf[128];
    // The label is read back from the window, at most 127 characters, and split as draw_button
    // splits it, so the measured size matches what is painted.
    GetWindowTextW(button, buf, 128);
    auto [pic, rest] = split_picture(buf);
    SIZE text = text_size(button, fonts.normal, rest);
    if (!pic.empty()) {
        const SIZE p = picture_size(button, fonts.emoji, pic);
        // Picture and text sit side by side: their widths add and the height is the taller of the
        // two.
        text.cx += p.cx;
        text.cy = std::max(text.cy, p.cy);
    }
    return SIZE{text.cx + scale(20, dpi), text.cy + scale(12, dpi)};
}

void draw_button(const DRAWITEMSTRUCT& item, const Fonts& fonts) {
    HDC dc = item.hDC;
    const RECT rc = item.rcItem;
    const bool hover = GetPropW(item.hwndItem, HOVER_PROP) != nullptr;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    // While the pointer is over it the active colours win, also when pressed.
    std::string_view bg = hover ? pal::ACCENT : pressed ? pal::ACCENT2 : pal::PANEL;
    std::string_view fg = hover || pressed ? pal::ON_ACCENT : pal::FG;
    FillRect(dc, &rc, brush(bg));
    // The focus frame sits one pixel inside the edge and is drawn only when the keyboard cues
    // allow it (ODS_NOFOCUSRECT clear).
    if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
        RECT f = rc;
        InflateRect(&f, -1, -1);
        FrameRect(dc, &f, brush(pal::ACCENT));
    }
    wchar_t buf[128];
    GetWindowTextW(item.hwndItem, buf, 128);
    auto [pic, rest] = split_picture(buf);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour(fg));
    const SIZE rest_size = text_size(item.hwndItem, fonts.normal, rest);
    const SIZE pic_size = picture_size(item.hwndItem, fonts.emoji, pic);
    // x centres picture and text together. In a 120 px wide button with 60 px of text and a 20 px
    // picture, x = left + 20.
    int x = rc.left + (rc.right - rc.left - rest_size.cx - pic_size.cx) / 2;
    if (!pic.empty()) {
        const Selected in(dc, fonts.emoji);
        Picture p(dc, pic);
        // The picture is centred vertically on its own height; if analysis failed nothing is
        // drawn, and x still moves on by the zero width.
        if (p.ssa) ScriptStringOut(p.ssa, x, rc.top + (rc.bottom - rc.top - pic_size.cy) / 2, 0, nullptr, 0, 0, FALSE);
        x += pic_size.cx;
    }
    const Selected in(dc, fonts.normal);
    // The text starts at x with no DT_CENTER, because x already centres it; only vertical centring
    // is left to DrawTextW.
    RECT t{x, rc.top, rc.right, rc.bottom};
    DrawTextW(dc, rest.c_str(), static_cast<int>(rest.size()), &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

bool draw_control(const DRAWITEMSTRUCT& item, const Fonts& fonts) {
    // Anything that is not a button returns false so the caller can handle it; check boxes are
    // told apart by is_check because both kinds are owner-drawn BUTTONs.
    if (item.CtlType != ODT_BUTTON) return false;
    if (is_check(item.hwndItem))
        draw_check(item, fonts.normal);
    else
        draw_button(item, fonts);
    return true;
}

// ---- tables -------------------------------------------------------------------

namespace {

// The heading strip painted whole: ACCENT bold text, no borders.
void paint_header(HWND hwnd, HDC dc) {
    SetTextColor(dc, colour(pal::ACCENT));
    const int count = static_cast<int>(SendMessageW(hwnd, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        RECT r;
        // Each rectangle and text is asked of the header itself, so widths changed by dragging a
        // column are followed.
        SendMessageW(hwnd, HDM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        wchar_t text[64] = {};
        HDITEMW hi{};
        hi.mask = HDI_TEXT | HDI_FORMAT;
        hi.pszText = text;
        hi.cchTextMax = 64;
        SendMessageW(hwnd, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&hi));
        // Text is inset 6 px each side and aligned as the column's format says, so centred columns
        // from create_table stay centred in the heading.
        InflateRect(&r, -6, 0);
        const UINT align = (hi.fmt & HDF_CENTER) ? DT_CENTER : (hi.fmt & HDF_RIGHT) ? DT_RIGHT : DT_LEFT;
        DrawTextW(dc, text, -1, &r, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
}

const wchar_t* const ROWS_PROP = L"KelvaneRowImages";

// A report list view's rows are as tall as its small image list, so a 1 px wide list scale(26,
// dpi) high sets the row height. The new list is attached and recorded before the old one is
// destroyed, so the view never holds a freed list.
void set_row_height(HWND table, int dpi) {
    HIMAGELIST old = reinterpret_cast<HIMAGELIST>(GetPropW(table, ROWS_PROP));
    HIMAGELIST rows = ImageList_Create(1, scale(26, dpi), ILC_COLOR, 1, 1);
    ListView_SetImageList(table, rows, LVSIL_SMALL);
    SetPropW(table, ROWS_PROP, rows);
    if (old) ImageList_Destroy(old);
}

}  // namespace

HWND create_table(HWND parent, int id, const std::vector<ColumnSpec>& columns, const Fonts& fonts, int dpi) {
    HWND t = create_child(parent, WC_LISTVIEWW, "",
                          WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER, id, fonts.normal);
    ListView_SetExtendedListViewStyle(t, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    ListView_SetBkColor(t, colour(pal::PANEL));
    ListView_SetTextBkColor(t, colour(pal::PANEL));
    ListView_SetTextColor(t, colour(pal::FG));
    set_font(ListView_GetHeader(t), fonts.heading);
    // The header is painted by paint_header in place of the system's light heading.
    paint_whole(ListView_GetHeader(t), paint_header);

    // The first column of a list view is always left-aligned; a throw-away
    // column 0 lets every real column keep its own alignment.
    LVCOLUMNW dummy{};
    dummy.mask = LVCF_WIDTH;
    // The throw-away column needs only a width, since it is deleted below.
    ListView_InsertColumn(t, 0, &dummy);
    for (size_t i = 0; i < columns.size(); ++i) {
        std::wstring heading = widen(columns[i].heading);
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        c.fmt = columns[i].centred ? LVCFMT_CENTER : LVCFMT_LEFT;
        c.cx = scale(columns[i].width, dpi);
        c.pszText = heading.data();
        // Real columns go in at i + 1 while the throw-away column holds index 0.
        ListView_InsertColumn(t, static_cast<int>(i + 1), &c);
    }
    // Deleting the throw-away column shifts the real ones to 0 through n-1, the indices
    // scale_table uses.
    ListView_DeleteColumn(t, 0);
    set_row_height(t, dpi);
    cover_scroll_bar(t);
    return t;
}

void set_table_fonts(HWND table, const Fonts& fonts, bool redraw) {
    set_font(table, fonts.normal, redraw);
    set_font(ListView_GetHeader(table), fonts.heading, redraw);
}

void scale_table(HWND table, const std::vector<ColumnSpec>& columns, int dpi) {
    // Column i is columns[i] because the throw-away column is gone; widths are scaled from their
    // 96-dpi values.
    for (size_t i = 0; i < columns.size(); ++i) ListView_SetColumnWidth(table, static_cast<int>(i), scale(columns[i].width, dpi));
    set_row_height(table, dpi);
}

void set_rows(HWND table, const std::vector<std::vector<std::string>>& rows, const std::vector<RowTag>& tags) {
    // Redraw is off while the rows are rebuilt, so the list is not repainted after each insert;
    // the invalidate at the end repaints it once.
    SendMessageW(table, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(table);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            std::wstring text = widen(rows[r][c]);
            // Column 0 creates the row and carries its tag in lParam, which table_custom_draw
            // reads back; rows past the end of tags are Plain. Later columns only set text on that
            // row, so each row's first cell comes first.
            if (c == 0) {
                LVITEMW item{};
                item.mask = LVIF_TEXT | LVIF_PARAM;
                item.iItem = static_cast<int>(r);
                item.pszText = text.data();
                item.lParam = static_cast<LPARAM>(r < tags.size() ? tags[r] : RowTag::Plain);
                ListView_InsertItem(table, &item);
            } else {
                ListView_SetItemText(table, static_cast<int>(r), static_cast<int>(c), text.data());
            }
        }
    }
    SendMessageW(table, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(table, nullptr, TRUE);
}

namespace {

bool first_column_centred(HWND table) {
    HDITEMW hi{};
    hi.mask = HDI_FORMAT;
    // False when the header cannot report column 0, in which case no hand-drawn centring is done.
    return SendMessageW(ListView_GetHeader(table), HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&hi)) && (hi.fmt & HDF_CENTER);
}

// Column 0 of a list view is drawn left-aligned whatever its format says
// (Wine keeps to that even after the throw-away column is gone): a centred
// column 0 is drawn here, across the width its heading has.
void draw_centred_first_cell(HWND table, const NMLVCUSTOMDRAW& draw) {
    const int item = static_cast<int>(draw.nmcd.dwItemSpec);
    RECT row{}, head{};
    HWND header = ListView_GetHeader(table);
    // Nothing is drawn if either rectangle cannot be had.
    if (!ListView_GetItemRect(table, item, &row, LVIR_BOUNDS) || !Header_GetItemRect(header, 0, &head)) return;
    // The heading's rectangle is mapped into the table's coordinates so the cell follows
    // horizontal scrolling; the row supplies only the vertical extent.
    MapWindowPoints(header, table, reinterpret_cast<POINT*>(&head), 2);
    RECT cell{head.left, row.top, head.right, row.bottom};
    HDC dc = draw.nmcd.hdc;
    SetBkColor(dc, draw.clrTextBk);
    // An opaque ExtTextOutW with no text fills the cell with the row background chosen in
    // table_custom_draw.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &cell, nullptr, 0, nullptr);
    wchar_t text[256] = {};
    ListView_GetItemText(table, item, 0, text, 256);
    const Selected font(dc, reinterpret_cast<HFONT>(SendMessageW(table, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, draw.clrText);
    // The same 6 px inset as the headings, so the cell text lines up under its heading.
    InflateRect(&cell, -6, 0);
    DrawTextW(dc, text, -1, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

}  // namespace

LRESULT table_custom_draw(NMLVCUSTOMDRAW* draw) {
    HWND table = draw->nmcd.hdr.hwndFrom;
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            // Asking for item notifications is what makes the stages below run for each row.
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            const int item = static_cast<int>(draw->nmcd.dwItemSpec);
            const bool selected = ListView_GetItemState(table, item, LVIS_SELECTED) != 0;
            const auto tag = static_cast<RowTag>(draw->nmcd.lItemlParam);
            // Selected rows take ACCENT2 with ON_ACCENT text. Other rows take PANEL, with the text
            // colour by tag: Bad is RED, Ok is GREEN, anything else FG.
            if (selected) {
                draw->clrText = colour(pal::ON_ACCENT);
                draw->clrTextBk = colour(pal::ACCENT2);
            } else {
                draw->clrText = colour(tag == RowTag::Bad ? pal::RED : tag == RowTag::Ok ? pal::GREEN : pal::FG);
                draw->clrTextBk = colour(pal::PANEL);
            }
            // Our own colours stand for the selection; no system highlight or focus box.
            draw->nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
            const bool centred = first_column_centred(table);
            // Subitem notifications are asked for only when column 0 is centred, so other tables
            // get one callback per row.
            if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) return CDRF_NEWFONT | (centred ? CDRF_NOTIFYSUBITEMDRAW : 0);
            // Only column 0 of a centred table is drawn by hand; CDRF_SKIPDEFAULT stops the list
            // view drawing it again left-aligned.
            if (draw->iSubItem == 0 && centred) {
                draw_centred_first_cell(table, *draw);
                return CDRF_SKIPDEFAULT;
            }
            // CDRF_NEWFONT makes the list view use the colours set above for this subitem.
            return CDRF_NEWFONT;
        }
    }
    return CDRF_DODEFAULT;
}

// ---- labels -------------------------------------------------------------------

void set_label_colour(HWND label, std::string_view hex) {
    // The colour is stored plus one so that black (0) is still a non-null property. label_colours
    // subtracts it again, and an absent property reads as 0, meaning FG.
    SetPropW(label, FG_PROP, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(colour(hex)) + 1));
    InvalidateRect(label, nullptr, TRUE);
}

LRESULT label_colours(HDC dc, HWND label) {
    const auto fg = reinterpret_cast<INT_PTR>(GetPropW(label, FG_PROP));
    SetTextColor(dc, fg ? static_cast<COLORREF>(fg - 1) : colour(pal::FG));
    SetBkColor(dc, colour(pal::BG));
    // The BG brush returned paints the label's background; it comes from brush() and is not freed
    // here.
    return reinterpret_cast<LRESULT>(brush(pal::BG));
}

LRESULT field_colours(HDC dc) {
    SetTextColor(dc, colour(pal::FG));
    SetBkColor(dc, colour(pal::PANEL));
    // Entry fields get PANEL behind their text instead of BG.
    return reinterpret_cast<LRESULT>(brush(pal::PANEL));
}

// ---- tabs ---------------------------------------------------------------------

namespace {

// PANEL tabs, the selected one ACCENT.
void paint_tabs(HWND hwnd, HDC dc) {
    const int count = TabCtrl_GetItemCount(hwnd);
    // selected is -1 when no tab is chosen, and then no tab is drawn in ACCENT.
    const int selected = TabCtrl_GetCurSel(hwnd);
    for (int i = 0; i < count; ++i) {
        RECT r;
        TabCtrl_GetItemRect(hwnd, i, &r);
        wchar_t text[128] = {};
        TCITEMW ti{};
        ti.mask = TCIF_TEXT;
        ti.pszText = text;
        ti.cchTextMax = 128;
        // Titles are read into a 128-unit buffer, so longer ones are cut.
        TabCtrl_GetItem(hwnd, i, &ti);
        const bool sel = i == selected;
        r.right -= 2;   // a thin gap of BG between tabs
        FillRect(dc, &r, brush(sel ? pal::ACCENT : pal::PANEL));
        SetTextColor(dc, colour(sel ? pal::ON_ACCENT : pal::FG));
        DrawTextW(dc, text, -1, &r, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
}

}  // namespace

HWND create_tabs(HWND parent, int id, const Fonts& fonts) {
    HWND t = create_child(parent, WC_TABCONTROLW, "", WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP, id, fonts.normal);
    // The system's own tab painting is replaced whole by paint_tabs through the painted subclass.
    paint_whole(t, paint_tabs);
    return t;
}

}  // namespace kelvane::win32
