// The monitor and the windows are two programs that meet in state.json and
// smart_data.json. A real pass (the stand-in smartctl, the real records)
// writes both files; the windows' view model reads them back, so a key that
// one side spells differently shows here as an empty or wrong column.
#include "core/disk_record.hpp"
#include "core/json_text.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "desktop/model/details_view.hpp"
#include "desktop/model/status_view.hpp"
#include "monitor/check.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <ctime>

using namespace kelvane;
namespace dm = kelvane::desktop;

namespace {

const std::string DEG = "\u00b0C";
const std::string SEP = "  \u2022  ";

json attribute(int id, const char* name, int value, int raw) {
    return {{"id", id}, {"name", name}, {"value", value}, {"worst", value}, {"thresh", 10},
            {"raw", {{"value", raw}, {"string", std::to_string(raw)}}}};
}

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

std::tm utc(std::time_t t) { return *std::gmtime(&t); }

std::vector<std::string> cells(const dm::StatusRow& r) {
    return {r.dysk, r.status, r.temp, r.realloc, r.pending, r.zuzycie};
}

std::vector<std::string> cells(const dm::AttributeLine& a) { return {a.id, a.name, a.value, a.worst, a.thresh, a.raw}; }

}  // namespace

TEST(WindowsRead, WhatAPassWritesTheWindowsShow) {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    smartctl.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}, {"/dev/nvme0", "nvme"}});
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", json_dump(ata_disk("AAA", 41, 0), JsonStyle::OneLine)}});
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sdb"}, {{"stdout", json_dump(ata_disk("BBB", 38, 3), JsonStyle::OneLine)}});
    smartctl.on({"-d", "nvme", "-a", "-j", "/dev/nvme0"}, {{"stdout", json_dump(nvme_disk(), JsonStyle::OneLine)}});
    platform::set_clock_for_tests([] { return std::chrono::system_clock::from_time_t(1767263415); });  // 2026-01-01 10:30:15 UTC

    json config = smartctl.config();
    config["email"] = {{"enabled", false}};
    monitor::CheckHooks hooks = monitor::default_check_hooks();
    hooks.send = [](const json&, const std::string&, const std::string&, const std::string&) {
            return email::SendOutcome{email::SendStatus::Accepted, ""};
        };
    hooks.watch_free_space = false;
    json state = load_monitor_state();
    monitor::check_once(config, state, hooks);
    platform::set_clock_for_tests(nullptr);

    // What the windows read: the files, not the pass's own documents.
    const json stored_state = load_state();
    const json records = read_smart_data();
    // A disk per serial; the records' own alarm (temperature) keeps a "cdi_" record too.
    ASSERT_EQ(stored_state.size(), 4u) << stored_state.dump();
    ASSERT_EQ(records.size(), 3u) << records.dump();

    // The status window over both files: the rows from the records, the
    // problems from the state (matched by the summary's serial).
    const dm::StatusView both = dm::build_status_view(stored_state, records, utc);
    ASSERT_EQ(both.rows.size(), 3u);
    EXPECT_EQ(cells(both.rows[0]), (std::vector<std::string>{"Disk AAA", "OK", "41" + DEG, "0", "0", "pozostalo 95%"}));
    EXPECT_EQ(cells(both.rows[1]), (std::vector<std::string>{"Disk BBB", "PROBLEM", "38" + DEG, "0", "3", "pozostalo 95%"}));
    EXPECT_EQ(cells(both.rows[2]), (std::vector<std::string>{"Disk NNN", "PROBLEM", "60" + DEG, "", "", "zuzyte 4%"}));
    EXPECT_EQ(both.info.text, std::string(dm::LAST_CHECK_PREFIX) + "2026-01-01 10:30" + std::string(dm::PROBLEM_SUFFIX));

    // The status window before the first smart_data.json: the state's summaries.
    const dm::StatusView state_only = dm::build_status_view(stored_state, json::array(), utc);
    ASSERT_EQ(state_only.rows.size(), 4u);
    EXPECT_EQ(cells(state_only.rows[0]),
              (std::vector<std::string>{"Disk AAA", "OK", "41" + DEG, "0", "0", "SSD_Life_Left=95"}));
    EXPECT_EQ(cells(state_only.rows[1]),
              (std::vector<std::string>{"Disk BBB", "PROBLEM", "38" + DEG, "0", "3", "SSD_Life_Left=95"}));
    EXPECT_EQ(cells(state_only.rows[2]), (std::vector<std::string>{"Disk NNN", "PROBLEM", "60" + DEG, "", "", "4% NVMe"}));
    EXPECT_EQ(cells(state_only.rows[3]), (std::vector<std::string>{"cdi_NNN", "PROBLEM", "", "", "", ""}));
    EXPECT_EQ(state_only.info.text, both.info.text);

    // The SMART details window: one tab per record, every member in its place.
    const std::vector<dm::DiskTab> tabs = dm::build_details(records);
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].title, "/dev/sda");
    EXPECT_EQ(tabs[0].line1, "Disk AAA" + SEP + "500 GB" + SEP + "SSD");
    EXPECT_EQ(tabs[0].line2, "S/N: AAA" + SEP + "FW: FWAAA" + SEP + "Zdrowie: OK" + SEP + "41" + DEG + SEP +
                                 "Praca: 1234 h (51 dni 10 godz)" + SEP + "Cykle: 56");
    ASSERT_EQ(tabs[0].rows.size(), 3u);
    EXPECT_EQ(cells(tabs[0].rows[1]), (std::vector<std::string>{"197", "Current_Pending_Sector", "100", "100", "10", "0"}));
    EXPECT_EQ(cells(tabs[1].rows[1]), (std::vector<std::string>{"197", "Current_Pending_Sector", "100", "100", "10", "3"}));
    EXPECT_EQ(tabs[2].title, "/dev/nvme0");
    EXPECT_EQ(tabs[2].line1, "Disk NNN" + SEP + "NVMe SSD");
    EXPECT_EQ(tabs[2].line2, "S/N: NNN" + SEP + "FW: FWNNN" + SEP + "Zdrowie: OK" + SEP + "60" + DEG + SEP +
                                 "Praca: 77 h (3 dni 5 godz)" + SEP + "Cykle: 9");
    EXPECT_EQ(cells(tabs[2].rows[1]), (std::vector<std::string>{"", "Zuzycie (%)", "", "", "", "4"}));
}
