/*
 * Checks analyze, which takes a smartctl JSON answer and a configuration and returns problem
 * texts, an ok flag and a summary object. Real outputs read from fixture files are compared with
 * their expected problems and a one-line dump of the summary. Hand-built answers made with attr
 * and ata probe the threshold edges, the order in which problems are listed and how values of the
 * wrong type are treated. Malformed thresholds in the configuration throw ConfigError instead of
 * falling back to defaults.
 */
#include "core/config.hpp"
#include "monitor/analyze.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::monitor;
namespace fs = std::filesystem;

namespace {

// One row of the ATA attribute table: the normalized value under "value", the raw count under
// raw.value, and its text from value_text.
json attr(int id, const std::string& name, json value, json raw) {
    return {{"id", id}, {"name", name}, {"value", value}, {"raw", {{"value", raw}, {"string", value_text(raw)}}}};
}

// Wraps rows in the attribute-table shape analyze reads, with a fixed model and serial.
json ata(std::vector<json> rows) {
    return {{"model_name", "M"}, {"serial_number", "S"}, {"ata_smart_attributes", {{"table", rows}}}};
}

}  // namespace

TEST(Analyze, RealOutputsGiveTheExpectedJudgements) {
    KELVANE_REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        std::vector<std::string> problems;
        const char* summary;
    };
    // ok must be true exactly when problems is empty. Summaries are compared as one-line dumps, so
    // both which keys appear and their order matter; a sample lacking model and serial shows "?"
    // and a null smart_passed.
    const Case cases[] = {
        {"smart-ata.json", {},
         R"({"model": "WDC WD140EDFZ-11A0VA0", "serial": "9RK1XXXX", "smart_passed": true, "temperature_c": 32, "reallocated_sectors": 0, "pending_sectors": 0, "uncorrectable_sectors": 0})"},
        {"smart-ata-full.json", {},
         R"({"model": "Samsung SSD 860 EVO 500GB", "serial": "S3YZNB0KB00864E", "smart_passed": true, "temperature_c": 36, "reallocated_sectors": 0, "ssd_life_value": "Wear_Leveling_Count=81"})"},
        {"smart-fail2.json",
         {"Status SMART: FAILED (dysk zglasza awarie!)", "Realokowane sektory (bad sectory): 1975 (prog 0)",
          "Oczekujace sektory (uszkadzajace sie): 8 (prog 0)"},
         R"({"model": "Hitachi HDS721050DLE630", "serial": "MSK423Y20S3HBC", "smart_passed": false, "temperature_c": 25, "reallocated_sectors": 1975, "pending_sectors": 8, "uncorrectable_sectors": 0})"},
        {"smart-nvme.json", {},
         R"({"model": "INTEL SSDPEKNW010T8", "serial": "BTNH93710FS91P0B", "smart_passed": true, "temperature_c": 36, "nvme_percentage_used": 0})"},
        {"smart-sat.json", {},
         R"({"model": "?", "serial": "?", "smart_passed": null, "temperature_c": 29, "reallocated_sectors": 0, "pending_sectors": 0, "uncorrectable_sectors": 0})"},
        // The grown defect list is a SCSI disk's count of reassigned blocks.
        {"smart-scsi.json", {"Realokowane sektory (bad sectory): 56 (prog 0)"},
         R"({"model": "SEAGATE ST4000NM0043", "serial": "Z1Z5DWJK0000XXXXXXXX", "smart_passed": true, "temperature_c": 34, "reallocated_sectors": 56})"},
    };
    for (const auto& c : cases) {
        // An empty configuration means default thresholds, which the cases below show as 55°C for
        // temperature and 0 for reallocated and pending sectors.
        const auto a = analyze(test::read_json(test::fixtures_dir() / "smartctl" / c.file), json::object());
        EXPECT_EQ(a.problems, c.problems) << c.file;
        EXPECT_EQ(a.ok, c.problems.empty()) << c.file;
        EXPECT_EQ(json_dump(a.summary, JsonStyle::OneLine), c.summary) << c.file;
    }
}

