// The merge of disk records, its keys, and the acquisition order over
// stand-in sources.
#include "core/platform.hpp"
#include "core/text.hpp"
#include "smart/aggregate.hpp"
#include "smart/smart_records.hpp"
#include "smart/smart_records_detail.hpp"
#include "smart/smartctl.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kelvane;
using namespace kelvane::smart;

namespace {

// Builds n attribute rows with ids 1 to n, so counting rows shows whose rows survived a merge:
// rows(3) has ids 1, 2 and 3.
json rows(int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i) out.push_back({{"id", i + 1}, {"name", "A" + std::to_string(i)}, {"raw", i}});
    return out;
}

// Comparing one-line dumps checks member order as well as values.
std::string dump(const json& v) { return json_dump(v, JsonStyle::OneLine); }

}  // namespace

// model_key lowercases, keeps letters and digits, and removes NVMe, SSD, ATA and Device; NVMESSD
// and Data show this happens inside words too. A null or fully removed model gives an empty key.
TEST(MergeKeys, Norm) {
    const std::vector<std::pair<json, std::string>> cases = {
        {"Samsung SSD 970 EVO Plus 1TB", "samsung970evoplus1tb"},
        {"NVMe Samsung SSD 970", "samsung970"},
        {"ATA ST1000DM003-1CH162", "st1000dm0031ch162"},
        {"NVMe", ""},
        {nullptr, ""},
        {"KINGSTON SA400S37240G", "kingstonsa400s37240g"},
        {"Seagate Device ATA", "seagate"},
        {"WDC  WD10-EZEX_(x)", "wdcwd10ezexx"},
        {"Data Traveler", "dtraveler"},  // "ata" is blanked inside words too
        {"NVMESSD", ""},
    };
    for (const auto& [model, expected] : cases) EXPECT_EQ(model_key(model), expected) << dump(model);
}

// serial_key trims, lowercases, keeps letters and digits and cuts to 16 characters. So the WD
// serial loses its last four digits and the underscored identifier keeps its first 16 digits.
TEST(MergeKeys, SerialKey) {
    const std::vector<std::pair<json, std::string>> cases = {
        {"WD-WCC4N1234567890123", "wdwcc4n123456789"},
        {"  s3yz nb0k-b00864e ", "s3yznb0kb00864e"},
        {"", ""},
        {nullptr, ""},
        {"0000_0000_0100_0000_E4D2_5C1A_2B3C_4D5E.", "0000000001000000"},
    };
    for (const auto& [serial, expected] : cases) EXPECT_EQ(serial_key(serial), expected) << dump(serial);
}

