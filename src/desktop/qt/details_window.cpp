// SMART details: one tab per disk with its identity, health, trend charts
// and attribute table; the records and the history load on a worker while
// "Wczytuje dane SMART..." shows.
#include "core/chart.hpp"
#include "core/palette.hpp"
#include "core/platform.hpp"
#include "core/json_text.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/model/details_view.hpp"
#include "desktop/qt/theme.hpp"
#include "desktop/qt/windows.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>

namespace kelvane::qt {

namespace pal = kelvane::palette;
namespace dm = kelvane::desktop;

namespace {

// A palette hex text as a QColor.
QColor colour(std::string_view hex) { return QColor(qs(hex)); }

// One trend chart, drawn from the shared geometry whenever it is painted.
class TrendChart : public QWidget {
public:
    // Keeps its figure by value; a fixed height with expanding width lets the charts of one strip
    // share the row's width.
    TrendChart(chart::Figure figure, QWidget* parent) : QWidget(parent), figure_(std::move(figure)) {
        setObjectName("trend_chart");
        setAccessibleName(qs(chart::display_title(figure_)));
        setMinimumSize(200, dm::TREND_HEIGHT);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    const chart::Figure& figure() const { return figure_; }

protected:
    // Layout is recomputed from the current size on every paint, so a resize needs nothing but a
    // repaint.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont small = ui_font(dm::TREND_FONT_PT);
        const QFont heading = ui_font(dm::TREND_FONT_PT + 1, true);
        const QFontMetricsF fm(small);
        // The legend goes right of the title when both fit, else on a line of its own.
        chart::Margins margins;
        double legend = 0;
        // Each legend entry takes 16 px for swatch and gap, its name's width and 12 px after it.
        // Example: names 40 and 60 px wide give (16+40+12)+(16+60+12) = 156 px.
        for (const auto& s : figure_.series) legend += 16 + fm.horizontalAdvance(qs(s.name)) + 12;
        const QString title = qs(chart::display_title(figure_));
        const double title_width = QFontMetricsF(heading).horizontalAdvance(title);
        // The added 12 px offsets the last entry's trailing gap, which needs no room at the right
        // edge.
        const bool own_line = margins.left + title_width + 16 + legend > width() - margins.right + 12;
        // The extra 16 px at the top make room for the legend's own line under the title.
        if (own_line) margins.top += 16;
        const chart::Geometry g = chart::layout(figure_, width(), height(), margins);
        QPainterPath frame;
        frame.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(frame, colour(pal::PANEL));

        p.setFont(heading);
        p.setPen(colour(pal::ACCENT));
        p.drawText(QPointF(g.left, 17), title);

        p.setFont(small);
        // On the title's line the legend ends at the plot's right edge: adding 12 drops the
        // trailing gap of the last entry.
        double x = own_line ? g.left : g.right - legend + 12;
        const double legend_y = own_line ? 31 : 15;
        for (const auto& s : figure_.series) {
            // An 11 by 3 px swatch sits 6 px above the text baseline, level with the name.
            p.fillRect(QRectF(x, legend_y - 6, 11, 3), colour(s.colour));
            p.setPen(colour(chart::LEGEND_COLOUR));
            p.drawText(QPointF(x + 16, legend_y), qs(s.name));
            x += 16 + fm.horizontalAdvance(qs(s.name)) + 12;
        }

        // Each value tick draws a grid line across the plot, then its label right-aligned 6 px
        // left of the axis and centred on the tick.
        for (const auto& t : g.value_ticks) {
            p.setPen(colour(chart::GRID_COLOUR));
            p.drawLine(QPointF(g.left, t.pos), QPointF(g.right, t.pos));
            p.setPen(colour(chart::LABEL_COLOUR));
            const QString label = qs(t.label);
            p.drawText(QPointF(g.left - 6 - fm.horizontalAdvance(label), t.pos + fm.ascent() / 2 - 1), label);
        }
        // Each time tick gets a 4 px mark below the axis and a label centred under it.
        for (const auto& t : g.time_ticks) {
            p.setPen(colour(chart::AXIS_COLOUR));
            p.drawLine(QPointF(t.pos, g.bottom), QPointF(t.pos, g.bottom + 4));
            p.setPen(colour(chart::LABEL_COLOUR));
            const QString label = qs(t.label);
            p.drawText(QPointF(t.pos - fm.horizontalAdvance(label) / 2, g.bottom + 5 + fm.ascent()), label);
        }
        p.setPen(colour(chart::AXIS_COLOUR));
        p.drawLine(QPointF(g.left, g.top), QPointF(g.left, g.bottom));
        p.drawLine(QPointF(g.left, g.bottom), QPointF(g.right, g.bottom));

        // An empty figure still gets its frame, ticks and axes; the no-data text sits centred in
        // the plot area.
        if (g.empty) {
            p.setPen(colour(chart::LABEL_COLOUR));
            p.drawText(QRectF(g.left, g.top, g.right - g.left, g.bottom - g.top), Qt::AlignCenter, qs(chart::NO_DATA_TEXT));
        }
        // The label is placed at label_y, not at the line's y, so the geometry can move it off the
        // dashed line.
        if (g.limit) {
            QPen dashed(colour(chart::LIMIT_COLOUR), 1, Qt::DashLine);
            p.setPen(dashed);
            p.drawLine(QPointF(g.left, g.limit->y), QPointF(g.right, g.limit->y));
            p.setPen(colour(chart::LIMIT_COLOUR));
            p.drawText(QPointF(g.left + 4, g.limit->label_y + fm.ascent() / 2 - 1), qs(g.limit->label));
        }
        // Each run is its own polyline, so a gap between runs stays open. Example: weight 1 gives
        // a 1.6 px pen and dots of radius 2.5.
        for (const auto& l : g.lines) {
            QPen pen(colour(l.colour), 1.6 * l.weight);
            pen.setJoinStyle(Qt::RoundJoin);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            for (const auto& run : l.runs) {
                QPolygonF poly;
                for (const auto& pt : run) poly << QPointF(pt.x, pt.y);
                p.drawPolyline(poly);
            }
            // No pen so the dots have no outline; the brush is reset so later shapes are not
            // filled.
            p.setPen(Qt::NoPen);
            p.setBrush(colour(l.colour));
            for (const auto& pt : l.dots) p.drawEllipse(QPointF(pt.x, pt.y), 1.5 + l.weight, 1.5 + l.weight);
            p.setBrush(Qt::NoBrush);
        }
        // The last values at the lines' ends, on top of every line.
        QFont value_font = small;
        value_font.setBold(true);
        p.setFont(value_font);
        // Drawn after every line so no later line covers a value; a line with an empty label gets
        // none.
        for (const auto& l : g.lines) {
            if (l.end_label.empty()) continue;
            p.setPen(colour(l.colour));
            p.drawText(QPointF(l.end_at.x, l.end_at.y + fm.ascent() / 2 - 1), qs(l.end_label));
        }
    }

private:
    chart::Figure figure_;
};

// Builds one page top to bottom: title line, health line, the optional problems and third lines,
// the optional chart strip, then the attribute table, which alone gets stretch and so takes the
// height left over.
QWidget* make_tab(const dm::DiskTab& tab, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 8, 0, 8);
    box->setSpacing(0);
    // Selectable, so a serial or a failing LBA can be copied.
    auto line = [&](const std::string& text, const char* name, QFont font, int top, int bottom, std::string_view colour) {
        auto* label = new QLabel(qs(text), page);
        // The self-test line may be longer than the window: it wraps rather than widening it.
        label->setWordWrap(std::string_view(name) != "line1");
        label->setObjectName(name);
        label->setFont(font);
        label->setContentsMargins(10, top, 10, bottom);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        set_colour(label, colour);
        box->addWidget(label);
    };
    line(tab.line1, "line1", ui_font(11, true), 0, 0, pal::ACCENT);
    line(tab.line2, "line2", ui_font(9), 2, 8, tab.line2_colour);
    // Optional lines are skipped when empty, so they leave no blank gap.
    if (!tab.problems_line.empty()) line(tab.problems_line, "problems", ui_font(9, true), 0, 8, pal::RED);
    if (!tab.line3.empty()) line(tab.line3, "line3", ui_font(9), 0, 8, tab.line3_colour);
    if (!tab.charts.empty()) {
        auto* strip = new QHBoxLayout;
        strip->setContentsMargins(8, 0, 8, 8);
        strip->setSpacing(dm::TREND_GAP);
        for (const auto& figure : tab.charts) strip->addWidget(new TrendChart(figure, page));
        box->addLayout(strip);
    }
    auto* table = make_table(page, dm::ATTRIBUTE_COLUMNS, std::size(dm::ATTRIBUTE_COLUMNS));
    table->setObjectName("attributes");
    // Failing attributes get the red colour; the others keep the table's default.
    for (const auto& r : tab.rows)
        add_row(table, dm::ATTRIBUTE_COLUMNS, {r.id, r.name, r.value, r.worst, r.thresh, r.raw},
                r.failing ? std::optional<std::string_view>(pal::RED) : std::nullopt);
    auto* table_box = new QVBoxLayout;
    table_box->setContentsMargins(8, 0, 8, 0);
    table_box->addWidget(table);
    box->addLayout(table_box, 1);
    return page;
}

}  // namespace

