// What the system would draw light inside a dark window, drawn in the
// palette instead: scroll bars, check boxes and the frames of entry fields.
// The scroll bar covers a control's own bar (edits, list views), so the
// control keeps its scrolling; for a window of ours it asks two callbacks.
#include "desktop/win32/theme.hpp"

#include "core/palette.hpp"

#include <windowsx.h>

#include <memory>
#include <stdexcept>

namespace kelvane::win32 {

namespace pal = kelvane::palette;

namespace {

// Registered once by make_bar and shared by every bar, whether it covers a control or serves one
// of our windows.
constexpr wchar_t SCROLL_CLASS[] = L"KelvaneScrollBar";
// Window properties stand in for a check box's state: CHECKED_PROP exists only while the box is
// checked, IS_CHECK_PROP marks buttons made by create_check.
const wchar_t* const CHECKED_PROP = L"KelvaneChecked";
const wchar_t* const IS_CHECK_PROP = L"KelvaneCheck";

// One per bar window, read back from GWLP_USERDATA by bar_of; `target` set means a covered control
// drives it, otherwise `source`.
struct Bar {
    HWND hwnd = nullptr;
    HWND target = nullptr;   // a control whose own bar this one covers, or none
    ScrollSource source;     // for a window of ours
    // The state last painted; sync repaints only when the live state differs from it.
    ScrollState shown;
    // Where the bar was last placed in its parent's client coordinates, so it moves only when the
    // covered bar itself moved.
    RECT placed{};
    bool visible = true;
    bool dragging = false;
    // Guards sync against being entered again while it is already placing the bar or reading
    // state.
    bool syncing = false;
    int grab = 0;   // pointer offset inside the handle when a drag begins

    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

Bar* bar_of(HWND hwnd) { return reinterpret_cast<Bar*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// Case-insensitive comparison; GetClassNameW truncates names past 63 characters, which is enough
// for the short class names this is used with.
bool is_class(HWND hwnd, const wchar_t* name) {
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    return lstrcmpiW(cls, name) == 0;
}

// Converts the control's SCROLLINFO to a zero-based state: nMin 0, nMax 99, nPage 20, nPos 30
// gives total 100, page 20, pos 30; without vertical scroll info the state is all defaults.
ScrollState target_state(HWND target) {
    SCROLLINFO si{sizeof si, SIF_ALL};
    if (!GetScrollInfo(target, SB_VERT, &si)) return {};
    return {si.nMax - si.nMin + 1, static_cast<int>(si.nPage), si.nPos - si.nMin};
}

// Each control scrolls in its own unit: a list view by pixels (3 rows of 18 px make 54 px), an
// edit by lines, anything else by an SB_THUMBPOSITION message whose position has only 16 bits.
void target_scroll_to(HWND target, int pos) {
    const ScrollState now = target_state(target);
    const int delta = pos - now.pos;
    if (delta == 0) return;
    if (is_class(target, WC_LISTVIEWW)) {
        RECT row{};
        // An empty list view gives no row height to multiply by, so nothing scrolls.
        if (ListView_GetItemCount(target) == 0 || !ListView_GetItemRect(target, 0, &row, LVIR_BOUNDS)) return;
        ListView_Scroll(target, 0, delta * (row.bottom - row.top));
    } else if (is_class(target, L"EDIT")) {
        SendMessageW(target, EM_LINESCROLL, 0, delta);
    } else {
        SendMessageW(target, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(pos)), 0);
    }
}

ScrollState state_of(const Bar& b) {
    if (b.target) return target_state(b.target);
    return b.source.state ? b.source.state() : ScrollState{};
}

// Clamps to 0 .. total - page first: with total 100 and page 20, a page down from pos 70 asks for
// 90 and lands on 80.
void move_to(Bar& b, int pos) {
    const ScrollState s = state_of(b);
    pos = std::max(0, std::min(pos, s.total - s.page));
    if (b.target)
        target_scroll_to(b.target, pos);
    else if (b.source.scroll_to)
        b.source.scroll_to(pos);
}

// The handle's rectangle in the bar; empty when there is nothing to scroll.
RECT handle_rect(const Bar& b, const ScrollState& s) {
    RECT rc;
    GetClientRect(b.hwnd, &rc);
    if (s.page <= 0 || s.total <= s.page) return RECT{0, 0, 0, 0};
    const int dpi = window_dpi(b.hwnd);
    // Inset from each side by a quarter of the bar's width, at least 2 px.
    const int inset = std::max(2, static_cast<int>(rc.right) / 4);
    const int height = rc.bottom - 2 * scale(2, dpi);
    // Length in proportion to page / total, at least 20 px at 96 DPI: a 400 px track with page 20
    // of 100 gives 80 px; products run in long long so large totals cannot overflow int.
    const int length = std::max(scale(20, dpi), static_cast<int>(static_cast<long long>(height) * s.page / s.total));
    const int room = std::max(0, height - length);
    // Maps pos over 0 .. total - page onto the free room: track 400, handle 80, pos 40 of 80 gives
    // 2 + 320 * 40 / 80 = 162 px.
    const int top = scale(2, dpi) + static_cast<int>(static_cast<long long>(room) * s.pos / std::max(1, s.total - s.page));
    // The min keeps the handle inside a track shorter than the 20 px minimum.
    return RECT{inset, top, rc.right - inset, top + std::min(length, height)};
}

// Covers the target's own bar, or hides when the target shows none.
void place_over_target(Bar& b) {
    SCROLLBARINFO sbi{sizeof sbi};
    // The covered bar counts as shown only when the control is visible and the system reports its
    // bar neither invisible nor offscreen and wider than zero.
    const bool shown = IsWindowVisible(b.target) && GetScrollBarInfo(b.target, OBJID_VSCROLL, &sbi) &&
                       !(sbi.rgstate[0] & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_OFFSCREEN)) &&
                       sbi.rcScrollBar.right > sbi.rcScrollBar.left;
    if (!shown) {
        if (b.visible) ShowWindow(b.hwnd, SW_HIDE);
        b.visible = false;
        return;
    }
    RECT r = sbi.rcScrollBar;
    // GetScrollBarInfo reports screen coordinates; they become client coordinates of the bar's
    // parent, which is also the control's parent.
    MapWindowPoints(nullptr, GetParent(b.hwnd), reinterpret_cast<POINT*>(&r), 2);
    if (!b.visible || !EqualRect(&r, &b.placed)) {
        // HWND_TOP keeps the bar above its sibling control; SWP_NOACTIVATE leaves focus where it
        // was.
        SetWindowPos(b.hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE | SWP_SHOWWINDOW);
        b.placed = r;
        b.visible = true;
    }
}

void sync(Bar& b) {
    if (b.syncing) return;
    b.syncing = true;
    if (b.target) place_over_target(b);
    const ScrollState s = state_of(b);
    if (s.total != b.shown.total || s.page != b.shown.page || s.pos != b.shown.pos) {
        b.shown = s;
        InvalidateRect(b.hwnd, nullptr, FALSE);
    }
    b.syncing = false;
}

// Default processing runs first so the state read afterwards is the control's new one; hit tests,
// cursor and mouse moves, text queries and colour messages are left out and do not trigger a sync.
LRESULT CALLBACK follow_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR ref) {
    const LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);
    HWND bar = reinterpret_cast<HWND>(ref);
    switch (msg) {
        case WM_NCDESTROY:
            // The subclass id is the bar's handle, the same value given to SetWindowSubclass in
            // cover_scroll_bar.
            RemoveWindowSubclass(hwnd, follow_proc, id);
            break;
        case WM_NCHITTEST:
        case WM_SETCURSOR:
        case WM_MOUSEMOVE:
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            break;
        default:
            // The bar can be destroyed before its control, so both the window and its Bar are
            // checked first.
            if (IsWindow(bar))
                if (Bar* b = bar_of(bar)) sync(*b);
    }
    return r;
}