// The Windows record has no attribute rows, so the smartctl record with the same serial replaces
// it whole. Only letters is carried over and appended last, while bus, phys_index and the Windows
// nulls are dropped, and the smartctl temperature of 0 is kept as its own value.
TEST(Merge, SataDiskOnWindowsTakesTheLettersOfTheWindowsRecord) {
    const json win = json::array({json_parse(R"J({"device": "\\\\.\\PhysicalDrive0", "model": "WDC WD10EZEX-08WN4A0",
        "serial": "WD-WCC6Y1234567", "firmware": "", "capacity": "1.00 TB", "disk_type": "SATA", "temperature": null,
        "power_hours": null, "power_str": "", "power_cycles": null, "smart_passed": null, "attributes": [],
        "bus": "SATA", "letters": ["C:", "D:"], "phys_index": 0})J")});
    json smart = json::array({json_parse(R"J({"device": "/dev/sda", "model": "WDC WD10EZEX-08WN4A0",
        "serial": "WD-WCC6Y1234567", "firmware": "01.01A01", "capacity": "1.00 TB", "disk_type": "HDD 7200 obr/min",
        "temperature": 0, "power_hours": 10, "power_str": "10 h (0 dni 10 godz)", "power_cycles": 3,
        "smart_passed": true})J")});
    smart[0]["attributes"] = rows(2);
    const json merged = merge_smart_records({&win, &smart});
    ASSERT_EQ(merged.size(), 1u);
    json expected = smart[0];
    expected["letters"] = json::array({"C:", "D:"});  // carried in, so at the end
    EXPECT_EQ(dump(merged[0]), dump(expected));
}

// The Windows record has rows, so it stays with its device, empty serial and single row. Members
// it holds as empty, null or 0 are filled from the match (temperature 0 to 41, power_hours null to
// 50) and power_str is appended. disk_type, the false smart_passed and the 0 power_cycles are not
// added.
TEST(Merge, RecordWithRowsOnlyFillsAnEarlierRecordThatHasRows) {
    json win = json::array({{{"device", "\\\\.\\PhysicalDrive1"}, {"model", "NVMe Samsung SSD 970"}, {"serial", ""},
                             {"firmware", ""}, {"capacity", ""}, {"temperature", 0}, {"power_hours", nullptr},
                             {"attributes", rows(1)}, {"bus", "NVMe"}, {"phys_index", 1}}});
    json smart = json::array({{{"device", "/dev/nvme0"}, {"model", "Samsung SSD 970 EVO Plus 1TB"},
                               {"serial", "S4EWNX0R123456"}, {"firmware", "2B2QEXM7"}, {"capacity", "1.00 TB"},
                               {"disk_type", "NVMe SSD"}, {"temperature", 41}, {"power_hours", 50},
                               {"power_str", "50 h (2 dni 2 godz)"}, {"power_cycles", 0}, {"smart_passed", false},
                               {"attributes", rows(3)}}});
    const json merged = merge_smart_records({&win, &smart});
    ASSERT_EQ(merged.size(), 1u);
    const json& r = merged[0];
    EXPECT_EQ(r["device"], "\\\\.\\PhysicalDrive1");
    EXPECT_EQ(r["serial"], "");
    EXPECT_EQ(r["attributes"].size(), 1u);
    EXPECT_EQ(r["firmware"], "2B2QEXM7");
    EXPECT_EQ(r["capacity"], "1.00 TB");
    EXPECT_EQ(r["temperature"], 41);  // 0 counts as missing in the merge
    EXPECT_EQ(r["power_hours"], 50);
    EXPECT_FALSE(r.contains("smart_passed"));
    EXPECT_FALSE(r.contains("power_cycles"));  // 0 is not offered
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"device", "model", "serial", "firmware", "capacity", "temperature",
                                              "power_hours", "attributes", "bus", "phys_index", "power_str"}));
}

// Each case merges two one-record lists, and one result means they matched. Equal serial keys
// match whatever the models; otherwise one model key contained in the other matches when the
// contained key has at least five characters. An earlier record with an empty or absent model key
// matches any incoming one, and empty serial keys never count as equal.
TEST(Merge, MatchingRules) {
    struct Case {
        const char* what;
        json earlier;
        json incoming;
        bool merged;
    };
    const std::vector<Case> cases = {
        {"serials differing in case, punctuation and after 16", {{"model", "A"}, {"serial", "ab-cd 1234567890123XYZ"}},
         {{"model", "B"}, {"serial", "ABCD1234567890123qqq"}}, true},
        {"different serials, unrelated models", {{"model", "Alpha Disk"}, {"serial", "1"}},
         {{"model", "Beta Disk"}, {"serial", "2"}}, false},
        {"model contained, no serial", {{"model", "Samsung SSD 970 EVO Plus 1TB"}}, {{"model", "NVMe Samsung SSD 970"}},
         true},
        {"incoming model contains the earlier one", {{"model", "ST1000"}}, {{"model", "ST1000DM003"}}, true},
        {"short model matches by serial only", {{"model", "Disk"}, {"serial", "1"}}, {{"model", "Disk"}, {"serial", "2"}},
         false},
        {"five characters are enough", {{"model", "Disk5"}, {"serial", "1"}}, {{"model", "Disk5"}, {"serial", "2"}}, true},
        {"empty earlier model matches any long model", {{"model", "NVMe"}}, {{"model", "Crucial CT500"}}, true},
        {"missing earlier model matches too", {{"device", "x"}}, {{"model", "Crucial CT500"}}, true},
        {"empty serials never match", {{"model", "AAA"}, {"serial", ""}}, {{"model", "BBB"}, {"serial", " - "}}, false},
    };
    for (const auto& c : cases) {
        const json a = json::array({c.earlier});
        const json b = json::array({c.incoming});
        EXPECT_EQ(merge_smart_records({&a, &b}).size(), c.merged ? 1u : 2u) << c.what;
    }
}

