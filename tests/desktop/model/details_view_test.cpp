/*
 * Checks the desktop details model, which turns the monitor's JSON disk records into tabs.
 * build_details makes one DiskTab per record and can join each record with the monitor's per-disk
 * state, history samples, a UTC offset and a calendar function. build_disk_tab builds one tab from
 * one record. The tests compare whole header lines, titles, tooltips, colours, attribute rows, the
 * self-test line and the trend charts. They also cover the output parsers parse_smartdump_output
 * and report_path_from_output, the export message built by export_outcome, and the trend_boxes
 * layout.
 */
#include "core/json_text.hpp"
#include "core/palette.hpp"
#include "desktop/model/details_view.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::desktop;

namespace {
// Separator placed between the segments of line1, line2, line3 and problems_line. The expectations
// build their strings from it, so a change of separator is made here once.
const std::string SEP = "  \u2022  ";
}

// Tabs keep the array's order, and each tab is titled by its model. Without a serial, the tooltip
// is the model followed by the device on a new line.
TEST(DetailsView, OneTabPerRecordInFileOrder) {
    const auto tabs = build_details(json_parse(R"([{"device": "/dev/sdb", "model": "B"}, {"model": "A"}])"));
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].title, "B");
    EXPECT_EQ(tabs[0].tooltip, "B\n/dev/sdb");
    EXPECT_EQ(tabs[1].title, "A");
    // An empty record is not skipped: it still gets a tab, with the fallback title.
    EXPECT_EQ(build_details(json_parse(R"([{}])"))[0].title, "dysk");
    // A top-level object is not read as a single disk. Only an array yields tabs.
    EXPECT_TRUE(build_details(json_parse(R"({"device": "x"})")).empty());
}

TEST(DetailsView, FullLines) {
    // With a serial, the tooltip gains an "S/N:" line between the model and the device. A
    // power_cycles of 0 is still printed, so zero counts as a value and not as missing. At 95%
    // health with smart_passed true, the colour is AMBER.
    const DiskTab t = build_disk_tab(json_parse(R"~({
        "device": "\\\\.\\PhysicalDrive0", "model": "Samsung SSD 970 EVO Plus 1TB", "serial": "S4EWNX0R",
        "firmware": "2B2QEXM7", "capacity": "1.00 TB", "disk_type": "NVMe SSD", "temperature": 41,
        "power_hours": 1234, "power_str": "1234 h (51 dni 10 godz)", "power_cycles": 0, "smart_passed": true,
        "attributes": [{"id": "", "name": "Temperatura (\u00b0C)", "value": "", "worst": "", "thresh": "", "raw": 41}],
        "letters": ["C:", "D:"], "health_status": "Good", "health_percent": 95})~"));
    // The 28-character model is cut to its first 21 characters, "Samsung SSD 970 EVO P", followed
    // by an ellipsis.
    EXPECT_EQ(t.title, "Samsung SSD 970 EVO P\u2026");
    EXPECT_EQ(t.tooltip, "Samsung SSD 970 EVO Plus 1TB\nS/N: S4EWNX0R\n\\\\.\\PhysicalDrive0");
    // line1 holds model, capacity, disk_type, and the partition letters joined by ", ".
    EXPECT_EQ(t.line1, "Samsung SSD 970 EVO Plus 1TB" + SEP + "1.00 TB" + SEP + "NVMe SSD" + SEP + "Partycje: C:, D:");
    EXPECT_EQ(t.line2, "S/N: S4EWNX0R" + SEP + "FW: 2B2QEXM7" + SEP + "Zdrowie: Good (95%)" + SEP + "41\u00b0C" + SEP +
                           "Praca: 1234 h (51 dni 10 godz)" + SEP + "Cykle: 0");
    EXPECT_EQ(t.line2_colour, palette::AMBER);
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0].name, "Temperatura (\u00b0C)");
    // A numeric raw value (41) becomes the text "41". The empty id, value, worst and thresh
    // strings are kept as empty.
    EXPECT_EQ(t.rows[0].raw, "41");
}

