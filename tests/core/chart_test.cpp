/*
 * Checks the chart layout code. nice_scale picks round value-axis bounds and steps, and
 * value_label and date_label format tick text. layout turns a Figure of timed samples into a
 * Geometry holding plot edges, ticks, line runs, lone dots, a limit line and end-of-line labels.
 * Most tests build a Figure with the hourly or counters helpers, call layout with a pixel box and
 * inspect the Geometry it returns. The cases cover gaps, samples outside the time span, empty or
 * degenerate input, a value axis shared by several series, and the switch to a log scale when a
 * small counter would vanish beside a large one.
 */
#include "core/chart.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvane::chart;

namespace {

// Seconds per day. Every span and offset in these tests is counted in whole seconds.
constexpr long long DAY = 86400;
constexpr long long T0 = 1767225600;  // 2026-01-01 00:00 UTC

// Builds one series over 30 days from T0, with one sample per hour. A value may be nullopt or NaN
// to model a value that was not read. integral marks counter data, whose axis must keep
// whole-number ticks.
Figure hourly(std::vector<std::optional<double>> values, bool integral = false) {
    Figure figure{"t", {{"a", "#ff0000", {}}}, T0, T0 + 30 * DAY, integral, 0};
    for (size_t i = 0; i < values.size(); ++i)
        figure.series[0].samples.push_back({T0 + static_cast<long long>(i) * 3600, values[i]});
    return figure;
}

}  // namespace

