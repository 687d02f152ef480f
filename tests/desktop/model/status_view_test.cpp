/*
 * Tests the desktop status model as pure functions. build_status_view merges a state JSON object
 * and an array of SMART records into table rows and one coloured info line. last_check_display
 * formats stored times through an injected local-time converter. InfoHold keeps the info line for
 * a time, windows_service_status and linux_service_status turn command output into a label,
 * run_check_now drives a request-and-refresh script through callbacks, and mail_waiting_notice
 * reports unsent mail. Every view is built with the fixed UTC+2 converter below, so the expected
 * times hold on any machine.
 */
#include "core/json_text.hpp"
#include "core/palette.hpp"
#include "desktop/model/check_now.hpp"
#include "desktop/model/service_query.hpp"
#include "desktop/model/status_view.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::desktop;

namespace {

// A machine at UTC+2.
std::tm utc_plus_2(std::time_t t) {
    // Adding 7200 seconds and then reading the value as UTC gives the wall clock of a zone two
    // hours ahead with no daylight saving, so a stored 12:00 UTC shows as 14:00.
    t += 2 * 3600;
    std::tm tm{};
#ifdef _WIN32
    // gmtime_s and gmtime_r take their arguments in opposite order; both fill the caller's tm.
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    return tm;
}

// Both texts go through json_parse first, so each test writes the state object and the SMART array
// as raw JSON.
StatusView view(const char* state, const char* smart) {
    return build_status_view(json_parse(state), json_parse(smart), utc_plus_2);
}

// This is the suffix the temperature column appends to the number.
const std::string DEG = "\u00b0C";

}  // namespace

TEST(StatusView, NoFilesShowTheNoDataTextAndKeepTheColour) {
    // An empty state and an empty SMART array give no rows, NO_DATA_TEXT and no colour, so the
    // window keeps the colour it already had.
    const StatusView v = view("{}", "[]");
    EXPECT_TRUE(v.rows.empty());
    EXPECT_EQ(v.info.text, NO_DATA_TEXT);
    EXPECT_FALSE(v.info.colour.has_value());
    // Files of the wrong shape read as empty.
    const StatusView w = build_status_view(json_parse("[1]"), json_parse("{\"a\": 1}"), utc_plus_2);
    // A state given as an array and SMART data given as an object count as empty rather than
    // failing.
    EXPECT_TRUE(w.rows.empty());
    EXPECT_EQ(w.info.text, NO_DATA_TEXT);
}

TEST(StatusView, SmartDataWithoutStateGivesRowsAndAnEmptyLastCheck) {
    // The second record has neither smart_passed nor temperature, and the state holds no
    // last_check.
    const StatusView v = view("{}", R"([{"model": "WDC WD10", "serial": "S1", "smart_passed": true, "temperature": 35},
                                       {"model": "Samsung 970", "serial": "S2"}])");
    ASSERT_EQ(v.rows.size(), 2u);
    EXPECT_EQ(v.rows[0].dysk, "WDC WD10");
    EXPECT_EQ(v.rows[0].status, "OK");
    EXPECT_EQ(v.rows[0].temp, "35" + DEG);
    EXPECT_FALSE(v.rows[0].bad);
    EXPECT_EQ(v.rows[1].status, "OK");   // smart_passed with no value is not a failure
    EXPECT_EQ(v.rows[1].temp, "");
    // With no last_check anywhere the info line is the bare prefix, yet it is coloured gray,
    // unlike the no-data case, which leaves the colour unset.
    EXPECT_EQ(v.info.text, "Ostatnie sprawdzenie: ");
    EXPECT_EQ(v.info.colour, palette::GRAY);
}