// Within one list a record merges into the first earlier match. c joins a by serial (s1 and S1)
// and adds its capacity. e replaces b, which has no rows, so e's model y is kept in b's place. d
// matches nothing, and the entry that is not an object is skipped.
TEST(Merge, FirstMatchWinsWithinOneListAndOrderIsFirstAppearance) {
    const json list = json::array({
        {{"device", "a"}, {"model", "Model One Alpha"}, {"serial", "S1"}},
        {{"device", "b"}, {"model", "Other"}, {"serial", "S2"}},
        {{"device", "c"}, {"model", "x"}, {"serial", "s1"}, {"capacity", "1 GB"}, {"attributes", json::array()}},
        {{"device", "d"}, {"model", "Third"}, {"serial", "S3"}, {"attributes", rows(1)}},
        {{"device", "e"}, {"model", "y"}, {"serial", "S2"}, {"attributes", rows(1)}, {"temperature", 33}},
        "not a record",
    });
    const json merged = merge_smart_records({&list});
    std::vector<std::string> devices;
    for (const auto& r : merged) devices.push_back(r["device"].get<std::string>());
    EXPECT_EQ(devices, (std::vector<std::string>{"a", "e", "d"}));
    EXPECT_EQ(merged[0]["capacity"], "1 GB");
    EXPECT_EQ(merged[1]["model"], "y");
}

namespace {

struct Stand {
    json win = json::array();
    json smart = json::array();
    json cdi = json::array();
    // By default CrystalDiskInfo is found, exports and parses, but yields an empty list.
    bool win_fails = false, smart_fails = false, cdi_found = true, cdi_exports = true, cdi_parse_fails = false;
    std::vector<std::string> calls;

    // The lambdas capture this, so the returned SmartSources must not outlive the Stand.
    SmartSources sources() {
        return {
            [this] {
                calls.push_back("winapi");
                if (win_fails) throw std::runtime_error("brak dostepu");
                return win;
            },
            [this] {
                calls.push_back("smartctl");
                if (smart_fails) throw std::runtime_error("zly typ");
                return smart;
            },
            [this]() -> std::optional<std::filesystem::path> {
                calls.push_back("find_cdi");
                if (!cdi_found) return std::nullopt;
                return std::filesystem::path("C:/CDI/DiskInfo64.exe");
            },
            [this](const std::filesystem::path& exe) -> std::optional<std::filesystem::path> {
                calls.push_back("run_cdi " + exe.string());
                if (!cdi_exports) return std::nullopt;
                return std::filesystem::path("C:/CDI/DiskInfo.txt");
            },
            [this](const std::filesystem::path& path) {
                calls.push_back("parse " + path.string());
                if (cdi_parse_fails) throw std::runtime_error("zly plik");
                return cdi;
            },
        };
    }
};

}  // namespace

// CrystalDiskInfo is tried only when no record from the Windows and smartctl sources has attribute
// rows. Here smartctl's record has one, so find_cdi never runs, nothing is logged and the two
// unrelated models stay separate.
TEST(AcquireSmartData, CrystalDiskInfoOnlyWhenNoRecordHasRows) {
    Stand s;
    s.win = json::array({{{"model", "Samsung SSD 970 EVO"}, {"attributes", json::array()}, {"letters", {"C:"}}}});
    s.smart = json::array({{{"model", "Other Disk 1"}, {"attributes", rows(1)}}});
    test::LogCapture log;
    const json merged = acquire_smart_data(s.sources());
    EXPECT_EQ(s.calls, (std::vector<std::string>{"winapi", "smartctl"}));
    EXPECT_EQ(merged.size(), 2u);
    EXPECT_TRUE(log.lines().empty());
}

