// state.json, the monitor's memory of reported problems: record key to
// state record, in first-added order; records are never removed.
#pragma once

#include "core/json_doc.hpp"
#include "core/record_keys.hpp"

#include <cstddef>
#include <string_view>

namespace kelvane {

// Larger than any state a machine's disks make (a record is about 1 KB).
inline constexpr std::size_t STATE_READ_CAP = 16u << 20;

// The document in state.json; an empty object when the file is missing,
// unreadable (a link, a FIFO or device, over STATE_READ_CAP) or not a JSON
// object. Never fails, reports nothing: the windows' reader.
json load_state();
// The monitor's reader (the service at its start, `once`): the same, but a
// file that is there and cannot be used is not replaced without a word,
// since every standing problem is then mailed again: a WARNING says why, and
// the file is kept as state.json.bad (an older one replaced).
json load_monitor_state();
// Replaces state.json (two-space indent, non-ASCII as \u escapes). On
// failure logs "Nie udalo sie zapisac stanu: %s" and returns false.
bool save_state(const json& state);

}  // namespace kelvane