// Debian 12's smartctl 7.3 on QEMU's disks: a SCSI disk named by
// scsi_model_name only, its temperature 0 meaning none.
TEST(Analyze, Smartctl73Answers) {
    const fs::path dir = test::fixtures_dir() / "smartctl-7.3-qemu";
    // Skipped when the directory is absent, unlike the previous test, which uses the fixture
    // requirement macro.
    if (!fs::exists(dir)) GTEST_SKIP() << "smartctl 7.3 samples not found at " << dir;
    struct Case {
        const char* file;
        std::vector<std::string> problems;
        const char* summary;
    };
    // The summary holds model, serial and smart_passed only, because a temperature of 0 leaves
    // temperature_c out.
    const Case cases[] = {
        {"sdb-a.json", {}, R"({"model": "QEMU QEMU HARDDISK", "serial": "KLV-SCSI-0001", "smart_passed": null})"},
        {"nvme-critical-warning-4-a.json", {"Status SMART: FAILED (dysk zglasza awarie!)", "NVMe critical warning flaga: 4"},
         R"({"model": "QEMU NVMe Ctrl", "serial": "KLVNVME0001", "smart_passed": false, "temperature_c": 50, "nvme_percentage_used": 0, "nvme_critical_warning": 4})"},
        {"sata-a.json", {},
         R"({"model": "KELVANE QEMU SATA", "serial": "KLV-SATA-0001", "smart_passed": true, "temperature_c": 31, "reallocated_sectors": 0})"},
    };
    for (const auto& c : cases) {
        const auto a = analyze(test::read_json(dir / c.file), json::object());
        EXPECT_EQ(a.problems, c.problems) << c.file;
        EXPECT_EQ(json_dump(a.summary, JsonStyle::OneLine), c.summary) << c.file;
    }
    // A SCSI disk's real temperature still counts.
    json hot = test::read_json(dir / "sdb-a.json");
    // Adding a current reading of 61 to the SCSI sample raises one temperature problem against the
    // default threshold of 55.
    hot["temperature"] = {{"current", 61}};
    EXPECT_EQ(analyze(hot, json::object()).problems, std::vector<std::string>{"Wysoka temperatura: 61°C (prog 55°C)"});
}

