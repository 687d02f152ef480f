// Trend charts as inline SVG pictures for the HTML report: plain shapes and
// text, no script, no link to anything outside the picture.
#pragma once

#include "core/chart.hpp"

#include <string>
#include <string_view>

namespace kelvane::smart {

inline constexpr int CHART_SVG_WIDTH = 560;
inline constexpr int CHART_SVG_HEIGHT = 170;

// One chart: title, value and date axes, grid, lines and a legend.
std::string chart_svg(const chart::Figure& figure, int width = CHART_SVG_WIDTH, int height = CHART_SVG_HEIGHT);

// Text for XML content and attribute values: & < > " ' escaped.
std::string xml_escape(std::string_view text);

}  // namespace kelvane::smart