// Many disks: twins of one model are told apart by their serial's tail,
// a disk without a serial by its device.
TEST(DetailsView, TabsNamedByModel) {
    // Two records share one device and one model, so neither tells them apart. Only their serials
    // differ, and the title shows the serial's last four characters.
    const auto tabs = build_details(json_parse(R"([
        {"device": "/dev/bus/0", "model": "WDC WD4000FYYZ", "serial": "WD-WCC131234567"},
        {"device": "/dev/bus/0", "model": "WDC WD4000FYYZ", "serial": "WD-WCC139876543"},
        {"device": "/dev/sdc", "model": "Dysk \u017b\u00f3\u0142ty", "serial": ""},
        {"device": "/dev/sdd", "model": "Dysk \u017b\u00f3\u0142ty"},
        {"device": "/dev/sde", "model": "Bardzo d\u0142uga nazwa dysku z \u0141odzi 4TB"}])"));
    ASSERT_EQ(tabs.size(), 5u);
    EXPECT_EQ(tabs[0].title, "WDC WD4000FYYZ \u20264567");
    EXPECT_EQ(tabs[1].title, "WDC WD4000FYYZ \u20266543");
    // Models repeat here without a usable serial, so the device is put in parentheses instead. An
    // empty serial counts the same as an absent one.
    EXPECT_EQ(tabs[2].title, "Dysk \u017b\u00f3\u0142ty (/dev/sdc)");
    EXPECT_EQ(tabs[3].title, "Dysk \u017b\u00f3\u0142ty (/dev/sdd)");
    // The cut counts characters, so the multi-byte Polish letters each count as one. That leaves
    // 21 characters, the same as the ASCII model above.
    EXPECT_EQ(tabs[4].title, "Bardzo d\u0142uga nazwa dy\u2026") << "cut by characters, not bytes";
    EXPECT_EQ(tabs[4].tooltip, "Bardzo d\u0142uga nazwa dysku z \u0141odzi 4TB\n/dev/sde");
}

// A disk the monitor flags says so under its header, whatever its SMART
// verdict; a failing attribute carries a word besides its colour.
TEST(DetailsView, ProblemsAndFailingRows) {
    // State is keyed by serial. Only S1 has problems, so only its tab gets a problems_line.
    const json state = json_parse(R"j({"S1": {"problems": ["Realokowane sektory (bad sectory): 2565 (prog 0)", "Wysoka temperatura: 64\u00b0C (prog 55\u00b0C)"],
                                             "summary": {"model": "M", "serial": "S1"}},
                                      "S2": {"problems": [], "summary": {"model": "M", "serial": "S2"}}})j");
    const auto tabs = build_details(json_parse(R"j([
        {"model": "M", "serial": "S1", "smart_passed": true, "attributes": [
            {"id": 5, "name": "Reallocated_Sector_Ct", "value": 1, "worst": 1, "thresh": 5, "raw": "2565"},
            {"id": 9, "name": "Power_On_Hours", "value": 90, "worst": 90, "thresh": 0, "raw": "1000"},
            {"id": 10, "name": "Spin_Retry_Count", "value": 100, "worst": 97, "thresh": 97, "raw": "0", "when_failed": "In_the_past"},
            {"id": 184, "name": "End-to-End_Error", "value": 99, "worst": 99, "thresh": 97, "raw": "1", "when_failed": "FAILING_NOW"},
            {"id": "C5", "name": "Current Pending Sector Count", "value": "097", "worst": "097", "thresh": "097", "raw": "1"}]},
        {"model": "M", "serial": "S2", "smart_passed": true}])j"), state);
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].problems_line, "Problemy: Realokowane sektory (bad sectory): 2565 (prog 0)" + SEP + "Wysoka temperatura: 64\u00b0C (prog 55\u00b0C)");
    // S1 has smart_passed true and no percent, which alone would give GREEN, as its twin S2 shows.
    // The flagged problems turn line2 RED.
    EXPECT_EQ(tabs[0].line2_colour, palette::RED) << "not a green OK for a flagged disk";
    const auto& rows = tabs[0].rows;
    ASSERT_EQ(rows.size(), 5u);
    // The value 1 is at or below the threshold 5, so the row fails and its name gains the marker.
    EXPECT_EQ(rows[0].name, "Reallocated_Sector_Ct  [PONIZEJ PROGU]");
    EXPECT_TRUE(rows[0].failing);
    EXPECT_EQ(rows[1].name, "Power_On_Hours");
    EXPECT_FALSE(rows[1].failing) << "a threshold of 0 never fails";
    // This row's marker comes from when_failed, not from comparing value with thresh.
    // "In_the_past" and "FAILING_NOW" give different words, even where the value 99 sits above the
    // threshold 97.
    EXPECT_EQ(rows[2].name, "Spin_Retry_Count  [AWARIA W PRZESZLOSCI]");
    EXPECT_EQ(rows[3].name, "End-to-End_Error  [AWARIA]");
    // The zero-padded strings "097" are compared as numbers. A value equal to its threshold counts
    // as below it.
    EXPECT_EQ(rows[4].name, "Current Pending Sector Count  [PONIZEJ PROGU]") << "CrystalDiskInfo's padded digits";
    EXPECT_TRUE(tabs[1].problems_line.empty()) << "its twin has none";
    EXPECT_EQ(tabs[1].line2_colour, palette::GREEN);
}

