// Trend chart geometry shared by the e-mail's SVG pictures and both
// desktop front-ends: axis ranges with round ticks, dd.mm date ticks and
// polylines in box coordinates. Pure: drawing is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::chart {

inline constexpr std::string_view NO_DATA_TEXT = "brak danych";

// Colours every drawing of a chart shares, on the palette's PANEL.
inline constexpr std::string_view GRID_COLOUR = "#333a45";
inline constexpr std::string_view AXIS_COLOUR = "#555555";
inline constexpr std::string_view LABEL_COLOUR = "#888888";
inline constexpr std::string_view LEGEND_COLOUR = "#bbbbbb";

struct Sample {
    long long time = 0;            // epoch seconds
    std::optional<double> value;   // none: not read at that time, the line breaks
};

struct Series {
    std::string name;              // the legend's text
    std::string_view colour;       // "#rrggbb"
    std::vector<Sample> samples;   // in time order
};

struct Figure {
    std::string title;
    std::vector<Series> series;
    long long from = 0, to = 0;    // the time span shown (epoch seconds)
    bool integral = false;         // counters: no tick between whole numbers, never below 0
    int utc_offset = 0;            // seconds added before dates are named (local time)
    std::optional<double> limit;   // a reference line (an alarm threshold); the axis includes it
    std::string limit_label;       // its text, drawn on it
    double min_span = 0;           // the value axis covers at least this much
    std::string unit;              // after the last value's label (" °C")
    // Counters of very different size: a logarithmic axis when the largest
    // would flatten a smaller one onto the zero line.
    bool spread_scale = false;
};

struct Margins {
    double left = 48, right = 44, top = 28, bottom = 22;  // the right one holds the last values' labels
    double label_gap = 12;                                // least distance between two of those labels

    Margins scaled(double factor) const {
        return {left * factor, right * factor, top * factor, bottom * factor, label_gap * factor};
    }
};

struct Point {
    double x = 0, y = 0;
};

struct Tick {
    double pos = 0;                // x for time ticks, y for value ticks, in box coordinates
    std::string label;
};

struct Line {
    std::string_view colour;
    double weight = 1;                     // times the base stroke: earlier series wider, so lines on one value all show
    std::vector<std::vector<Point>> runs;  // unbroken stretches, each at least two points
    std::vector<Point> dots;               // samples with no neighbour to join
    std::string end_label;                 // the last value, "" when the series has none
    Point end_at;                          // where that label starts: right of the line's end, middle of the text
};

struct Reference {
    double y = 0;
    std::string label;
    double label_y = 0;  // the middle of the label's text: just above the line, below it at the top
};

inline constexpr std::string_view LIMIT_COLOUR = "#d64545";  // the palette's red: an alarm threshold

struct Geometry {
    bool empty = true;             // no value to draw: show NO_DATA_TEXT in the plot area
    double left = 0, top = 0, right = 0, bottom = 0;  // the plot area
    double min = 0, max = 1;       // the value axis (log10(1 + v) on a logarithmic one)
    bool log_scale = false;
    std::vector<Tick> value_ticks, time_ticks;
    std::vector<Line> lines;       // one per series, in order
    std::optional<Reference> limit;
};

// Lays the chart out in a width × height box. Two neighbouring samples
// further apart than three times the usual step between samples are not
// joined, so a stretch without readings shows as a gap.
Geometry layout(const Figure& figure, double width, double height, const Margins& margins = {});

// The title a chart shows: the figure's, and a note when its axis is logarithmic.
std::string display_title(const Figure& figure);

// Round steps (1, 2, 5 × 10^n) covering [lo, hi] with about `target` ticks;
// a single value gets room around it.
struct Scale {
    double min = 0, max = 1, step = 1;
};
Scale nice_scale(double lo, double hi, int target = 4, bool integral = false);

// A tick value as its label: Polish decimal comma, as many decimals as the
// step needs, "tys."/"mln"/"mld" when the scale reaches them ("1,5 mln").
std::string value_label(double v, const Scale& scale);

// "dd.mm" of an epoch time shifted by `utc_offset` seconds.
std::string date_label(long long time, int utc_offset = 0);

}  // namespace kelvane::chart