TEST(StatusView, Verdict) {
    struct Case { const char* record; const char* state; const char* status; };
    // Each case puts one record alone in the SMART array. A record fails on its own only for
    // smart_passed false, or for a health_status of exactly "Caution" or "Bad", compared with case
    // ("caution" passes). State problems attach by serial first and by model only where one side
    // lacks a serial.
    const Case cases[] = {
        {R"({"model": "A", "smart_passed": true})", "{}", "OK"},
        {R"({"model": "A"})", "{}", "OK"},
        {R"({"model": "A", "smart_passed": null, "health_status": ""})", "{}", "OK"},
        {R"({"model": "A", "smart_passed": false})", "{}", "PROBLEM"},
        {R"({"model": "A", "smart_passed": true, "health_status": "Caution"})", "{}", "PROBLEM"},
        {R"({"model": "A", "smart_passed": true, "health_status": "Bad"})", "{}", "PROBLEM"},
        {R"({"model": "A", "smart_passed": true, "health_status": "caution"})", "{}", "OK"},
        {R"({"model": "A", "smart_passed": true, "health_status": "Good"})", "{}", "OK"},
        // Problems from the state: by serial (trimmed, any case); a disk
        // with a serial never takes those of another serial by model.
        {R"({"model": "A", "serial": "abc123"})",
         R"({"k": {"problems": ["x"], "summary": {"serial": "  ABC123 ", "model": "Other"}}})", "PROBLEM"},
        {R"({"model": "Disk One", "serial": "zzz"})",
         R"({"k": {"problems": ["x"], "summary": {"serial": "S9", "model": " disk one"}}})", "OK"},
        // By model: a disk without a serial, or a state record without one.
        {R"({"model": "Disk One"})",
         R"({"k": {"problems": ["x"], "summary": {"serial": "S9", "model": " disk one"}}})", "PROBLEM"},
        {R"({"model": "Disk One", "serial": "zzz"})",
         R"({"/dev/sda": {"problems": ["x"], "summary": {"model": "Disk One"}}})", "PROBLEM"},
        // No summary model: the record's key stands for it.
        {R"({"model": "/dev/sda"})", R"({"/dev/sda": {"problems": ["x"]}})", "PROBLEM"},
        {R"({"model": "A", "serial": "S1"})", R"({"S2": {"problems": ["x"], "summary": {"serial": "S2", "model": "B"}}})", "OK"},
        {R"({"model": "A", "serial": "S1"})", R"({"S1": {"problems": [], "summary": {"serial": "S1", "model": "A"}}})", "OK"},
    };
    for (const Case& c : cases) {
        const std::string smart = std::string("[") + c.record + "]";
        const StatusView v = view(c.state, smart.c_str());
        ASSERT_EQ(v.rows.size(), 1u) << c.record;
        EXPECT_EQ(v.rows[0].status, c.status) << c.record << " / " << c.state;
        EXPECT_EQ(v.rows[0].bad, std::string(c.status) == "PROBLEM");
        // The info line contains "UWAGA" exactly when the single row is bad, and is then RED
        // rather than GRAY, so one bad row colours the whole line.
        const bool warn = v.info.text.find("UWAGA") != std::string::npos;
        EXPECT_EQ(warn, v.rows[0].bad) << c.record;
        EXPECT_EQ(v.info.colour, v.rows[0].bad ? palette::RED : palette::GRAY);
    }
}

// Both disks share one model, so matching by model alone would give WD-2 the problem of WD-1;
// matching by serial keeps WD-2 OK.
TEST(StatusView, TwinsOfOneModelAreJudgedBySerial) {
    const StatusView v = view(R"({
        "WD-1": {"problems": ["Realokowane sektory: 8"], "summary": {"model": "WDC WD4000FYYZ", "serial": "WD-1"}},
        "WD-2": {"problems": [], "summary": {"model": "WDC WD4000FYYZ", "serial": "WD-2"}}})",
                              R"([{"model": "WDC WD4000FYYZ", "serial": "WD-1", "smart_passed": true},
                                  {"model": "WDC WD4000FYYZ", "serial": "WD-2", "smart_passed": true}])");
    ASSERT_EQ(v.rows.size(), 2u);
    EXPECT_EQ(v.rows[0].status, "PROBLEM");
    EXPECT_EQ(v.rows[0].problems, std::vector<std::string>{"Realokowane sektory: 8"});
    // The tooltip holds the model, an "S/N: " line with the serial, and one bullet line per
    // problem, joined by newlines.
    EXPECT_EQ(v.rows[0].tooltip, "WDC WD4000FYYZ\nS/N: WD-1\n\u2022 Realokowane sektory: 8");
    EXPECT_EQ(v.rows[1].status, "OK");
    EXPECT_TRUE(v.rows[1].problems.empty());
}