TEST(DetailsView, SparseLines) {
    const DiskTab t = build_disk_tab(json_parse(R"({"capacity": "", "disk_type": null, "letters": [], "firmware": "",
                                                   "temperature": 0, "power_str": "", "power_cycles": null})"));
    // Empty capacity, null disk_type and no letters all drop from line1. With nothing left, it
    // shows "?".
    EXPECT_EQ(t.line1, "?");
    // S/N and health keep a "?" placeholder. An empty firmware, an empty power_str and null cycles
    // are dropped. A temperature of 0 is still shown. With no smart_passed the colour is GRAY.
    EXPECT_EQ(t.line2, "S/N: ?" + SEP + "Zdrowie: ?" + SEP + "0\u00b0C");
    EXPECT_EQ(t.line2_colour, palette::GRAY);
}

TEST(DetailsView, HealthTextAndColour) {
    // The health text is health_status if present, otherwise a word from smart_passed. " (N%)" is
    // added when health_percent exists. With smart_passed true, the colour comes from the percent:
    // 100 gives GREEN, 50 to 95 gives AMBER, 49 or less gives RED, and no percent gives GREEN. A
    // false smart_passed gives RED, and an absent or null one gives GRAY.
    struct Case { const char* record; const char* health; std::string_view colour; };
    const Case cases[] = {
        {R"({"smart_passed": true, "health_status": "Good", "health_percent": 95})", "Good (95%)", palette::AMBER},
        {R"({"smart_passed": true, "health_status": "Good", "health_percent": 100})", "Good (100%)", palette::GREEN},
        {R"({"smart_passed": true, "health_status": "Good", "health_percent": 50})", "Good (50%)", palette::AMBER},
        {R"({"smart_passed": true, "health_status": "Good", "health_percent": 49})", "Good (49%)", palette::RED},
        {R"({"smart_passed": true, "health_percent": 0})", "OK (0%)", palette::RED},
        {R"({"smart_passed": true})", "OK", palette::GREEN},
        {R"({"smart_passed": false, "health_percent": 80})", "ZAGROZONY (80%)", palette::RED},
        {R"({"smart_passed": false, "health_status": "Good"})", "Good", palette::RED},
        {R"({"health_status": "Good"})", "Good", palette::GRAY},
        {R"({"smart_passed": null, "health_status": "Caution", "health_percent": 10})", "Caution (10%)", palette::GRAY},
        {R"({"smart_passed": true, "health_status": "Caution"})", "Caution", palette::GREEN},   // colour follows the word
    };
    for (const Case& c : cases) {
        const DiskTab t = build_disk_tab(json_parse(c.record));
        // No serial is given, so each line2 starts with the "S/N: ?" placeholder before the health
        // segment.
        EXPECT_EQ(t.line2, "S/N: ?" + SEP + "Zdrowie: " + c.health) << c.record;
        EXPECT_EQ(t.line2_colour, c.colour) << c.record;
    }
}

