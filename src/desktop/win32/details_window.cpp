/*
 * Shows SMART details on Windows: the window opens with a loading label, loads the data on a
 * detached thread and receives it as a WM_APP_DETAILS message. render then builds one tab per disk
 * from build_details; each tab is a Page window holding label lines, trend Chart windows and an
 * attribute table, stacked top-down by Page::layout. Charts paint the geometry from chart::layout
 * into an off-screen bitmap. register_details_classes must run before open_details_window, and
 * each object is handed to its window at creation and read back from the window's user data.
 */
#include "core/chart.hpp"
#include "core/palette.hpp"
#include "core/platform.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/win32/windows.hpp"

#include <chrono>
#include <cmath>
#include <thread>

namespace kelvane::win32 {

namespace pal = kelvane::palette;
namespace dm = kelvane::desktop;

namespace {

// Class names for a tab's page and a trend chart; the window's own class comes from DETAILS_CLASS.
constexpr std::wstring_view PAGE_CLASS = L"KelvaneDetailsPage";
constexpr std::wstring_view CHART_CLASS = L"KelvaneTrendChart";

// One trend chart window: its figure, and fonts for the DPI it was drawn at.
struct Chart {
    chart::Figure figure;
    // dpi follows the page (Page::layout and refont set it); font_dpi is the DPI the fonts were
    // made for, 0 until the first paint, so fonts are rebuilt at the next paint after a change.
    int dpi = 96;
    int font_dpi = 0;
    Font small, bold;