TEST(Analyze, ThresholdEdgesAndTexts) {
    struct Case {
        const char* name;
        json answer;
        json config;
        std::vector<std::string> problems;
    };
    // A value equal to its threshold counts as a problem, as with 55 against 55. The attribute id
    // finds reallocated sectors under another name, and a nonzero count wins over a zero one with
    // the same id. Uncorrectable sectors report regardless of thresholds. The first wear attribute
    // decides, using its normalized value, so raw 999 is ignored. NVMe remaining life is 100 minus
    // percentage_used, giving -5 for 105. NVMe problems keep a fixed order whatever the input
    // order, a temperature of 0 is ignored, and the top-level current temperature overrides the
    // NVMe one.
    const Case cases[] = {
        {"temperature at the threshold", {{"temperature", {{"current", 55}}}}, json::object(),
         {"Wysoka temperatura: 55°C (prog 55°C)"}},
        {"temperature below", {{"temperature", {{"current", 54}}}}, json::object(), {}},
        {"configured threshold", {{"temperature", {{"current", 50}}}}, {{"thresholds", {{"temperature_warn_c", 45}}}},
         {"Wysoka temperatura: 50°C (prog 45°C)"}},
        {"reallocated 0 is stored, no problem", ata({attr(5, "Reallocated_Sector_Ct", 100, 0)}), json::object(), {}},
        {"reallocated 1", ata({attr(5, "Reallocated_Sector_Ct", 100, 1)}), json::object(),
         {"Realokowane sektory (bad sectory): 1 (prog 0)"}},
        {"reallocated under another name", ata({attr(5, "Retired_Block_Count", 100, 3)}),
         {{"thresholds", {{"reallocated_sectors_max", 2}}}}, {"Realokowane sektory (bad sectory): 3 (prog 2)"}},
        {"name gives zero, number gives a count",
         ata({attr(5, "Reallocated_Sector_Ct", 100, 0), attr(5, "Reallocated_Event_Count", 100, 7)}), json::object(),
         {"Realokowane sektory (bad sectory): 7 (prog 0)"}},
        {"one uncorrectable sector whatever the thresholds", ata({attr(198, "Offline_Uncorrectable", 100, 1)}),
         {{"thresholds", {{"reallocated_sectors_max", 100}, {"pending_sectors_max", 100}}}},
         {"Nienaprawialne sektory: 1"}},
        {"pending over its threshold", ata({attr(197, "Current_Pending_Sector", 100, 2)}),
         {{"thresholds", {{"pending_sectors_max", 1}}}}, {"Oczekujace sektory (uszkadzajace sie): 2 (prog 1)"}},
        {"first wear attribute decides", ata({attr(231, "SSD_Life_Left", 100, 0), attr(177, "Wear_Leveling_Count", 5, 0)}),
         json::object(), {}},
        {"wear at the threshold", ata({attr(177, "Wear_Leveling_Count", 10, 999)}), json::object(),
         {"Zuzycie SSD: pozostalo ~10% zywotnosci (Wear_Leveling_Count)"}},
        {"NVMe wear", {{"nvme_smart_health_information_log", {{"percentage_used", 90}}}}, json::object(),
         {"Zuzycie NVMe: zuzyto 90% (pozostalo ~10%)"}},
        {"NVMe beyond its rated life", {{"nvme_smart_health_information_log", {{"percentage_used", 105}}}},
         json::object(), {"Zuzycie NVMe: zuzyto 105% (pozostalo ~-5%)"}},
        {"NVMe errors, warning and temperature in order",
         {{"nvme_smart_health_information_log",
           {{"temperature", 70}, {"critical_warning", 4}, {"media_errors", 2}, {"percentage_used", 1}}}},
         json::object(),
         {"NVMe bledy nosnika: 2", "NVMe critical warning flaga: 4", "Wysoka temperatura NVMe: 70°C (prog 55°C)"}},
        {"NVMe temperature 0 ignored", {{"nvme_smart_health_information_log", {{"temperature", 0}}}}, json::object(), {}},
        {"current temperature wins over NVMe",
         {{"temperature", {{"current", 40}}}, {"nvme_smart_health_information_log", {{"temperature", 80}}}},
         json::object(), {}},
        {"values of the wrong type count as absent",
         {{"temperature", {{"current", "99"}}}, {"smart_status", {{"passed", "no"}}},
          {"ata_smart_attributes", {{"table", "x"}}}, {"nvme_smart_health_information_log", json::array({1})}},
         json::object(), {}},
    };
    // Only the problem texts are compared here, in order, for each case.
    for (const auto& c : cases) EXPECT_EQ(analyze(c.answer, c.config).problems, c.problems) << c.name;
}

TEST(Analyze, SummaryKeysOnlyWhenSet) {
    // model falls back to model_family, an empty serial stays empty instead of becoming "?", and
    // smart_passed is null without smart_status.
    const auto a = analyze(json{{"model_family", "Fam"}, {"serial_number", ""}}, json::object());
    EXPECT_EQ(json_dump(a.summary, JsonStyle::OneLine), R"({"model": "Fam", "serial": "", "smart_passed": null})");
    const auto nvme = analyze(
        json{{"temperature", {{"current", 40}}},
             {"nvme_smart_health_information_log", {{"temperature", 80}, {"media_errors", 0}, {"critical_warning", 0}}}},
        json::object());
    // temperature_c takes the top-level reading, 40 rather than 80; zero media errors and a zero
    // critical warning leave their keys out.
    EXPECT_EQ(nvme.summary["temperature_c"], 40);
    EXPECT_FALSE(nvme.summary.contains("nvme_media_errors"));
    EXPECT_FALSE(nvme.summary.contains("nvme_critical_warning"));
}

TEST(Analyze, MalformedThresholdIsAConfigurationError) {
    // A string threshold and a null thresholds section both throw ConfigError.
    EXPECT_THROW(analyze(json::object(), json{{"thresholds", {{"temperature_warn_c", "hot"}}}}), ConfigError);
    EXPECT_THROW(analyze(json::object(), json{{"thresholds", nullptr}}), ConfigError);
}