TEST(DetailsView, AttributeRows) {
    // The third raw is a 39-digit integer, too large for any 64-bit type. It must come through as
    // its exact digits.
    const DiskTab t = build_disk_tab(json_parse(R"({"attributes": [
        {"id": 5, "name": "Reallocated_Sector_Ct", "value": 100, "worst": 100, "thresh": 10, "raw": "0"},
        {"id": "C2", "name": "Temperature", "value": "", "raw": "35 \u00b0C", "raw_hex": "23"},
        {"name": "Liczba bledow", "raw": 340282366920938463463374607431768211455}]})"));
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0].id, "5");
    EXPECT_EQ(t.rows[0].value, "100");
    EXPECT_EQ(t.rows[0].thresh, "10");
    EXPECT_EQ(t.rows[1].id, "C2");
    // A missing worst key gives an empty cell, not a placeholder.
    EXPECT_EQ(t.rows[1].worst, "");
    EXPECT_EQ(t.rows[1].raw, "35 \u00b0C");
    EXPECT_EQ(t.rows[2].id, "");
    EXPECT_EQ(t.rows[2].raw, "340282366920938463463374607431768211455");

    // An empty array, a missing key and null all produce one placeholder row. Its name is
    // NO_ATTRIBUTES_TEXT and every other cell is empty, so the table is never blank.
    for (const char* rec : {R"({"attributes": []})", "{}", R"({"attributes": null})"}) {
        const DiskTab p = build_disk_tab(json_parse(rec));
        ASSERT_EQ(p.rows.size(), 1u) << rec;
        EXPECT_EQ(p.rows[0].name, NO_ATTRIBUTES_TEXT);
        EXPECT_EQ(p.rows[0].id + p.rows[0].value + p.rows[0].worst + p.rows[0].thresh + p.rows[0].raw, "");
    }
}

TEST(DetailsView, SmartdumpOutput) {
    struct Case { const char* out; size_t count; };
    // Only a JSON array gives records; a trailing CRLF is tolerated. Empty text, blank text, an
    // object, non-JSON text and truncated JSON all give zero records rather than an error.
    const Case cases[] = {
        {"", 0}, {"  \r\n", 0}, {"[]\n", 0}, {"[{\"model\": \"A\"}, {\"model\": \"B\"}]\r\n", 2},
        {"{\"model\": \"A\"}", 0}, {"Traceback: boom", 0}, {"[{\"model\": ", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_smartdump_output(c.out).size(), c.count) << c.out;
}

TEST(ReportExport, LastLineIsThePath) {
    struct Case { const char* out; std::optional<std::string> path; };
    // The path is the last non-blank line of the output, with its CR and trailing blank lines
    // removed. Output with no non-blank line gives nullopt.
    const Case cases[] = {
        {"", std::nullopt},
        {"  \n\n", std::nullopt},
        {"/tmp/r.txt", std::string("/tmp/r.txt")},
        {"Generuje...\nZapisano\n/tmp/raport.txt\n\n\n", std::string("/tmp/raport.txt")},
        {"a\r\nC:\\ProgramData\\Kelvane\\raporty\\raport.txt\r\n", std::string("C:\\ProgramData\\Kelvane\\raporty\\raport.txt")},
    };
    for (const Case& c : cases) EXPECT_EQ(report_path_from_output(c.out), c.path) << c.out;
}

TEST(ReportExport, Outcome) {
    // Existence is checked through the injected predicate, so the test touches no filesystem.
    auto exists = [](const std::string& p) { return p == "/data/raporty/r.txt"; };
    const ExportOutcome ok = export_outcome(std::string("/data/raporty/r.txt"), exists);
    EXPECT_EQ(ok.info.text, "Raport zapisany: /data/raporty/r.txt");
    EXPECT_EQ(ok.info.colour, palette::GREEN);
    // On success, folder is the path's parent directory: here, "/data/raporty".
    EXPECT_EQ(ok.folder, std::optional<std::string>("/data/raporty"));
    // A missing path, a path the predicate rejects and an empty path all give the same red
    // failure, with no folder to open.
    for (const std::optional<std::string>& p : {std::optional<std::string>(), std::optional<std::string>("/data/missing.txt"),
                                                std::optional<std::string>("")}) {
        const ExportOutcome bad = export_outcome(p, exists);
        EXPECT_EQ(bad.info.text, "Nie udalo sie zapisac raportu.");
        EXPECT_EQ(bad.info.colour, palette::RED);
        EXPECT_FALSE(bad.folder);
    }
}

TEST(DetailsView, EachDiskGetsItsOwnTrendChartsOverThirtyDays) {
    // The fixed "now" makes the 30-day window exact.
    constexpr long long NOW = 1767225600;
    std::vector<HistorySample> history;
    auto add = [&](std::string disk, long long ago, std::optional<long long> t, long long realloc) {
        HistorySample s;
        s.time = NOW - ago;
        s.disk = std::move(disk);
        s.temperature = t;
        s.reallocated = realloc;
        history.push_back(s);
    };
    // 40 days ago is outside the 30-day window, so its values (99) must appear in no chart.
    add("SER-A", 40 * 86400, 99, 99);  // older than the span
    add("SER-A", 7200, 35, 0);
    add("SER-A", 3600, std::nullopt, 1);
    add("Model B", 3600, -3, 5);  // no serial: the model names it
    add("SER-C", 3600, 50, 0);    // a disk not in the records
    // The serial " SER-A " is trimmed to match the history's "SER-A". An empty serial falls back
    // to the model "Model B". "NEW" has no samples at all.
    const json records = json_parse(R"([{"device": "/dev/sda", "model": "A", "serial": " SER-A "},
                                        {"device": "/dev/sdb", "model": "Model B", "serial": ""},
                                        {"device": "/dev/sdd", "model": "D", "serial": "NEW"}])");
    // The last argument is the UTC offset, copied into each chart's utc_offset.
    const auto tabs = build_details(records, history, NOW, 3600);
    ASSERT_EQ(tabs.size(), 3u);
    for (const auto& tab : tabs) {
        // Every tab gets both charts, even one with no samples. Chart 0 is temperature, chart 1 is
        // sectors with three series drawn as whole numbers.
        ASSERT_EQ(tab.charts.size(), 2u);
        EXPECT_EQ(tab.charts[0].title, "Temperatura (°C)");
        EXPECT_EQ(tab.charts[1].title, "Sektory");
        EXPECT_EQ(tab.charts[0].to, NOW);
        EXPECT_EQ(tab.charts[0].from, NOW - 30 * 86400);
        EXPECT_EQ(tab.charts[0].utc_offset, 3600);
        ASSERT_EQ(tab.charts[1].series.size(), 3u);
        EXPECT_TRUE(tab.charts[1].integral);
    }
    const auto& a = tabs[0].charts[0].series[0].samples;
    ASSERT_EQ(a.size(), 2u) << "only SER-A's samples inside the 30 days";
    EXPECT_EQ(a[0].value, 35.0);
    // The sample with no temperature is kept as an empty value, not dropped. That is why SER-A has
    // two points.
    EXPECT_FALSE(a[1].value.has_value()) << "a temperature not read stays a hole";
    // A negative temperature (-3) is kept as a value. Series 0 of the sectors chart carries the
    // reallocated count (5).
    EXPECT_EQ(tabs[1].charts[0].series[0].samples.at(0).value, -3.0);
    EXPECT_EQ(tabs[1].charts[1].series[0].samples.at(0).value, 5.0);
    // A disk the history does not know yet draws "brak danych".
    EXPECT_TRUE(chart::layout(tabs[2].charts[0], 300, 160).empty);
    // Without history arguments, build_details makes no charts at all.
    EXPECT_TRUE(build_details(records).at(0).charts.empty());
}

