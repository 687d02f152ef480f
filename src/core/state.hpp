// state.json, the monitor's memory of reported problems: record key to
// state record, in first-added order; records are never removed.
#pragma once

#include "core/json_doc.hpp"

#include <string_view>

namespace kelvane {

// The record in which the missing-disk alert keeps the disks it knows; not a disk.
inline constexpr std::string_view KNOWN_DISKS_KEY = "known_disks";

// The document in state.json; an empty object when the file is missing,
// unreadable or not a JSON object. Never fails, reports nothing.
json load_state();
// Replaces state.json (two-space indent, non-ASCII as \u escapes). On
// failure logs "Nie udalo sie zapisac stanu: %s" and returns false.
bool save_state(const json& state);

}  // namespace kelvane
