// Debian 12's own smartctl 7.3 on QEMU's emulated disks, replayed through
// the stand-in: each real answer is served for the command line it answered
// (its smartctl.argv) and for the typed one the probe asks first where 7.3
// gives a SCSI or NVMe disk the same answer; the build walks its attempts
// as on the real machine. Every expected value was worked out by hand from
// the answer files.
#include "smart/smart_records.hpp"
#include "smart/smart_records_detail.hpp"
#include "smart/smartctl.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::smart;
namespace fs = std::filesystem;

namespace {

fs::path real(const std::string& name) { return test::fixtures_dir() / "smartctl-7.3-qemu" / name; }

// Serves a real answer for its own command line, and for `also` when given.
void serve(test::FakeSmartctl& fake, const std::string& file, std::vector<std::string> also = {}) {
    const json doc = test::read_json(real(file));
    auto argv = doc["smartctl"]["argv"].get<std::vector<std::string>>();
    argv.erase(argv.begin());
    const int exit_code = doc["smartctl"]["exit_status"].get<int>();
    fake.on_file(argv, real(file), exit_code);
    if (!also.empty()) fake.on_file(also, real(file), exit_code);
}

std::string one_line(const json& j) { return json_dump(j, JsonStyle::OneLine); }

}  // namespace

TEST(SmartctlRecords73, EachRealAnswerThroughTheStandInGivesItsRecord) {
    if (!fs::exists(real("scan.json"))) GTEST_SKIP() << "smartctl 7.3 samples not found at " << real("");
    struct Case {
        const char* what;
        std::pair<std::string, std::string> scanned;
        std::vector<std::pair<std::string, std::vector<std::string>>> answers;  // file, also served for
        const char* record;                                                   // without its rows; "" for none
        std::vector<std::string> rows;                                        // the rows' names
    };
    const std::vector<Case> cases = {
        {"SATA disk, scanned as scsi: its SCSI view names no model, the plain -a gives the ATA record",
         {"/dev/sda", "scsi"},
         {{"sata-d-scsi-a.json", {}}, {"sata-a.json", {}}},
         R"J({"device": "/dev/sda", "model": "KELVANE QEMU SATA", "serial": "KLV-SATA-0001", "firmware": "2.5+", )J"
         R"J("capacity": "1 GB", "disk_type": "", "temperature": 31, "power_hours": 1, "power_str": "1 h (0 dni 1 godz)", )J"
         R"J("power_cycles": 0, "smart_passed": true})J",
         {"Raw_Read_Error_Rate", "Spin_Up_Time", "Start_Stop_Count", "Reallocated_Sector_Ct", "Power_On_Hours",
          "Power_Cycle_Count", "Airflow_Temperature_Cel"}},
        {"SCSI disk: 7.3's scsi_model_name and scsi_revision, its temperature 0 meaning none",
         {"/dev/sdb", "scsi"},
         {{"sdb-a.json", {"-d", "scsi", "-a", "-j", "/dev/sdb"}}, {"sdb-sat-a.json", {}}},
         R"J({"device": "/dev/sdb", "model": "QEMU QEMU HARDDISK", "serial": "KLV-SCSI-0001", "firmware": "2.5+", )J"
         R"J("capacity": "1 GB", "disk_type": "SSD", "temperature": null, "power_hours": null, "power_str": "", )J"
         R"J("power_cycles": null, "smart_passed": null})J",
         {}},
        {"NVMe disk",
         {"/dev/nvme0", "nvme"},
         {{"nvme-a.json", {"-d", "nvme", "-a", "-j", "/dev/nvme0"}}},
         R"J({"device": "/dev/nvme0", "model": "QEMU NVMe Ctrl", "serial": "KLVNVME0001", "firmware": "7.2.22", )J"
         R"J("capacity": "", "disk_type": "NVMe SSD", "temperature": 50, "power_hours": 0, "power_str": "0 h (0 dni 0 godz)", )J"
         R"J("power_cycles": 0, "smart_passed": true})J",
         {"Temperatura (°C)", "Zuzycie (%)", "Dostepne zapasy (%)", "Prog zapasow (%)", "Godziny pracy", "Cykle zasilania",
          "Niebezpieczne wylaczenia", "Bledy nosnika", "Wpisy w logu bledow", "Zapisane jednostki (x512KB)",
          "Odczytane jednostki (x512KB)"}},
        {"NVMe disk with critical warning 4 (exit 8, FAILED)",
         {"/dev/nvme0", "nvme"},
         {{"nvme-critical-warning-4-a.json", {"-d", "nvme", "-a", "-j", "/dev/nvme0"}}},
         R"J({"device": "/dev/nvme0", "model": "QEMU NVMe Ctrl", "serial": "KLVNVME0001", "firmware": "7.2.22", )J"
         R"J("capacity": "", "disk_type": "NVMe SSD", "temperature": 50, "power_hours": 0, "power_str": "0 h (0 dni 0 godz)", )J"
         R"J("power_cycles": 0, "smart_passed": false})J",
         {"Temperatura (°C)", "Zuzycie (%)", "Dostepne zapasy (%)", "Prog zapasow (%)", "Godziny pracy", "Cykle zasilania",
          "Niebezpieczne wylaczenia", "Bledy nosnika", "Wpisy w logu bledow", "Zapisane jednostki (x512KB)",
          "Odczytane jednostki (x512KB)"}},
        {"USB stick behind an unknown bridge: no record", {"/dev/sdc", "scsi"}, {{"sdc-a.json", {}}, {"sdc-sat-a.json", {}}}, "", {}},
        {"virtio disk: no record", {"/dev/vda", ""}, {{"virtio-a.json", {}}}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeSmartctl fake;
        fake.scan({c.scanned});
        for (const auto& [file, also] : c.answers) serve(fake, file, also);
        const json records = _build_smart_smartctl(fake.config());
        if (!*c.record) {
            EXPECT_EQ(one_line(records), "[]");
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << one_line(records);
        json head = records[0];
        head.erase("attributes");
        EXPECT_EQ(one_line(head), c.record);
        std::vector<std::string> rows;
        for (const auto& r : records[0]["attributes"]) rows.push_back(r["name"].get<std::string>());
        EXPECT_EQ(rows, c.rows);
    }
}

// A failing SAS disk as 7.3 writes it: the real SCSI answer with the
// counters such a disk adds. The grown defect list and the error counter
// log become rows; the model comes from scsi_model_name.
TEST(SmartctlRecords73, ScsiCountersBecomeRows) {
    if (!fs::exists(real("sdb-a.json"))) GTEST_SKIP() << "smartctl 7.3 samples not found at " << real("");
    json answer = test::read_json(real("sdb-a.json"));
    answer["temperature"] = {{"current", 38}};
    answer["smart_status"] = {{"passed", true}};
    answer["scsi_grown_defect_list"] = 56;
    answer["power_on_time"] = {{"hours", 43549}, {"minutes", 33}};
    answer["scsi_start_stop_cycle_counter"] = {{"accumulated_start_stop_cycles", 31}, {"accumulated_load_unload_cycles", 802}};
    answer["scsi_error_counter_log"] = {
        {"read", {{"total_errors_corrected", 300357663}, {"gigabytes_processed", "176987.332"}, {"total_uncorrected_errors", 2}}},
        {"write", {{"total_errors_corrected", 0}, {"total_uncorrected_errors", 0}}}};
    test::FakeSmartctl fake;
    fake.scan({{"/dev/sdb", "scsi"}});
    fake.on({"-d", "scsi", "-a", "-j", "/dev/sdb"}, {{"stdout", one_line(answer)}, {"exit", 0}});
    const json records = _build_smart_smartctl(fake.config());
    ASSERT_EQ(records.size(), 1u);
    const json& r = records[0];
    EXPECT_EQ(r["model"], "QEMU QEMU HARDDISK");
    EXPECT_EQ(r["temperature"], 38);
    EXPECT_EQ(r["power_str"], "43549 h (1814 dni 13 godz)");
    std::vector<std::string> rows;
    for (const auto& row : r["attributes"]) rows.push_back(row["name"].get<std::string>() + "=" + value_text(row["raw"]));
    EXPECT_EQ(rows, (std::vector<std::string>{"Narosle defekty (grown defect list)=56", "Nienaprawione bledy odczytu=2",
                                              "Nienaprawione bledy zapisu=0", "Poprawione bledy odczytu=300357663",
                                              "Poprawione bledy zapisu=0", "Cykle start-stop=31",
                                              "Cykle ladowania glowic=802"}));
    // The answer with counters is taken at the first attempt.
    EXPECT_EQ(fake.calls().size(), 2u);
}