// Runs with the worker's data; the window must come from open_details_window, whose named loading
// label and container it looks up. deleteLater removes the loading text once control returns to
// the event loop.
void render_details(QWidget* window, const dm::DetailsData& data) {
    if (auto* loading = window->findChild<QLabel*>("loading")) loading->deleteLater();
    auto* container = window->findChild<QWidget*>("details_container");
    auto* box = static_cast<QVBoxLayout*>(container->layout());
    // The current moment in seconds and the UTC offset go to build_details together, so it can
    // place the history in local time.
    const auto now = std::chrono::system_clock::to_time_t(platform::now());
    const std::vector<dm::DiskTab> tabs =
        dm::build_details(data.records, data.history, static_cast<long long>(now), platform::utc_offset_seconds(),
                          data.temperature_limit, data.state);
    if (tabs.empty()) {
        auto* none = new QLabel(qs(dm::DETAILS_NO_DATA_TEXT), container);
        none->setObjectName("no_data");
        none->setWordWrap(true);
        // The extra 20 px match the 10 px left and right margins, so the text itself wraps at
        // NO_DATA_WRAP_PX.
        none->setMaximumWidth(dm::NO_DATA_WRAP_PX + 20);
        none->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        none->setContentsMargins(10, 10, 10, 10);
        set_colour(none, pal::RED);
        // Centred by stretches, not by alignment: a wrapped label placed by
        // alignment keeps the height of another width and is cut off.
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        // Stretches of 1, 100 and 1 give the label nearly all the width up to its maximum, and the
        // leftover splits evenly on both sides.
        row->addWidget(none, 100);
        row->addStretch(1);
        box->addLayout(row);
        // The trailing stretch keeps the message at the top rather than spread down the window.
        box->addStretch(1);
        return;
    }
    auto* notebook = new QTabWidget(container);
    notebook->setObjectName("details_tabs");
    // Many disks: the tab bar scrolls; each tab names its disk in full on hover.
    notebook->setUsesScrollButtons(true);
    for (const auto& tab : tabs) {
        // addTab returns the new tab's index, which the tooltip needs.
        const int at = notebook->addTab(make_tab(tab, notebook), qs(tab.title));
        notebook->setTabToolTip(at, qs(tab.tooltip));
    }
    box->addWidget(notebook, 1);
}