// Neither earlier source has rows, so the CDI chain runs and its records come first. The Windows
// record, matched by model key, fills the CDI record's empty letters and null temperature, and the
// USB record stays separate. The count line reports 2 disks and 2 + 1 = 3 rows.
TEST(AcquireSmartData, CrystalDiskInfoRecordsComeFirstAndWindowsRecordsFillThem) {
    Stand s;
    s.win = json::array({{{"device", "\\\\.\\PhysicalDrive0"}, {"model", "NVMe Samsung SSD 970 EVO"},
                          {"attributes", json::array()}, {"letters", {"C:"}}, {"temperature", 40}}});
    s.cdi = json::array({{{"device", "Samsung SSD 970 EVO 1TB"}, {"model", "Samsung SSD 970 EVO 1TB"},
                          {"temperature", nullptr}, {"attributes", rows(2)}, {"letters", json::array()}},
                         {{"device", "USB"}, {"model", "USB Stick"}, {"attributes", rows(1)}}});
    test::LogCapture log;
    const json merged = acquire_smart_data(s.sources());
    EXPECT_EQ(s.calls, (std::vector<std::string>{"winapi", "smartctl", "find_cdi", "run_cdi C:/CDI/DiskInfo64.exe",
                                                 "parse C:/CDI/DiskInfo.txt"}));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0]["device"], "Samsung SSD 970 EVO 1TB");
    EXPECT_EQ(merged[0]["letters"], json::array({"C:"}));
    EXPECT_EQ(merged[0]["temperature"], 40);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"CDI: C:/CDI/DiskInfo64.exe - uruchamiam /CopyExit...",
                                                     "CDI zapisal: C:/CDI/DiskInfo.txt", "CDI: 2 dyskow, 3 atrybutow."}));
    EXPECT_TRUE(log.has(LogLevel::Info, "CDI: 2 dyskow, 3 atrybutow."));
}

// Each failure stays local and the later sources still run. A Windows failure is a warning with
// the exception text, while a smartctl failure leaves no log line. A missing CrystalDiskInfo or
// missing export is a warning, and a parser failure warns after the two info lines. With no export
// and both other lists empty, no record remains.
TEST(AcquireSmartData, FailuresAreLoggedOrAbsorbedAndTheOthersGoOn) {
    struct Case {
        const char* what;
        void (*setup)(Stand&);
        std::vector<std::pair<LogLevel, std::string>> log;
        size_t records;
    };
    const std::vector<Case> cases = {
        {"Windows records fail",
         [](Stand& s) {
             s.win_fails = true;
             s.smart = json::array({{{"model", "Disk One"}, {"attributes", rows(1)}}});
         },
         {{LogLevel::Warning, "winsmart (Windows API) nie zadzialal: brak dostepu"}}, 1},
        {"smartctl records fail silently",
         [](Stand& s) {
             s.smart_fails = true;
             s.win = json::array({{{"model", "Disk One"}, {"attributes", rows(1)}}});
         },
         {}, 1},
        {"no CrystalDiskInfo",
         [](Stand& s) {
             s.cdi_found = false;
             s.win = json::array({{{"model", "Disk One"}, {"attributes", json::array()}}});
         },
         {{LogLevel::Warning, "CrystalDiskInfo nie znaleziony - nie odczytam NVMe za RAID."}}, 1},
        {"no export",
         [](Stand& s) { s.cdi_exports = false; },
         {{LogLevel::Info, "CDI: C:/CDI/DiskInfo64.exe - uruchamiam /CopyExit..."},
          {LogLevel::Warning,
           "CDI uruchomiony, ale DiskInfo.txt nie powstal (usluga SYSTEM moze nie miec dostepu do profilu/zapisu)."}},
         0},
        {"parser fails",
         [](Stand& s) {
             s.cdi_parse_fails = true;
             s.smart = json::array({{{"model", "Disk One"}}});
         },
         {{LogLevel::Info, "CDI: C:/CDI/DiskInfo64.exe - uruchamiam /CopyExit..."},
          {LogLevel::Info, "CDI zapisal: C:/CDI/DiskInfo.txt"},
          {LogLevel::Warning, "CDI nie zadzialal: zly plik"}},
         1},
    };
    for (const auto& c : cases) {
        Stand s;
        // A fresh Stand and log capture per case keep flags and log lines from leaking between
        // cases.
        c.setup(s);
        test::LogCapture log;
        const json merged = acquire_smart_data(s.sources());
        EXPECT_EQ(log.lines(), c.log) << c.what;
        EXPECT_EQ(merged.size(), c.records) << c.what;
    }
}