LRESULT Bar::handle(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_ERASEBKGND:
            // Returning 1 reports the background as erased, so nothing is drawn under the paint
            // below.
            return 1;
        case WM_PAINT: {
            const PaintScope paint(window, pal::BG);
            const RECT h = handle_rect(*this, shown);
            // The handle turns ACCENT while it is dragged.
            if (h.bottom > h.top) FillRect(paint.dc(), &h, brush(dragging ? pal::ACCENT : pal::SCROLL_HANDLE));
            return 0;
        }
        // Above the handle pages up, below it pages down, on it starts a drag; when the handle is
        // empty there is nothing to scroll and the click is ignored.
        case WM_LBUTTONDOWN: {
            const ScrollState s = state_of(*this);
            shown = s;
            const RECT h = handle_rect(*this, s);
            const int y = GET_Y_LPARAM(lp);
            if (h.bottom <= h.top) return 0;
            if (y < h.top) {
                move_to(*this, s.pos - s.page);
            } else if (y >= h.bottom) {
                move_to(*this, s.pos + s.page);
            } else {
                dragging = true;
                grab = y - h.top;
                // With the capture, moves and the release reach the bar even when the pointer
                // leaves it.
                SetCapture(window);
            }
            sync(*this);
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (dragging) {
                const ScrollState s = state_of(*this);
                RECT rc;
                GetClientRect(window, &rc);
                const RECT h = handle_rect(*this, s);
                const int margin = scale(2, window_dpi(window));
                // Maps the handle's top linearly onto positions: room 318, total - page 80 and top
                // 159 give 159 * 80 / 318 = 40; move_to clamps results past either end.
                const int room = std::max(1, static_cast<int>(rc.bottom) - 2 * margin - static_cast<int>(h.bottom - h.top));
                const int top = GET_Y_LPARAM(lp) - grab - margin;
                move_to(*this, static_cast<int>(static_cast<long long>(top) * (s.total - s.page) / room));
                sync(*this);
            }
            return 0;
        case WM_LBUTTONUP:
        // Losing the capture to another window also ends a drag; ReleaseCapture is needed only on
        // button-up, since otherwise the capture is already gone.
        case WM_CAPTURECHANGED:
            if (dragging) {
                dragging = false;
                if (msg == WM_LBUTTONUP) ReleaseCapture();
                InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        case WM_MOUSEWHEEL:
            // A covered control gets the wheel and scrolls itself; follow_proc then moves the
            // handle.
            if (target) return SendMessageW(target, msg, wp, lp);
            break;
    }
    return DefWindowProcW(window, msg, wp, lp);
}

// The bar belongs to its window from here on.
HWND make_bar(HWND parent, std::unique_ptr<Bar> b) {
    // A function-local static, so the class is registered with the first bar only.
    static const bool registered = register_class({SCROLL_CLASS, &window_proc<Bar, Owner::Window>});
    (void)registered;
    // An all-zero place: the bar starts with no size until place_over_target or the caller
    // positions it.
    b->hwnd = create_child(parent, SCROLL_CLASS, "", 0, 0, nullptr, Place{0, 0, 0, 0}, b.get());
    return b.release()->hwnd;
}

// An owner-drawn button keeps no check state of its own, so BM_GETCHECK and BM_SETCHECK are
// answered from the property.
LRESULT CALLBACK check_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR) {
    switch (msg) {
        case BM_GETCHECK:
            return GetPropW(hwnd, CHECKED_PROP) ? BST_CHECKED : BST_UNCHECKED;
        case BM_SETCHECK:
            // Anything but BST_CHECKED, BST_INDETERMINATE included, clears the box.
            if (wp == BST_CHECKED)
                SetPropW(hwnd, CHECKED_PROP, reinterpret_cast<HANDLE>(1));
            else
                RemovePropW(hwnd, CHECKED_PROP);
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_NCDESTROY:
            // Both properties are removed before the window goes, as SetPropW requires.
            RemovePropW(hwnd, CHECKED_PROP);
            RemovePropW(hwnd, IS_CHECK_PROP);
            RemoveWindowSubclass(hwnd, check_proc, id);
            break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

int scroll_bar_width(int dpi) { return scale(14, dpi); }

// The bar is placed by the caller; `b` stays valid after the move because the bar window now owns
// the object.
HWND create_scroll_bar(HWND parent, ScrollSource source) {
    auto owned = std::make_unique<Bar>();
    owned->source = std::move(source);
    Bar* b = owned.get();
    HWND h = make_bar(parent, std::move(owned));
    sync(*b);
    return h;
}

// A null handle or a window without a Bar is ignored.
void sync_scroll_bar(HWND bar) {
    if (Bar* b = bar ? bar_of(bar) : nullptr) sync(*b);
}

HWND cover_scroll_bar(HWND control) {
    auto owned = std::make_unique<Bar>();
    owned->target = control;
    Bar* b = owned.get();
    HWND h = make_bar(GetParent(control), std::move(owned));
    // The control paints nothing over the bar that covers its own.
    SetWindowLongPtrW(control, GWL_STYLE, GetWindowLongPtrW(control, GWL_STYLE) | WS_CLIPSIBLINGS);
    // Using the bar's handle as subclass id keeps the ids distinct, and follow_proc gets the bar
    // through `ref`.
    SetWindowSubclass(control, follow_proc, reinterpret_cast<UINT_PTR>(h), reinterpret_cast<DWORD_PTR>(h));
    sync(*b);
    return h;
}

HWND create_check(HWND parent, int id, std::string_view label, HFONT font) {
    // BS_OWNERDRAW: the box is painted only through the parent's WM_DRAWITEM, by draw_check.
    HWND c = create_child(parent, L"BUTTON", label, WS_TABSTOP | BS_OWNERDRAW, id, font);
    SetPropW(c, IS_CHECK_PROP, reinterpret_cast<HANDLE>(1));
    SetWindowSubclass(c, check_proc, 1, 0);
    return c;
}

bool is_check(HWND control) { return control && GetPropW(control, IS_CHECK_PROP) != nullptr; }

void toggle_check(HWND check) {
    // Reads the state and sets its opposite, so each call flips it once.
    SendMessageW(check, BM_SETCHECK, SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
}

void draw_check(const DRAWITEMSTRUCT& item, HFONT font) {
    HDC dc = item.hDC;
    const RECT rc = item.rcItem;
    const int dpi = window_dpi(item.hwndItem);
    FillRect(dc, &rc, brush(pal::BG));
    const int side = scale(13, dpi);
    // A 13 px box at 96 DPI, centred vertically in the item.
    const int top = rc.top + (rc.bottom - rc.top - side) / 2;
    RECT box{rc.left, top, rc.left + side, top + side};
    const bool checked = GetPropW(item.hwndItem, CHECKED_PROP) != nullptr;
    const bool focus = (item.itemState & ODS_FOCUS) != 0;
    FillRect(dc, &box, brush(checked ? pal::ACCENT : pal::PANEL));
    FrameRect(dc, &box, brush(focus || checked ? pal::ACCENT : pal::CHECK_BORDER));
    if (checked) {
        // A tick in the text colour on ACCENT.
        HPEN pen = CreatePen(PS_SOLID, std::max(2, scale(2, dpi)), colour(pal::ON_ACCENT));
        HGDIOBJ old = SelectObject(dc, pen);
        // Points on a 14-step grid of the box side: side 13 puts them at (2, 6), (5, 9) and (10,
        // 3) from the box's corner.
        const POINT tick[] = {{box.left + side * 3 / 14, box.top + side * 7 / 14},
                              {box.left + side * 6 / 14, box.top + side * 10 / 14},
                              {box.left + side * 11 / 14, box.top + side * 4 / 14}};
        Polyline(dc, tick, 3);
        // Restores the previous pen and deletes the one made here.
        DeleteObject(SelectObject(dc, old));
    }
    // Label text beyond 255 characters is cut off.
    wchar_t text[256] = {};
    GetWindowTextW(item.hwndItem, text, 256);
    const Selected in(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour(pal::FG));
    RECT t{box.right + scale(6, dpi), rc.top, rc.right, rc.bottom};
    DrawTextW(dc, text, -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

void paint_field_frame(HDC dc, const RECT& field, bool focused) {
    FillRect(dc, &field, brush(pal::PANEL));
    // Unfocused, the frame has the fill's colour, so only the focused field shows an outline.
    FrameRect(dc, &field, brush(focused ? pal::ACCENT : pal::PANEL));
}

}  // namespace kelvane::win32