// Each case passes data bounds lo and hi to nice_scale with a target of 4 ticks and checks that
// the result covers the data. For 31..47 the expected result is 30..50 with step 5, which gives
// the five labels 30 to 50.
TEST(Chart, ValueAxisHasRoundTicksCoveringTheData) {
    struct Case {
        const char* what;
        double lo, hi;
        bool integral;
        double min, max, step;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"temperatures", 31, 47, false, 30, 50, 5, {"30", "35", "40", "45", "50"}},
        {"flat temperature gets room", 35, 35, false, 30, 40, 2, {}},
        {"negative temperatures", -7, 12, false, -10, 15, 5, {}},
        {"flat zero counter", 0, 0, true, 0, 1, 1, {"0", "1"}},
        {"small counter stays whole", 0, 3, true, 0, 3, 1, {"0", "1", "2", "3"}},
        {"fractions use a comma", 0.2, 1.1, false, 0, 1.5, 0.5, {"0", "0,5", "1,0", "1,5"}},
        {"thousands", 0, 15000, true, 0, 15000, 5000, {"0", "5 tys.", "10 tys.", "15 tys."}},
        {"huge counts", 0, 3.9e9, true, 0, 4e9, 1e9, {"0", "1 mld", "2 mld", "3 mld", "4 mld"}},
        {"millions with halves", 1e6, 2.9e6, true, 1e6, 3e6, 0.5e6, {"1,0 mln", "1,5 mln", "2,0 mln", "2,5 mln", "3,0 mln"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Scale s = nice_scale(c.lo, c.hi, 4, c.integral);
        EXPECT_LE(s.min, c.lo);
        EXPECT_GE(s.max, c.hi);
        // An expected min equal to max would mean only coverage is checked, not the exact bounds
        // and step.
        if (c.min != c.max) {
            EXPECT_DOUBLE_EQ(s.min, c.min);
            EXPECT_DOUBLE_EQ(s.max, c.max);
            EXPECT_DOUBLE_EQ(s.step, c.step);
        }
        if (!c.labels.empty()) {
            std::vector<std::string> got;
            // Walks up from s.min in steps of s.step. The half-step slack absorbs floating-point
            // drift so the tick at s.max is still reached, e.g. 0, 0.5, 1.0, 1.5 in the fractions
            // case.
            for (double v = s.min; v <= s.max + s.step / 2; v += s.step) got.push_back(value_label(v, s));
            EXPECT_EQ(got, c.labels);
        }
    }
}

// date_label gives DD.MM. The optional second argument is an offset in seconds east of UTC: T0 - 1
// reads 31.12 with no offset but 01.01 at +3600.
TEST(Chart, DatesAreDayDotMonthInLocalTime) {
    EXPECT_EQ(date_label(T0), "01.01");
    EXPECT_EQ(date_label(T0 - 1), "31.12");
    EXPECT_EQ(date_label(T0 - 1, 3600), "01.01");         // an hour east of UTC it is already New Year
    EXPECT_EQ(date_label(T0 + 59 * DAY), "01.03");        // 2026 is no leap year
    EXPECT_EQ(date_label(951782400), "29.02");            // 2000-02-29
    EXPECT_EQ(date_label(-DAY), "31.12");                 // before the epoch
}

// With the span starting at 05:00, date ticks must lie between g.left and g.right, carry
// five-character DD.MM labels and be evenly spaced. A narrower box must get fewer of them.
TEST(Chart, ThirtyDaysGetDateTicksAtMidnightsInsideThePlot) {
    Figure figure = hourly({20, 21});
    figure.from = T0 + 3600 * 5;  // starts in the morning: the first tick is the next midnight
    figure.to = figure.from + 30 * DAY;
    const Geometry g = layout(figure, 600, 200);
    // At least three ticks are needed so that two gaps can be compared below.
    ASSERT_GE(g.time_ticks.size(), 3u);
    EXPECT_LE(g.time_ticks.size(), 10u);
    for (const auto& t : g.time_ticks) {
        EXPECT_GE(t.pos, g.left);
        EXPECT_LE(t.pos, g.right);
        EXPECT_EQ(t.label.size(), 5u);
    }
    // Ticks are evenly spaced, so the labels name days a fixed number apart.
    const double gap = g.time_ticks[1].pos - g.time_ticks[0].pos;
    for (size_t i = 2; i < g.time_ticks.size(); ++i) EXPECT_NEAR(g.time_ticks[i].pos - g.time_ticks[i - 1].pos, gap, 1e-6);
    // A narrow box gets fewer ticks.
    EXPECT_LT(layout(figure, 200, 100).time_ticks.size(), g.time_ticks.size());
}

// Missing or NaN values split a series into runs of joined points, and a point with no neighbour
// becomes a dot. {1,2,none,4,none,6,7} gives runs [1,2] and [6,7] plus the lone 4 as a dot.
// {1,NaN,3} gives no run and two dots.
TEST(Chart, LinesBreakWhereSamplesAreMissing) {
    struct Case {
        const char* what;
        std::vector<std::optional<double>> values;
        std::vector<size_t> run_sizes;
        size_t dots;
    };
    const std::optional<double> none;
    const Case cases[] = {
        {"unbroken", {1, 2, 3, 4}, {4}, 0},
        {"a value not read", {1, 2, none, 4, 5}, {2, 2}, 0},
        {"a lone value between holes is a dot", {1, 2, none, 4, none, 6, 7}, {2, 2}, 1},
        {"single sample", {5}, {}, 1},
        {"NaN counts as missing", {1, NAN, 3}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Geometry g = layout(hourly(c.values), 400, 150);
        // Every case holds at least one real value, so the geometry must not be flagged empty.
        ASSERT_FALSE(g.empty);
        ASSERT_EQ(g.lines.size(), 1u);
        std::vector<size_t> sizes;
        for (const auto& r : g.lines[0].runs) sizes.push_back(r.size());
        EXPECT_EQ(sizes, c.run_sizes);
        EXPECT_EQ(g.lines[0].dots.size(), c.dots);
    }
}

// Samples at hours 0-3 and 50-52 have no missing value. Still, the 47-hour hole is far longer than
// the usual one-hour step, so the line splits into runs of 4 and 3.
TEST(Chart, ATimeHoleMuchLongerThanTheUsualStepBreaksTheLine) {
    Figure figure = hourly({});
    for (long long h : {0, 1, 2, 3, 50, 51, 52}) figure.series[0].samples.push_back({T0 + h * 3600, 40.0});
    const Geometry g = layout(figure, 400, 150);
    ASSERT_EQ(g.lines[0].runs.size(), 2u);
    EXPECT_EQ(g.lines[0].runs[0].size(), 4u);
    EXPECT_EQ(g.lines[0].runs[1].size(), 3u);
}

// Margins{50, 10, 20, 30} on a 500x200 box give a plot area from x 50 to 490 and y 20 to 170.
// Samples at T0, T0 + 15 days and T0 + 30 days map to x 50, 270 (50 + 440/2) and 490. The samples
// a day before and a day after the span are dropped.
TEST(Chart, PointsMapIntoThePlotAreaAndOutsideSamplesAreLeftOut) {
    Figure figure = hourly({});
    figure.series[0].samples = {{T0 - DAY, 99.0}, {T0, -5.0}, {T0 + 15 * DAY, 10.0}, {T0 + 30 * DAY, 25.0}, {T0 + 31 * DAY, 99.0}};
    const Geometry g = layout(figure, 500, 200, Margins{50, 10, 20, 30});
    EXPECT_EQ(g.left, 50);
    EXPECT_EQ(g.right, 490);
    EXPECT_EQ(g.top, 20);
    EXPECT_EQ(g.bottom, 170);
    EXPECT_LE(g.max, 30);  // the 99s outside the span do not stretch the axis
    EXPECT_LE(g.min, -5);
    ASSERT_EQ(g.lines[0].runs.size(), 1u);
    const auto& run = g.lines[0].runs[0];
    ASSERT_EQ(run.size(), 3u);
    EXPECT_DOUBLE_EQ(run[0].x, 50);
    EXPECT_DOUBLE_EQ(run[1].x, 270);
    EXPECT_DOUBLE_EQ(run[2].x, 490);
    for (const auto& p : run) {
        EXPECT_GE(p.y, g.top);
        EXPECT_LE(p.y, g.bottom);
    }
    EXPECT_GT(run[0].y, run[2].y);  // lower values lower on screen
    // The value ticks run from the bottom to the top of the plot area.
    EXPECT_DOUBLE_EQ(g.value_ticks.front().pos, g.bottom);
    EXPECT_DOUBLE_EQ(g.value_ticks.back().pos, g.top);
}

// Three figures have nothing to draw: no series, a series with no samples, and a series with only
// missing values. Each must yield an empty geometry with no value ticks, while the date axis still
// gets ticks from the figure's span.
TEST(Chart, NothingToDrawIsEmptyButKeepsTheDateAxis) {
    for (const Figure& figure : {Figure{"t", {}, T0, T0 + 30 * DAY, false, 0}, hourly({}), hourly({std::nullopt, std::nullopt})}) {
        const Geometry g = layout(figure, 400, 150);
        EXPECT_TRUE(g.empty);
        EXPECT_TRUE(g.value_ticks.empty());
        EXPECT_FALSE(g.time_ticks.empty());
        for (const auto& l : g.lines) EXPECT_TRUE(l.runs.empty() && l.dots.empty());
    }
    // NO_DATA_TEXT is the fixed caption for this empty case.
    EXPECT_EQ(NO_DATA_TEXT, "brak danych");
}

// A counter flat at 0 and another at 120..130 share one axis starting at 0. The first line must be
// drawn heavier so that it still shows where a later series lies on the same values.
TEST(Chart, SeveralSeriesShareOneValueAxis) {
    Figure figure = hourly({0, 0, 0}, true);
    figure.series.push_back({"b", "#00ff00", {{T0, 120.0}, {T0 + 3600, 130.0}}});
    const Geometry g = layout(figure, 400, 150);
    EXPECT_EQ(g.min, 0);
    EXPECT_GE(g.max, 130);
    ASSERT_EQ(g.lines.size(), 2u);
    EXPECT_EQ(g.lines[1].colour, "#00ff00");
    EXPECT_GT(g.lines[0].weight, g.lines[1].weight) << "the first stays visible under a later one on the same values";
    EXPECT_DOUBLE_EQ(g.lines[0].runs[0][0].y, g.bottom);  // zero sits on the axis
}

// A zero time span and a 10x10 box must still give a plot area of positive width and height. Every
// point must have finite coordinates, so no NaN or infinity may come from dividing by a zero span
// or size.
TEST(Chart, ATinyOrDegenerateBoxDoesNotFail) {
    Figure figure = hourly({1, 2});
    figure.to = figure.from;  // no span
    const Geometry g = layout(figure, 10, 10);
    EXPECT_GT(g.right, g.left);
    EXPECT_GT(g.bottom, g.top);
    for (const auto& r : g.lines[0].runs)
        for (const auto& p : r) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

namespace {

// Three counters over a day, the last values as given.
Figure counters(double reallocated, double pending, double uncorrectable) {
    // Three counter series over one day, with spread_scale on so that layout may choose a log
    // axis. The pending series stays at 0 until hour 20 and then takes the given value, so its
    // last point shows that value.
    Figure figure{"Sektory", {{"r", "#d64545", {}}, {"p", "#d6a000", {}}, {"u", "#4a90d9", {}}}, T0, T0 + DAY, true, 0};
    figure.spread_scale = true;
    for (long long h = 0; h < 24; ++h) {
        figure.series[0].samples.push_back({T0 + h * 3600, reallocated});
        figure.series[1].samples.push_back({T0 + h * 3600, h < 20 ? 0 : pending});
        figure.series[2].samples.push_back({T0 + h * 3600, uncorrectable});
    }
    return figure;
}

// Share of the plot height that a screen y sits above the bottom: 0 at g.bottom, 1 at g.top.
double height_share(const Geometry& g, double y) { return (g.bottom - y) / (g.bottom - g.top); }

}  // namespace

// The axis turns logarithmic when one non-zero counter dwarfs another: 8 beside 2565 and 1 beside
// 30 switch, while 12 beside 8 and 5 beside 1 stay linear. A zero pending count also stays linear,
// since it simply sits on the zero line. In log mode the title gains a suffix, the small count
// rises above 15 % of the height and the large count ends near the top.
TEST(Chart, ASmallCounterBesideALargeOneStaysVisible) {
    struct Case {
        const char* what;
        double reallocated, pending;
        bool log;
    };
    const Case cases[] = {
        {"8 pending beside 2565 reallocated: logarithmic", 2565, 8, true},
        {"1 pending beside 30 reallocated: logarithmic", 30, 1, true},
        {"comparable counts stay linear", 12, 8, false},
        {"all small stay linear", 5, 1, false},
        {"zero beside a large count is the zero line, linear", 2565, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Figure figure = counters(c.reallocated, c.pending, 0);
        const Geometry g = layout(figure, 560, 170);
        EXPECT_EQ(g.log_scale, c.log);
        EXPECT_EQ(display_title(figure), c.log ? "Sektory - skala log." : "Sektory");
        // The last point of the last run is the pending series' value at hour 23.
        const double pending_y = g.lines[1].runs.back().back().y;
        if (c.pending > 0) {
            EXPECT_GT(height_share(g, pending_y), 0.15) << "the pending count is well off the zero line";
        }
        EXPECT_NEAR(height_share(g, g.lines[0].runs.back().back().y), 1.0, 0.35);
        // end_label shows the last value as a whole number, or "0".
        EXPECT_EQ(g.lines[1].end_label, c.pending == 0 ? "0" : std::to_string(static_cast<int>(c.pending)));
    }
    const Geometry g = layout(counters(2565, 8, 0), 560, 170);
    std::vector<std::string> labels;
    for (const auto& t : g.value_ticks) labels.push_back(t.label);
    // With 2565 beside 8, the log axis has decade ticks from 0 up to 10 000, and the last one uses
    // the thousands form.
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "10", "100", "1000", "10 tys."}));
    EXPECT_EQ(g.lines[0].end_label, "2565");
}

// Temperatures of 38..42 with a limit of 55 and a min_span of 10. The axis must reach the limit,
// and the limit line and its label must stay inside the plot. The small wobble must not be
// stretched over the full height.
TEST(Chart, TheTemperatureLimitIsInViewAndTheAxisIsNotFittedToAWobble) {
    Figure wobble = hourly({38, 40, 42, 39, 41});
    wobble.limit = 55;
    wobble.limit_label = "próg 55 °C";
    wobble.min_span = 10;
    wobble.unit = " °C";
    const Geometry g = layout(wobble, 560, 170);
    EXPECT_LE(g.min, 38);
    EXPECT_GE(g.max, 55);
    ASSERT_TRUE(g.limit);
    EXPECT_EQ(g.limit->label, "próg 55 °C");
    EXPECT_GE(g.limit->y, g.top);
    EXPECT_LT(g.limit->y, g.bottom);
    EXPECT_GT(g.limit->label_y, g.top) << "the label stays inside the plot";
    // The data keeps to a calm band: the 4 °C wobble under a third of the height.
    double top = g.bottom, bottom = g.top;
    for (const auto& p : g.lines[0].runs.front()) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    // The 4-degree spread must fill less than 34 % of the plot height.
    EXPECT_LT((bottom - top) / (g.bottom - g.top), 0.34);
    EXPECT_EQ(g.lines[0].end_label, "41 °C");
    // The end label sits 5 pixels right of the series' last point.
    EXPECT_DOUBLE_EQ(g.lines[0].end_at.x, g.lines[0].runs.front().back().x + 5);

    // Without a limit, min_span alone widens the axis, so 40..41 still spans at least 10.
    Figure no_limit = hourly({40, 41});
    no_limit.min_span = 10;
    const Geometry n = layout(no_limit, 560, 170);
    EXPECT_FALSE(n.limit);
    EXPECT_GE(n.max - n.min, 10);
    EXPECT_LE(n.min, 40);
    EXPECT_GE(n.max, 41);

    // Data above the limit must stretch the axis upward while the limit stays in view.
    Figure hot = hourly({70, 72});  // above the limit: the line is inside too
    hot.limit = 55;
    const Geometry h = layout(hot, 560, 170);
    EXPECT_LE(h.min, 55);
    EXPECT_GE(h.max, 72);
}

// Three series that all end at 0 would put their end labels on the same y. layout must push them
// at least Margins{}.label_gap apart and keep them inside the plot, with a 1e-9 tolerance for
// rounding.
TEST(Chart, LastValueLabelsNeverOverlap) {
    const Geometry g = layout(counters(0, 0, 0), 560, 170);
    std::vector<double> ys;
    for (const auto& l : g.lines) {
        EXPECT_EQ(l.end_label, "0");
        ys.push_back(l.end_at.y);
        EXPECT_GE(l.end_at.y, g.top);
        EXPECT_LE(l.end_at.y, g.bottom);
    }
    std::sort(ys.begin(), ys.end());
    for (size_t i = 1; i < ys.size(); ++i) EXPECT_GE(ys[i] - ys[i - 1], Margins{}.label_gap - 1e-9);
    Figure half = counters(5, 0, 0);
    // Clearing every value of the third series leaves it without a last value, so it must get no
    // end label.
    for (auto& s : half.series[2].samples) s.value.reset();
    EXPECT_TRUE(layout(half, 560, 170).lines[2].end_label.empty()) << "no value, no label";
}