// A disk no source read in the last pass: its own row, and the newest
// stored check, not the vanished disk's old one, on the info line.
TEST(StatusView, VanishedAndSilentDisksGetRows) {
    // S1 is read now, S2 is missing from the SMART data and carries a vanished problem, /dev/sdc
    // does not answer, and S3 is listed as vanished but is read again. known_disks is not a disk.
    const StatusView v = view(R"j({
        "S1": {"problems": [], "last_check": "2024-05-02T12:00:00+00:00", "summary": {"model": "A", "serial": "S1"}},
        "S2": {"problems": ["Dysk zniknal: Stary dysk \u0141\u00f3d\u017a (SN S2)"], "last_check": "2024-05-01T08:00:00+00:00",
               "summary": {"model": "Stary dysk \u0141\u00f3d\u017a", "serial": "S2"}},
        "/dev/sdc": {"problems": ["Dysk nie odpowiada: B (SN ?), /dev/sdc"], "summary": {"model": "B", "serial": "?"}},
        "S3": {"problems": ["Dysk zniknal: C (SN S3)"], "summary": {"model": "C", "serial": "S3"}},
        "known_disks": {"S1": {"model": "A", "serial": "S1", "seen": "2024-05-02T12:00:00+00:00"}}})j",
                              R"j([{"model": "A", "serial": "S1", "smart_passed": true}, {"model": "C", "serial": "S3"}])j");
    // The rows are the two SMART records in their order, then vanished S2, then the unanswering
    // /dev/sdc. S3 is not doubled and known_disks adds no row.
    ASSERT_EQ(v.rows.size(), 4u);
    EXPECT_EQ(v.rows[0].status, "OK");
    EXPECT_EQ(v.rows[1].dysk, "C") << "a disk read again is a row of its own, not a vanished one";
    // A vanished disk's row shows its model with " (zniknal)" appended; the tooltip keeps the
    // plain model.
    EXPECT_EQ(v.rows[2].dysk, "Stary dysk \u0141\u00f3d\u017a (zniknal)");
    EXPECT_EQ(v.rows[2].status, "PROBLEM");
    EXPECT_TRUE(v.rows[2].bad);
    EXPECT_EQ(v.rows[2].tooltip, "Stary dysk \u0141\u00f3d\u017a\nS/N: S2\n\u2022 Dysk zniknal: Stary dysk \u0141\u00f3d\u017a (SN S2)");
    // The row takes its " (nie odpowiada)" label even though its serial is "?".
    EXPECT_EQ(v.rows[3].dysk, "B (nie odpowiada)");
    // The time is S1's 12:00 UTC shown as 14:00, not the older time of the vanished S2.
    // PROBLEM_SUFFIX follows because the vanished row is bad.
    EXPECT_EQ(v.info.text, "Ostatnie sprawdzenie: 2024-05-02 14:00" + std::string(PROBLEM_SUFFIX));
    EXPECT_EQ(v.info.colour, palette::RED);

    // Only a vanished disk is wrong: the window is not all green.
    const StatusView w = view(R"j({"S2": {"problems": ["Dysk zniknal: D (SN S2)"], "summary": {"model": "D", "serial": "S2"}},
                                  "S1": {"problems": [], "last_check": "2024-05-02T12:00:00+00:00"}})j",
                              R"j([{"model": "A", "serial": "S1", "smart_passed": true}])j");
    // Here the vanished D is the only bad row, and it alone still turns the colour RED.
    ASSERT_EQ(w.rows.size(), 2u);
    EXPECT_EQ(w.rows[1].dysk, "D (zniknal)");
    EXPECT_EQ(w.info.colour, palette::RED);
}

