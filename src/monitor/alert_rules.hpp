// The opt-in alerts of the extras section as rules over the state before
// and after a pass: sleeping disks, vanished or silent disks, resolved
// problems and reminders of standing ones.
#pragma once

#include "core/json_doc.hpp"
#include "core/record_keys.hpp"
#include "monitor/findings.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::monitor {

// Sleeping disks.

// The state record of the scanned device `name`: the latest read one that
// names it (a disk moved between ports leaves an older one), else the one of
// its serial in the previous pass's records.
std::optional<std::string> state_key_of_device(const json& state, const json& previous_records, const std::string& name);

// The previous records of the disks left asleep (by scanned name or state
// key) that no source read now.
json kept_asleep(const json& gathered, const json& previous_records, const std::set<std::string>& asleep_names,
                 const std::set<std::string>& asleep_keys);

// Vanished and silent disks.

constexpr std::string_view MISSING_PREFIX = state_key::MISSING_PREFIX;
constexpr std::string_view SILENT_PREFIX = state_key::SILENT_PREFIX;

bool is_absence_text(const json& text);

// The disks the missing-disk alert knows, with the time each was last read.
// They live in the state, so a pass that found nothing (a scan that timed
// out) does not erase them; the first time they come from the previous
// smart_data.json.
json known_disks(const json& state, const json& previous_records);

// Model, serial and address of a SMART record, as the known-disk list keeps them.
json disk_identity(const json& record);

// The device state record an absent disk's text goes on: under its serial,
// or its device name without one; the first candidate when none exists yet.
std::string absence_record_key(const json& state, const json& id, const std::string& disk_key);

// Resolved problems.

// The kind of a problem text, the same while only its figures change
// ("Wysoka temperatura" for 60 or 61 °C): the part before its first ":",
// else before its first digit; a vanished and a silent disk are one kind.
std::string problem_kind(const std::string& text);

// Texts of records whose problems went away: each previous text whose kind
// no current text of the same record has; by record in the order of `before`.
std::vector<Mention> resolved_problems(const json& before, const json& after);

// Reminders.

// Standing problems of the `live` records last mailed at least
// `every_hours` whole hours before `now` (seconds), or at a time ahead of it.
std::vector<Mention> due_reminders(const json& state, const std::set<std::string>& live, long long now,
                                   long long every_hours);

// A rewritten record keeps the mailing times of the texts it still holds.
void keep_mailed(json& record, const json& old, bool reminders);

void mark_mailed(json& state, const std::string& key, const std::string& text, const std::string& when);

// Every standing text gets a mailing time, so its reminder clock runs: a
// text mailed as new, or one that stood before reminders were switched on.
void start_reminder_clocks(json& state, const std::set<std::string>& live, const std::string& when);

}  // namespace kelvane::monitor