// The window shows at once with only the loading text; the container stays empty until the
// worker's result reaches render_details. WA_DeleteOnClose frees the window when it is closed.
QWidget* open_details_window(QWidget* owner, const std::filesystem::path& monitor) {
    auto* window = new QWidget(owner, Qt::Window);
    window->setObjectName("details_window");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(qs(dm::DETAILS_TITLE));
    window->setWindowIcon(kelvane_icon());
    window->resize(dm::DETAILS_WIDTH, dm::DETAILS_HEIGHT);
    auto* root = new QVBoxLayout(window);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // render_details finds this label and the container by these object names, so both must be
    // kept.
    auto* loading = new QLabel(qs(dm::DETAILS_LOADING_TEXT), window);
    loading->setObjectName("loading");
    loading->setContentsMargins(12, 10, 12, 10);
    root->addWidget(loading);
    auto* container = new QWidget(window);
    container->setObjectName("details_container");
    auto* box = new QVBoxLayout(container);
    box->setContentsMargins(8, 8, 8, 8);
    root->addWidget(container, 1);
    window->show();
    // The path is captured by value, so the worker has its own copy of it.
    run_worker(
        window, [monitor] { return dm::load_details_data(monitor); },
        [window](dm::DetailsData data) { guarded([&] { render_details(window, data); }); });
    return window;
}

}  // namespace kelvane::qt