    void make_fonts() {
        if (font_dpi == dpi && small.get()) return;
        small.make(L"Segoe UI", dm::TREND_FONT_PT, false, dpi);
        bold.make(L"Segoe UI", dm::TREND_FONT_PT + 1, true, dpi);
        font_dpi = dpi;
    }
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

int text_width(HDC dc, const std::wstring& text) {
    SIZE sz{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &sz);
    return sz.cx;
}

void draw_text_at(HDC dc, int x, int y, const std::wstring& text, std::string_view hex) {
    SetTextColor(dc, colour(hex));
    TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

// Paints a chart into `dc` (a memory bitmap the size of the window).
void paint_chart(HDC dc, Chart& c, int width, int height) {
    // k scales 96-DPI pixel sizes: at 144 DPI k is 1.5 and s(8) is 12.
    c.make_fonts();
    const double k = c.dpi / 96.0;
    auto s = [k](double px) { return static_cast<int>(std::lround(px * k)); };
    RECT all{0, 0, width, height};
    FillRect(dc, &all, brush(pal::BG));
    HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ old_brush = SelectObject(dc, brush(pal::PANEL));
    // One pixel past each edge because RoundRect leaves out the right and bottom edge when
    // filling.
    RoundRect(dc, 0, 0, width + 1, height + 1, s(8), s(8));
    SetBkMode(dc, TRANSPARENT);

    // The legend goes right of the title when both fit, else on a line of its own.
    HGDIOBJ old_font = SelectObject(dc, c.small);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int legend = 0;
    // Each legend entry takes 16 px for its mark and gap, its name, then 12 px.
    for (const auto& series : c.figure.series) legend += s(16) + text_width(dc, widen(series.name)) + s(12);
    SelectObject(dc, c.bold);
    const std::wstring title = widen(chart::display_title(c.figure));
    const chart::Margins base = chart::Margins{}.scaled(k);
    // Assuming left 50 and right 20 at 96 DPI in a 400 px chart, a 120 px title and a 200 px
    // legend need 50 + 120 + 16 + 200 = 386 px, not more than 392, so the legend stays on the
    // title line.
    const bool own_line = base.left + text_width(dc, title) + s(16) + legend > width - base.right + s(12);
    chart::Margins margins = base;
    // 16 px more at the top leaves room for the legend's line at y 21.
    if (own_line) margins.top += s(16);
    const chart::Geometry g = chart::layout(c.figure, width, height, margins);
    draw_text_at(dc, static_cast<int>(g.left), s(5), title, pal::ACCENT);

    SelectObject(dc, c.small);
    // On the title line the legend ends at the plot's right edge: its summed width includes a
    // trailing 12 px, which is added back.
    int x = own_line ? static_cast<int>(g.left) : static_cast<int>(g.right) - legend + s(12);
    const int legend_top = own_line ? s(21) : s(5);
    for (const auto& series : c.figure.series) {
        // The mark is an 11 × 3 px bar around half the text's ascent.
        RECT mark{x, legend_top + tm.tmAscent / 2 - s(1), x + s(11), legend_top + tm.tmAscent / 2 + s(2)};
        FillRect(dc, &mark, brush(series.colour));
        const std::wstring name = widen(series.name);
        draw_text_at(dc, x + s(16), legend_top, name, chart::LEGEND_COLOUR);
        x += s(16) + text_width(dc, name) + s(12);
    }

    HPEN grid = CreatePen(PS_SOLID, 1, colour(chart::GRID_COLOUR));
    HPEN axis = CreatePen(PS_SOLID, 1, colour(chart::AXIS_COLOUR));
    auto segment = [dc](double x1, double y1, double x2, double y2) {
        MoveToEx(dc, static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1)), nullptr);
        LineTo(dc, static_cast<int>(std::lround(x2)), static_cast<int>(std::lround(y2)));
    };
    // Grid lines cross the plot at each value tick; labels end 6 px left of it and are centred on
    // the line.
    for (const auto& t : g.value_ticks) {
        SelectObject(dc, grid);
        segment(g.left, t.pos, g.right, t.pos);
        const std::wstring label = widen(t.label);
        draw_text_at(dc, static_cast<int>(g.left) - s(6) - text_width(dc, label),
                     static_cast<int>(std::lround(t.pos)) - tm.tmHeight / 2, label, chart::LABEL_COLOUR);
    }
    SelectObject(dc, axis);
    for (const auto& t : g.time_ticks) {
        // Time ticks are 4 px marks below the axis, with labels centred under them.
        segment(t.pos, g.bottom, t.pos, g.bottom + s(4));
        const std::wstring label = widen(t.label);
        draw_text_at(dc, static_cast<int>(std::lround(t.pos)) - text_width(dc, label) / 2, static_cast<int>(g.bottom) + s(5),
                     label, chart::LABEL_COLOUR);
    }
    segment(g.left, g.top, g.left, g.bottom);
    segment(g.left, g.bottom, g.right, g.bottom);
    // An empty plot shows NO_DATA_TEXT centred in it.
    if (g.empty) {
        RECT plot{static_cast<int>(g.left), static_cast<int>(g.top), static_cast<int>(g.right), static_cast<int>(g.bottom)};
        SetTextColor(dc, colour(chart::LABEL_COLOUR));
        const std::wstring text = widen(chart::NO_DATA_TEXT);
        DrawTextW(dc, text.c_str(), -1, &plot, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (g.limit) {
        HPEN dashed = CreatePen(PS_DASH, 1, colour(chart::LIMIT_COLOUR));
        SelectObject(dc, dashed);
        segment(g.left, g.limit->y, g.right, g.limit->y);
        // The axis pen is selected again before the dashed one is deleted, since a pen still
        // selected in a DC must not be deleted.
        SelectObject(dc, axis);
        DeleteObject(dashed);
        draw_text_at(dc, static_cast<int>(g.left) + s(4), static_cast<int>(std::lround(g.limit->label_y)) - tm.tmHeight / 2,
                     widen(g.limit->label), chart::LIMIT_COLOUR);
    }
    for (const auto& l : g.lines) {
        const LOGBRUSH stroke{BS_SOLID, colour(l.colour), 0};
        // Width is 1.6 × weight × k rounded, at least 1 px; a geometric pen gives the round caps
        // and joins.
        HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND,
                                std::max(1, static_cast<int>(std::lround(1.6 * l.weight * k))), &stroke, 0, nullptr);
        SelectObject(dc, pen);
        // Each run is its own polyline, so gaps between runs stay open.
        for (const auto& run : l.runs) {
            std::vector<POINT> pts;
            for (const auto& p : run) pts.push_back({static_cast<LONG>(std::lround(p.x)), static_cast<LONG>(std::lround(p.y))});
            Polyline(dc, pts.data(), static_cast<int>(pts.size()));
        }
        SelectObject(dc, GetStockObject(NULL_PEN));
        SelectObject(dc, brush(l.colour));
        // Dots have radius (1.5 + weight) × k; the + 1 on right and bottom makes up for Ellipse
        // leaving those edges out.
        const double r = (1.5 + l.weight) * k;
        for (const auto& p : l.dots)
            Ellipse(dc, static_cast<int>(std::lround(p.x - r)), static_cast<int>(std::lround(p.y - r)),
                    static_cast<int>(std::lround(p.x + r)) + 1, static_cast<int>(std::lround(p.y + r)) + 1);
        SelectObject(dc, axis);
        DeleteObject(pen);
    }
    // The last values at the lines' ends, on top of every line.
    SelectObject(dc, c.bold);
    // A second pass over the lines, in bold, so no later line covers a label.
    for (const auto& l : g.lines)
        if (!l.end_label.empty())
            draw_text_at(dc, static_cast<int>(std::lround(l.end_at.x)), static_cast<int>(std::lround(l.end_at.y)) - tm.tmHeight / 2,
                         widen(l.end_label), l.colour);
    // Every object selected here is put back before the pens made here are deleted.
    SelectObject(dc, old_font);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(grid);
    DeleteObject(axis);
}

LRESULT Chart::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            const PaintScope paint(hwnd);
            const RECT& rc = paint.client();
            // A window with no area is not painted.
            if (rc.right > 0 && rc.bottom > 0) {
                // Drawn off screen first, so a resize does not flicker.
                HDC mem = CreateCompatibleDC(paint.dc());
                // The bitmap is made compatible with the screen DC, not the memory DC, which
                // starts with a one-pixel monochrome bitmap.
                HBITMAP bmp = CreateCompatibleBitmap(paint.dc(), rc.right, rc.bottom);
                {
                    // The scope deselects the bitmap before it is deleted below.
                    const Selected into(mem, bmp);
                    paint_chart(mem, *this, rc.right, rc.bottom);
                    BitBlt(paint.dc(), 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
                }
                DeleteObject(bmp);
                DeleteDC(mem);
            }
            return 0;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// One tab's page: line 1, line 2 and the attribute table.
// The self-test line, only while the monitor's self-test switches are on.
constexpr int ID_LINE3 = 315;
// The disk's current problems from the state, only when it has some.
constexpr int ID_PROBLEMS = 316;

struct Page {
    // problems, line3 and charts exist only when their tab has them; layout skips whichever are
    // null.
    HWND hwnd = nullptr, line1 = nullptr, line2 = nullptr, line3 = nullptr, problems = nullptr, table = nullptr;
    std::vector<HWND> charts;
    // Points at the owning DetailsWindow's fonts_, which refont recreates in place on a DPI
    // change.
    const Fonts* fonts = nullptr;
    int dpi = 96;

    LRESULT handle(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            case WM_SIZE:
                // WM_SIZE can arrive while the page is being created, before its table exists.
                if (table) layout();
                return 0;
            case WM_CTLCOLORSTATIC:
                return label_colours(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
            case WM_NOTIFY: {
                auto* hdr = reinterpret_cast<NMHDR*>(lp);
                // The table's custom-draw notifications come to its parent, this page, so the row
                // colouring is handled here.
                if (hdr->hwndFrom == table && hdr->code == NM_CUSTOMDRAW)
                    return table_custom_draw(reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
                break;
            }
        }
        return DefWindowProcW(window, msg, wp, lp);
    }

    void layout() {
        RECT rc;
        GetClientRect(hwnd, &rc);
        auto s = [this](int px) { return scale(px, dpi); };
        // "Ag" measures a full line height with ascender and descender.
        const SIZE h1 = text_size(line1, fonts->line1, L"Ag");
        const SIZE h2 = text_size(line2, fonts->normal, L"Ag");
        int y = s(8);
        MoveWindow(line1, s(10), y, std::max(0, static_cast<int>(rc.right) - s(20)), h1.cy, TRUE);
        y += h1.cy + s(2);
        MoveWindow(line2, s(10), y, std::max(0, static_cast<int>(rc.right) - s(20)), h2.cy, TRUE);
        y += h2.cy + s(8);
        if (problems) {
            MoveWindow(problems, s(10), y - s(6), std::max(0, static_cast<int>(rc.right) - s(20)), h2.cy, TRUE);
            y += h2.cy + s(2);
        }
        if (line3) {
            MoveWindow(line3, s(10), y - s(6), std::max(0, static_cast<int>(rc.right) - s(20)), h2.cy, TRUE);
            y += h2.cy + s(2);
        }
        if (!charts.empty()) {
            const int width = std::max(0, static_cast<int>(rc.right) - s(16));
            // trend_boxes splits the width into one box per chart with gaps; each chart takes the
            // page's DPI and is repainted.
            const auto boxes = dm::trend_boxes(width, s(dm::TREND_HEIGHT), static_cast<int>(charts.size()), s(dm::TREND_GAP));
            for (size_t i = 0; i < charts.size(); ++i) {
                MoveWindow(charts[i], s(8) + boxes[i].x, y, boxes[i].width, boxes[i].height, TRUE);
                if (auto* c = reinterpret_cast<Chart*>(GetWindowLongPtrW(charts[i], GWLP_USERDATA))) c->dpi = dpi;
                InvalidateRect(charts[i], nullptr, FALSE);
            }
            // The charts' row is TREND_HEIGHT tall, plus 8 px before the table.
            y += s(dm::TREND_HEIGHT) + s(8);
        }
        // The table takes the rest of the page with 8 px margins; sizes never go below 0.
        MoveWindow(table, s(8), y, std::max(0, static_cast<int>(rc.right) - s(16)), std::max(0, static_cast<int>(rc.bottom) - y - s(8)), TRUE);
    }
};

class DetailsWindow {
public:
    // The window is shown with its loading label before the worker starts, so it appears at once.
    explicit DetailsWindow(HWND owner) {
        dpi_ = window_dpi(owner);
        fonts_.create(dpi_);
        hwnd_ = create_window(DETAILS_CLASS.data(), dm::DETAILS_TITLE, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              dm::DETAILS_WIDTH, dm::DETAILS_HEIGHT, dpi_, owner, this, "details window");
        icons_.apply(hwnd_);
        loading_ = create_label(hwnd_, ID_LOADING, dm::DETAILS_LOADING_TEXT, SS_LEFT, fonts_.normal);
        layout();
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        UpdateWindow(hwnd_);
        HWND hwnd = hwnd_;
        // The thread captures the window handle, not `this`; its result goes as a heap DetailsData
        // posted to the window and is taken back in WM_APP_DETAILS.
        std::thread([hwnd] { post_result(hwnd, WM_APP_DETAILS, new dm::DetailsData(dm::load_details_data())); }).detach();
    }

    LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // Messages sent during create_window, before hwnd_ is set, go to default processing.
        if (!hwnd_) return DefWindowProcW(hwnd, msg, wp, lp);   // still being made
        switch (msg) {
            case WM_SIZE:
                layout();
                return 0;
            case WM_DPICHANGED: {
                // The new DPI is in HIWORD(wp); refont rebuilds every control's font before the
                // suggested rectangle and the new layout are applied.
                dpi_ = HIWORD(wp);
                fonts_.create(dpi_);
                refont();
                take_suggested_rect(hwnd_, lp);
                layout();
                return 0;
            }
            case WM_CTLCOLORSTATIC:
                return label_colours(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
            case WM_NOTIFY: {
                auto* hdr = reinterpret_cast<NMHDR*>(lp);
                if (hdr->hwndFrom == tabs_ && hdr->code == TCN_SELCHANGE) {
                    show_page(TabCtrl_GetCurSel(tabs_));
                    return 0;
                }
                break;
            }
            case WM_APP_DETAILS: {
                // taken takes ownership of the pointer the worker posted.
                render(*taken<dm::DetailsData>(lp));
                return 0;
            }
        }
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }

private:
    void render(const dm::DetailsData& data) {
        if (loading_) {
            DestroyWindow(loading_);
            loading_ = nullptr;
        }
        const auto now = std::chrono::system_clock::to_time_t(platform::now());
        const auto tabs =
            dm::build_details(data.records, data.history, static_cast<long long>(now), platform::utc_offset_seconds(),
                              data.temperature_limit, data.state);
        // With no disks a red label replaces the tabs; layout then centres it.
        if (tabs.empty()) {
            no_data_ = create_label(hwnd_, ID_NODATA, dm::DETAILS_NO_DATA_TEXT, SS_LEFT, fonts_.normal);
            set_label_colour(no_data_, pal::RED);
            layout();
            return;
        }
        tabs_ = create_tabs(hwnd_, ID_TABS, fonts_);
        TabCtrl_SetPadding(tabs_, scale(12, dpi_), scale(6, dpi_));
        for (size_t i = 0; i < tabs.size(); ++i) {
            std::wstring title = widen(tabs[i].title);
            TCITEMW ti{};
            ti.mask = TCIF_TEXT;
            // pszText points into `title`, which lives through TabCtrl_InsertItem; the control
            // keeps its own copy of the text.
            ti.pszText = title.data();
            TabCtrl_InsertItem(tabs_, static_cast<int>(i), &ti);
            pages_.push_back(make_page(tabs[i]));
        }
        // layout sizes the new pages before show_page reveals the first.
        TabCtrl_SetCurSel(tabs_, 0);
        layout();
        show_page(0);
    }

    HWND make_page(const dm::DiskTab& tab) {
        // The page and its charts belong to their windows once made.
        auto owned = std::make_unique<Page>();
        owned->fonts = &fonts_;
        owned->dpi = dpi_;
        // Pages are hidden children of the tab control; show_page makes one visible.
        owned->hwnd = create_child(tabs_, PAGE_CLASS.data(), "", WS_CLIPCHILDREN, 0, nullptr, Place{.shown = false}, owned.get());
        Page* page = owned.release();
        page->line1 = create_label(page->hwnd, ID_LINE1, tab.line1, SS_LEFT | SS_ENDELLIPSIS, fonts_.line1);
        set_label_colour(page->line1, pal::ACCENT);
        page->line2 = create_label(page->hwnd, ID_LINE2, tab.line2, SS_LEFT | SS_ENDELLIPSIS, fonts_.normal);
        set_label_colour(page->line2, tab.line2_colour);
        if (!tab.problems_line.empty()) {
            page->problems = create_label(page->hwnd, ID_PROBLEMS, tab.problems_line, SS_LEFT | SS_ENDELLIPSIS, fonts_.normal);
            set_label_colour(page->problems, pal::RED);
        }
        if (!tab.line3.empty()) {
            page->line3 = create_label(page->hwnd, ID_LINE3, tab.line3, SS_LEFT | SS_ENDELLIPSIS, fonts_.normal);
            set_label_colour(page->line3, tab.line3_colour);
        }
        for (const auto& figure : tab.charts) {
            auto chart = std::make_unique<Chart>(figure, dpi_);
            page->charts.push_back(
                create_child(page->hwnd, CHART_CLASS.data(), chart::display_title(figure), 0, ID_CHART, nullptr, {}, chart.get()));
            chart.release();
        }
        page->table = create_table(page->hwnd, ID_ATTRS, column_specs(dm::ATTRIBUTE_COLUMNS), fonts_, dpi_);
        std::vector<std::vector<std::string>> rows;
        std::vector<RowTag> tags;
        for (const auto& r : tab.rows) {
            // Six cells per attribute row in this fixed order; failing attributes get the Bad tag.
            rows.push_back({r.id, r.name, r.value, r.worst, r.thresh, r.raw});
            tags.push_back(r.failing ? RowTag::Bad : RowTag::Plain);
        }
        set_rows(page->table, rows, tags);
        return page->hwnd;
    }

    void show_page(int index) {
        // An index matching no page, such as -1, hides every page.
        for (size_t i = 0; i < pages_.size(); ++i) ShowWindow(pages_[i], static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
    }

    // Runs after fonts_ is recreated at the new DPI: every control gets its font again, tables are
    // rescaled and each page is laid out anew.
    void refont() {
        if (loading_) set_font(loading_, fonts_.normal, true);
        if (no_data_) set_font(no_data_, fonts_.normal, true);
        if (tabs_) {
            set_font(tabs_, fonts_.normal, true);
            TabCtrl_SetPadding(tabs_, scale(12, dpi_), scale(6, dpi_));
        }
        for (HWND p : pages_) {
            auto* page = reinterpret_cast<Page*>(GetWindowLongPtrW(p, GWLP_USERDATA));
            if (!page) continue;
            page->dpi = dpi_;
            set_font(page->line1, fonts_.line1, true);
            set_font(page->line2, fonts_.normal, true);
            if (page->line3) set_font(page->line3, fonts_.normal, true);
            if (page->problems) set_font(page->problems, fonts_.normal, true);
            set_table_fonts(page->table, fonts_, true);
            scale_table(page->table, column_specs(dm::ATTRIBUTE_COLUMNS), dpi_);
            page->layout();
        }
    }

    void layout() {
        RECT rc;
        GetClientRect(hwnd_, &rc);
        auto s = [this](int px) { return scale(px, dpi_); };
        int top = 0;
        if (loading_) {
            const SIZE t = text_size(loading_, fonts_.normal, L"Ag");
            MoveWindow(loading_, s(12), s(10), std::max(0, static_cast<int>(rc.right) - s(24)), t.cy, TRUE);
            // While loading, the label takes 10 px, its height and 10 px at the top, pushing the
            // container down.
            top = s(10) + t.cy + s(10);
        }
        // The container: the rest of the window, 8 px from each edge.
        const RECT box{s(8), top + s(8), rc.right - s(8), rc.bottom - s(8)};
        if (no_data_) {
            // Wrapped at 600 px, 10 px around it, at the top and centred across.
            const int wrap = std::min<int>(s(dm::NO_DATA_WRAP_PX), std::max<int>(0, box.right - box.left - s(20)));
            const SIZE text = wrapped_size(no_data_, fonts_.normal, widen(dm::DETAILS_NO_DATA_TEXT), wrap);
            const int x = box.left + (box.right - box.left - text.cx) / 2;
            MoveWindow(no_data_, x, box.top + s(10), text.cx + 2, text.cy, TRUE);
        }
        if (tabs_) {
            MoveWindow(tabs_, box.left, box.top, std::max(0, static_cast<int>(box.right - box.left)),
                       std::max(0, static_cast<int>(box.bottom - box.top)), TRUE);
            RECT body;
            GetClientRect(tabs_, &body);
            TabCtrl_AdjustRect(tabs_, FALSE, &body);
            // The page takes the whole width under the tab row.
            RECT tab0{};
            // Pages are children of the tab control, so their top is the first tab's bottom in its
            // client coordinates.
            TabCtrl_GetItemRect(tabs_, 0, &tab0);
            RECT client;
            GetClientRect(tabs_, &client);
            const int page_top = tab0.bottom;
            for (HWND p : pages_)
                MoveWindow(p, 0, page_top, client.right, std::max(0, static_cast<int>(client.bottom) - page_top), TRUE);
        }
        // The whole window is repainted with its background after every layout.
        InvalidateRect(hwnd_, nullptr, TRUE);
    }

    HWND hwnd_ = nullptr;
    // loading_ exists only until render; after it, exactly one of no_data_ and tabs_ is set.
    HWND loading_ = nullptr, no_data_ = nullptr, tabs_ = nullptr;
    std::vector<HWND> pages_;
    WindowIcons icons_;
    Fonts fonts_;
    int dpi_ = 96;
};

}  // namespace

// CS_HREDRAW and CS_VREDRAW repaint on any resize; the chart class has no background brush because
// paint_chart fills every pixel.
void register_details_classes() {
    constexpr UINT redraw = CS_HREDRAW | CS_VREDRAW;
    require_class({DETAILS_CLASS.data(), &window_proc<DetailsWindow, Owner::Window>, brush(pal::BG), redraw}, "details window");
    require_class({PAGE_CLASS.data(), &window_proc<Page, Owner::Window>, brush(pal::BG), redraw}, "details page");
    require_class({CHART_CLASS.data(), &window_proc<Chart, Owner::Window>, nullptr, redraw}, "trend chart");
}

// Returns at once; the window shows its loading text and fills in when the worker's result
// arrives.
void open_details_window(HWND owner) {
    // The window owns itself from here on and is deleted with its HWND.
    new DetailsWindow(owner);
}

}  // namespace kelvane::win32
