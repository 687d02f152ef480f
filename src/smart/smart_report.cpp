/*
 * Turns SMART disk records into the report bodies an e-mail carries: a fixed-width text report, an
 * HTML report in the dark palette, short notice and new-problem lists, and an optional block of
 * trend charts. The build_* entry points take the given configuration (or the loaded one), gather
 * records through build_smart_data, and pass them with the host name and local time to the
 * render_* functions. text_record and html_record each lay out one record, reading members through
 * display_member, is_set and jget. The text report lists every record, while the HTML report and
 * the chart block leave out models that name a card reader.
 */
#include "smart/smart_report.hpp"

#include "core/card_reader.hpp"
#include "core/config.hpp"
#include "core/disk_record.hpp"
#include "core/display.hpp"
#include "core/extras.hpp"
#include "core/trend_charts.hpp"
#include "core/palette.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/self_test_view.hpp"
#include "core/text.hpp"
#include "smart/aggregate.hpp"
#include "smart/chart_svg.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace kelvane::smart {

namespace {

// Both rules are 70 characters, the same width as the dash line under the text attribute table's
// header.
const std::string HEAVY_RULE(70, '=');
const std::string LIGHT_RULE(70, '-');
const char* const NO_DISKS = "Nie wykryto dyskow lub brak danych SMART.";

// Kept as std::string copies so style attributes can be built with `+` next to string literals.
const std::string RED{palette::RED};
const std::string AMBER{palette::AMBER};
const std::string GREEN{palette::GREEN};
const std::string ACCENT{palette::ACCENT};
const std::string BG{palette::BG};
const std::string PANEL{palette::PANEL};
const std::string FG{palette::FG};
// The attribute table alternates these by row index: row 0 gets ROW_EVEN (the panel colour), row 1
// ROW_ODD, and so on.
const std::string ROW_EVEN = "<tr style=\"background:" + PANEL + ";\">";
const std::string ROW_ODD = "<tr style=\"background:#1e2127;\">";

// Health percent, temperature and power cycles use this test rather than is_set, so any value that
// is not null gets printed.
bool is_null_member(const json& record, std::string_view key) { return jget(record, key).is_null(); }

// Widths count characters, not bytes: names and labels may carry "°".
size_t char_count(std::string_view s) {
    // For pure ASCII the byte count is already the character count, so decoding is skipped; "°C"
    // is 3 bytes but counts as 2 characters.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return s.size();
    return utf8_decode(s).size();
}

// Pads with spaces up to `width` characters and never cuts, so text longer than the column pushes
// the rest of the line right; cut() is applied first where that matters. Example: "ID" at width 4
// becomes "ID  ".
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

// Truncates to whole code points, so a multi-byte character such as "°" is never split.
std::string cut(std::string_view s, size_t chars) {
    if (char_count(s) <= chars) return std::string(s);
    const std::u32string cps = utf8_decode(s);
    return utf8_encode(std::u32string_view(cps).substr(0, chars));
}

// Only &, < and > are replaced; quotes pass through unchanged.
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

// The label is padded to 15 characters so the values line up: "Temperatura:" (12) gets 3 spaces.
void label_line(std::vector<std::string>& lines, std::string_view label, const std::string& value) {
    lines.push_back("  " + pad(std::string(label), 15) + value);
}

// Layout per disk: an empty line, a rule, the model ("?" when missing), a summary line of
// capacity, type and partitions (only when at least one is set), a rule, the labelled lines, then
// the attribute table.
void text_record(std::vector<std::string>& lines, const json& r) {
    lines.emplace_back();
    lines.push_back(LIGHT_RULE);
    lines.push_back("  " + display_member(r, key::MODEL, "?"));
    std::vector<std::string> parts;
    if (is_set(r, key::CAPACITY)) parts.push_back(display_member(r, key::CAPACITY));
    if (is_set(r, key::DISK_TYPE)) parts.push_back(display_member(r, key::DISK_TYPE));
    if (is_set(r, key::LETTERS)) parts.push_back("Partycje: " + letters_text(jget(r, key::LETTERS)));
    if (!parts.empty()) lines.push_back("  " + join(parts, "  |  "));
    lines.push_back(LIGHT_RULE);

    if (is_set(r, key::SERIAL)) label_line(lines, "Nr seryjny:", display_member(r, key::SERIAL));
    if (is_set(r, key::FIRMWARE)) label_line(lines, "Firmware:", display_member(r, key::FIRMWARE));
    const json& passed = jget(r, key::SMART_PASSED);
    // Only the JSON booleans decide: true gives "OK", false gives "ZAGROZONY!", and a missing or
    // non-boolean value gives "?".
    label_line(lines, "Zdrowie:", passed == json(true) ? "OK" : passed == json(false) ? "ZAGROZONY!" : "?");
    if (!is_null_member(r, key::HEALTH_PERCENT)) label_line(lines, "Kondycja:", display_member(r, key::HEALTH_PERCENT) + "%");
    if (!is_null_member(r, key::TEMPERATURE)) label_line(lines, "Temperatura:", display_member(r, key::TEMPERATURE) + " °C");
    if (is_set(r, key::POWER_STR)) label_line(lines, "Czas pracy:", display_member(r, key::POWER_STR));
    if (!is_null_member(r, key::POWER_CYCLES)) label_line(lines, "Cykle zasil.:", display_member(r, key::POWER_CYCLES));
    // The error-log summary is appended to the self-test line and printed only when a self-test
    // line exists.
    if (const auto test = self_test_line(r)) {
        std::string text = test->text;
        if (const auto errors = error_log_line(r)) text += "  |  " + *errors;
        label_line(lines, "Test SMART:", text);
    }

    // The table is skipped when the attributes member is unset or is not an array.
    if (!is_set(r, key::ATTRIBUTES)) return;
    const json& rows = jget(r, key::ATTRIBUTES);
    if (!rows.is_array()) return;
    lines.emplace_back();
    // Column widths 4, 34 and 12 characters, then the raw value runs to the end of the line.
    lines.push_back("  " + pad("ID", 4) + pad("Atrybut", 34) + pad("Wartosc", 12) + "Surowa");
    lines.push_back("  " + std::string(70, '-'));
    for (const auto& row : rows) {
        const json& value = jget(row, key::ROW_VALUE);
        std::string line = "  ";
        line.reserve(96);
        append_padded(line, display_member(row, key::ROW_ID), 4);
        // The name is cut to 33 characters inside a 34-wide column, so at least one space always
        // separates it from the value.
        append_padded(line, cut(display_member(row, key::ROW_NAME), 33), 34);
        // The value column stays blank when truthy() rejects the value.
        append_padded(line, truthy(value) ? display_text(value) : std::string(), 12);
        line += display_member(row, key::ROW_RAW);
        // A failing attribute says so in words at the end of its line.
        if (const std::string failure = attribute_failure(row); !failure.empty()) line += "  [" + failure + "]";
        lines.push_back(std::move(line));
    }
}

// Decided from the displayed model text alone; a missing model reads as "?".
bool is_card_reader_model(const json& r) {
    return names_card_reader(display_member(r, key::MODEL, "?"), card_reader::REPORT_WORDS);
}

// One disk block: a heading with model, capacity and type, a meta line, a status line (health
// badge, temperature, power time, cycles), an optional self-test line and the attribute table.
void html_record(std::string& out, const json& r) {
    out += "<div style=\"padding:18px 24px;border-bottom:1px solid #333;\">";
    out += "<div style=\"font-size:17px;font-weight:bold;color:" + ACCENT + ";\">" + html_escape(display_member(r, key::MODEL, "?")) +
           "<span style=\"color:#888;font-weight:normal;font-size:13px;\"> &nbsp;" +
           html_escape(display_member(r, key::CAPACITY)) + " &nbsp;" + html_escape(display_member(r, key::DISK_TYPE)) +
           "</span></div>";

    std::vector<std::string> meta;
    if (is_set(r, key::SERIAL)) meta.push_back("S/N: " + html_escape(display_member(r, key::SERIAL)));
    if (is_set(r, key::FIRMWARE)) meta.push_back("FW: " + html_escape(display_member(r, key::FIRMWARE)));
    if (is_set(r, key::LETTERS)) meta.push_back("Partycje: " + html_escape(letters_text(jget(r, key::LETTERS))));
    // The meta div is written even when no serial, firmware or partitions are set.
    out += "<div style=\"color:#999;font-size:12px;margin:4px 0;\">" + join(meta, " &nbsp;•&nbsp; ") + "</div>";

    const std::string status_text = display_member(r, key::HEALTH_STATUS);
    const json& percent = jget(r, key::HEALTH_PERCENT);
    // Badge choice: red when health_alarm holds, labelled with the health status text or
    // "ZAGROZONY"; amber "Uwaga" when the percent is numeric and below 90; green "OK" otherwise.
    // Example: no alarm and percent 85 give an amber "Uwaga (85%)".
    const std::string* colour = &GREEN;
    std::string label = "OK";
    if (health_alarm(r)) {
        colour = &RED;
        label = !status_text.empty() ? status_text : "ZAGROZONY";
    } else if (auto p = display_number(percent); p && *p < 90) {
        colour = &AMBER;
        label = "Uwaga";
    }
    out += "<div style=\"margin:10px 0;\"><span style=\"background:";
    out += *colour;
    out += ";color:#fff;padding:3px 12px;border-radius:4px;font-weight:bold;font-size:13px;\">" + html_escape(label);
    // The percent is shown inside any badge, red ones included, whenever it is not null.
    if (!percent.is_null()) out += " (" + html_escape(display_text(percent)) + "%)";
    out += "</span>";

    if (const json& t = jget(r, key::TEMPERATURE); !t.is_null()) {
        const auto n = display_number(t);
        // 60 °C and above is red, 50–59 amber, and lower or non-numeric values green; a value of
        // 55 shows amber.
        const std::string& tc = !n ? GREEN : *n >= 60 ? RED : *n >= 50 ? AMBER : GREEN;
        out += "<span style=\"margin-left:8px;color:";
        out += tc;
        out += ";font-weight:bold;\">" + html_escape(display_text(t)) + "°C</span>";
    }
    if (is_set(r, key::POWER_STR))
        out += "<span style=\"margin-left:12px;color:#bbb;font-size:12px;\">Praca: " +
               html_escape(display_member(r, key::POWER_STR)) + "</span>";
    if (!is_null_member(r, key::POWER_CYCLES))
        out += "<span style=\"margin-left:12px;color:#bbb;font-size:12px;\">Cykle: " +
               html_escape(display_member(r, key::POWER_CYCLES)) + "</span>";
    out += "</div>";
    if (const auto test = self_test_line(r)) {
        out += "<div style=\"color:";
        // A failed self-test is shown in red; every other result is grey.
        out += test->kind == SelfTestShown::Failed ? RED : std::string("#bbb");
        out += ";font-size:12px;margin:4px 0;\">Test SMART: " + html_escape(test->text);
        if (const auto errors = error_log_line(r)) out += " &nbsp;•&nbsp; " + html_escape(*errors);
        out += "</div>";
    }

    // The HTML table has only ID, name and raw value, with no normalized value column as in the
    // text form; an empty array gives no table.
    if (const json& rows = jget(r, key::ATTRIBUTES); rows.is_array() && !rows.empty()) {
        out += "<table style=\"width:100%;border-collapse:collapse;font-size:12px;margin-top:6px;\">"
               "<tr style=\"background:" + PANEL + ";color:" + ACCENT + ";\"><th style=\"text-align:left;padding:5px 8px;\">ID</th>"
               "<th style=\"text-align:left;padding:5px 8px;\">Atrybut</th>"
               "<th style=\"text-align:right;padding:5px 8px;\">Wartosc</th></tr>";
        size_t i = 0;
        for (const auto& row : rows) {
            out += i++ % 2 == 0 ? ROW_EVEN : ROW_ODD;
            out += "<td style=\"padding:4px 8px;color:#888;\">";
            append_escaped(out, display_member(row, key::ROW_ID));
            const std::string failure = attribute_failure(row);
            // A failing attribute gets its name cell in red and its failure text appended in bold.
            out += failure.empty() ? "</td><td style=\"padding:4px 8px;\">" : "</td><td style=\"padding:4px 8px;color:" + RED + ";\">";
            append_escaped(out, display_member(row, key::ROW_NAME));
            if (!failure.empty()) out += " <b>[" + failure + "]</b>";
            out += "</td><td style=\"padding:4px 8px;text-align:right;color:#fff;\">";
            append_escaped(out, display_member(row, key::ROW_RAW));
            out += "</td></tr>";
        }
        out += "</table>";
    }
    out += "</div>";
}

// A null pointer means no configuration was given, so it is loaded from the file when present.
json config_or_file(const json* config) {
    if (config) return *config;
    return load_config_if_exists();
}

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out;
    // The escaped text is at least as long as the input, so this reservation is a lower bound.
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

// With no records (or a value that is not an array) the report ends after the "no disks" line,
// without the footer.
std::string render_smart_report_text(const json& records, std::string_view host, std::string_view time) {
    std::vector<std::string> lines = {HEAVY_RULE, "  KELVANE - RAPORT SMART", "  Komputer: " + std::string(host),
                                      "  Data:     " + std::string(time), HEAVY_RULE};
    if (!records.is_array() || records.empty()) {
        lines.emplace_back();
        lines.emplace_back(NO_DISKS);
        return join(lines, "\n");
    }
    // Every record is written here, card readers included.
    for (const auto& r : records) text_record(lines, r);
    lines.emplace_back();
    lines.push_back(HEAVY_RULE);
    lines.emplace_back("  Wygenerowano przez Kelvane (ORVA)");
    lines.push_back(HEAVY_RULE);
    return join(lines, "\n");
}

std::string render_smart_report_html(const json& records, std::string_view host, std::string_view time) {
    std::string out =
        "<div style=\"font-family:Segoe UI,Arial,sans-serif;color:" + FG + ";background:" + BG +
        ";padding:0;margin:0;\">"
        "<div style=\"background:" + BG + ";border-bottom:3px solid " + ACCENT + ";padding:18px 24px;\">"
        "<span style=\"font-size:22px;font-weight:bold;color:" + ACCENT + ";\">Kelvane</span>"
        "<span style=\"color:#888;font-size:13px;\"> &nbsp;ORVA</span><br>"
        "<span style=\"color:#bbb;font-size:13px;\">Komputer: <b style=\"color:#fff;\">" +
        html_escape(host) + "</b> &nbsp;•&nbsp; " + html_escape(time) + "</span></div>";
    // Both open divs, the outer one and this one, are closed before returning early.
    if (!records.is_array() || records.empty()) {
        out += "<div style=\"padding:24px;\">";
        out += NO_DISKS;
        out += "</div></div>";
        return out;
    }
    for (const auto& r : records)
        if (!is_card_reader_model(r)) html_record(out, r);
    // The closing footer band is an empty div with only its top border in the accent colour.
    out += "<div style=\"padding:14px 24px;color:#666;font-size:11px;border-top:2px solid " + ACCENT + ";\"></div></div>";
    return out;
}

std::string render_notice_text(std::string_view heading, const std::vector<std::string>& items) {
    std::string out = std::string(heading) + "\n";
    for (const auto& item : items) out += "  - " + item + "\n";
    return out + "\n";
}

std::string render_notice_html(std::string_view heading, const std::vector<std::string>& items, std::string_view colour) {
    std::string out = "<div style=\"font-family:Segoe UI,Arial,sans-serif;color:" + FG + ";background:" + BG +
                      ";padding:18px 24px;margin:0;border-bottom:3px solid " + std::string(colour) + ";\">"
                      "<div style=\"font-size:17px;font-weight:bold;color:" + std::string(colour) + ";\">" +
                      html_escape(heading) + "</div><ul style=\"margin:8px 0 0;padding-left:20px;font-size:13px;\">";
    for (const auto& item : items) out += "<li style=\"margin:3px 0;\">" + html_escape(item) + "</li>";
    return out + "</ul></div>";
}

namespace {

// Blank or whitespace-only text becomes "?"; any other text is returned trimmed.
std::string or_unknown(const std::string& s) { return trim(s).empty() ? "?" : trim(s); }

}  // namespace

std::string render_new_problems_text(const std::vector<DiskProblems>& disks) {
    std::string out = std::string(NEW_PROBLEMS_HEADING) + "\n";
    for (const auto& d : disks)
        out += "  - " + or_unknown(d.model) + ", S/N " + or_unknown(d.serial) + ", " + or_unknown(d.device) + ": " +
               join(d.texts, "; ") + "\n";
    return out + "\n";
}

std::string render_new_problems_html(const std::vector<DiskProblems>& disks) {
    std::string out = "<div style=\"font-family:Segoe UI,Arial,sans-serif;color:" + FG + ";background:" + BG +
                      ";padding:18px 24px;margin:0;border-bottom:3px solid " + RED + ";\">"
                      "<div style=\"font-size:17px;font-weight:bold;color:" + RED + ";\">" +
                      html_escape(NEW_PROBLEMS_HEADING) + "</div><ul style=\"margin:8px 0 0;padding-left:20px;font-size:13px;\">";
    for (const auto& d : disks) {
        out += "<li style=\"margin:3px 0;\"><b style=\"color:#fff;\">" + html_escape(or_unknown(d.model)) +
               "</b> &nbsp;S/N " + html_escape(or_unknown(d.serial)) + " &nbsp;" + html_escape(or_unknown(d.device)) + ": ";
        // Texts are separated by "; " and each one is wrapped in its own red span.
        for (size_t i = 0; i < d.texts.size(); ++i)
            out += (i ? "; " : "") + std::string("<span style=\"color:") + RED + ";\">" + html_escape(d.texts[i]) + "</span>";
        out += "</li>";
    }
    return out + "</ul></div>";
}

std::string render_report_plots(const json& records, const std::vector<HistorySample>& history, long long now,
                                int utc_offset, double temperature_limit) {
    // No records means no block at all, not even the heading.
    if (!records.is_array() || records.empty()) return {};
    std::string out = "<div style=\"font-family:Segoe UI,Arial,sans-serif;color:" + FG + ";background:" + BG +
                      ";padding:0;margin:0;\">"
                      "<div style=\"padding:18px 24px 0;font-size:17px;font-weight:bold;color:" + ACCENT +
                      ";\">Trendy z ostatnich " + std::to_string(TREND_DAYS) + " dni</div>";
    for (const auto& r : records) {
        // Entries that are not objects and card-reader models are skipped, as in the HTML report,
        // so the charts follow the same disks.
        if (!r.is_object() || is_card_reader_model(r)) continue;
        out += "<div style=\"padding:10px 24px 14px;border-bottom:1px solid #333;\">"
               "<div style=\"font-size:14px;font-weight:bold;color:#fff;\">" +
               html_escape(display_member(r, key::MODEL, "?"));
        if (is_set(r, key::SERIAL))
            out += "<span style=\"color:#888;font-weight:normal;font-size:12px;\"> &nbsp;S/N: " +
                   html_escape(display_member(r, key::SERIAL)) + "</span>";
        out += "</div>";
        // Each figure from record_trend_charts is rendered to inline SVG, one after another inside
        // the disk's block.
        for (const auto& figure : record_trend_charts(r, history, now, utc_offset, temperature_limit)) out += chart_svg(figure);
        out += "</div>";
    }
    out += "</div>";
    return out;
}

bool report_plots_on(const json& config) {
    // read_extras throws ConfigError on a broken extras section; that case counts as "off" rather
    // than failing the report.
    try {
        return read_extras(config).report_plots;
    } catch (const ConfigError&) {
        return false;  // a pass reports the broken section; the report is still worth sending
    }
}

std::string report_plots_block(const json& config, const json& records) {
    if (!report_plots_on(config)) return {};
    // One clock reading sets both the history window start and the charts' end, so they agree.
    // With the 30-day window, since = now − 2 592 000 s.
    const auto now = std::chrono::system_clock::to_time_t(platform::now());
    // Only the charts' window is read: the pass's memory does not grow with the history.
    const long long since = static_cast<long long>(now) - TREND_DAYS * 86400;
    return render_report_plots(records, read_history(since), static_cast<long long>(now), platform::utc_offset_seconds(),
                               temperature_limit_of(config));
}

// Both builders run a full data gathering on every call; nothing is cached between them.
std::string build_smart_report_text(const json* config) {
    const json records = build_smart_data(config_or_file(config));
    return render_smart_report_text(records, platform::host_name(), platform::local_time_text());
}

std::string build_smart_report_html(const json* config) {
    const json records = build_smart_data(config_or_file(config));
    return render_smart_report_html(records, platform::host_name(), platform::local_time_text());
}

}  // namespace kelvane::smart