TEST(StatusView, ProblemUnderAKeyThatMatchesNoRowChangesNothing) {
    // space_C has no problems list. cdi_X9 has problems, but neither its key nor a summary matches
    // the SMART row, so no row is added and none changes. Its last_check still drives the info
    // line.
    const StatusView v = view(R"({"space_C": {"low": true}, "cdi_X9": {"problems": ["Dysk X9: zdrowie 40%"], "last_check": "2024-05-01T12:00:00+00:00"}})",
                              R"([{"model": "A", "serial": "S1", "smart_passed": true}])");
    ASSERT_EQ(v.rows.size(), 1u);
    EXPECT_EQ(v.rows[0].status, "OK");
    EXPECT_EQ(v.info.text, "Ostatnie sprawdzenie: 2024-05-01 14:00");
    EXPECT_EQ(v.info.colour, palette::GRAY);
}

TEST(StatusView, CardReadersGetNoRow) {
    // A record whose model holds one of these reader words, in any letter case, is dropped, while
    // the info line still comes from the state.
    for (const char* model : {"Generic- SD/MMC", "Realtek CARD READER", "Sony MemoryStick", "generic- sd/mmc/ms"}) {
        const std::string smart = std::string(R"([{"model": ")") + model + R"("}])";
        const StatusView v = view(R"({"S": {"problems": [], "last_check": "2024-05-01T12:00:00+00:00"}})", smart.c_str());
        EXPECT_TRUE(v.rows.empty()) << model;
        EXPECT_EQ(v.info.text, "Ostatnie sprawdzenie: 2024-05-01 14:00") << model;
    }
    EXPECT_EQ(view("{}", R"([{"model": "Generic SD"}])").rows.size(), 1u);   // only the listed words count
}

TEST(StatusView, AttributeColumns) {
    struct Case { const char* record; const char* realloc; const char* pending; const char* wear; };
    // Two reallocated attributes show the second value, 7. Reallocated_Event_Count is not a
    // reallocated count. A numeric raw prints as text, and a missing raw leaves the column empty.
    // A duplicated "Percentage Used" shows the first value. health_percent, 0 included, replaces
    // any wear text, while null is ignored. Numbers too large for 64 bits do no harm. The ATA case
    // with values 5 and 97 shows 97, so the order in the record does not choose.
    const Case cases[] = {
        {R"({"model": "A", "attributes": [{"name": "Reallocated_Sector_Ct", "raw": "3"},
                                          {"name": "Reallocated Sectors Count", "raw": "7"}]})", "7", "", ""},
        {R"({"model": "A", "attributes": [{"name": "Current_Pending_Sector", "raw": 2},
                                          {"name": "Reallocated_Event_Count", "raw": "9"}]})", "", "2", ""},
        // A name with both words counts as reallocated only.
        {R"({"model": "A", "attributes": [{"name": "Reallocated Pending Sector", "raw": "5"}]})", "5", "", ""},
        {R"({"model": "A", "attributes": [{"name": "Reallocated_Sector_Ct"}]})", "", "", ""},
        {R"({"model": "A", "attributes": [{"name": "Percentage Used", "raw": 3}, {"name": "percentage used", "raw": 9}]})", "", "", "zuzyte 3"},
        {R"({"model": "A", "health_percent": 0, "attributes": [{"name": "Percentage Used", "raw": 3}]})", "", "", "0% zdrowia"},
        {R"({"model": "A", "health_percent": 97})", "", "", "97% zdrowia"},
        {R"({"model": "A", "health_percent": null})", "", "", ""},
        {R"({"model": "A", "attributes": [{"name": "Unsafe Shutdowns", "raw": 18446744073709551616000}]})", "", "", ""},
        // The records' own wear rows: NVMe from smartctl and the Windows storage reader...
        {R"j({"model": "N", "health_percent": null, "attributes": [{"name": "Temperatura (°C)", "raw": 41},
                                                                 {"name": "Zuzycie (%)", "raw": 3}]})j", "", "", "zuzyte 3%"},
        {R"j({"model": "N", "attributes": [{"name": "Zuzycie (%)", "raw": 0}]})j", "", "", "zuzyte 0%"},
        {R"j({"model": "N", "attributes": [{"name": "Zuzycie (%)", "raw": null}]})j", "", "", ""},
        {R"j({"model": "N", "health_percent": 90, "attributes": [{"name": "Zuzycie (%)", "raw": 3}]})j", "", "", "90% zdrowia"},
        // ...and the ATA wear attributes, whose normalised value is the life left; the first present decides.
        {R"({"model": "S", "attributes": [{"name": "Wear_Leveling_Count", "value": 5, "raw": "1200"},
                                          {"name": "SSD_Life_Left", "value": 97, "raw": "0"}]})", "", "", "pozostalo 97%"},
        {R"({"model": "S", "attributes": [{"name": "Media_Wearout_Indicator", "value": 88}]})", "", "", "pozostalo 88%"},
        {R"({"model": "S", "attributes": [{"name": "Percent_Lifetime_Remain", "value": null}]})", "", "", ""},
        {R"({"model": "H", "attributes": [{"name": "Raw_Read_Error_Rate", "value": 100, "raw": "0"}]})", "", "", ""},
    };
    // Each record is wrapped in a one-element array and built against an empty state.
    for (const Case& c : cases) {
        const std::string smart = std::string("[") + c.record + "]";
        const StatusView v = view("{}", smart.c_str());
        ASSERT_EQ(v.rows.size(), 1u);
        EXPECT_EQ(v.rows[0].realloc, c.realloc) << c.record;
        EXPECT_EQ(v.rows[0].pending, c.pending) << c.record;
        EXPECT_EQ(v.rows[0].zuzycie, c.wear) << c.record;
    }
}

