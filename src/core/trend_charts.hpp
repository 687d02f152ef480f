// Which trend charts a disk gets from its history, shared by the HTML
// report's pictures and the details windows: temperature and the sector
// counters over the last 30 days.
#pragma once

#include "core/chart.hpp"
#include "core/history.hpp"
#include "core/json_doc.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

inline constexpr long long TREND_DAYS = 30;
inline constexpr std::string_view TEMPERATURE_CHART_TITLE = "Temperatura (°C)";
inline constexpr std::string_view SECTORS_CHART_TITLE = "Sektory";

inline constexpr double DEFAULT_TEMPERATURE_LIMIT = 55;  // temperature_warn_c when config.json has none

// The temperature alarm threshold of a configuration, drawn as the
// temperature chart's reference line; the default when it is absent, broken
// or the file could not be read (an ordinary user may not read config.json).
double temperature_limit_of(const json& config);

// The two charts of one disk over the TREND_DAYS days up to `now`, from
// its samples (other disks' samples are left out by the caller): the
// temperature with the alarm threshold `temperature_limit` as a line, and
// the sector counters.
std::vector<chart::Figure> disk_trend_charts(const std::vector<HistorySample>& samples, long long now, int utc_offset,
                                             double temperature_limit = DEFAULT_TEMPERATURE_LIMIT);

// The history's disk key of a disk record, none when it has no identity.
std::optional<std::string> history_key_of(const json& record);

// The charts of the disk a record describes, from the whole history.
std::vector<chart::Figure> record_trend_charts(const json& record, const std::vector<HistorySample>& history, long long now,
                                             int utc_offset, double temperature_limit = DEFAULT_TEMPERATURE_LIMIT);

}  // namespace kelvane
