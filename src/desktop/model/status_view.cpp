/*
 * Builds the status window's table and info line from two documents: the monitor's state object,
 * keyed by disk, and an array of SMART records. When SMART records exist, each becomes a row and
 * is matched through ProblemIndex to a state record that lists problems; state records left
 * unmatched get a row only when they report an absent or silent disk. Without SMART records, each
 * state entry becomes a row built from its stored summary. Both paths feed NewestCheck for the
 * last-check time and set one problem flag, which colours the info line.
 */
#include "desktop/model/status_view.hpp"
#include "core/json_text.hpp"

#include "core/card_reader.hpp"
#include "core/disk_record.hpp"
#include "core/display.hpp"
#include "core/palette.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace kelvane::desktop {

namespace {

const std::string DEGREE_C = "\u00b0C";

// Keys are compared trimmed and lower-cased, so " Foo " and "foo" match.
std::string key_of(std::string_view s) { return lower(trim(s)); }

// The summary's member as text, or empty when it is absent or not a text.
std::string summary_text(const json& summary, std::string_view key) {
    const json& v = jget(summary, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool present(const json& obj, std::string_view key) {
    const json* v = jmember(obj, key);
    return v && !v->is_null();
}

bool has_number(const json& record, std::string_view key) { return display_number(jget(record, key)).has_value(); }

// A stored last check that is not a text is still shown, through display_text.
std::string last_check_of(const json& record) {
    const json& v = jget(record, state_key::LAST_CHECK);
    return v.is_string() ? v.get<std::string>() : display_text(v);
}

// A missing or non-array problems member reads as a static empty list, so the returned reference
// stays valid.
const json& problems_of(const json& record) {
    static const json none = json::array();
    const json& p = jget(record, state_key::PROBLEMS);
    return p.is_array() ? p : none;
}

// Returns the first row whose name matches exactly, case included, or null when none does.
const json* row_named(const json& attrs, std::string_view name) {
    for (const json& row : attrs)
        if (display_member(row, key::ROW_NAME) == name) return &row;
    return nullptr;
}

// The wear column without a health percentage. Besides a "percentage used"
// row (CrystalDiskInfo's NVMe label) the records' own rows count: the NVMe
// "Zuzycie (%)" row of smartctl and the Windows storage reader, and the ATA
// wear attributes, whose normalised value is the life left (looked up as
// the alarm rules do).
std::string wear_text(const json& attrs) {
    // The first row naming percentage used, or the exact NVMe wear row, decides before any ATA
    // attribute is looked at; an NVMe row with a null raw value gives no text and does not fall
    // through to them.
    if (!attrs.is_array()) return "";
    for (const json& row : attrs) {
        const std::string name = lower(display_member(row, key::ROW_NAME));
        if (contains(name, "percentage used")) return "zuzyte " + display_member(row, key::ROW_RAW);
        if (name == "zuzycie (%)") {
            const json& raw = jget(row, key::ROW_RAW);
            return raw.is_null() ? "" : "zuzyte " + display_text(raw) + "%";
        }
    }
    // The ATA names are tried in this order, and the first one present decides even when its value
    // is not a number; an SSD_Life_Left row with value 87 gives "pozostalo 87%".
    for (std::string_view name : {"SSD_Life_Left", "Wear_Leveling_Count", "Media_Wearout_Indicator", "Percent_Lifetime_Remain"})
        if (const json* row = row_named(attrs, name))
            return has_number(*row, key::ROW_VALUE) ? "pozostalo " + display_member(*row, key::ROW_VALUE) + "%" : "";
    return "";
}


std::vector<std::string> problem_texts(const json& record) {
    std::vector<std::string> out;
    // Problems that are not texts are shown through display_text rather than dropped.
    for (const json& p : problems_of(record)) out.push_back(p.is_string() ? p.get<std::string>() : display_text(p));
    return out;
}

// The monitor writes "?" for a vanished disk without a serial.
std::string serial_key(std::string_view serial) {
    // The "?" placeholder becomes empty, so it never matches as a serial.
    std::string k = key_of(serial);
    return k == "?" ? std::string() : k;
}

// State records with problems under the keys a disk record is looked up by.
struct ProblemIndex {
    // For each key, the last record indexed under it wins.
    std::map<std::string, const json*> by_serial;
    std::map<std::string, const json*> by_model;            // every record
    std::map<std::string, const json*> by_model_serialless; // records that name no serial

    // A disk with a serial matches a record with that serial, or else only a serial-less record of
    // its model; a disk without a serial matches any record of its model, and a missing model is
    // looked up as "?". For a disk with serial s1 and model M, a record naming serial s2 and model
    // M is not taken, while one keyed only by M is.
    const json* find(const json& rec) const {
        const std::string serial = serial_key(display_member(rec, key::SERIAL));
        const json* model_v = jmember(rec, key::MODEL);
        const std::string model = key_of(model_v && !model_v->is_null() ? display_text(*model_v) : "?");
        if (!serial.empty()) {
            if (auto hit = by_serial.find(serial); hit != by_serial.end()) return hit->second;
            // A record the monitor could only key by model or device stands
            // for this disk; one that names another serial does not.
            auto hit = by_model_serialless.find(model);
            return hit == by_model_serialless.end() ? nullptr : hit->second;
        }
        auto hit = by_model.find(model);
        return hit == by_model.end() ? nullptr : hit->second;
    }
};

// Only records with problems are indexed; the model comes from the summary, or else from the state
// key, so a record without a summary is still found by its key.
ProblemIndex index_problems(const json& state) {
    ProblemIndex index;
    for (const auto& [key, record] : state.items()) {
        if (problems_of(record).empty()) continue;
        const json& summary = jget(record, state_key::SUMMARY);
        const std::string serial = serial_key(summary_text(summary, state_key::SERIAL));
        std::string model = summary_text(summary, state_key::MODEL);
        if (model.empty()) model = key;
        model = key_of(model);
        if (!serial.empty()) index.by_serial[serial] = &record;
        // A model that is empty after trimming can be found only by serial.
        if (model.empty()) continue;
        index.by_model[model] = &record;
        if (serial.empty()) index.by_model_serialless[model] = &record;
    }
    return index;
}

// The newest stored last check; a text that is no time counts only while
// no readable one is found.
struct NewestCheck {
    std::string text;
    std::optional<std::chrono::sys_seconds> at;
    // A readable time replaces the one held when it is equal or later, so of two equal times the
    // one offered last wins; an unreadable text is kept only until a readable time arrives and
    // never replaces one.
    void offer(const std::string& candidate) {
        if (candidate.empty()) return;
        const auto t = parse_stored_time(candidate);
        if (!t) {
            if (!at) text = candidate;
            return;
        }
        // The instant is compared when the stored text yields one; otherwise its wall-clock value
        // is compared as it stands.
        const auto when = t->instant().value_or(t->wall);
        if (!at || when >= *at) text = candidate, at = when;
    }
};

// The serial line is left out when it is blank, and each problem gets its own bulleted line.
std::string row_tooltip(const std::string& name, const std::string& serial, const std::vector<std::string>& problems) {
    std::string tip = name;
    if (!trim(serial).empty()) tip += "\nS/N: " + trim(serial);
    for (const auto& p : problems) tip += "\n\u2022 " + p;
    return tip;
}

}  // namespace

bool is_absence_problem(std::string_view text) {
    return text.starts_with(state_key::MISSING_PREFIX) || text.starts_with(state_key::SILENT_PREFIX);
}

// A non-object state has no problems; otherwise the index is rebuilt on each call, so one lookup
// costs a pass over the whole state.
std::vector<std::string> disk_problems(const json& state, const json& record) {
    if (!state.is_object()) return {};
    const json* owner = index_problems(state).find(record);
    return owner ? problem_texts(*owner) : std::vector<std::string>{};
}

std::tm system_local_time(std::time_t t) { return platform::local_calendar(t); }

// Text that is not a stored time is shown as given, and a time without an instant shows its wall
// clock unchanged; only an instant goes through to_local, for example system_local_time.
std::string last_check_display(std::string_view stored, const LocalTimeFn& to_local) {
    const auto t = parse_stored_time(stored);
    if (!t) return std::string(stored);
    const auto instant = t->instant();
    if (!instant) return minute_text(t->wall);
    return minute_text(to_local(static_cast<std::time_t>(instant->time_since_epoch().count())));
}

bool is_card_reader_model(std::string_view model) { return names_card_reader(model, card_reader::STATUS_WINDOW_WORDS); }

// No notice unless the outbox holds a non-empty waiting array; otherwise the text gives the number
// of waiting mails and the stored error, or "?" when the error is missing or empty.
std::optional<std::string> mail_waiting_notice(const json& state) {
    const json& outbox = jget(state, state_key::MAIL_OUTBOX);
    const json& waiting = jget(outbox, state_key::WAITING);
    if (!waiting.is_array() || waiting.empty()) return std::nullopt;
    const json& error = jget(outbox, state_key::MAIL_ERROR);
    std::string text = "Nie wyslano powiadomienia: " + std::to_string(waiting.size()) + " \u2014 ";
    text += error.is_string() && !error.get<std::string>().empty() ? error.get<std::string>() : std::string("?");
    return text;
}

StatusView build_status_view(const json& state_doc, const json& smart_doc, const LocalTimeFn& to_local) {
    static const json empty_object = json::object();
    static const json empty_list = json::array();
    // Documents of the wrong type are treated as empty.
    const json& state = state_doc.is_object() ? state_doc : empty_object;
    const json& smart = smart_doc.is_array() ? smart_doc : empty_list;

    StatusView view;
    const ProblemIndex index = index_problems(state);
    std::set<const json*> matched;
    NewestCheck newest;
    bool any_problem = false;

    if (!smart.empty()) {
        for (const json& rec : smart) {
            const json* model_v = jmember(rec, key::MODEL);
            const std::string model = model_v && !model_v->is_null() ? display_text(*model_v) : "?";
            const json* owner = index.find(rec);
            // The matched state record is noted before card readers are skipped, so a card
            // reader's record does not come back later as an absent disk.
            if (owner) matched.insert(owner);
            if (is_card_reader_model(model)) continue;

            StatusRow row;
            row.problems = owner ? problem_texts(*owner) : std::vector<std::string>{};
            // A row is bad when health_alarm flags the record or its state record lists any
            // problem.
            const bool bad = health_alarm(rec) || !row.problems.empty();
            any_problem = any_problem || bad;

            std::string realloc, pending;
            const json& attrs = jget(rec, key::ATTRIBUTES);
            if (attrs.is_array()) {
                for (const json& a : attrs) {
                    const std::string name = lower(display_member(a, key::ROW_NAME));
                    // For each column, the last attribute whose name holds both words wins.
                    if (contains(name, "reallocated") && contains(name, "sector"))
                        realloc = display_member(a, key::ROW_RAW);
                    else if (contains(name, "pending") && contains(name, "sector"))
                        pending = display_member(a, key::ROW_RAW);
                }
            }
            row.dysk = model;
            row.status = bad ? "PROBLEM" : "OK";
            row.temp = has_number(rec, key::TEMPERATURE) ? display_member(rec, key::TEMPERATURE) + DEGREE_C : "";
            row.realloc = realloc;
            row.pending = pending;
            // A health percentage takes precedence; without one, the wear text built from the
            // attributes is shown.
            row.zuzycie = has_number(rec, key::HEALTH_PERCENT) ? display_member(rec, key::HEALTH_PERCENT) + "% zdrowia" : wear_text(attrs);
            row.bad = bad;
            row.tooltip = row_tooltip(model, display_member(rec, key::SERIAL), row.problems);
            view.rows.push_back(std::move(row));
        }
        // Every state entry is offered as the last check, including the entries skipped below.
        for (const auto& [key, record] : state.items()) {
            newest.offer(last_check_of(record));
            // Disks already shown, the known-disks list and space entries are skipped; of the
            // rest, only records with an absence problem get a row, marked silent or vanished by
            // the prefix of the first such problem.
            if (matched.count(&record) || key == state_key::KNOWN_DISKS || key.starts_with(state_key::SPACE_PREFIX)) continue;
            const std::vector<std::string> problems = problem_texts(record);
            const auto absent = std::find_if(problems.begin(), problems.end(), [](const std::string& p) { return is_absence_problem(p); });
            if (absent == problems.end()) continue;
            const json& summary = jget(record, state_key::SUMMARY);
            const std::string model = present(summary, state_key::MODEL) ? display_member(summary, state_key::MODEL) : key;
            if (is_card_reader_model(model)) continue;
            StatusRow row;
            row.dysk = model + std::string(absent->starts_with(state_key::SILENT_PREFIX) ? SILENT_MARK : VANISHED_MARK);
            row.status = "PROBLEM";
            row.bad = true;
            row.problems = problems;
            row.tooltip = row_tooltip(model, summary_text(summary, state_key::SERIAL), problems);
            any_problem = true;
            view.rows.push_back(std::move(row));
        }
    } else {
        // Every entry except the three bookkeeping keys becomes a row, with its columns taken from
        // the stored summary.
        for (const auto& [key, record] : state.items()) {
            if (key == state_key::KNOWN_DISKS || key == state_key::SILENT_DISKS || key == state_key::MAIL_OUTBOX) continue;
            const json& summary = jget(record, state_key::SUMMARY);
            StatusRow row;
            row.problems = problem_texts(record);
            const bool bad = !row.problems.empty();
            any_problem = any_problem || bad;
            row.dysk = present(summary, state_key::MODEL) ? display_member(summary, state_key::MODEL) : key;
            row.status = bad ? "PROBLEM" : "OK";
            row.temp = present(summary, state_key::TEMPERATURE_C) ? display_member(summary, state_key::TEMPERATURE_C) + DEGREE_C : "";
            row.realloc = display_member(summary, state_key::REALLOCATED_SECTORS);
            row.pending = display_member(summary, state_key::PENDING_SECTORS);
            // The NVMe percentage used takes precedence over the SSD life value; with neither, the
            // wear column stays empty.
            if (present(summary, state_key::NVME_PERCENTAGE_USED))
                row.zuzycie = display_member(summary, state_key::NVME_PERCENTAGE_USED) + "% NVMe";
            else if (present(summary, state_key::SSD_LIFE_VALUE))
                row.zuzycie = display_member(summary, state_key::SSD_LIFE_VALUE);
            row.bad = bad;
            row.tooltip = row_tooltip(row.dysk, summary_text(summary, state_key::SERIAL), row.problems);
            view.rows.push_back(std::move(row));
            newest.offer(last_check_of(record));
        }
    }

    // The no-data text appears only when both documents are empty; otherwise the line shows the
    // newest check, a problem suffix and any mail notice, and turns red when either of the last
    // two applies.
    if (state.empty() && smart.empty()) {
        view.info = {std::string(NO_DATA_TEXT), std::nullopt};
    } else {
        const std::string when = newest.text.empty() ? "" : last_check_display(newest.text, to_local);
        std::string text = std::string(LAST_CHECK_PREFIX) + when;
        if (any_problem) text += PROBLEM_SUFFIX;
        const auto waiting = mail_waiting_notice(state);
        if (waiting) text += std::string(MAIL_WAITING_SEPARATOR) + *waiting;
        view.info = {text, any_problem || waiting ? palette::RED : palette::GRAY};
    }
    return view;
}

}  // namespace kelvane::desktop
