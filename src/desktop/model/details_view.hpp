// The SMART details window (one tab per disk) and the report export: what
// they show, decided from disk records and the monitor program's output.
#pragma once

#include "core/chart.hpp"
#include "core/history.hpp"
#include "core/trend_charts.hpp"
#include "core/json_doc.hpp"
#include "desktop/model/status_view.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::desktop {

inline constexpr std::string_view DETAILS_TITLE = "Szczegoly SMART dysku";
inline constexpr int DETAILS_WIDTH = 820;
inline constexpr int DETAILS_HEIGHT = 580;
inline constexpr int NO_DATA_WRAP_PX = 600;
inline constexpr std::string_view DETAILS_LOADING_TEXT = "Wczytuje dane SMART...";
inline constexpr std::string_view DETAILS_NO_DATA_TEXT =
    "Brak danych SMART. Usluga zapisze je przy nastepnym sprawdzeniu (do 60 min) lub kliknij Sprawdz teraz.";
inline constexpr std::string_view NO_ATTRIBUTES_TEXT =
    "Brak atrybutow - kliknij 'Sprawdz teraz' i odczekaj ~10s, potem otworz ponownie";

inline constexpr TableColumn ATTRIBUTE_COLUMNS[] = {
    {"id", "ID", 45, true},       {"name", "Atrybut", 220, false}, {"value", "Wart.", 60, true},
    {"worst", "Najg.", 60, true}, {"thresh", "Prog", 60, true},    {"raw", "Surowa", 160, true},
};

struct AttributeLine {
    std::string id, name, value, worst, thresh, raw;
    // A failing row: drawn in RED, its name followed by the word of
    // attribute_failure in brackets.
    bool failing = false;
};

// A tab's name: the model cut to this many characters ("..." after it).
inline constexpr std::size_t TAB_TITLE_CHARS = 22;

struct DiskTab {
    // The model (the serial's last characters after it when another disk
    // has the same model), "dysk" without one; the tooltip names model,
    // serial and device in full.
    std::string title;
    std::string tooltip;
    std::string line1, line2;
    std::string_view line2_colour;   // the health colour; RED for a disk with problems
    // The disk's current problems from the state, under the header in RED:
    // "Problemy: {text}  •  {text}"; empty when it has none.
    std::string problems_line;
    // The self-test line under them (empty while the switches are off): the
    // newest test, when the next is due, the ATA error log's count.
    std::string line3;
    std::string_view line3_colour;   // RED for a failed test
    std::vector<AttributeLine> rows; // never empty: a placeholder row stands in
    std::vector<chart::Figure> charts; // the trend strip: temperature, sector counters
};

// The trend strip between the lines and the table: the charts side by side,
// in px at 96 dpi; chart texts at this point size.
inline constexpr int TREND_HEIGHT = 160;
inline constexpr int TREND_GAP = 8;
inline constexpr int TREND_FONT_PT = 8;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};
// `count` boxes side by side across `width` with `gap` between, the last
// taking what rounding leaves.
std::vector<Box> trend_boxes(int width, int height, int count, int gap);

std::string health_word(const json& record);
// Health word (GREEN/RED/GRAY), then the percentage rule for "OK".
std::string_view health_colour(const json& record);
// `state` (the state document, may be empty) tells when the disk's next
// scheduled self-test is due.
DiskTab build_disk_tab(const json& record);
DiskTab build_disk_tab(const json& record, const json& state, const LocalTimeFn& to_local = system_local_time);
// One tab per record in list order; anything but a list gives no tabs.
std::vector<DiskTab> build_details(const json& records);
std::vector<DiskTab> build_details(const json& records, const json& state,
                                   const LocalTimeFn& to_local = system_local_time);
// The same with each disk's trend charts over the 30 days up to `now`, from
// the whole history (a disk without samples gets empty charts).
std::vector<DiskTab> build_details(const json& records, const std::vector<HistorySample>& history, long long now,
                                   int utc_offset, double temperature_limit = DEFAULT_TEMPERATURE_LIMIT);
std::vector<DiskTab> build_details(const json& records, const std::vector<HistorySample>& history, long long now,
                                   int utc_offset, double temperature_limit, const json& state);

// The self-test line of a record: "Ostatni test: krotki, przy 1234 h pracy,
// OK  •  Nastepny: dlugi, 2026-12-31 03:12  •  Bledy w dzienniku: 0";
// empty when the record has no self-test member.
std::string self_test_details(const json& record, const json& state, const LocalTimeFn& to_local = system_local_time);

// smartdump's standard output as a list: trimmed, empty output is an empty
// list, anything that is not a JSON list (or not JSON) is an empty list too.
json parse_smartdump_output(std::string_view out);

// The report export.
inline constexpr std::string_view EXPORT_BUSY_TEXT = "Generuje raport SMART...";
inline constexpr std::string_view EXPORT_FAILED_TEXT = "Nie udalo sie zapisac raportu.";
inline constexpr std::string_view EXPORT_SAVED_PREFIX = "Raport zapisany: ";

// The last line of raport's trimmed output, none when there is no line.
std::optional<std::string> report_path_from_output(std::string_view out);

struct ExportOutcome {
    InfoLine info;
    std::optional<std::string> folder;   // to open in the file manager (Windows)
};
// `exists` answers whether a file is at the path.
ExportOutcome export_outcome(const std::optional<std::string>& path,
                             const std::function<bool(const std::string&)>& exists);

}  // namespace kelvane::desktop