TEST(DetailsView, TrendBoxesSplitTheWidth) {
    struct Case {
        int width, count, gap;
        std::vector<int> xs, widths;
    };
    const Case cases[] = {
        {800, 2, 8, {0, 404}, {396, 396}},
        {801, 2, 8, {0, 404}, {396, 397}},  // the last takes the odd pixel
        {300, 1, 8, {0}, {300}},
        {4, 2, 8, {0, 8}, {0, 0}},          // too narrow: nothing negative
    };
    for (const auto& c : cases) {
        const auto boxes = trend_boxes(c.width, 160, c.count, c.gap);
        ASSERT_EQ(boxes.size(), static_cast<size_t>(c.count));
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].x, c.xs[i]) << c.width;
            EXPECT_EQ(boxes[i].width, c.widths[i]) << c.width;
            EXPECT_EQ(boxes[i].height, 160);
        }
    }
    // A count of zero gives no boxes.
    EXPECT_TRUE(trend_boxes(800, 160, 0, 8).empty());
}

namespace {
// The machine's calendar at UTC+1 (winter in Warsaw).
std::tm plus_one_hour(std::time_t t) {
    // Adds a fixed hour and then reads the UTC calendar, so the expected times do not depend on
    // the zone of the machine running the test.
    t += 3600;
    std::tm out{};
#ifdef _WIN32
    // gmtime_s on Windows takes the output first. gmtime_r elsewhere takes the time first.
    gmtime_s(&out, &t);
#else
    gmtime_r(&t, &out);
#endif
    return out;
}
}  // namespace

