// The monitor and the windows are two programs that meet in state.json and
// smart_data.json. A real pass (the stand-in smartctl, the real records)
// writes both files; the windows' view model reads them back, so a key that
// one side spells differently shows here as an empty or wrong column.
#include "core/disk_record.hpp"
#include "core/json_text.hpp"
#include "core/platform.hpp"
#include "core/palette.hpp"
#include "core/state.hpp"
#include "core/utc_time.hpp"
#include "desktop/model/details_view.hpp"
#include "desktop/model/status_view.hpp"
#include "desktop/model/tray_view.hpp"
#include "monitor/check.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

using namespace kelvane;
namespace dm = kelvane::desktop;

namespace {

// Degree-Celsius suffix that the views append to every temperature cell, so the expectations below
// build "41" + DEG and do not repeat the escape.
const std::string DEG = "\u00b0C";
// Separator that the details tabs put between the pieces of line1 and line2; the expected header
// lines are built from the same pieces joined by it.
const std::string SEP = "  \u2022  ";

// Builds one ATA attribute row in the shape smartctl -j prints. worst always equals value, the
// threshold is fixed at 10, and raw carries both a number and its string form, which the details
// rows later show as id, name, value, worst, thresh and raw.
json attribute(int id, const char* name, int value, int raw) {
    return {{"id", id}, {"name", name}, {"value", value}, {"worst", value}, {"thresh", 10},
            {"raw", {{"value", raw}, {"string", std::to_string(raw)}}}};
}

// Each serial gives its own model "Disk <serial>" and firmware "FW<serial>", so a column filled
// from the wrong disk shows up. pending becomes attribute 197's raw value. The 500107862016 bytes
// show as "500 GB" and rotation_rate 0 shows as "SSD". The 1234 power-on hours show as 51 days 10
// hours (51 × 24 = 1224, plus 10).
json ata_disk(const std::string& serial, int temperature, int pending) {
    return {{"model_name", "Disk " + serial},
            {"serial_number", serial},
            {"firmware_version", "FW" + serial},
            {"user_capacity", {{"bytes", 500107862016}}},
            {"rotation_rate", 0},
            {"smart_status", {{"passed", true}}},
            {"temperature", {{"current", temperature}}},
            {"power_on_time", {{"hours", 1234}}},
            {"power_cycle_count", 56},
            {"ata_smart_attributes",
             {{"table", json::array({attribute(5, "Reallocated_Sector_Ct", 100, 0),
                                     attribute(197, "Current_Pending_Sector", 100, pending),
                                     attribute(231, "SSD_Life_Left", 95, 5)})}}}};
}

// Has no ATA attribute table, so the views must take wear (percentage_used 4), hours and cycles
// from the NVMe health log instead. The 77 hours are expected as 3 days 5 hours (72 + 5), and the
// temperature of 60 is the reading that ends up flagged.
json nvme_disk() {
    return {{"model_name", "Disk NNN"},
            {"serial_number", "NNN"},
            {"firmware_version", "FWNNN"},
            {"smart_status", {{"passed", true}}},
            {"temperature", {{"current", 60}}},
            {"nvme_smart_health_information_log",
             {{"critical_warning", 0}, {"temperature", 60}, {"percentage_used", 4}, {"power_on_hours", 77},
              {"power_cycles", 9}, {"media_errors", 0}}}};
}

// Time converter handed to the view builders. std::gmtime returns a pointer to shared static
// storage, so the result is copied out at once. UTC keeps the shown minute the same whatever the
// machine's time zone.
std::tm utc(std::time_t t) { return *std::gmtime(&t); }

// Flattens a status row into its six visible columns, in display order, so a whole row is checked
// with one EXPECT_EQ.
std::vector<std::string> cells(const dm::StatusRow& r) {
    return {r.dysk, r.status, r.temp, r.realloc, r.pending, r.zuzycie};
}

// The same flattening for a details attribute row, in the column order of the SMART table.
std::vector<std::string> cells(const dm::AttributeLine& a) { return {a.id, a.name, a.value, a.worst, a.thresh, a.raw}; }

}  // namespace

