/*
 * Renders SMART disk records, a JSON array of per-disk objects, as a plain-text report or as an
 * HTML fragment with inline styles. The build_* entry points gather the records through
 * build_smart_data, using the given config or the one on disk, and add the host name and local
 * time. The text form pads columns by character count, not by bytes. The HTML form escapes every
 * value it takes from a record and leaves out models that look like card readers. The text form
 * lists every record.
 */
#include "monitor/smart_report.hpp"

#include "core/config.hpp"
#include "core/disk_record.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "monitor/aggregate.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace kelvane::monitor {

namespace {

const std::string HEAVY_RULE(70, '=');
const std::string LIGHT_RULE(70, '-');
const char* const NO_DISKS = "Nie wykryto dyskow lub brak danych SMART.";

const char* const RED = "#d64545";
const char* const AMBER = "#d6a000";
const char* const GREEN = "#1faa59";

// A value as a report shows it: texts as they are, numbers in full (also
// beyond 64 bits), null and missing as the empty text.
std::string shown(const json& v) {
    // Null gives empty text here, while shown_member also maps a missing member, or a null one, to
    // its fallback.
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return value_text(v);
}

std::string shown_member(const json& record, std::string_view key, std::string_view fallback = "") {
    const json* v = jmember(record, key);
    if (!v || v->is_null()) return std::string(fallback);
    return shown(*v);
}

bool is_null_member(const json& record, std::string_view key) { return jget(record, key).is_null(); }

// Widths count characters, not bytes: names and labels may carry "°".
size_t char_count(std::string_view s) {
    // The all-ASCII case skips decoding; "°C" is 3 bytes but 2 characters, so a byte count would
    // pad such a label one space short.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return s.size();
    return utf8_decode(s).size();
}

// A text longer than the width is neither cut nor padded, so the columns after it shift; callers
// cut first where that matters.
void append_padded(std::string& out, std::string_view s, size_t width) {
    out.append(s);
    const size_t n = char_count(s);
    if (n < width) out.append(width - n, ' ');
}

std::string pad(std::string s, size_t width) {
    std::string out;
    append_padded(out, s, width);
    return out;
}

// Cuts on code points, so a multi-byte character is never split.
std::string cut(std::string_view s, size_t chars) {
    if (char_count(s) <= chars) return std::string(s);
    const std::u32string cps = utf8_decode(s);
    return utf8_encode(std::u32string_view(cps).substr(0, chars));
}

// Only &, < and > are replaced, which is enough for element content; quotes pass through
// unchanged.
void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
}

std::string letters_text(const json& letters) {
    if (!letters.is_array()) return shown(letters);
    std::vector<std::string> items;
    for (const auto& l : letters) items.push_back(shown(l));
    return join(items, ", ");
}

// Tries unsigned, then signed, then floating, then the 128-bit form for integers too large for 64
// bits; anything none of these accepts gives nullopt, and callers then treat the value as not a
// number.
std::optional<long double> number_of(const json& v) {
    if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<long double>(v.get<std::int64_t>());
    if (v.is_number_float()) return static_cast<long double>(v.get<double>());
    if (auto u = json_to_u128(v)) return static_cast<long double>(*u);
    return std::nullopt;
}

void label_line(std::vector<std::string>& lines, std::string_view label, const std::string& value) {
    // Two spaces of indent and a 15-character label column, so every value starts in the same
    // column.
    lines.push_back("  " + pad(std::string(label), 15) + value);
}