// platform::StopRequested thrown by a source leaves acquire_smart_data instead of being logged and
// absorbed like the other failures.
TEST(AcquireSmartData, StopRequestIsNotSwallowed) {
    Stand s;
    SmartSources src = s.sources();
    // Only the smartctl source is replaced; the Windows source still runs before it.
    src.smartctl = []() -> json { throw platform::StopRequested(); };
    EXPECT_THROW(acquire_smart_data(src), platform::StopRequested);
}

// Outside Windows build_smart_data returns exactly the _build_smart_smartctl list without merging,
// so one disk answering on two devices gives two records.
TEST(BuildSmartData, OnLinuxTheSmartctlListUnchanged) {
    if (platform::is_windows) GTEST_SKIP() << "the Windows acquisition is tested through stand-ins";
    test::FakeSmartctl fake;
    fake.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}});
    // The same disk twice: no merge outside Windows.
    const std::string answer = R"J({"model_name": "Disk One", "serial_number": "S1", "smart_status": {"passed": true}})J";
    fake.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", answer}});
    fake.on({"-d", "sat", "-a", "-j", "/dev/sdb"}, {{"stdout", answer}});
    const json list = build_smart_data(fake.config());
    EXPECT_EQ(dump(list), dump(_build_smart_smartctl(fake.config())));
    EXPECT_EQ(list.size(), 2u);

    // An odd member costs only itself.
    fake.on({"-d", "sat", "-a", "-j", "/dev/sdb"}, {{"stdout", R"J({"model_name": "X", "smart_status": null})J"}});
    const json odd = build_smart_data(fake.config());
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[1]["model"], "X");
    EXPECT_TRUE(odd[1]["smart_passed"].is_null());
}

// A Windows record that keeps its own rows still takes smartctl's self_test and error_log_count.
// Here an error_log_count of 0 is carried, although 0 counts as missing for other members.
TEST(Merge, TheSelfTestMembersJoinTheRecordOfTheSameDiskAlsoWhenZero) {
    // A Windows NVMe record with rows keeps its own; smartctl's members join it.
    const json win = json::array({{{"device", "\\\\.\\PhysicalDrive0"}, {"model", "Samsung SSD 980 1TB"},
                                   {"serial", "S1"}, {"attributes", rows(1)}, {"letters", {"C:"}}}});
    const json smart = json::array({{{"device", "/dev/sda"}, {"model", "Samsung SSD 980 1TB"}, {"serial", "S1"},
                                     {"attributes", rows(2)},
                                     {"self_test", {{"type", "Short"}, {"passed", true}}},
                                     {"error_log_count", 0}}});
    const json merged = merge_smart_records({&win, &smart});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0]["device"], "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(merged[0]["self_test"], smart[0]["self_test"]);
    EXPECT_EQ(merged[0]["error_log_count"], 0) << "a count of 0 is a value here";
    // A record without rows is replaced by smartctl's, which keeps its members.
    json bare = win;
    // Without rows the Windows record is the one replaced.
    bare[0]["attributes"] = json::array();
    EXPECT_EQ(merge_smart_records({&bare, &smart})[0]["self_test"], smart[0]["self_test"]);
}

