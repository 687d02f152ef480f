/*
 * Turns a chart figure into plot geometry. layout keeps each series' samples inside the span,
 * picks a linear or a logarithmic value axis, places date ticks at local midnights and round value
 * ticks, splits each series into runs at gaps, and moves the last-value labels apart. nice_scale
 * and value_label give the linear axis its round steps and Polish labels. spread_out decides the
 * logarithmic axis for both layout and display_title, so the title's note and the drawn axis
 * always agree. Nothing is drawn or kept here: every result is returned by value.
 */
#include "core/chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace kelvane::chart {

namespace {

constexpr long long DAY = 86400;

// Rounds toward negative infinity, unlike plain division: floor_div(-1, 86400) is -1 where -1 /
// 86400 is 0, so times before the epoch or shifted back by the offset fall on the previous day.
long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Both ends of the span are inclusive.
bool usable(const Sample& s, const Figure& figure) {
    return s.time >= figure.from && s.time <= figure.to;
}

// A sample with no value, or with NaN or infinity, counts as not read and breaks the line.
bool has_value(const Sample& s) { return s.value && std::isfinite(*s.value); }

// The samples of a series inside the span, in time order.
std::vector<Sample> in_span(const Series& series, const Figure& figure) {
    std::vector<Sample> out;
    for (const auto& s : series.samples)
        if (usable(s, figure)) out.push_back(s);
    // The stable sort keeps samples with equal times in the order the series gave them.
    std::stable_sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.time < b.time; });
    return out;
}

// Three times the median step between samples; none with fewer than two.
std::optional<long long> gap_limit(const std::vector<Sample>& samples) {
    std::vector<long long> steps;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i].time > samples[i - 1].time) steps.push_back(samples[i].time - samples[i - 1].time);
    if (steps.empty()) return std::nullopt;
    // With an even count the upper middle is taken: steps {60, 60, 600, 600} give 600, so the
    // limit is 1800 s.
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    return steps[steps.size() / 2] * 3;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // Text made only of '-', '0' and '.' is zero, so both "-0,0" and "0,0" come out as plain "0".
    if (s.find_first_not_of("-0.") == std::string::npos) return "0";  // no "-0"
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// Maps 0 to 0, 9 to 1 and 99 to 2; negative values are clamped to 0.
double log_value(double v) { return std::log10(1 + std::max(0.0, v)); }

// Whether the counters need a logarithmic axis: the largest is at least ten
// and another series' largest non-zero value would stay under a twentieth
// of it, a few pixels above the zero line.
bool spread_out(const Figure& figure) {
    if (!figure.spread_scale) return false;
    std::vector<double> tops;
    for (const auto& series : figure.series) {
        double top = 0;
        // Series with no finite value in the span get a top of 0, which the test below ignores.
        for (const auto& s : series.samples)
            if (usable(s, figure) && has_value(s)) top = std::max(top, *s.value);
        tops.push_back(top);
    }
    const double hi = tops.empty() ? 0 : *std::max_element(tops.begin(), tops.end());
    if (hi < 10) return false;
    // Tops 5000 and 100 give a log axis (100 × 20 < 5000); tops 5000 and 300 do not (6000 ≥ 5000).
    return std::any_of(tops.begin(), tops.end(), [hi](double t) { return t > 0 && t * 20 < hi; });
}

// A last value as its label: whole numbers exact up to 99 999, then as the axis names them.
std::string end_text(double v, const std::string& unit) {
    std::string text;
    // From 100 000 on, the axis wording is used with the value as the scale: 123456 has step
    // 12345.6, which is 12.3 in thousands, so it shows with no decimals as "123 tys.".
    if (std::fabs(v) >= 1e5) text = value_label(v, Scale{0, std::fabs(v), std::fabs(v) / 10});
    else text = fixed(v, v == std::round(v) ? 0 : 1);
    return text + unit;
}

// Moves label centres apart to at least `gap`, keeping them near their lines
// and inside [top, bottom].
void spread_labels(std::vector<double*>& ys, double gap, double top, double bottom) {
    // The pointers are sorted, not the values, so each line's own label moves.
    std::sort(ys.begin(), ys.end(), [](const double* a, const double* b) { return *a < *b; });
    // Top to bottom, each label is pushed at least `gap` below the one above it.
    for (size_t i = 1; i < ys.size(); ++i) *ys[i] = std::max(*ys[i], *ys[i - 1] + gap);
    // If the stack now runs past the bottom, every label is lifted by the same amount.
    if (!ys.empty() && *ys.back() > bottom) {
        const double shift = *ys.back() - bottom;
        for (auto* y : ys) *y -= shift;
    }
    // The top bound is applied last, so it wins over the bottom one when more labels are stacked
    // than fit.
    for (size_t i = 0; i < ys.size(); ++i) *ys[i] = std::max(*ys[i], top + static_cast<double>(i) * gap);
}

}  // namespace