TEST(WindowsRead, WhatAPassWritesTheWindowsShow) {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    // The scan lists three devices. Each then gets a canned one-line JSON reply keyed by the exact
    // argument list the check passes to smartctl.
    smartctl.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}, {"/dev/nvme0", "nvme"}});
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", json_dump(ata_disk("AAA", 41, 0), JsonStyle::OneLine)}});
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sdb"}, {{"stdout", json_dump(ata_disk("BBB", 38, 3), JsonStyle::OneLine)}});
    smartctl.on({"-d", "nvme", "-a", "-j", "/dev/nvme0"}, {{"stdout", json_dump(nvme_disk(), JsonStyle::OneLine)}});
    // The frozen clock makes the last-check minute written to state.json known in advance.
    platform::set_clock_for_tests([] { return std::chrono::system_clock::from_time_t(1767263415); });  // 2026-01-01 10:30:15 UTC

    json config = smartctl.config();
    // Mail is switched off in the configuration and the send hook below is replaced too. The hook
    // answers Accepted without looking at its arguments, so nothing leaves the machine.
    config["email"] = {{"enabled", false}};
    monitor::CheckHooks hooks = monitor::default_check_hooks();
    hooks.send = [](const json&, const std::string&, const std::string&, const std::string&) {
            return email::SendOutcome{email::SendStatus::Accepted, ""};
        };
    // With the free-space watch off, only SMART results go into the state.
    hooks.watch_free_space = false;
    json state = load_monitor_state();
    // One pass writes both state.json and smart_data.json. The clock is reset right after it so
    // later tests see the real time.
    monitor::check_once(config, state, hooks);
    platform::set_clock_for_tests(nullptr);

    // What the windows read: the files, not the pass's own documents.
    const json stored_state = load_state();
    const json records = read_smart_data();
    // A disk per serial; the records' own alarm (temperature) keeps a "cdi_" record too.
    ASSERT_EQ(stored_state.size(), 4u) << stored_state.dump();
    // One record per scanned device, three in all.
    ASSERT_EQ(records.size(), 3u) << records.dump();

    // The status window over both files: the rows from the records, the
    // problems from the state (matched by the summary's serial).
    const dm::StatusView both = dm::build_status_view(stored_state, records, utc);
    // With records present, rows come from the records in their order. The state's extra cdi_
    // entry gets no row of its own.
    ASSERT_EQ(both.rows.size(), 3u);
    // AAA has 0 pending sectors and is OK. Its wear column is built from attribute 231's value 95,
    // read as remaining life.
    EXPECT_EQ(cells(both.rows[0]), (std::vector<std::string>{"Disk AAA", "OK", "41" + DEG, "0", "0", "pozostalo 95%"}));
    // BBB's 3 pending sectors show in the pending column and mark it PROBLEM.
    EXPECT_EQ(cells(both.rows[1]), (std::vector<std::string>{"Disk BBB", "PROBLEM", "38" + DEG, "0", "3", "pozostalo 95%"}));
    // The NVMe disk has no reallocated or pending cells, and its wear reads as 4% used. It is
    // PROBLEM because the state's entry for its serial holds the temperature alarm.
    EXPECT_EQ(cells(both.rows[2]), (std::vector<std::string>{"Disk NNN", "PROBLEM", "60" + DEG, "", "", "zuzyte 4%"}));
    // The info line is the prefix, then the frozen clock's minute with the seconds dropped, then
    // the problem suffix because at least one disk has a problem.
    EXPECT_EQ(both.info.text, std::string(dm::LAST_CHECK_PREFIX) + "2026-01-01 10:30" + std::string(dm::PROBLEM_SUFFIX));

    // The status window before the first smart_data.json: the state's summaries.
    const dm::StatusView state_only = dm::build_status_view(stored_state, json::array(), utc);
    // Four rows, one per state entry, including the cdi_ one.
    ASSERT_EQ(state_only.rows.size(), 4u);
    // From the summary, the wear column shows the raw attribute text "SSD_Life_Left=95" instead of
    // the formatted "pozostalo 95%".
    EXPECT_EQ(cells(state_only.rows[0]),
              (std::vector<std::string>{"Disk AAA", "OK", "41" + DEG, "0", "0", "SSD_Life_Left=95"}));
    EXPECT_EQ(cells(state_only.rows[1]),
              (std::vector<std::string>{"Disk BBB", "PROBLEM", "38" + DEG, "0", "3", "SSD_Life_Left=95"}));
    EXPECT_EQ(cells(state_only.rows[2]), (std::vector<std::string>{"Disk NNN", "PROBLEM", "60" + DEG, "", "", "4% NVMe"}));
    // The cdi_ entry carries only a name and a status; every other column stays empty.
    EXPECT_EQ(cells(state_only.rows[3]), (std::vector<std::string>{"cdi_NNN", "PROBLEM", "", "", "", ""}));
    // The info line depends on the state alone, so it is the same with or without records.
    EXPECT_EQ(state_only.info.text, both.info.text);

    // The SMART details window: one tab per record, every member in its place.
    const std::vector<dm::DiskTab> tabs = dm::build_details(records);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].title, "Disk AAA");
    // line1 holds the model, the capacity in decimal GB and the drive kind derived from
    // rotation_rate 0.
    EXPECT_EQ(tabs[0].line1, "Disk AAA" + SEP + "500 GB" + SEP + "SSD");
    EXPECT_EQ(tabs[0].line2, "S/N: AAA" + SEP + "FW: FWAAA" + SEP + "Zdrowie: OK" + SEP + "41" + DEG + SEP +
                                 "Praca: 1234 h (51 dni 10 godz)" + SEP + "Cykle: 56");
    ASSERT_EQ(tabs[0].rows.size(), 3u);
    // rows[1] is attribute 197. Its raw cell is 0 for AAA and 3 for BBB on the next line, which
    // shows that tabs do not share rows.
    EXPECT_EQ(cells(tabs[0].rows[1]), (std::vector<std::string>{"197", "Current_Pending_Sector", "100", "100", "10", "0"}));
    EXPECT_EQ(cells(tabs[1].rows[1]), (std::vector<std::string>{"197", "Current_Pending_Sector", "100", "100", "10", "3"}));
    EXPECT_EQ(tabs[2].title, "Disk NNN");
    // The NVMe record has no capacity, so line1 holds only the model and the kind.
    EXPECT_EQ(tabs[2].line1, "Disk NNN" + SEP + "NVMe SSD");
    EXPECT_EQ(tabs[2].line2, "S/N: NNN" + SEP + "FW: FWNNN" + SEP + "Zdrowie: OK" + SEP + "60" + DEG + SEP +
                                 "Praca: 77 h (3 dni 5 godz)" + SEP + "Cykle: 9");
    // NVMe rows are built from the health log: only the name and raw cells are filled, and rows[1]
    // is the wear percentage.
    EXPECT_EQ(cells(tabs[2].rows[1]), (std::vector<std::string>{"", "Zuzycie (%)", "", "", "", "4"}));
}