TEST(StatusView, ExportOutcomeHoldsTheInfoLineForItsTimeOrUntilReleased) {
    using namespace std::chrono_literals;
    // The hold starts at the clock's epoch and lasts 15 s. It is held at 14999 ms but not at
    // exactly 15 s, so the end is exclusive.
    const InfoHold::Clock::time_point t0{};
    InfoHold hold;
    EXPECT_FALSE(hold.held(t0)) << "nothing held at first";
    hold.hold(t0);
    EXPECT_TRUE(hold.held(t0));
    EXPECT_TRUE(hold.held(t0 + 10s)) << "the next timer refresh keeps the path";
    EXPECT_TRUE(hold.held(t0 + 14999ms));
    EXPECT_FALSE(hold.held(t0 + 15s));
    // A new hold 20 s in would last to 35 s, but release ends it at once.
    hold.hold(t0 + 20s);
    hold.release();   // the user's next action
    EXPECT_FALSE(hold.held(t0 + 21s));
}

TEST(StatusView, ZeroTemperatureIsAValue) {
    // A temperature of 0 is printed, while null leaves the column empty, so the check is for
    // presence, not for a non-zero value.
    const StatusView v = view("{}", R"([{"model": "A", "temperature": 0}, {"model": "B", "temperature": null}])");
    EXPECT_EQ(v.rows[0].temp, "0" + DEG);
    EXPECT_EQ(v.rows[1].temp, "");
}

TEST(StatusView, WithoutSmartDataTheStateGivesTheRows) {
    // With no SMART records each state entry becomes a row in order, except known_disks. Summary
    // fields feed the columns, with ssd_life_value shown bare as "95". For the NVMe entry
    // nvme_percentage_used 4 gives "4% NVMe" in place of its ssd_life_value. space_C, having no
    // summary model, shows its key.
    const StatusView v = view(R"({
        "S1": {"problems": [], "last_check": "2024-05-01T10:00:00+00:00",
               "summary": {"model": "WDC", "temperature_c": 0, "reallocated_sectors": 0, "pending_sectors": 1, "ssd_life_value": 95}},
        "/dev/nvme0": {"problems": ["Temperatura 60\u00b0C >= 55\u00b0C"], "last_check": "2024-05-01T12:00:00+00:00",
               "summary": {"temperature_c": 60, "nvme_percentage_used": 4, "ssd_life_value": 1}},
        "space_C": {"low": true, "last_check": ""},
        "known_disks": {"S1": {"model": "WDC", "serial": "S1", "seen": "2024-05-01T10:00:00+00:00"}}
    })", "[]");
    ASSERT_EQ(v.rows.size(), 3u) << "the missing-disk alert's list of known disks is no disk";
    EXPECT_EQ(v.rows[0].dysk, "WDC");
    EXPECT_EQ(v.rows[0].status, "OK");
    EXPECT_EQ(v.rows[0].temp, "0" + DEG);
    EXPECT_EQ(v.rows[0].realloc, "0");
    EXPECT_EQ(v.rows[0].pending, "1");
    EXPECT_EQ(v.rows[0].zuzycie, "95");
    EXPECT_EQ(v.rows[1].dysk, "/dev/nvme0");
    EXPECT_EQ(v.rows[1].status, "PROBLEM");
    EXPECT_EQ(v.rows[1].zuzycie, "4% NVMe");
    EXPECT_EQ(v.rows[2].dysk, "space_C");
    EXPECT_EQ(v.rows[2].status, "OK");
    // The last record with a non-empty last_check wins.
    EXPECT_EQ(v.info.text, "Ostatnie sprawdzenie: 2024-05-01 14:00" + std::string(PROBLEM_SUFFIX));
    // The line is RED because the /dev/nvme0 row carries a temperature problem. The empty
    // last_check of space_C is skipped, leaving 12:00 UTC as 14:00.
    EXPECT_EQ(v.info.colour, palette::RED);
}

