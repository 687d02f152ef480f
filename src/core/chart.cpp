#include "core/chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelvane::chart {

namespace {

constexpr long long DAY = 86400;

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool usable(const Sample& s, const Figure& figure) {
    return s.time >= figure.from && s.time <= figure.to;
}

bool has_value(const Sample& s) { return s.value && std::isfinite(*s.value); }

// The samples of a series inside the span, in time order.
std::vector<Sample> in_span(const Series& series, const Figure& figure) {
    std::vector<Sample> out;
    for (const auto& s : series.samples)
        if (usable(s, figure)) out.push_back(s);
    std::stable_sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.time < b.time; });
    return out;
}

// Three times the median step between samples; none with fewer than two.
std::optional<long long> gap_limit(const std::vector<Sample>& samples) {
    std::vector<long long> steps;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i].time > samples[i - 1].time) steps.push_back(samples[i].time - samples[i - 1].time);
    if (steps.empty()) return std::nullopt;
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    return steps[steps.size() / 2] * 3;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (s.find_first_not_of("-0.") == std::string::npos) return "0";  // no "-0"
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

}  // namespace

Scale nice_scale(double lo, double hi, int target, bool integral) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {};
    if (lo > hi) std::swap(lo, hi);
    const bool non_negative = lo >= 0;
    if (lo == hi) {
        const double pad = integral ? 1.0 : std::max(1.0, std::fabs(lo) * 0.1);
        lo -= pad;
        hi += pad;
        if (non_negative && lo < 0) lo = 0;
    }
    const double raw = (hi - lo) / std::max(1, target);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    double step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * mag;
    if (integral) step = std::max(1.0, std::round(step));
    Scale s{std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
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
    if (size >= 1e9) unit = {1e9, " mld"};
    else if (size >= 1e6) unit = {1e6, " mln"};
    else if (size >= 1e4) unit = {1e3, " tys."};
    if (v == 0) return "0";
    const double step = scale.step / unit.factor;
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
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02lld.%02lld", day, month);
    return buf;
}

Geometry layout(const Figure& figure, double width, double height, const Margins& m) {
    Geometry g;
    g.left = m.left;
    g.top = m.top;
    g.right = std::max(g.left + 1, width - m.right);
    g.bottom = std::max(g.top + 1, height - m.bottom);
    const long long from = figure.from, to = std::max(figure.to, figure.from + 1);
    const double span = static_cast<double>(to - from);
    auto x_of = [&](long long t) { return g.left + static_cast<double>(t - from) / span * (g.right - g.left); };

    // Dates at local midnights, as many days apart as keeps labels about 60 px apart.
    const double days = span / DAY;
    const int room = std::max(2, static_cast<int>((g.right - g.left) / 60));
    long long step_days = 1;
    for (long long d : {1, 2, 5, 7, 14, 30, 61, 91, 183, 365})
        if ((step_days = d) * room >= days) break;
    const long long local_from = from + figure.utc_offset;
    for (long long day = floor_div(local_from + DAY - 1, DAY); day * DAY - figure.utc_offset <= to; ++day) {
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
    if (lo > hi) return g;
    g.empty = false;
    const Scale scale = nice_scale(lo, hi, 4, figure.integral);
    g.min = scale.min;
    g.max = scale.max;
    auto y_of = [&](double v) { return g.bottom - (v - g.min) / (g.max - g.min) * (g.bottom - g.top); };
    const long long n = std::llround((scale.max - scale.min) / scale.step);
    for (long long i = 0; i <= n && i <= 100; ++i) {
        const double v = scale.min + static_cast<double>(i) * scale.step;
        g.value_ticks.push_back({y_of(v), value_label(v, scale)});
    }

    for (size_t k = 0; k < figure.series.size(); ++k) {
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
            if (i > 0 && limit && samples[i].time - samples[i - 1].time > *limit) close();
            run.push_back({x_of(samples[i].time), y_of(*samples[i].value)});
        }
        close();
        g.lines.push_back(std::move(line));
    }
    return g;
}

}  // namespace kelvane::chart
