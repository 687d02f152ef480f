// The text and HTML SMART reports of all disks, as the e-mails carry them.
#pragma once

#include "core/json_text.hpp"

#include <string>

namespace kelvane::monitor {

// Both gather the records themselves (build_smart_data). Without a
// configuration they load config.json when it exists, else use {}.
std::string build_smart_report_text(const json* config = nullptr);
std::string build_smart_report_html(const json* config = nullptr);

}  // namespace kelvane::monitor
