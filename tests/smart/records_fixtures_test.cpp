// Real smartctl answers turned into records; every expected value below was
// worked out by hand from the answer files.
#include "core/disk_record.hpp"
#include "smart/smart_records.hpp"
#include "smart/smart_records_detail.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::smart;
namespace fs = std::filesystem;

namespace {

json answer(const std::string& name) { return test::read_json(test::fixtures_dir() / "smartctl" / name); }

fs::path fixture(const std::string& name) { return test::fixtures_dir() / "smartctl" / name; }

// The record without its rows, to compare whole (values and key order).
std::string head_of(json record) {
    record.erase("attributes");
    return json_dump(record, JsonStyle::OneLine);
}

// What smartctl 7.3 writes for `-d scsi` on a SATA disk behind libata (as
// Debian 12's does for QEMU's AHCI disk): identity members of the SCSI view
// only, no model, no SMART data.
std::string scsi_view_of_sata(const std::string& serial) {
    return json_dump(json{{"device", {{"type", "scsi"}, {"protocol", "SCSI"}}},
                          {"user_capacity", {{"blocks", 2097152}, {"bytes", 1073741824}}},
                          {"logical_block_size", 512},
                          {"rotation_rate", 0},
                          {"serial_number", serial},
                          {"smart_support", {{"available", false}}},
                          {"temperature", {{"current", 0}}}},
                     JsonStyle::OneLine);
}

std::string row(const json& record, size_t i) { return json_dump(record["attributes"].at(i), JsonStyle::OneLine); }

}  // namespace

TEST(SmartctlRecordFixtures, AtaHardDisk) {
    KELVANE_REQUIRE_FIXTURES();
    const auto rec = smartctl_record(answer("smart-ata.json"), "/dev/sda");
    ASSERT_TRUE(rec);
    EXPECT_EQ(head_of(*rec),
              R"J({"device": "/dev/sda", "model": "WDC WD140EDFZ-11A0VA0", "serial": "9RK1XXXX", "firmware": "81.00A81", )J"
              R"J("capacity": "14.00 TB", "disk_type": "HDD 5400 obr/min", "temperature": 32, "power_hours": 1730, )J"
              R"J("power_str": "1730 h (72 dni 2 godz)", "power_cycles": 9, "smart_passed": true})J");
    ASSERT_EQ((*rec)["attributes"].size(), 18u);
    EXPECT_EQ(row(*rec, 0), R"J({"id": 1, "name": "Raw_Read_Error_Rate", "value": 100, "worst": 100, "thresh": 1, "raw": "0"})J");
    EXPECT_EQ(row(*rec, 2),
              R"J({"id": 3, "name": "Spin_Up_Time", "value": 81, "worst": 81, "thresh": 1, "raw": "380 (Average 380)"})J");
    EXPECT_EQ(row(*rec, 13), R"J({"id": 194, "name": "Temperature_Celsius", "value": 51, "worst": 51, "thresh": 0, )J"
                             R"J("raw": "32 (Min/Max 24/38)"})J");
    EXPECT_EQ(row(*rec, 17), R"J({"id": 199, "name": "UDMA_CRC_Error_Count", "value": 100, "worst": 100, "thresh": 0, "raw": "0"})J");
}

TEST(SmartctlRecordFixtures, SataSsd) {
    KELVANE_REQUIRE_FIXTURES();
    const auto rec = smartctl_record(answer("smart-ata-full.json"), "/dev/sdb");
    ASSERT_TRUE(rec);
    EXPECT_EQ(head_of(*rec),
              R"J({"device": "/dev/sdb", "model": "Samsung SSD 860 EVO 500GB", "serial": "S3YZNB0KB00864E", )J"
              R"J("firmware": "RVT02B6Q", "capacity": "500 GB", "disk_type": "SSD", "temperature": 36, )J"
              R"J("power_hours": 14551, "power_str": "14551 h (606 dni 7 godz)", "power_cycles": 13, "smart_passed": true})J");
    ASSERT_EQ((*rec)["attributes"].size(), 14u);
    EXPECT_EQ(row(*rec, 3), R"J({"id": 177, "name": "Wear_Leveling_Count", "value": 81, "worst": 81, "thresh": 0, "raw": "278"})J");
    EXPECT_EQ(row(*rec, 13),
              R"J({"id": 241, "name": "Total_LBAs_Written", "value": 99, "worst": 99, "thresh": 0, "raw": "64777770148"})J");
}

