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

constexpr std::wstring_view PAGE_CLASS = L"KelvaneDetailsPage";
constexpr std::wstring_view CHART_CLASS = L"KelvaneTrendChart";

// One trend chart window: its figure, and fonts for the DPI it was drawn at.
struct Chart {
    chart::Figure figure;
    int dpi = 96;
    int font_dpi = 0;
    HFONT small = nullptr, bold = nullptr;

    ~Chart() { free_fonts(); }
    void free_fonts() {
        if (small) DeleteObject(small);
        if (bold) DeleteObject(bold);
        small = bold = nullptr;
    }
    void make_fonts() {
        if (font_dpi == dpi && small) return;
        free_fonts();
        const int h = -MulDiv(dm::TREND_FONT_PT, dpi, 72), hb = -MulDiv(dm::TREND_FONT_PT + 1, dpi, 72);
        small = CreateFontW(h, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Segoe UI");
        bold = CreateFontW(hb, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, L"Segoe UI");
        font_dpi = dpi;
    }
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
    c.make_fonts();
    const double k = c.dpi / 96.0;
    auto s = [k](double px) { return static_cast<int>(std::lround(px * k)); };
    RECT all{0, 0, width, height};
    FillRect(dc, &all, brush(pal::BG));
    HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ old_brush = SelectObject(dc, brush(pal::PANEL));
    RoundRect(dc, 0, 0, width + 1, height + 1, s(8), s(8));
    SetBkMode(dc, TRANSPARENT);

    // The legend goes right of the title when both fit, else on a line of its own.
    HGDIOBJ old_font = SelectObject(dc, c.small);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int legend = 0;
    for (const auto& series : c.figure.series) legend += s(16) + text_width(dc, widen(series.name)) + s(12);
    SelectObject(dc, c.bold);
    const std::wstring title = widen(chart::display_title(c.figure));
    const chart::Margins base = chart::Margins{}.scaled(k);
    const bool own_line = base.left + text_width(dc, title) + s(16) + legend > width - base.right + s(12);
    chart::Margins margins = base;
    if (own_line) margins.top += s(16);
    const chart::Geometry g = chart::layout(c.figure, width, height, margins);
    draw_text_at(dc, static_cast<int>(g.left), s(5), title, pal::ACCENT);

    SelectObject(dc, c.small);
    int x = own_line ? static_cast<int>(g.left) : static_cast<int>(g.right) - legend + s(12);
    const int legend_top = own_line ? s(21) : s(5);
    for (const auto& series : c.figure.series) {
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
    for (const auto& t : g.value_ticks) {
        SelectObject(dc, grid);
        segment(g.left, t.pos, g.right, t.pos);
        const std::wstring label = widen(t.label);
        draw_text_at(dc, static_cast<int>(g.left) - s(6) - text_width(dc, label),
                     static_cast<int>(std::lround(t.pos)) - tm.tmHeight / 2, label, chart::LABEL_COLOUR);
    }
    SelectObject(dc, axis);
    for (const auto& t : g.time_ticks) {
        segment(t.pos, g.bottom, t.pos, g.bottom + s(4));
        const std::wstring label = widen(t.label);
        draw_text_at(dc, static_cast<int>(std::lround(t.pos)) - text_width(dc, label) / 2, static_cast<int>(g.bottom) + s(5),
                     label, chart::LABEL_COLOUR);
    }
    segment(g.left, g.top, g.left, g.bottom);
    segment(g.left, g.bottom, g.right, g.bottom);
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
        SelectObject(dc, axis);
        DeleteObject(dashed);
        draw_text_at(dc, static_cast<int>(g.left) + s(4), static_cast<int>(std::lround(g.limit->label_y)) - tm.tmHeight / 2,
                     widen(g.limit->label), chart::LIMIT_COLOUR);
    }
    for (const auto& l : g.lines) {
        const LOGBRUSH stroke{BS_SOLID, colour(l.colour), 0};
        HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND,
                                std::max(1, static_cast<int>(std::lround(1.6 * l.weight * k))), &stroke, 0, nullptr);
        SelectObject(dc, pen);
        for (const auto& run : l.runs) {
            std::vector<POINT> pts;
            for (const auto& p : run) pts.push_back({static_cast<LONG>(std::lround(p.x)), static_cast<LONG>(std::lround(p.y))});
            Polyline(dc, pts.data(), static_cast<int>(pts.size()));
        }
        SelectObject(dc, GetStockObject(NULL_PEN));
        SelectObject(dc, brush(l.colour));
        const double r = (1.5 + l.weight) * k;
        for (const auto& p : l.dots)
            Ellipse(dc, static_cast<int>(std::lround(p.x - r)), static_cast<int>(std::lround(p.y - r)),
                    static_cast<int>(std::lround(p.x + r)) + 1, static_cast<int>(std::lround(p.y + r)) + 1);
        SelectObject(dc, axis);
        DeleteObject(pen);
    }
    // The last values at the lines' ends, on top of every line.
    SelectObject(dc, c.bold);
    for (const auto& l : g.lines)
        if (!l.end_label.empty())
            draw_text_at(dc, static_cast<int>(std::lround(l.end_at.x)), static_cast<int>(std::lround(l.end_at.y)) - tm.tmHeight / 2,
                         widen(l.end_label), l.colour);
    SelectObject(dc, old_font);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(grid);
    DeleteObject(axis);
}

