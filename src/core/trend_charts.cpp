/*
 * Builds one disk's two trend figures from history samples. series_of turns one optional counter
 * of every sample into a chart series through a pointer to member. disk_trend_charts assembles the
 * temperature figure, with its limit line, and the sector figure. record_trend_charts looks up a
 * record's disk key through the history's own sample extraction, filters the history to that disk
 * and the trend window, and passes the result on. temperature_limit_of reads the threshold from a
 * configuration and falls back to the default.
 */
#include "core/trend_charts.hpp"

#include "core/config.hpp"
#include "core/json_text.hpp"
#include "core/palette.hpp"

#include <cmath>

namespace kelvane {

namespace {

constexpr std::string_view BLUE = "#4a90d9";

// Each sample gives exactly one point, in the same order; a missing counter becomes an empty value
// rather than being skipped.
chart::Series series_of(const std::vector<HistorySample>& samples, std::string name, std::string_view colour,
                        std::optional<long long> HistorySample::*member) {
    chart::Series s{std::move(name), colour, {}};
    s.samples.reserve(samples.size());
    for (const auto& h : samples) {
        const auto& v = h.*member;
        s.samples.push_back({h.time, v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt});
    }
    return s;
}

}  // namespace

double temperature_limit_of(const json& config) {
    try {
        // A throwing configuration read and a non-finite limit (NaN or infinity) both end at the
        // default.
        const long double limit = read_pass_settings(config).temperature_warn_c.number;
        if (std::isfinite(static_cast<double>(limit))) return static_cast<double>(limit);
    } catch (const std::exception&) {
    }
    return DEFAULT_TEMPERATURE_LIMIT;
}

std::vector<chart::Figure> disk_trend_charts(const std::vector<HistorySample>& samples, long long now, int utc_offset,
                                             double temperature_limit) {
    // The window starts TREND_DAYS * 86400 = 2,592,000 seconds before now.
    const long long from = now - TREND_DAYS * 86400;
    chart::Figure temperature{std::string(TEMPERATURE_CHART_TITLE), {}, from, now, false, utc_offset};
    temperature.series.push_back(series_of(samples, "temperatura", palette::ACCENT, &HistorySample::temperature));
    // The threshold in view, and at least 10 °C of axis: a wobble of a few
    // degrees far below the limit should look calm.
    temperature.limit = temperature_limit;
    // The third Scale value is 1.0 for a whole limit such as 55 and 0.1 for one such as 55.5.
    temperature.limit_label = "próg " + chart::value_label(temperature_limit, chart::Scale{0, 100, temperature_limit == std::round(temperature_limit) ? 1.0 : 0.1}) + " °C";
    temperature.min_span = 10;
    temperature.unit = " °C";
    chart::Figure sectors{std::string(SECTORS_CHART_TITLE), {}, from, now, true, utc_offset};
    sectors.spread_scale = true;
    sectors.series.push_back(series_of(samples, "realokowane", palette::RED, &HistorySample::reallocated));
    sectors.series.push_back(series_of(samples, "oczekujące", palette::AMBER, &HistorySample::pending));
    sectors.series.push_back(series_of(samples, "nienaprawialne", BLUE, &HistorySample::uncorrectable));
    return {std::move(temperature), std::move(sectors)};
}

std::optional<std::string> history_key_of(const json& record) {
    // The history names its disks itself; asking it keeps one rule.
    const auto samples = samples_of_records(json::array({record}), 0);
    if (samples.empty()) return std::nullopt;
    return samples.front().disk;
}

std::vector<chart::Figure> record_trend_charts(const json& record, const std::vector<HistorySample>& history, long long now,
                                             int utc_offset, double temperature_limit) {
    std::vector<HistorySample> mine;
    // Without a key, mine stays empty and both charts are still returned, with empty series.
    if (const auto key = history_key_of(record)) mine = disk_history(history, *key, now - TREND_DAYS * 86400);
    return disk_trend_charts(mine, now, utc_offset, temperature_limit);
}

}  // namespace kelvane