TEST(SmartctlRecordFixtures, NvmeDriveGetsTheLogRowsInTheirFixedOrder) {
    KELVANE_REQUIRE_FIXTURES();
    const auto rec = smartctl_record(answer("smart-nvme.json"), "/dev/nvme0");
    ASSERT_TRUE(rec);
    auto nvme_row = [](const char* name, long long raw) {
        return json{{"id", ""}, {"name", name}, {"value", ""}, {"worst", ""}, {"thresh", ""}, {"raw", raw}};
    };
    const json expected = {
        {"device", "/dev/nvme0"},
        {"model", "INTEL SSDPEKNW010T8"},
        {"serial", "BTNH93710FS91P0B"},
        {"firmware", "002C"},
        {"capacity", "1.02 TB"},
        {"disk_type", "NVMe SSD"},
        {"temperature", 36},
        {"power_hours", 2401},
        {"power_str", "2401 h (100 dni 1 godz)"},
        {"power_cycles", 266},
        {"smart_passed", true},
        {"attributes",
         {nvme_row("Temperatura (°C)", 36), nvme_row("Zuzycie (%)", 0), nvme_row("Dostepne zapasy (%)", 100),
          nvme_row("Prog zapasow (%)", 10), nvme_row("Godziny pracy", 2401), nvme_row("Cykle zasilania", 266),
          nvme_row("Niebezpieczne wylaczenia", 43), nvme_row("Bledy nosnika", 0), nvme_row("Wpisy w logu bledow", 0),
          nvme_row("Zapisane jednostki (x512KB)", 7773431), nvme_row("Odczytane jednostki (x512KB)", 9511859)}},
    };
    EXPECT_EQ(json_dump(*rec, JsonStyle::OneLine), json_dump(expected, JsonStyle::OneLine));
}

TEST(SmartctlRecordFixtures, FailingDisk) {
    KELVANE_REQUIRE_FIXTURES();
    const auto rec = smartctl_record(answer("smart-fail2.json"), "/dev/sdc");
    ASSERT_TRUE(rec);
    EXPECT_EQ(head_of(*rec),
              R"J({"device": "/dev/sdc", "model": "Hitachi HDS721050DLE630", "serial": "MSK423Y20S3HBC", )J"
              R"J("firmware": "MS1OA650", "capacity": "500 GB", "disk_type": "HDD 7200 obr/min", "temperature": 25, )J"
              R"J("power_hours": 65592, "power_str": "65592 h (2733 dni 0 godz)", "power_cycles": 86, "smart_passed": false})J");
    ASSERT_EQ((*rec)["attributes"].size(), 17u);
    // smartctl's verdict on the attribute rides along, only where it is set.
    EXPECT_EQ(row(*rec, 4), R"J({"id": 5, "name": "Reallocated_Sector_Ct", "value": 1, "worst": 1, "thresh": 5, "raw": "1975", "when_failed": "now"})J");
    EXPECT_EQ(row(*rec, 14), R"J({"id": 197, "name": "Current_Pending_Sector", "value": 100, "worst": 100, "thresh": 0, "raw": "8"})J");
}

TEST(SmartctlRecordFixtures, UsbBridgeWithoutIdentityAndScsiDiskWithItsCounters) {
    KELVANE_REQUIRE_FIXTURES();
    // No model, serial, capacity, rotation rate or verdict; the power-on
    // hours come from the first word of "2725 (151 234 0)".
    const auto sat = smartctl_record(answer("smart-sat.json"), "/dev/sdd");
    ASSERT_TRUE(sat);
    EXPECT_EQ(head_of(*sat),
              R"J({"device": "/dev/sdd", "model": "/dev/sdd", "serial": "", "firmware": "", "capacity": "", )J"
              R"J("disk_type": "", "temperature": 29, "power_hours": 2725, "power_str": "2725 h (113 dni 13 godz)", )J"
              R"J("power_cycles": 354, "smart_passed": null})J");
    EXPECT_EQ((*sat)["attributes"].size(), 22u);

    // An older smartctl's SCSI answer: its firmware is `revision`; no ATA
    // table, but the grown defect list and the error counter log as rows.
    const auto scsi = smartctl_record(answer("smart-scsi.json"), "/dev/sdg");
    ASSERT_TRUE(scsi);
    EXPECT_EQ(head_of(*scsi),
              R"J({"device": "/dev/sdg", "model": "SEAGATE ST4000NM0043", "serial": "Z1Z5DWJK0000XXXXXXXX", )J"
              R"J("firmware": "MS03", "capacity": "4.00 TB", "disk_type": "HDD 7200 obr/min", "temperature": 34, )J"
              R"J("power_hours": 43549, "power_str": "43549 h (1814 dni 13 godz)", "power_cycles": null, )J"
              R"J("smart_passed": true})J");
    std::vector<std::string> rows;
    for (const auto& r : (*scsi)["attributes"]) rows.push_back(r["name"].get<std::string>() + "=" + value_text(r["raw"]));
    EXPECT_EQ(rows, (std::vector<std::string>{"Narosle defekty (grown defect list)=56", "Nienaprawione bledy odczytu=0",
                                              "Nienaprawione bledy zapisu=0", "Poprawione bledy odczytu=300357663",
                                              "Poprawione bledy zapisu=0"}));
}

