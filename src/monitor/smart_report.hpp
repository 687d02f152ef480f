// The text and HTML SMART reports of all disks, as the e-mails carry them.
#pragma once

#include "core/json_doc.hpp"

#include <string>
#include <string_view>

namespace kelvane::monitor {

// Both gather the records themselves (build_smart_data). Without a
// configuration they load config.json when it exists, else use {}.
std::string build_smart_report_text(const json* config = nullptr);
std::string build_smart_report_html(const json* config = nullptr);

// The reports of a given list of records, host name and local time text.
std::string render_smart_report_text(const json& records, std::string_view host, std::string_view time);
std::string render_smart_report_html(const json& records, std::string_view host, std::string_view time);

// The HTML text of a value: its text with &, < and > escaped.
std::string html_escape(std::string_view text);

}  // namespace kelvane::monitor