TEST(DetailsView, TheSelfTestLineShowsTheNewestTestTheNextAndTheErrorLog) {
    // The disk's state record, keyed by its serial as the monitor keys it.
    const json state = json_parse(R"({
        "S1": {"problems": [], "last_check": "2026-12-10T03:00:00.123456+00:00",
               "self_test": {"short": "2026-12-10T03:00:00+00:00", "long": "2026-12-01T02:00:00+00:00",
                             "next": {"test": "short", "at": "2026-12-17T03:00:00+00:00"}}},
        "S2": {"problems": [], "last_check": "2026-12-10T03:00:00.123456+00:00",
               "self_test": {"long": "2026-12-10T03:00:00+00:00", "refused": "long",
                             "next": {"test": "long", "at": "2027-01-09T03:00:00+00:00"}}},
        "/dev/sdc": {"problems": [], "last_check": "2026-12-10T03:00:00+00:00",
               "self_test": {"next": {"test": "short", "at": "2026-12-10T03:00:00+00:00"}}}})");
    struct Case {
        const char* record;
        std::string line3;
        std::string_view colour;
    };
    // line3 has up to three segments: the newest test, the next scheduled test, and the error-log
    // count.
    const Case cases[] = {
        {R"({"device": "/dev/sda", "serial": "  S1 ", "self_test": {"type": "Short offline", "status": "Completed without error",
            "passed": true, "hours": 8090}, "error_log_count": 0})",
         "Ostatni test: krotki, przy 8090 h pracy, OK" + SEP + "Nastepny: krotki, 2026-12-17 04:00" + SEP +
             "Bledy w dzienniku: 0",
         palette::FG},
        {R"({"device": "/dev/sdb", "serial": "S2", "self_test": {"type": "Extended offline",
            "status": "Completed: read failure", "passed": false, "hours": 8100, "lba": 104870168}, "error_log_count": 3})",
         "Ostatni test: dlugi, przy 8100 h pracy, NIEUDANY (Completed: read failure, LBA 104870168)" + SEP +
             "Nastepny: dlugi, 2027-01-09 04:00 (dysk odmowil testu dlugi)" + SEP + "Bledy w dzienniku: 3",
         palette::RED},
        // No serial: the state record of the device; due at the pass it was read in.
        {R"({"device": "/dev/sdc", "serial": "", "self_test": {}})",
         "Ostatni test: brak w dzienniku dysku" + SEP + "Nastepny: krotki, przy nastepnym sprawdzeniu", palette::GRAY},
        // Read through the storage stack or CrystalDiskInfo: said, not left blank.
        {R"({"device": "\\\\.\\PhysicalDrive1", "serial": "W1", "self_test": null})",
         "Ostatni test: niedostepny (dysk odczytany bez smartctl)", palette::GRAY},
        // An NVMe disk whose smartctl cannot run its self-tests: why, and no next test.
        {R"({"device": "/dev/nvme1", "serial": "N2", "self_test": {"unavailable": "smartctl 7.3 nie obsluguje testow NVMe"}})",
         "Ostatni test: niedostepny (smartctl 7.3 nie obsluguje testow NVMe)", palette::GRAY},
        // NVMe names; no hours in the entry; a state without a schedule.
        {R"({"device": "/dev/nvme0", "serial": "N1", "self_test": {"type": "Extended", "status": "Completed without error",
            "passed": true}})",
         "Ostatni test: dlugi, OK", palette::FG},
        // The switches off: no member, no line.
        {R"({"device": "/dev/sda", "serial": "S1"})", "", {}},
    };
    for (const auto& c : cases) {
        // Passing state and a calendar function enables the next-test segment. The final check
        // shows that a call without them omits it.
        const DiskTab t = build_disk_tab(json_parse(c.record), state, plus_one_hour);
        EXPECT_EQ(t.line3, c.line3) << c.record;
        EXPECT_EQ(t.line3_colour, c.colour) << c.record;
    }
    // Without a state (unreadable): the test and the log, no next.
    EXPECT_EQ(build_disk_tab(json_parse(cases[0].record)).line3,
              "Ostatni test: krotki, przy 8090 h pracy, OK" + SEP + "Bledy w dzienniku: 0");
}
