#include "core/trend_charts.hpp"

#include "core/json_text.hpp"
#include "core/palette.hpp"

namespace kelvane {

namespace {

constexpr std::string_view BLUE = "#4a90d9";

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

std::vector<chart::Figure> disk_trend_charts(const std::vector<HistorySample>& samples, long long now, int utc_offset) {
    const long long from = now - TREND_DAYS * 86400;
    chart::Figure temperature{std::string(TEMPERATURE_CHART_TITLE), {}, from, now, false, utc_offset};
    temperature.series.push_back(series_of(samples, "temperatura", palette::ACCENT, &HistorySample::temperature));
    chart::Figure sectors{std::string(SECTORS_CHART_TITLE), {}, from, now, true, utc_offset};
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
                                             int utc_offset) {
    std::vector<HistorySample> mine;
    if (const auto key = history_key_of(record)) mine = disk_history(history, *key, now - TREND_DAYS * 86400);
    return disk_trend_charts(mine, now, utc_offset);
}

}  // namespace kelvane