std::string display_title(const Figure& figure) {
    return spread_out(figure) ? figure.title + " - skala log." : figure.title;
}

Scale nice_scale(double lo, double hi, int target, bool integral) {
    // Non-finite bounds give the default scale 0..1 with step 1.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {};
    if (lo > hi) std::swap(lo, hi);
    const bool non_negative = lo >= 0;
    if (lo == hi) {
        // A single value gets padding of 1 for counters, else a tenth of its size but at least 1:
        // 50 becomes 45..55. A non-negative value never gets a negative bottom, so 0 becomes 0..1.
        const double pad = integral ? 1.0 : std::max(1.0, std::fabs(lo) * 0.1);
        lo -= pad;
        hi += pad;
        if (non_negative && lo < 0) lo = 0;
    }
    // Example: 0..37 with four ticks gives raw 9.25, magnitude 1 and step 10, so the scale is
    // 0..40.
    const double raw = (hi - lo) / std::max(1, target);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    double step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * mag;
    // Counters never get a fractional step.
    if (integral) step = std::max(1.0, std::round(step));
    Scale s{std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
    // Keeps the range at least one step wide.
    if (s.max <= s.min) s.max = s.min + step;
    return s;
}

std::string value_label(double v, const Scale& scale) {
    const double size = std::max(std::fabs(scale.min), std::fabs(scale.max));
    struct Unit {
        double factor;
        const char* suffix;
    };
    Unit unit{1, ""};
    // The unit follows the scale's size, not the value, so every tick on one axis shares a suffix;
    // from 10 000 on thousands are used, so 15000 reads "15 tys.".
    if (size >= 1e9) unit = {1e9, " mld"};
    else if (size >= 1e6) unit = {1e6, " mln"};
    else if (size >= 1e4) unit = {1e3, " tys."};
    if (v == 0) return "0";
    const double step = scale.step / unit.factor;
    // Decimals come from the step in the chosen unit: 0.2 needs one and 0.05 two. The small
    // epsilon keeps a step of 0.1 at one decimal despite rounding error; six decimals at most.
    const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    return fixed(v / unit.factor, decimals) + unit.suffix;
}

std::string date_label(long long time, int utc_offset) {
    // Days to a civil date (proleptic Gregorian calendar).
    long long z = floor_div(time + utc_offset, DAY) + 719468;
    const long long era = floor_div(z, 146097);
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    // Months are counted from March, so mp 10 and 11 are January and February.
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d", static_cast<int>(day), static_cast<int>(month));
    return buf;
}

Geometry layout(const Figure& figure, double width, double height, const Margins& m) {
    Geometry g;
    g.left = m.left;
    g.top = m.top;
    // The plot area stays at least one pixel wide and high even when the margins exceed the box.
    g.right = std::max(g.left + 1, width - m.right);
    g.bottom = std::max(g.top + 1, height - m.bottom);
    // The span is at least one second, so x_of never divides by zero.
    const long long from = figure.from, to = std::max(figure.to, figure.from + 1);
    const double span = static_cast<double>(to - from);
    auto x_of = [&](long long t) { return g.left + static_cast<double>(t - from) / span * (g.right - g.left); };

    // Dates at local midnights, as many days apart as keeps labels about 60 px apart.
    const double days = span / DAY;
    const int room = std::max(2, static_cast<int>((g.right - g.left) / 60));
    long long step_days = 1;
    // Takes the first step whose labels fit: 30 days over 300 px gives room 5, and 1, 2 and 5 days
    // are too dense (25 < 30) while 7 fits (35). If none fits, the step stays 365.
    for (long long d : {1, 2, 5, 7, 14, 30, 61, 91, 183, 365})
        if ((step_days = d) * room >= days) break;
    const long long local_from = from + figure.utc_offset;
    // Starts at the first local midnight at or after `from`, rounding up through floor_div.
    for (long long day = floor_div(local_from + DAY - 1, DAY); day * DAY - figure.utc_offset <= to; ++day) {
        // Days are numbered from the epoch, so the same dates keep their labels however the span
        // starts.
        if (day % step_days != 0) continue;
        const long long t = day * DAY - figure.utc_offset;
        // A label centred at the very end would stick out of the box.
        if (x_of(t) > g.right - 14) continue;
        g.time_ticks.push_back({x_of(t), date_label(t, figure.utc_offset)});
    }

    std::vector<std::vector<Sample>> kept;
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& series : figure.series) {
        kept.push_back(in_span(series, figure));
        for (const auto& s : kept.back())
            if (has_value(s)) lo = std::min(lo, *s.value), hi = std::max(hi, *s.value);
    }
    // No finite value in any series: the geometry stays empty, with only time ticks.
    if (lo > hi) return g;
    g.empty = false;
    g.log_scale = spread_out(figure);
    std::function<double(double)> y_of;
    if (g.log_scale) {
        // Decades from 0: ticks at 0, 1, 10, 100, ...; 1 would crowd 0 past
        // two decades, and past five only every other decade is named.
        const int decades = std::max(1, static_cast<int>(std::ceil(log_value(hi) - 1e-9)));
        g.min = 0;
        g.max = decades;
        y_of = [&g](double v) { return g.bottom - log_value(v) / g.max * (g.bottom - g.top); };
        g.value_ticks.push_back({y_of(0), "0"});
        // Two decades or fewer start at 1; more start at 10; past five decades every other one is
        // named (7 decades: 10, 1000, 10^5, 10^7).
        for (int d = decades > 2 ? 1 : 0; d <= decades; d += decades > 5 ? 2 : 1) {
            const double v = std::pow(10.0, d);
            g.value_ticks.push_back({y_of(v), value_label(v, Scale{0, v, v})});
        }
    } else {
        // The threshold widens the range so its line always falls inside the axis.
        if (figure.limit && std::isfinite(*figure.limit)) lo = std::min(lo, *figure.limit), hi = std::max(hi, *figure.limit);
        if (hi - lo < figure.min_span) {
            const double mid = (lo + hi) / 2;
            const bool non_negative = lo >= 0;
            lo = mid - figure.min_span / 2, hi = mid + figure.min_span / 2;
            // Example: values 0..2 with min_span 10 give -4..6, which is moved up to 0..10 so a
            // non-negative axis stays non-negative.
            if (non_negative && lo < 0) hi -= lo, lo = 0;
        }
        const Scale scale = nice_scale(lo, hi, 4, figure.integral);
        g.min = scale.min;
        g.max = scale.max;
        y_of = [&g](double v) { return g.bottom - (v - g.min) / (g.max - g.min) * (g.bottom - g.top); };
        const long long n = std::llround((scale.max - scale.min) / scale.step);
        // At most 101 value ticks are made, whatever the scale.
        for (long long i = 0; i <= n && i <= 100; ++i) {
            const double v = scale.min + static_cast<double>(i) * scale.step;
            g.value_ticks.push_back({y_of(v), value_label(v, scale)});
        }
        if (figure.limit && std::isfinite(*figure.limit)) {
            const double y = y_of(*figure.limit);
            const double half = m.label_gap / 2 + 1;
            // The label sits half a gap above the line, or below it when the line is within one
            // gap of the top.
            g.limit = Reference{y, figure.limit_label, y - g.top >= m.label_gap ? y - half : y + half};
        }
    }

    for (size_t k = 0; k < figure.series.size(); ++k) {
        // Three series get weights 2.2, 1.6 and 1.0, so a later line drawn over an earlier one
        // leaves its edges visible.
        Line line{figure.series[k].colour, 1 + 0.6 * static_cast<double>(figure.series.size() - 1 - k), {}, {}};
        const auto& samples = kept[k];
        const auto limit = gap_limit(samples);
        std::vector<Point> run;
        auto close = [&] {
            if (run.size() == 1) line.dots.push_back(run.front());
            else if (run.size() > 1) line.runs.push_back(run);
            run.clear();
        };
        for (size_t i = 0; i < samples.size(); ++i) {
            if (!has_value(samples[i])) {
                close();
                continue;
            }
            // A jump longer than the gap limit ends the run; a run of one sample becomes a dot.
            if (i > 0 && limit && samples[i].time - samples[i - 1].time > *limit) close();
            run.push_back({x_of(samples[i].time), y_of(*samples[i].value)});
        }
        close();
        // The end label comes from the last sample with a finite value and starts 5 px right of
        // it.
        for (auto it = samples.rbegin(); it != samples.rend(); ++it)
            if (has_value(*it)) {
                line.end_label = end_text(*it->value, figure.unit);
                line.end_at = {x_of(it->time) + 5, y_of(*it->value)};
                break;
            }
        g.lines.push_back(std::move(line));
    }
    std::vector<double*> label_ys;
    for (auto& l : g.lines)
        if (!l.end_label.empty()) label_ys.push_back(&l.end_at.y);
    spread_labels(label_ys, m.label_gap, g.top, g.bottom);
    return g;
}

}  // namespace kelvane::chart
