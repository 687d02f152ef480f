/*
 * Turns disk records, the state document and the disk history into what the details window shows:
 * per disk a tab with title, tooltip, three text lines with their colours, a problems line,
 * attribute rows and trend charts. build_details first counts how often each model occurs, so that
 * tabs of twin disks get a serial tail, and builds each tab with build_disk_tab. The history
 * overloads then add charts, pairing tabs with records by index. It also lays out the trend strip
 * and reads smartdump's output into a record list and raport's output into an export outcome.
 */
#include "desktop/model/details_view.hpp"
#include "core/json_text.hpp"

#include "core/disk_record.hpp"
#include "core/display.hpp"
#include "core/palette.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/self_test_view.hpp"
#include "core/text.hpp"
#include "core/trend_charts.hpp"

#include <algorithm>
#include <map>

namespace kelvane::desktop {

namespace {

// Joins the parts of one line: a bullet with two spaces on each side.
const std::string SEP = "  \u2022  ";

// Only a null value gives the fallback; any other value, an empty text included, reads through
// display_text.
std::string text_or(const json& record, std::string_view key, std::string_view fallback) {
    const json& v = jget(record, key);
    return v.is_null() ? std::string(fallback) : display_text(v);
}

// A member counts as a number only when display_number reads one from its value.
bool has_number(const json& record, std::string_view key) { return display_number(jget(record, key)).has_value(); }

// The disk's record in the state document: the monitor keys it by the
// trimmed serial, else by the device name.
const json& state_record(const json& record, const json& state) {
    // Static, so the reference returned when nothing matches stays valid after the call.
    static const json none;
    if (!state.is_object()) return none;
    // The serial is tried before the device. An empty trimmed name is skipped, and a match that is
    // not an object falls through to the next key.
    for (std::string_view k : {key::SERIAL, key::DEVICE}) {
        const std::string name = trim(display_member(record, k));
        if (name.empty()) continue;
        if (const json* found = jmember(state, name); found && found->is_object()) return *found;
    }
    return none;
}

// "dlugi, 2026-12-31 03:12", or "dlugi, przy nastepnym sprawdzeniu" when it
// was due at the last pass already (never started, or a test was running).
std::string next_test_text(const json& schedule, const json& disk_state, const LocalTimeFn& to_local) {
    const json& next = jget(schedule, "next");
    const json& test = jget(next, "test");
    const json& at = jget(next, "at");
    // Without both a text test and a text time the result is empty, and self_test_details then
    // leaves out the "Nastepny" part.
    if (!test.is_string() || !at.is_string()) return {};
    std::string text = self_test_type_text(test.get<std::string>()) + ", ";
    const std::string stored = at.get<std::string>();
    // With no text last_check, or a stored time shorter than 19 characters, the stored time is
    // always shown through last_check_display.
    const json& checked = jget(disk_state, "last_check");
    // Both are UTC times of one form; their first 19 characters sort by time.
    if (checked.is_string() && stored.size() >= 19 && stored.substr(0, 19) <= checked.get<std::string>().substr(0, 19))
        text += "przy nastepnym sprawdzeniu";
    else
        text += last_check_display(stored, to_local);
    // A refused test type goes in brackets after either form of the time.
    if (const json& refused = jget(schedule, "refused"); refused.is_string())
        text += " (dysk odmowil testu " + self_test_type_text(refused.get<std::string>()) + ")";
    return text;
}

// Over n characters it keeps n-1 and adds an ellipsis: with n 22, a 30-character model becomes its
// first 21 characters, trimmed, plus "…".
std::string cut_chars(const std::string& text, std::size_t n) {
    const std::u32string u = utf8_decode(text);
    if (u.size() <= n) return text;
    return trim(utf8_encode(std::u32string_view(u).substr(0, n - 1))) + "\u2026";
}

// The last n code points, or the whole text when it is not longer: "ABC123456" with n 4 gives
// "3456".
std::string last_chars(const std::string& text, std::size_t n) {
    const std::u32string u = utf8_decode(text);
    return u.size() <= n ? text : utf8_encode(std::u32string_view(u).substr(u.size() - n));
}

// The model cut to TAB_TITLE_CHARS characters (not bytes); with `tail`
// the serial's last four characters follow, to tell twins apart.
std::string tab_title(const json& r, bool tail) {
    // A null or empty model returns early with the device or "dysk", so `tail` adds nothing to
    // such a title.
    const json& model_v = jget(r, key::MODEL);
    if (model_v.is_null() || display_text(model_v).empty()) return text_or(r, key::DEVICE, "dysk");
    std::string title = cut_chars(trim(display_text(model_v)), TAB_TITLE_CHARS);
    const std::string serial = trim(display_member(r, key::SERIAL));
    // A twin without a serial gets its device name in parentheses instead.
    if (tail && !serial.empty()) title += " \u2026" + last_chars(serial, 4);
    else if (tail) title += " (" + text_or(r, key::DEVICE, "?") + ")";
    return title;
}

}  // namespace

// Only a boolean SMART_PASSED decides; a missing member or any other type reads as "?".
std::string health_word(const json& record) {
    const json& passed = jget(record, key::SMART_PASSED);
    if (passed.is_boolean()) return passed.get<bool>() ? "OK" : "ZAGROZONY";
    return "?";
}

// With SMART_PASSED true, HEALTH_PERCENT 75 gives AMBER, 40 gives RED, and 100 or no number gives
// GREEN.
std::string_view health_colour(const json& record) {
    const std::string word = health_word(record);
    if (word == "ZAGROZONY") return palette::RED;
    if (word == "?") return palette::GRAY;
    if (const auto pct = display_number(jget(record, key::HEALTH_PERCENT))) {
        if (*pct < 50) return palette::RED;
        if (*pct < 100) return palette::AMBER;
    }
    return palette::GREEN;
}

// Empty when self_test_line gives nothing; otherwise the next test and the error log's line
// follow, each after SEP.
std::string self_test_details(const json& record, const json& state, const LocalTimeFn& to_local) {
    const auto test = self_test_line(record);
    if (!test) return {};
    std::string text = "Ostatni test: " + test->text;
    const json& disk_state = state_record(record, state);
    if (const std::string next = next_test_text(jget(disk_state, "self_test"), disk_state, to_local); !next.empty())
        text += SEP + "Nastepny: " + next;
    if (const auto errors = error_log_line(record)) text += SEP + *errors;
    return text;
}

// Passes an empty state object, so state_record finds no disk and the next-test part is left out.
DiskTab build_disk_tab(const json& record) { return build_disk_tab(record, json::object()); }

DiskTab build_disk_tab(const json& r, const json& state, const LocalTimeFn& to_local) {
    DiskTab tab;
    tab.title = tab_title(r, false);
    tab.tooltip = text_or(r, key::MODEL, "?");
    if (is_set(r, key::SERIAL)) tab.tooltip += "\nS/N: " + trim(display_member(r, key::SERIAL));
    if (is_set(r, key::DEVICE)) tab.tooltip += "\n" + display_member(r, key::DEVICE);

    // The health text is HEALTH_STATUS, else the health word, plus the percentage when it is a
    // number, e.g. "OK (95%)".
    const std::string word = health_word(r);
    std::string health = display_member(r, key::HEALTH_STATUS);
    if (health.empty()) health = word;
    if (has_number(r, key::HEALTH_PERCENT)) health += " (" + display_member(r, key::HEALTH_PERCENT) + "%)";

    tab.line1 = text_or(r, key::MODEL, "?");
    if (is_set(r, key::CAPACITY)) tab.line1 += SEP + display_member(r, key::CAPACITY);
    if (is_set(r, key::DISK_TYPE)) tab.line1 += SEP + display_member(r, key::DISK_TYPE);
    if (is_set(r, key::LETTERS)) tab.line1 += SEP + "Partycje: " + letters_text(jget(r, key::LETTERS));

    tab.line2 = "S/N: " + text_or(r, key::SERIAL, "?");
    if (is_set(r, key::FIRMWARE)) tab.line2 += SEP + "FW: " + display_member(r, key::FIRMWARE);
    tab.line2 += SEP + "Zdrowie: " + health;
    if (has_number(r, key::TEMPERATURE)) tab.line2 += SEP + display_member(r, key::TEMPERATURE) + "\u00b0C";
    if (is_set(r, key::POWER_STR)) tab.line2 += SEP + "Praca: " + display_member(r, key::POWER_STR);
    if (has_number(r, key::POWER_CYCLES)) tab.line2 += SEP + "Cykle: " + display_member(r, key::POWER_CYCLES);

    // The health colour comes first; any problem from disk_problems overrides it with RED.
    tab.line2_colour = health_colour(r);
    if (const auto problems = disk_problems(state, r); !problems.empty()) {
        tab.line2_colour = palette::RED;
        tab.problems_line = "Problemy: " + join(problems, SEP);
    }
    tab.line3 = self_test_details(r, state, to_local);
    // line3_colour stays unset when the record has no self-test line; a test neither failed nor
    // passed is drawn in GRAY.
    if (const auto test = self_test_line(r))
        tab.line3_colour = test->kind == SelfTestShown::Failed ? palette::RED
                           : test->kind == SelfTestShown::Passed ? palette::FG
                                                                   : palette::GRAY;

    const json& attrs = jget(r, key::ATTRIBUTES);
    if (attrs.is_array()) {
        for (const json& a : attrs) {
            AttributeLine line{display_member(a, key::ROW_ID), display_member(a, key::ROW_NAME), display_member(a, key::ROW_VALUE),
                               display_member(a, key::ROW_WORST), display_member(a, key::ROW_THRESH), display_member(a, key::ROW_RAW)};
            // A failing attribute keeps its values; only the name gets the bracketed word, and the
            // row is flagged for RED.
            if (const std::string failure = attribute_failure(a); !failure.empty()) {
                line.name += "  [" + failure + "]";
                line.failing = true;
            }
            tab.rows.push_back(std::move(line));
        }
    }
    // The placeholder puts the hint in the name column, so the table always has one row.
    if (tab.rows.empty()) tab.rows.push_back({"", std::string(NO_ATTRIBUTES_TEXT), "", "", "", ""});
    return tab;
}

std::vector<DiskTab> build_details(const json& records) { return build_details(records, json::object()); }

std::vector<DiskTab> build_details(const json& records, const json& state, const LocalTimeFn& to_local) {
    std::vector<DiskTab> tabs;
    if (!records.is_array()) return tabs;
    std::map<std::string, int> models;
    // First pass: a count per model text, with a missing model counted under the empty text.
    for (const json& r : records) ++models[text_or(r, key::MODEL, "")];
    for (const json& r : records) {
        tabs.push_back(build_disk_tab(r, state, to_local));
        // Only the title is rebuilt for twins; the tooltip and the lines stay as built.
        if (models[text_or(r, key::MODEL, "")] > 1) tabs.back().title = tab_title(r, true);
    }
    return tabs;
}

std::vector<DiskTab> build_details(const json& records, const std::vector<HistorySample>& history, long long now,
                                   int utc_offset, double temperature_limit) {
    return build_details(records, history, now, utc_offset, temperature_limit, json::object());
}

std::vector<DiskTab> build_details(const json& records, const std::vector<HistorySample>& history, long long now,
                                   int utc_offset, double temperature_limit, const json& state) {
    // tabs[i] belongs to records[i] because build_details adds one tab per record in order;
    // records that are not a list give no tabs, so the loop does not run.
    std::vector<DiskTab> tabs = build_details(records, state);
    for (size_t i = 0; i < tabs.size(); ++i) tabs[i].charts = record_trend_charts(records[i], history, now, utc_offset, temperature_limit);
    return tabs;
}

std::vector<Box> trend_boxes(int width, int height, int count, int gap) {
    std::vector<Box> out;
    if (count <= 0) return out;
    // Width 500, count 3, gap 8: each is (500 - 16) / 3 = 161, x is 0, 169 and 338, and the last
    // box is 500 - 338 = 162 wide.
    const int each = std::max(0, (width - gap * (count - 1)) / count);
    for (int i = 0; i < count; ++i) {
        const int x = i * (each + gap);
        // Negative widths and heights are clamped to 0.
        out.push_back({x, 0, i + 1 == count ? std::max(0, width - x) : each, std::max(0, height)});
    }
    return out;
}

json parse_smartdump_output(std::string_view out) {
    // Sanitized and trimmed first; output that does not parse or is not a list gives the same
    // empty list as no output.
    const std::string text = trim(utf8_sanitize(out));
    if (text.empty()) return json::array();
    auto doc = json_try_parse(text);
    if (!doc || !doc->is_array()) return json::array();
    return *doc;
}

std::optional<std::string> report_path_from_output(std::string_view out) {
    // Trimming first makes the last line the last one with text; a one-line output is that line.
    const std::string text = trim(out);
    if (text.empty()) return std::nullopt;
    std::vector<std::string> lines = split(text, '\n');
    std::string last = lines.back();
    if (!last.empty() && last.back() == '\r') last.pop_back();
    return last;
}

ExportOutcome export_outcome(const std::optional<std::string>& path,
                             const std::function<bool(const std::string&)>& exists) {
    // Success needs a non-empty path at which `exists` finds a file; the folder is its parent,
    // "/x/r.html" giving "/x".
    if (path && !path->empty() && exists(*path)) {
        return {{std::string(EXPORT_SAVED_PREFIX) + *path, palette::GREEN},
                platform::path_text(platform::utf8_path(*path).parent_path())};
    }
    // Any other case shows the failure text in RED and offers no folder.
    return {{std::string(EXPORT_FAILED_TEXT), palette::RED}, std::nullopt};
}

}  // namespace kelvane::desktop