TEST(StatusView, UnexpectedShapesDoNotFail) {
    // Entry "a" is a bare number and still gets a row. A problems list holding a non-string still
    // makes a PROBLEM, and a numeric model shows as its digits.
    const StatusView v = view(R"({"a": 5, "b": {"problems": "x", "summary": [1]}, "c": {"problems": [1], "summary": {"model": 7}}})", "[]");
    ASSERT_EQ(v.rows.size(), 3u);
    EXPECT_EQ(v.rows[0].status, "OK");
    EXPECT_EQ(v.rows[2].dysk, "7");
    EXPECT_EQ(v.rows[2].status, "PROBLEM");
    // A bare number in the SMART array becomes a row named "?". An attributes object rather than
    // array is ignored.
    const StatusView w = view("{}", R"([5, {"model": 12, "attributes": {"x": 1}}])");
    ASSERT_EQ(w.rows.size(), 2u);
    EXPECT_EQ(w.rows[0].dysk, "?");
    EXPECT_EQ(w.rows[1].dysk, "12");
}

TEST(StatusView, LastCheckInLocalTime) {
    struct Case { const char* stored; const char* shown; };
    // Times with an offset or Z, fractional seconds included, are moved to UTC and then through
    // the converter. For example 22:59:59 at -01:00 is 23:59:59 UTC, shown as 01:59 on the next
    // day and year, seconds dropped. Times without an offset, already formatted text, impossible
    // dates and trailing text come back unchanged.
    const Case cases[] = {
        {"2024-05-01T12:00:00+00:00", "2024-05-01 14:00"},
        {"2024-05-01T12:00:00Z", "2024-05-01 14:00"},
        {"2024-05-01T12:00:00.123456+00:00", "2024-05-01 14:00"},
        {"2024-05-01T23:30:00+00:00", "2024-05-02 01:30"},
        {"2024-05-01T12:00:00+02:00", "2024-05-01 12:00"},
        {"2024-12-31T22:59:59-01:00", "2025-01-01 01:59"},
        {"2024-05-01T12:00:00", "2024-05-01 12:00"},   // no offset: local already
        {"2024-05-01 08:15", "2024-05-01 08:15"},
        {"yesterday", "yesterday"},
        {"2024-13-01T00:00:00+00:00", "2024-13-01T00:00:00+00:00"},
        {"2023-02-29T00:00:00+00:00", "2023-02-29T00:00:00+00:00"},
        {"2024-05-01T12:00:00+00:00 trailing", "2024-05-01T12:00:00+00:00 trailing"},
    };
    for (const Case& c : cases) EXPECT_EQ(last_check_display(c.stored, utc_plus_2), c.shown) << c.stored;
}

