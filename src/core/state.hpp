// state.json, the monitor's memory of reported problems: record key to
// state record, in first-added order; records are never removed.
#pragma once

#include "core/json_doc.hpp"

namespace kelvane {

// The document in state.json; an empty object when the file is missing,
// unreadable or not a JSON object. Never fails, reports nothing.
json load_state();
// Replaces state.json (two-space indent, non-ASCII as \u escapes). On
// failure logs "Nie udalo sie zapisac stanu: %s" and returns false.
bool save_state(const json& state);

}  // namespace kelvane
