// The dark palette the windows and the HTML report share.
#pragma once

#include <string_view>

namespace kelvane::palette {

inline constexpr std::string_view GREEN = "#1faa59";    // healthy, running, saved
inline constexpr std::string_view RED = "#d64545";      // problems, stopped, warnings
inline constexpr std::string_view GRAY = "#888888";     // secondary text, unknown service
inline constexpr std::string_view AMBER = "#d6a000";    // work in progress, pending service
inline constexpr std::string_view BG = "#1a1d23";       // window and frame background
inline constexpr std::string_view PANEL = "#23272f";    // buttons, table body, tabs
inline constexpr std::string_view FG = "#e6e6e6";       // normal text
inline constexpr std::string_view ACCENT = "#e8702a";   // product name, headings, hover, selected tab
inline constexpr std::string_view ACCENT2 = "#f0954a";  // pressed button, selected row
inline constexpr std::string_view ON_ACCENT = "#1a1a1a";  // text on ACCENT or ACCENT2
// Scroll-bar handles: PANEL on a BG trough is too faint to be found.
inline constexpr std::string_view SCROLL_HANDLE = "#666c78";
inline constexpr std::string_view CHECK_BORDER = "#6b7280";  // an unticked check box

}  // namespace kelvane::palette