TEST(ServiceQuery, WindowsScQueryStates) {
    struct Case { bool ran; int code; const char* out; const char* text; std::string_view colour; };
    // Exit code 1060, the text "FAILED 1060", or any other non-zero code gives "brak uslugi".
    // Otherwise the state word decides, matched in any case ("state: running"). An unrun command
    // gives "nie sprawdzono" whatever its output.
    const Case cases[] = {
        {true, 0, "SERVICE_NAME: Kelvane\n        STATE              : 4  RUNNING\n", "dziala", palette::GREEN},
        {true, 0, "        STATE              : 7  PAUSED\n", "wstrzymana (restart w petli?)", palette::AMBER},
        {true, 0, "        STATE              : 3  STOP_PENDING\n", "uruchamia sie...", palette::AMBER},
        {true, 0, "        STATE              : 2  START_PENDING\n", "uruchamia sie...", palette::AMBER},
        {true, 0, "        STATE              : 1  STOPPED\n", "zatrzymana", palette::RED},
        {true, 1060, "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service.\n",
         "brak uslugi", palette::GRAY},
        {true, 0, "OpenService FAILED 1060", "brak uslugi", palette::GRAY},
        {true, 5, "", "brak uslugi", palette::GRAY},
        {true, 0, "something else", "nieznany", palette::GRAY},
        {true, 0, "state: running", "dziala", palette::GREEN},
        {false, -1, "", "nie sprawdzono", palette::GRAY},   // not started or over the 10 s limit
    };
    for (const Case& c : cases) {
        // The braces build the command result from its run flag, exit code and output.
        const ServiceStatus s = windows_service_status({c.ran, c.code, c.out});
        EXPECT_EQ(s.text, c.text) << c.out;
        EXPECT_EQ(s.colour, c.colour) << c.out;
    }
    // The label puts a dot glyph and "usluga: " before the status text.
    EXPECT_EQ(service_label({"dziala", palette::GREEN}), "\u25cf usluga: dziala");
    EXPECT_EQ(service_query_command(true), (std::vector<std::string>{"sc", "query", "Kelvane"}));
}

TEST(ServiceQuery, LinuxSystemctlStates) {
    struct Case { bool ran; int code; const char* out; const char* text; std::string_view colour; };
    // Only "active" is green. Any other output is trimmed and shown as it stands in red, empty
    // output reads "nieznany", and only a command that never ran is gray.
    const Case cases[] = {
        {true, 0, "active\n", "dziala", palette::GREEN},
        {true, 3, "inactive\n", "inactive", palette::RED},
        {true, 3, "  failed  \n", "failed", palette::RED},
        {true, 0, "activating\n", "activating", palette::RED},
        {true, 1, "", "nieznany", palette::RED},
        {false, -1, "", "nie sprawdzono", palette::GRAY},
    };
    for (const Case& c : cases) {
        const ServiceStatus s = linux_service_status({c.ran, c.code, c.out});
        EXPECT_EQ(s.text, c.text) << c.out;
        EXPECT_EQ(s.colour, c.colour) << c.out;
    }
    EXPECT_EQ(service_query_command(false), (std::vector<std::string>{"systemctl", "is-active", "disk-monitor"}));
}

// "Check now": the info line, then the request and eight refreshes two
// seconds apart; a window closed meanwhile ends the script at its next refresh.
TEST(CheckNow, TheScriptBothWindowsRun) {
    // This amber line is shown before the script starts.
    const InfoLine info = check_now_info();
    EXPECT_EQ(info.text, "Prosze usluge o sprawdzenie... (chwila)");
    EXPECT_EQ(info.colour, std::optional<std::string_view>(palette::AMBER));

    // The refresh callback returns false on this count. Zero never matches, because the counter is
    // incremented before the compare and starts from 1.
    const struct {
        int window_gone_at;   // the refresh that finds no window (0: it stays open)
        std::string trace;
    } cases[] = {
        {0, "request wait2000 refresh wait2000 refresh wait2000 refresh wait2000 refresh wait2000 refresh "
            "wait2000 refresh wait2000 refresh wait2000 refresh "},
        {1, "request wait2000 refresh "},
        {3, "request wait2000 refresh wait2000 refresh wait2000 refresh "},
    };
    for (const auto& c : cases) {
        std::string trace;
        int refreshes = 0;
        // The script runs the request once, then for each of eight steps a 2000 ms wait and a
        // refresh. It stops straight after a refresh that returns false, with no further wait.
        run_check_now(check_now_script(),
                      {[&] { trace += "request "; },
                       [&](std::chrono::milliseconds step) { trace += "wait" + std::to_string(step.count()) + " "; },
                       [&] {
                           trace += "refresh ";
                           return ++refreshes != c.window_gone_at;
                       }});
        EXPECT_EQ(trace, c.trace) << c.window_gone_at;
    }
}