namespace {

// One disk of a larger machine: Polish letters in its model, its own
// reallocated count and temperature.
json many_disk(const std::string& model, const std::string& serial, int temperature, int reallocated) {
    const int value = reallocated > 2000 ? 1 : 100;   // the normalised value falls under its threshold
    // Attribute 194's value is 100 minus the temperature. when_failed is "FAILING_NOW" only when
    // the reallocated value is 5 or less, which happens only for counts above 2000, such as disk
    // 4's 2565 in the third pass.
    return {{"model_name", model},
            {"serial_number", serial},
            {"smart_status", {{"passed", true}}},
            {"temperature", {{"current", temperature}}},
            {"ata_smart_attributes",
             {{"table", json::array({{{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", value}, {"worst", value},
                                      {"thresh", 5}, {"when_failed", value <= 5 ? "FAILING_NOW" : ""},
                                      {"raw", {{"value", reallocated}, {"string", std::to_string(reallocated)}}}},
                                     {{"id", 194}, {"name", "Temperature_Celsius"}, {"value", 100 - temperature},
                                      {"worst", 40}, {"thresh", 0}, {"when_failed", ""},
                                      {"raw", {{"value", temperature}, {"string", std::to_string(temperature)}}}}})}}}};
}

}  // namespace

// A machine of 22 disks over several passes, as a user meets it: two twins
// of one model of which one fails, one disk growing reallocated sectors, one
// hot, one that vanishes. Status rows, details and tray agree with the mail.
TEST(WindowsRead, ManyDisksOverSeveralPassesTellOneStory) {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    // Per-disk inputs that are changed between passes; each pass builds the smartctl replies from
    // their current values.
    struct Disk { std::string device, model, serial; int temperature, reallocated; };
    std::vector<Disk> disks;
    // Twenty disks, sda to st. Every third one (i % 3 == 0) gets a long non-ASCII model and the
    // rest get a numbered model. Each serial has a non-ASCII letter plus the index, and every disk
    // starts at 35 degrees with no reallocated sectors.
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        disks.push_back({"/dev/sd" + std::string(1, static_cast<char>('a' + i)),
                         i % 3 == 0 ? "Dysk \u017b\u00f3\u0142ty Ga\u0142\u0105\u017a " + n + " bardzo d\u0142uga nazwa modelu"
                                    : "WDC WD40EFRX-" + n,
                         "SN-\u0141" + n, 35, 0});
    }
    // The twins, at indexes 20 and 21, share a model and differ only in the last four characters
    // of the serial.
    disks.push_back({"/dev/sdu", "WDC WD4000FYYZ", "WD-TWIN-0001", 36, 0});
    disks.push_back({"/dev/sdv", "WDC WD4000FYYZ", "WD-TWIN-0002", 36, 0});