LRESULT CALLBACK chart_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    auto* c = reinterpret_cast<Chart*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    try {
        switch (msg) {
            case WM_ERASEBKGND:
                return 1;
            case WM_PAINT: {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(hwnd, &ps);
                RECT rc;
                GetClientRect(hwnd, &rc);
                if (c && rc.right > 0 && rc.bottom > 0) {
                    // Drawn off screen first, so a resize does not flicker.
                    HDC mem = CreateCompatibleDC(dc);
                    HBITMAP bmp = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
                    HGDIOBJ old = SelectObject(mem, bmp);
                    paint_chart(mem, *c, rc.right, rc.bottom);
                    BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
                    SelectObject(mem, old);
                    DeleteObject(bmp);
                    DeleteDC(mem);
                }
                EndPaint(hwnd, &ps);
                return 0;
            }
            case WM_NCDESTROY:
                delete c;
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                break;
        }
    } catch (...) {
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND make_label(HWND parent, int id, std::string_view text, DWORD style, HFONT font) {
    HWND h = CreateWindowExW(0, L"STATIC", widen(text).c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX | style, 0, 0, 10, 10,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!h) throw std::runtime_error("CreateWindowExW(STATIC) failed: " + std::to_string(GetLastError()));
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return h;
}

// One tab's page: line 1, line 2 and the attribute table.
// The self-test line, only while the monitor's self-test switches are on.
constexpr int ID_LINE3 = 315;

struct Page {
    HWND hwnd = nullptr, line1 = nullptr, line2 = nullptr, line3 = nullptr, table = nullptr;
    std::vector<HWND> charts;
    const Fonts* fonts = nullptr;
    int dpi = 96;

    void layout() {
        RECT rc;
        GetClientRect(hwnd, &rc);
        auto s = [this](int px) { return scale(px, dpi); };
        const SIZE h1 = text_size(line1, fonts->line1, L"Ag");
        const SIZE h2 = text_size(line2, fonts->normal, L"Ag");
        int y = s(8);
        MoveWindow(line1, s(10), y, std::max(0, static_cast<int>(rc.right) - s(20)), h1.cy, TRUE);
        y += h1.cy + s(2);
        MoveWindow(line2, s(10), y, std::max(0, static_cast<int>(rc.right) - s(20)), h2.cy, TRUE);
        y += h2.cy + s(8);
        if (line3) {
            MoveWindow(line3, s(10), y - s(6), std::max(0, static_cast<int>(rc.right) - s(20)), h2.cy, TRUE);
            y += h2.cy + s(2);
        }
        if (!charts.empty()) {
            const int width = std::max(0, static_cast<int>(rc.right) - s(16));
            const auto boxes = dm::trend_boxes(width, s(dm::TREND_HEIGHT), static_cast<int>(charts.size()), s(dm::TREND_GAP));
            for (size_t i = 0; i < charts.size(); ++i) {
                MoveWindow(charts[i], s(8) + boxes[i].x, y, boxes[i].width, boxes[i].height, TRUE);
                if (auto* c = reinterpret_cast<Chart*>(GetWindowLongPtrW(charts[i], GWLP_USERDATA))) c->dpi = dpi;
                InvalidateRect(charts[i], nullptr, FALSE);
            }
            y += s(dm::TREND_HEIGHT) + s(8);
        }
        MoveWindow(table, s(8), y, std::max(0, static_cast<int>(rc.right) - s(16)), std::max(0, static_cast<int>(rc.bottom) - y - s(8)), TRUE);
    }
};

LRESULT CALLBACK page_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    auto* page = reinterpret_cast<Page*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    try {
        switch (msg) {
            case WM_SIZE:
                if (page && page->table) page->layout();
                return 0;
            case WM_CTLCOLORSTATIC:
                return label_colours(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
            case WM_NOTIFY: {
                auto* hdr = reinterpret_cast<NMHDR*>(lp);
                if (page && hdr->hwndFrom == page->table && hdr->code == NM_CUSTOMDRAW)
                    return table_custom_draw(reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
                break;
            }
            case WM_NCDESTROY:
                delete page;
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                break;
        }
    } catch (...) {
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

class DetailsWindow {
public:
    explicit DetailsWindow(HWND owner) {
        dpi_ = window_dpi(owner);
        fonts_.create(dpi_);
        RECT rc{0, 0, scale(dm::DETAILS_WIDTH, dpi_), scale(dm::DETAILS_HEIGHT, dpi_)};
        AdjustWindowRectEx(&rc, WS_OVERLAPPEDWINDOW, FALSE, 0);
        hwnd_ = CreateWindowExW(0, DETAILS_CLASS.data(), widen(dm::DETAILS_TITLE).c_str(),
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, rc.right - rc.left,
                                rc.bottom - rc.top, owner, nullptr, GetModuleHandleW(nullptr), this);
        if (!hwnd_) throw std::runtime_error("CreateWindowExW(details window) failed: " + std::to_string(GetLastError()));
        load_window_icons(icon_big_, icon_small_);
        if (icon_big_) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big_));
        if (icon_small_) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));
        loading_ = make_label(hwnd_, ID_LOADING, dm::DETAILS_LOADING_TEXT, SS_LEFT, fonts_.normal);
        layout();
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        UpdateWindow(hwnd_);
        HWND hwnd = hwnd_;
        std::thread([hwnd] {
            auto* data = new dm::DetailsData(dm::load_details_data());
            // Dropped when the window has been closed meanwhile.
            if (!IsWindow(hwnd) || !PostMessageW(hwnd, WM_APP_DETAILS, 0, reinterpret_cast<LPARAM>(data))) delete data;
        }).detach();
    }
    ~DetailsWindow() {
        if (icon_big_) DestroyIcon(icon_big_);
        if (icon_small_) DestroyIcon(icon_small_);
    }

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        }
        auto* self = reinterpret_cast<DetailsWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == WM_NCDESTROY) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            delete self;
            return DefWindowProcW(hwnd, msg, wp, lp);
        }
        if (!self || !self->hwnd_) return DefWindowProcW(hwnd, msg, wp, lp);
        try {
            return self->handle(msg, wp, lp);
        } catch (...) {
            return DefWindowProcW(hwnd, msg, wp, lp);
        }
    }