// A problem mail no server has accepted yet: the info line says so in red,
// whatever the disks' verdicts; the monitor's outbox record is no disk.
TEST(StatusView, AWaitingNotificationIsShownOnTheInfoLine) {
    // Two mails wait, so the notice counts 2 and ends with the stored error. The outbox record
    // itself must never become a row.
    const std::string waiting = R"j("mail_outbox": {"waiting": [{"key": "S1", "text": "Wysoka temperatura: 60\u00b0C (prog 55\u00b0C)"},
                                                 {"key": "cdi_S1", "text": "Wysoka temperatura: 60\u00b0C (prog 55\u00b0C) - WDC"}],
                                     "error": "Couldn't connect to server", "permanent": false,
                                     "since": "2024-05-01T10:00:00+00:00", "attempts": 1, "failed_sends": 1})j";
    // The notice is appended after the time and after PROBLEM_SUFFIX when that is present.
    const std::string notice = "   \u2014   Nie wyslano powiadomienia: 2 \u2014 Couldn't connect to server";
    struct Case {
        const char* what;
        std::string state, smart;
        size_t rows;
        std::string info;
    };
    const std::string disk = R"j("S1": {"problems": ["Wysoka temperatura: 60\u00b0C (prog 55\u00b0C)"], "last_check": "2024-05-01T10:00:00+00:00", "summary": {"model": "WDC", "serial": "S1"}})j";
    // The same disk with its problem cleared, so the only red cause left is the waiting mail.
    const std::string gone = R"j("S1": {"problems": [], "last_check": "2024-05-01T10:00:00+00:00", "summary": {"model": "WDC", "serial": "S1"}})j";
    // An empty waiting list drops the notice whatever failed_sends says.
    const Case cases[] = {
        {"rows from the state", "{" + disk + ", " + waiting + "}", "[]", 1,
         "Ostatnie sprawdzenie: 2024-05-01 12:00" + std::string(PROBLEM_SUFFIX) + notice},
        {"rows from the SMART data", "{" + disk + ", " + waiting + "}", R"j([{"model": "WDC", "serial": "S1"}])j", 1,
         "Ostatnie sprawdzenie: 2024-05-01 12:00" + std::string(PROBLEM_SUFFIX) + notice},
        {"the problem went meanwhile: the notice stays red", "{" + gone + ", " + waiting + "}", "[]", 1,
         "Ostatnie sprawdzenie: 2024-05-01 12:00" + notice},
        {"delivered: the record stays, the notice goes", "{" + gone + R"j(, "mail_outbox": {"waiting": [], "failed_sends": 1}})j",
         "[]", 1, "Ostatnie sprawdzenie: 2024-05-01 12:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StatusView v = view(c.state.c_str(), c.smart.c_str());
        EXPECT_EQ(v.rows.size(), c.rows);
        EXPECT_EQ(v.info.text, c.info);
        EXPECT_EQ(v.info.colour, c.info.find("Nie wyslano") != std::string::npos || c.info.find("UWAGA") != std::string::npos
                                     ? palette::RED
                                     : palette::GRAY);
    }
    // A missing error shows as "?". An outbox that is not an object gives no notice at all.
    EXPECT_EQ(mail_waiting_notice(json_parse(R"j({"mail_outbox": {"waiting": [{"key": "a", "text": "b"}]}})j")),
              "Nie wyslano powiadomienia: 1 \u2014 ?")
        << "a record without its error still says that a mail waits";
    EXPECT_EQ(mail_waiting_notice(json_parse(R"j({"mail_outbox": "zepsute"})j")), std::nullopt);
}