    // Captured by reference in the clock hook, so each pass sees a time one hour after the
    // previous one.
    long long clock = 1767263415;   // 2026-01-01 10:30:15 UTC
    platform::set_clock_for_tests([&] { return std::chrono::system_clock::from_time_t(clock); });
    json config = smartctl.config();
    config["email"] = {{"enabled", false}};
    // Turns on alerts for a disk that drops out of the scan, so the removal in the fourth pass
    // becomes a problem and a mail.
    config["extras"] = {{"alert_missing_disk", true}};
    struct Sent { std::string subject, plain, html; };
    std::vector<Sent> sent;
    monitor::CheckHooks hooks = monitor::default_check_hooks();
    // Keeps the subject, plain part and HTML part of every mail for the checks at the end.
    hooks.send = [&](const json&, const std::string& subject, const std::string& plain, const std::string& html) {
        sent.push_back({subject, plain, html});
        return email::SendOutcome{email::SendStatus::Accepted, ""};
    };
    hooks.watch_free_space = false;
    json state = load_monitor_state();
    // Rebuilds the scan list from the disks given, registers each disk's current reply, runs one
    // check and then advances the clock.
    auto pass = [&](const std::vector<Disk>& present) {
        std::vector<std::pair<std::string, std::string>> scan;
        for (const auto& d : present) {
            scan.push_back({d.device, "sat"});
            smartctl.on({"-d", "sat", "-a", "-j", d.device},
                        {{"stdout", json_dump(many_disk(d.model, d.serial, d.temperature, d.reallocated), JsonStyle::OneLine)}});
        }
        smartctl.scan(scan);
        monitor::check_once(config, state, hooks);
        clock += 3600;
    };

    // The first pass is all healthy, so nothing is mailed.
    pass(disks);
    EXPECT_TRUE(sent.empty());
    // The second pass brings three new problems at once: disk 4 (/dev/sde) with 8 reallocated
    // sectors, the twin at index 21 (/dev/sdv) with 3, and disk 7 at 64 degrees. They go into one
    // mail, sent[0].
    disks[4].reallocated = 8;
    disks[21].reallocated = 3;      // one twin fails
    disks[7].temperature = 64;
    pass(disks);
    // The third pass raises disk 4 to 2565, above the 2000 that marks the attribute FAILING_NOW,
    // which produces sent[1].
    disks[4].reallocated = 2565;
    pass(disks);
    // The fourth pass leaves out index 10 (/dev/sdk), which sent[2] reports as vanished.
    std::vector<Disk> without_last_but_one(disks.begin(), disks.end());
    const Disk gone = without_last_but_one[10];
    without_last_but_one.erase(without_last_but_one.begin() + 10);
    pass(without_last_but_one);
    // The clock was advanced after the fourth pass, so the time of that pass is one hour back.
    const long long last_pass = clock - 3600;
    platform::set_clock_for_tests(nullptr);

    const json stored_state = load_state();
    const json records = read_smart_data();
    // smart_data.json holds only the 21 disks of the last pass.
    ASSERT_EQ(records.size(), 21u);