private:
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            case WM_SIZE:
                layout();
                return 0;
            case WM_DPICHANGED: {
                dpi_ = HIWORD(wp);
                fonts_.create(dpi_);
                refont();
                const RECT* r = reinterpret_cast<const RECT*>(lp);
                SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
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
                std::unique_ptr<dm::DetailsData> data(reinterpret_cast<dm::DetailsData*>(lp));
                render(*data);
                return 0;
            }
        }
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }

    void render(const dm::DetailsData& data) {
        if (loading_) {
            DestroyWindow(loading_);
            loading_ = nullptr;
        }
        const auto now = std::chrono::system_clock::to_time_t(platform::now());
        const auto tabs =
            dm::build_details(data.records, data.history, static_cast<long long>(now), platform::utc_offset_seconds(),
                              data.temperature_limit, data.state);
        if (tabs.empty()) {
            no_data_ = make_label(hwnd_, ID_NODATA, dm::DETAILS_NO_DATA_TEXT, SS_LEFT, fonts_.normal);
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
            ti.pszText = title.data();
            TabCtrl_InsertItem(tabs_, static_cast<int>(i), &ti);
            pages_.push_back(make_page(tabs[i]));
        }
        TabCtrl_SetCurSel(tabs_, 0);
        layout();
        show_page(0);
    }

    HWND make_page(const dm::DiskTab& tab) {
        auto* page = new Page;
        page->fonts = &fonts_;
        page->dpi = dpi_;
        page->hwnd = CreateWindowExW(0, PAGE_CLASS.data(), L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 10, 10, tabs_, nullptr,
                                     GetModuleHandleW(nullptr), page);
        if (!page->hwnd) {
            delete page;
            throw std::runtime_error("CreateWindowExW(details page) failed: " + std::to_string(GetLastError()));
        }
        page->line1 = make_label(page->hwnd, ID_LINE1, tab.line1, SS_LEFT | SS_ENDELLIPSIS, fonts_.line1);
        set_label_colour(page->line1, pal::ACCENT);
        page->line2 = make_label(page->hwnd, ID_LINE2, tab.line2, SS_LEFT | SS_ENDELLIPSIS, fonts_.normal);
        set_label_colour(page->line2, tab.line2_colour);
        if (!tab.line3.empty()) {
            page->line3 = make_label(page->hwnd, ID_LINE3, tab.line3, SS_LEFT | SS_ENDELLIPSIS, fonts_.normal);
            set_label_colour(page->line3, tab.line3_colour);
        }
        for (const auto& figure : tab.charts) {
            auto* c = new Chart{figure, dpi_};
            HWND h = CreateWindowExW(0, CHART_CLASS.data(), widen(chart::display_title(figure)).c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                     page->hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_CHART)),
                                     GetModuleHandleW(nullptr), c);
            if (!h) {
                delete c;
                throw std::runtime_error("CreateWindowExW(trend chart) failed: " + std::to_string(GetLastError()));
            }
            page->charts.push_back(h);
        }
        page->table = create_table(page->hwnd, ID_ATTRS, column_specs(dm::ATTRIBUTE_COLUMNS), fonts_, dpi_);
        std::vector<std::vector<std::string>> rows;
        for (const auto& r : tab.rows) rows.push_back({r.id, r.name, r.value, r.worst, r.thresh, r.raw});
        set_rows(page->table, rows, {});
        return page->hwnd;
    }

    void show_page(int index) {
        for (size_t i = 0; i < pages_.size(); ++i) ShowWindow(pages_[i], static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
    }

    void refont() {
        if (loading_) SendMessageW(loading_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.normal), TRUE);
        if (no_data_) SendMessageW(no_data_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.normal), TRUE);
        if (tabs_) {
            SendMessageW(tabs_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.normal), TRUE);
            TabCtrl_SetPadding(tabs_, scale(12, dpi_), scale(6, dpi_));
        }
        for (HWND p : pages_) {
            auto* page = reinterpret_cast<Page*>(GetWindowLongPtrW(p, GWLP_USERDATA));
            if (!page) continue;
            page->dpi = dpi_;
            SendMessageW(page->line1, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.line1), TRUE);
            SendMessageW(page->line2, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.normal), TRUE);
            if (page->line3) SendMessageW(page->line3, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.normal), TRUE);
            SendMessageW(page->table, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.normal), TRUE);
            SendMessageW(ListView_GetHeader(page->table), WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.heading), TRUE);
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
            top = s(10) + t.cy + s(10);
        }
        // The container: the rest of the window, 8 px from each edge.
        const RECT box{s(8), top + s(8), rc.right - s(8), rc.bottom - s(8)};
        if (no_data_) {
            // Wrapped at 600 px, 10 px around it, at the top and centred across.
            const std::wstring text = widen(dm::DETAILS_NO_DATA_TEXT);
            HDC dc = GetDC(no_data_);
            HGDIOBJ old = SelectObject(dc, fonts_.normal);
            const int wrap = std::min<int>(s(dm::NO_DATA_WRAP_PX), std::max<int>(0, box.right - box.left - s(20)));
            RECT calc{0, 0, wrap, 0};
            DrawTextW(dc, text.c_str(), -1, &calc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
            SelectObject(dc, old);
            ReleaseDC(no_data_, dc);
            const int x = box.left + (box.right - box.left - calc.right) / 2;
            MoveWindow(no_data_, x, box.top + s(10), calc.right + 2, calc.bottom, TRUE);
        }
        if (tabs_) {
            MoveWindow(tabs_, box.left, box.top, std::max(0, static_cast<int>(box.right - box.left)),
                       std::max(0, static_cast<int>(box.bottom - box.top)), TRUE);
            RECT body;
            GetClientRect(tabs_, &body);
            TabCtrl_AdjustRect(tabs_, FALSE, &body);
            // The page takes the whole width under the tab row.
            RECT tab0{};
            TabCtrl_GetItemRect(tabs_, 0, &tab0);
            RECT client;
            GetClientRect(tabs_, &client);
            const int page_top = tab0.bottom;
            for (HWND p : pages_)
                MoveWindow(p, 0, page_top, client.right, std::max(0, static_cast<int>(client.bottom) - page_top), TRUE);
        }
        InvalidateRect(hwnd_, nullptr, TRUE);
    }

    HWND hwnd_ = nullptr;
    HWND loading_ = nullptr, no_data_ = nullptr, tabs_ = nullptr;
    std::vector<HWND> pages_;
    HICON icon_big_ = nullptr, icon_small_ = nullptr;
    Fonts fonts_;
    int dpi_ = 96;
};

}  // namespace

void register_details_classes() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &DetailsWindow::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = brush(pal::BG);
    wc.lpszClassName = DETAILS_CLASS.data();
    if (!RegisterClassExW(&wc)) throw std::runtime_error("RegisterClassExW(details window) failed: " + std::to_string(GetLastError()));
    wc.lpfnWndProc = &page_proc;
    wc.lpszClassName = PAGE_CLASS.data();
    if (!RegisterClassExW(&wc)) throw std::runtime_error("RegisterClassExW(details page) failed: " + std::to_string(GetLastError()));
    wc.lpfnWndProc = &chart_proc;
    wc.lpszClassName = CHART_CLASS.data();
    wc.hbrBackground = nullptr;
    if (!RegisterClassExW(&wc)) throw std::runtime_error("RegisterClassExW(trend chart) failed: " + std::to_string(GetLastError()));
}

void open_details_window(HWND owner) {
    // The window owns itself from here on and is deleted with its HWND.
    new DetailsWindow(owner);
}

}  // namespace kelvane::win32