// The whole build over the stand-in: a scan of seven devices, answers on
// different attempts, a card reader and a device that never answers.
TEST(BuildSmartSmartctl, ScanOfRealAnswersInScanOrder) {
    KELVANE_REQUIRE_FIXTURES();
    test::FakeSmartctl fake;
    fake.on_file({"--scan", "-j"}, fixture("smartctl_scan_simple.json"));
    // smartctl 7.3 answers `-d scsi` on a SATA disk with its SCSI view: no
    // model, no ATA table; the probe's next attempt (no type) reads the disk.
    fake.on({"-d", "scsi", "-a", "-j", "/dev/sda"}, {{"stdout", scsi_view_of_sata("9RK1XXXX")}, {"exit", 4}});
    fake.on_file({"-a", "-j", "/dev/sda"}, fixture("smart-ata.json"), 4);
    fake.on_file({"-d", "sat", "-a", "-j", "/dev/sdb"}, fixture("smart-ata-full.json"));
    fake.on({"-a", "-j", "/dev/sdc"},
            {{"stdout", R"J({"model_name": "Generic- SD/MMC/MS PRO", "serial_number": "0815"})J"}});
    fake.on({"-d", "scsi", "-a", "-j", "/dev/sde"}, {{"stdout", scsi_view_of_sata("MSK423Y20S3HBC")}, {"exit", 4}});
    fake.on_file({"-a", "-j", "/dev/sde"}, fixture("smart-fail2.json"), 8);
    fake.on_file({"-d", "sat", "-a", "-j", "/dev/sdf"}, fixture("smart-sat.json"));
    fake.on_file({"-d", "scsi", "-a", "-j", "/dev/sdg"}, fixture("smart-scsi.json"));

    const json records = _build_smart_smartctl(fake.config());
    std::vector<std::string> devices, models;
    for (const auto& r : records) {
        devices.push_back(r["device"].get<std::string>());
        models.push_back(r["model"].get<std::string>());
    }
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sde", "/dev/sdf", "/dev/sdg"}));
    EXPECT_EQ(models, (std::vector<std::string>{"WDC WD140EDFZ-11A0VA0", "Samsung SSD 860 EVO 500GB",
                                                "Hitachi HDS721050DLE630", "/dev/sdf", "SEAGATE ST4000NM0043"}));
    EXPECT_EQ(json_dump(records[0], JsonStyle::OneLine),
              json_dump(*smartctl_record(answer("smart-ata.json"), "/dev/sda"), JsonStyle::OneLine));
}

TEST(BuildSmartSmartctl, NvmeScan) {
    KELVANE_REQUIRE_FIXTURES();
    test::FakeSmartctl fake;
    fake.on_file({"--scan", "-j"}, fixture("smartctl_scan_nvme.json"));
    fake.on_file({"-d", "nvme", "-a", "-j", "/dev/nvme0"}, fixture("smart-nvme.json"));
    const json records = _build_smart_smartctl(fake.config());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["disk_type"], "NVMe SSD");
    EXPECT_EQ(records[0]["attributes"].size(), 11u);
    // One probe call on every system: the scanned name with its scanned type
    // answered with a health log, so no neighbouring drive is asked.
    EXPECT_EQ(fake.calls().size(), 2u);
}