    // Status: every disk read, then the vanished one; only the failing twin red.
    const dm::StatusView view = dm::build_status_view(stored_state, records, utc);
    // The 21 rows from the records come first, then one row for the vanished disk taken from the
    // state.
    ASSERT_EQ(view.rows.size(), 22u);
    for (size_t i = 0; i < 21; ++i) EXPECT_FALSE(view.rows[i].dysk.ends_with(dm::VANISHED_MARK));
    // Rows follow the last pass's order. With index 10 removed, the twins move from 20 and 21 to
    // 19 and 20, while disks 4 and 7 keep their places.
    EXPECT_EQ(view.rows[19].dysk, "WDC WD4000FYYZ");
    EXPECT_EQ(view.rows[19].status, "OK") << "the twin without a problem";
    EXPECT_EQ(view.rows[20].status, "PROBLEM");
    EXPECT_EQ(view.rows[4].status, "PROBLEM");
    EXPECT_EQ(view.rows[4].realloc, "2565");
    EXPECT_EQ(view.rows[7].temp, "64" + DEG);
    EXPECT_EQ(view.rows[7].status, "PROBLEM");
    EXPECT_EQ(view.rows[0].status, "OK");
    EXPECT_EQ(view.rows[21].dysk, gone.model + std::string(dm::VANISHED_MARK));
    EXPECT_EQ(view.rows[21].status, "PROBLEM");
    // The vanished disk's tooltip names it by model and serial.
    EXPECT_NE(view.rows[21].tooltip.find("Dysk zniknal: " + gone.model + " (SN " + gone.serial + ")"), std::string::npos);
    std::time_t last = static_cast<std::time_t>(last_pass);
    // The info line takes the time of the last pass, not the vanished disk's older reading.
    EXPECT_EQ(view.info.text, std::string(dm::LAST_CHECK_PREFIX) + minute_text(utc(last)) + std::string(dm::PROBLEM_SUFFIX))
        << "the last pass, not the vanished disk's last reading";
    EXPECT_EQ(dm::overall(stored_state), "bad");

    // Details: twins told apart, the flagged disks say why, failing rows marked.
    const std::vector<dm::DiskTab> tabs = dm::build_details(records, stored_state, utc);
    ASSERT_EQ(tabs.size(), 21u);
    // The twins' titles are told apart by an ellipsis followed by the last four characters of the
    // serial.
    EXPECT_EQ(tabs[19].title, "WDC WD4000FYYZ \u20260001");
    EXPECT_EQ(tabs[20].title, "WDC WD4000FYYZ \u20260002");
    // A long model is cut short and ends in an ellipsis.
    EXPECT_EQ(tabs[0].title, "Dysk \u017b\u00f3\u0142ty Ga\u0142\u0105\u017a 0 ba\u2026");
    EXPECT_TRUE(tabs[19].problems_line.empty());
    EXPECT_NE(tabs[20].problems_line.find("Realokowane sektory"), std::string::npos) << tabs[20].problems_line;
    EXPECT_NE(tabs[7].problems_line.find("64\u00b0C"), std::string::npos) << tabs[7].problems_line;
    EXPECT_EQ(tabs[7].line2_colour, palette::RED);
    // A FAILING_NOW attribute gets a marker appended to its name and the failing flag. Disk 0's
    // same attribute has neither.
    EXPECT_EQ(tabs[4].rows[0].name, "Reallocated_Sector_Ct  [AWARIA]");
    EXPECT_TRUE(tabs[4].rows[0].failing);
    EXPECT_FALSE(tabs[0].rows[0].failing);

    // The mails: each opens with which disk has which new problem.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].plain.starts_with("Nowe problemy:\n")) << sent[0].plain.substr(0, 400);
    // The failing twin is listed by model, serial and device, and the healthy twin is checked on
    // the next line to be absent.
    EXPECT_NE(sent[0].plain.find("  - WDC WD4000FYYZ, S/N WD-TWIN-0002, /dev/sdv: Realokowane sektory"), std::string::npos);
    EXPECT_EQ(sent[0].plain.find("WD-TWIN-0001, /dev/sdu:"), std::string::npos) << "the healthy twin is not listed";
    EXPECT_NE(sent[1].plain.find("  - " + disks[4].model + ", S/N " + disks[4].serial + ", /dev/sde: Realokowane sektory (bad sectory): 2565"),
              std::string::npos) << sent[1].plain.substr(0, 400);
    // The last mail opens with the vanished disk and the device it had when last seen.
    EXPECT_TRUE(sent[2].plain.starts_with("Nowe problemy:\n  - " + gone.model + ", S/N " + gone.serial + ", " + gone.device +
                                          ": Dysk zniknal: "))
        << sent[2].plain.substr(0, 400);
    EXPECT_TRUE(sent[2].html.starts_with("<div")) << "both parts";
    EXPECT_NE(sent[2].html.find(">Nowe problemy:<"), std::string::npos);
}