// Self-test members appear only while an extras switch asks for them. The ATA -a answer already
// holds the self-test and error logs, while NVMe needs its own -l selftest call.
TEST(BuildSmartData, RecordsCarryTheSelfTestMembersOnlyWhileASwitchIsOn) {
    if (platform::is_windows) GTEST_SKIP() << "the Windows acquisition is tested through stand-ins";
    test::FakeSmartctl fake;
    fake.scan({{"/dev/sda", "sat"}, {"/dev/nvme0", "nvme"}});
    fake.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", R"J({"model_name": "Disk A", "serial_number": "A1",
        "ata_smart_attributes": {"table": [{"id": 5, "name": "Reallocated_Sector_Ct", "value": 100, "worst": 100,
          "thresh": 10, "raw": {"value": 0, "string": "0"}}]},
        "ata_smart_self_test_log": {"standard": {"table": [{"type": {"string": "Short offline"},
          "status": {"string": "Completed without error", "passed": true}, "lifetime_hours": 8090}]}},
        "ata_smart_error_log": {"summary": {"count": 2}}})J"}});
    // smartctl 7.3's NVMe -a: no self-test log; -l selftest gives it.
    fake.on({"-d", "nvme", "-a", "-j", "/dev/nvme0"},
            {{"stdout", R"J({"model_name": "Disk N", "serial_number": "N1",
        "nvme_smart_health_information_log": {"critical_warning": 0, "temperature": 40}})J"}});
    fake.on({"-d", "nvme", "-l", "selftest", "-j", "/dev/nvme0"},
            {{"stdout", R"J({"nvme_self_test_log": {"current_self_test_operation": {"value": 0}, "table": [
        {"self_test_code": {"string": "Extended"}, "self_test_result": {"value": 7, "string": "Completed: failed segments"},
         "power_on_hours": 1290, "lba": 5000}]}})J"}});

    json config = fake.config();
    const json off = build_smart_data(config);
    ASSERT_EQ(off.size(), 2u);
    for (const auto& r : off) {
        EXPECT_FALSE(r.contains("self_test")) << dump(r);
        EXPECT_FALSE(r.contains("error_log_count")) << dump(r);
    }

    // The schedule alone: the ATA log from -a; NVMe's is not asked for.
    config["extras"] = {{"self_test_short_every_days", 7}};
    fake.clear_calls();
    json on = build_smart_data(config);
    EXPECT_EQ(fake.calls().size(), 3u);
    EXPECT_EQ(dump(on[0]["self_test"]),
              R"({"type": "Short offline", "status": "Completed without error", "passed": true, "hours": 8090})");
    EXPECT_EQ(on[0]["error_log_count"], 2);
    EXPECT_EQ(on[1]["self_test"], json::object()) << "read through smartctl, no test in the answer";
    EXPECT_FALSE(on[1].contains("error_log_count")) << "NVMe's error log is left out";

    // The self-test alert asks for NVMe's log, once inside a pass whoever asks.
    config["extras"] = {{"alert_self_test", true}};
    fake.clear_calls();
    {
        // Two builds in one SmartctlPass make four calls, one more than the three above, so the
        // second build issued none of its own.
        const SmartctlPass pass;
        on = build_smart_data(config);
        build_smart_data(config);
    }
    EXPECT_EQ(fake.calls().size(), 4u);
    EXPECT_EQ(dump(on[1]["self_test"]),
              R"({"type": "Extended", "status": "Completed: failed segments", "passed": false, "hours": 1290, "lba": 5000})");

    // A malformed section leaves the records as without it.
    config["extras"] = {{"alert_self_test", "yes"}, {"self_test_long_every_days", "x"}};
    // A string alert switch and a non-integer schedule count as off, so the records equal the
    // switch-off build.
    EXPECT_EQ(dump(build_smart_data(config)), dump(off));
}

// Without a switch nothing changes. With one on, a record lacking self_test gets it as null, while
// a record that already has a self_test object keeps it.
TEST(BuildSmartData, ADiskReadWithoutSmartctlSaysSoWhileASwitchIsOn) {
    json records = json::array({{{"device", "\\\\.\\PhysicalDrive0"}, {"serial", "W1"}},
                                {{"device", "/dev/sda"}, {"serial", "A1"}, {"self_test", json::object()}}});
    const json before = records;
    // An empty config has no extras, so every switch is off.
    mark_without_self_test(records, json::object());
    EXPECT_EQ(records, before) << "switches off";
    mark_without_self_test(records, {{"extras", {{"alert_error_log", true}}}});
    ASSERT_TRUE(records[0].contains("self_test"));
    EXPECT_TRUE(records[0]["self_test"].is_null());
    EXPECT_EQ(records[1]["self_test"], json::object());
}