void text_record(std::vector<std::string>& lines, const json& r) {
    lines.emplace_back();
    lines.push_back(LIGHT_RULE);
    lines.push_back("  " + shown_member(r, "model", "?"));
    std::vector<std::string> parts;
    if (is_set(r, "capacity")) parts.push_back(shown_member(r, "capacity"));
    if (is_set(r, "disk_type")) parts.push_back(shown_member(r, "disk_type"));
    if (is_set(r, "letters")) parts.push_back("Partycje: " + letters_text(jget(r, "letters")));
    if (!parts.empty()) lines.push_back("  " + join(parts, "  |  "));
    lines.push_back(LIGHT_RULE);

    if (is_set(r, "serial")) label_line(lines, "Nr seryjny:", shown_member(r, "serial"));
    if (is_set(r, "firmware")) label_line(lines, "Firmware:", shown_member(r, "firmware"));
    const json& passed = jget(r, "smart_passed");
    // Only a JSON true or false is trusted; null, a missing member or any other value shows "?".
    label_line(lines, "Zdrowie:", passed == json(true) ? "OK" : passed == json(false) ? "ZAGROZONY!" : "?");
    if (!is_null_member(r, "health_percent")) label_line(lines, "Kondycja:", shown_member(r, "health_percent") + "%");
    if (!is_null_member(r, "temperature")) label_line(lines, "Temperatura:", shown_member(r, "temperature") + " °C");
    if (is_set(r, "power_str")) label_line(lines, "Czas pracy:", shown_member(r, "power_str"));
    if (!is_null_member(r, "power_cycles")) label_line(lines, "Cykle zasil.:", shown_member(r, "power_cycles"));

    if (!is_set(r, "attributes")) return;
    const json& rows = jget(r, "attributes");
    if (!rows.is_array()) return;
    lines.emplace_back();
    lines.push_back("  " + pad("ID", 4) + pad("Atrybut", 34) + pad("Wartosc", 12) + "Surowa");
    lines.push_back("  " + std::string(70, '-'));
    for (const auto& row : rows) {
        const json& value = jget(row, "value");
        std::string line = "  ";
        line.reserve(96);
        append_padded(line, shown_member(row, "id"), 4);
        // Names are cut to 33 characters in a 34-wide column, so at least one space is left before
        // the value.
        append_padded(line, cut(shown_member(row, "name"), 33), 34);
        append_padded(line, truthy(value) ? shown(value) : std::string(), 12);
        line += shown_member(row, "raw");
        lines.push_back(std::move(line));
    }
}

bool is_card_reader_model(const json& r) {
    // A missing model becomes "?", which matches none of the words, so such a record is kept.
    const std::string low = lower(shown_member(r, "model", "?"));
    for (const char* word : {"memorystick", "card reader", "generic- sd"})
        if (contains(low, word)) return true;
    return false;
}

void html_record(std::string& out, const json& r) {
    out += "<div style=\"padding:18px 24px;border-bottom:1px solid #333;\">";
    out += "<div style=\"font-size:17px;font-weight:bold;color:#e8702a;\">" + html_escape(shown_member(r, "model", "?")) +
           "<span style=\"color:#888;font-weight:normal;font-size:13px;\"> &nbsp;" +
           html_escape(shown_member(r, "capacity")) + " &nbsp;" + html_escape(shown_member(r, "disk_type")) +
           "</span></div>";

    std::vector<std::string> meta;
    if (is_set(r, "serial")) meta.push_back("S/N: " + html_escape(shown_member(r, "serial")));
    if (is_set(r, "firmware")) meta.push_back("FW: " + html_escape(shown_member(r, "firmware")));
    if (is_set(r, "letters")) meta.push_back("Partycje: " + html_escape(letters_text(jget(r, "letters"))));
    out += "<div style=\"color:#999;font-size:12px;margin:4px 0;\">" + join(meta, " &nbsp;•&nbsp; ") + "</div>";

    const json& status = jget(r, "health_status");
    const std::string status_text = shown(status);
    const json& percent = jget(r, "health_percent");
    const char* colour = GREEN;
    std::string label = "OK";
    // Red wins over everything else: a failed SMART test or a Caution or Bad status. The label is
    // the status text, or ZAGROZONY when there is none.
    if (jget(r, "smart_passed") == json(false) || status_text == "Caution" || status_text == "Bad") {
        colour = RED;
        label = !status_text.empty() ? status_text : "ZAGROZONY";
    } else if (auto p = number_of(percent); p && *p < 90) {
        colour = AMBER;
        label = "Uwaga";
    }
    out += "<div style=\"margin:10px 0;\"><span style=\"background:";
    out += colour;
    out += ";color:#fff;padding:3px 12px;border-radius:4px;font-weight:bold;font-size:13px;\">" + html_escape(label);
    if (!percent.is_null()) out += " (" + html_escape(shown(percent)) + "%)";
    out += "</span>";

    if (const json& t = jget(r, "temperature"); !t.is_null()) {
        const auto n = number_of(t);
        // For example, 55 is at least 50 but below 60 and turns amber, and 60 or more turns red; a
        // temperature that is not a number stays green.
        const char* tc = !n ? GREEN : *n >= 60 ? RED : *n >= 50 ? AMBER : GREEN;
        out += "<span style=\"margin-left:8px;color:";
        out += tc;
        out += ";font-weight:bold;\">" + html_escape(shown(t)) + "°C</span>";
    }
    if (is_set(r, "power_str"))
        out += "<span style=\"margin-left:12px;color:#bbb;font-size:12px;\">Praca: " +
               html_escape(shown_member(r, "power_str")) + "</span>";
    if (!is_null_member(r, "power_cycles"))
        out += "<span style=\"margin-left:12px;color:#bbb;font-size:12px;\">Cykle: " +
               html_escape(shown_member(r, "power_cycles")) + "</span>";
    out += "</div>";

    if (const json& rows = jget(r, "attributes"); rows.is_array() && !rows.empty()) {
        out += "<table style=\"width:100%;border-collapse:collapse;font-size:12px;margin-top:6px;\">"
               "<tr style=\"background:#23272f;color:#e8702a;\"><th style=\"text-align:left;padding:5px 8px;\">ID</th>"
               "<th style=\"text-align:left;padding:5px 8px;\">Atrybut</th>"
               "<th style=\"text-align:right;padding:5px 8px;\">Wartosc</th></tr>";
        size_t i = 0;
        for (const auto& row : rows) {
            // Rows alternate colour starting from the header's colour at index 0; the table shows
            // the raw value, not the normalised one.
            out += i++ % 2 == 0 ? "<tr style=\"background:#23272f;\">" : "<tr style=\"background:#1e2127;\">";
            out += "<td style=\"padding:4px 8px;color:#888;\">";
            append_escaped(out, shown_member(row, "id"));
            out += "</td><td style=\"padding:4px 8px;\">";
            append_escaped(out, shown_member(row, "name"));
            out += "</td><td style=\"padding:4px 8px;text-align:right;color:#fff;\">";
            append_escaped(out, shown_member(row, "raw"));
            out += "</td></tr>";
        }
        out += "</table>";
    }
    out += "</div>";
}

json config_or_file(const json* config) {
    // A null pointer means the caller has no config, so the file on disk is read instead.
    if (config) return *config;
    return load_config_if_exists();
}

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::string render_smart_report_text(const json& records, std::string_view host, std::string_view time) {
    std::vector<std::string> lines = {HEAVY_RULE, "  KELVANE - RAPORT SMART", "  Komputer: " + std::string(host),
                                      "  Data:     " + std::string(time), HEAVY_RULE};
    // With no records, or a value that is not an array, the report ends after the notice and has
    // no footer.
    if (!records.is_array() || records.empty()) {
        lines.emplace_back();
        lines.emplace_back(NO_DISKS);
        return join(lines, "\n");
    }
    for (const auto& r : records) text_record(lines, r);
    lines.emplace_back();
    lines.push_back(HEAVY_RULE);
    lines.emplace_back("  Wygenerowano przez Kelvane (ORVA)");
    lines.push_back(HEAVY_RULE);
    return join(lines, "\n");
}

std::string render_smart_report_html(const json& records, std::string_view host, std::string_view time) {
    std::string out =
        "<div style=\"font-family:Segoe UI,Arial,sans-serif;color:#e6e6e6;background:#1a1d23;padding:0;margin:0;\">"
        "<div style=\"background:#1a1d23;border-bottom:3px solid #e8702a;padding:18px 24px;\">"
        "<span style=\"font-size:22px;font-weight:bold;color:#e8702a;\">Kelvane</span>"
        "<span style=\"color:#888;font-size:13px;\"> &nbsp;ORVA</span><br>"
        "<span style=\"color:#bbb;font-size:13px;\">Komputer: <b style=\"color:#fff;\">" +
        html_escape(host) + "</b> &nbsp;•&nbsp; " + html_escape(time) + "</span></div>";
    if (!records.is_array() || records.empty()) {
        out += "<div style=\"padding:24px;\">";
        out += NO_DISKS;
        out += "</div></div>";
        return out;
    }
    for (const auto& r : records)
        if (!is_card_reader_model(r)) html_record(out, r);
    out += "<div style=\"padding:14px 24px;color:#666;font-size:11px;border-top:2px solid #e8702a;\"></div></div>";
    return out;
}

std::string build_smart_report_text(const json* config) {
    const json records = build_smart_data(config_or_file(config));
    return render_smart_report_text(records, platform::host_name(), platform::local_time_text());
}

std::string build_smart_report_html(const json* config) {
    const json records = build_smart_data(config_or_file(config));
    return render_smart_report_html(records, platform::host_name(), platform::local_time_text());
}

}  // namespace kelvane::monitor
