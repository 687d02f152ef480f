#include "core/config.hpp"
#include "core/disk_record.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/state.hpp"
#include "monitor/check.hpp"
#include "monitor/problem_report.hpp"
#include "smart/smartctl.hpp"
#include "smart/smart_records.hpp"
#include "smart/smart_records_detail.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::monitor;
using test::FakeSmartctl;

namespace {

// One captured mail: the subject and the plain and HTML bodies exactly as check_once handed them
// to the send hook.
struct Sent {
    std::string subject, plain, html;
};

// A pass wired to the stand-in smartctl, given records and a recorded mailbox.
struct Pass {
    FakeSmartctl smartctl;
    // Members are initialised in declaration order, so smartctl must stay declared above config,
    // which is read from it.
    json config = smartctl.config();
    // Whatever the gather_records hook returns; an empty array means only the scanned devices are
    // judged.
    json records = json::array();
    std::vector<Sent> sent;
    // Free space per drive letter in GiB; a letter that is not in the map answers nullopt, as a
    // missing drive would.
    std::map<char, double> free_gib;
    CheckHooks hooks;

    Pass() {
        // The hooks capture this, so a Pass must stay where it was built: a copy's hooks would
        // still read and write the original's members.
        hooks.gather_records = [this](const json&) { return records; };
        hooks.text_report = [](const json&) { return std::string("TEXT"); };
        hooks.html_report = [](const json&) { return std::string("<b>HTML</b>"); };
        // Mails are appended in the order sent, so sent[i] is the (i+1)-th mail of the test.
        hooks.send = [this](const json&, const std::string& s, const std::string& p, const std::string& h) {
            sent.push_back({s, p, h});
            // Nobody to deliver to: the pass goes on as if reported.
            return email::SendOutcome{email::SendStatus::NotSent, ""};
        };
        // GiB are turned into bytes with 2^30; for example 1.25 GiB gives 1342177280 bytes, which
        // the pass later prints as "1.2 GB".
        hooks.free_bytes = [this](char letter) -> std::optional<unsigned long long> {
            const auto it = free_gib.find(letter);
            if (it == free_gib.end()) return std::nullopt;
            return static_cast<unsigned long long>(it->second * 1073741824.0);
        };
    }
    // Registers the answer only for the "-d sat" probe, which matches the "sat" type the tests
    // scan with; no exit code is given with the answer.
    void device(const std::string& name, const json& answer) {
        smartctl.on({"-d", "sat", "-a", "-j", name}, {{"stdout", json_dump(answer, JsonStyle::OneLine)}});
    }
    std::vector<CheckResult> run(json& state) { return check_once(config, state, hooks); }
};

// A minimal ATA answer from smartctl -j: model "Disk <serial>", a passed verdict, the current
// temperature and one attribute, id 5, whose raw value is the reallocated count.
json disk(const std::string& serial, int temperature, int reallocated = 0) {
    return {{"model_name", "Disk " + serial},
            {"serial_number", serial},
            {"smart_status", {{"passed", true}}},
            {"temperature", {{"current", temperature}}},
            {"ata_smart_attributes",
             {{"table", json::array({{{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", 100},
                                      {"raw", {{"value", reallocated}, {"string", std::to_string(reallocated)}}}}})}}}};
}

// Reads the stored problem texts of one state key as strings.
std::vector<std::string> problems_of(const json& state, const std::string& key) {
    return state[key]["problems"].get<std::vector<std::string>>();
}

}  // namespace

// sdb is at 60°C against the default warning of 55°C and has 3 reallocated sectors, so it yields
// two problems, while sda stays OK.
TEST(CheckPass, NewProblemsAreMailedOnceAndChangedValuesAgain) {
    test::TempDataDir data;
    Pass pass;
    pass.smartctl.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}});
    pass.device("/dev/sda", disk("AAA", 40));
    pass.device("/dev/sdb", disk("BBB", 60, 3));
    json state = json::object();
    test::LogCapture log;

    // Results come in scan order, one per answered device.
    auto results = pass.run(state);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].device, "/dev/sda");
    EXPECT_TRUE(results[0].analysis.ok);
    EXPECT_EQ(results[1].analysis.problems,
              (std::vector<std::string>{"Wysoka temperatura: 60°C (prog 55°C)", "Realokowane sektory (bad sectory): 3 (prog 0)"}));
    EXPECT_TRUE(log.has(LogLevel::Info, "Dysk /dev/sda OK"));
    EXPECT_TRUE(log.has(LogLevel::Warning, "NOWE problemy /dev/sdb: ['Wysoka temperatura: 60°C (prog 55°C)', "
                                           "'Realokowane sektory (bad sectory): 3 (prog 0)']"));
    ASSERT_EQ(pass.sent.size(), 1u);
    // The subject is the host name, then each problem cut before its "(" and joined with "; ".
    EXPECT_EQ(pass.sent[0].subject, platform::host_name() + ": Wysoka temperatura: 60°C; Realokowane sektory");
    // Both parts open with the disk and its new texts, then the reports.
    EXPECT_EQ(pass.sent[0].plain, "Nowe problemy:\n  - Disk BBB, S/N BBB, /dev/sdb: Wysoka temperatura: 60°C (prog 55°C); "
                                  "Realokowane sektory (bad sectory): 3 (prog 0)\n\nTEXT");
    EXPECT_TRUE(pass.sent[0].html.starts_with("<div")) << pass.sent[0].html;
    EXPECT_TRUE(pass.sent[0].html.ends_with("</ul></div><b>HTML</b>"));
    EXPECT_NE(pass.sent[0].html.find(">Nowe problemy:<"), std::string::npos);
    EXPECT_NE(pass.sent[0].html.find("<span style=\"color:#d64545;\">Wysoka temperatura: 60°C (prog 55°C)</span>; "
                                     "<span style=\"color:#d64545;\">Realokowane sektory"),
              std::string::npos);
    // Scanned disks are kept in the state under their serial number, together with the summary
    // values.
    EXPECT_EQ(problems_of(state, "BBB").size(), 2u);
    EXPECT_EQ(state["BBB"]["summary"]["reallocated_sectors"], 3);
    EXPECT_TRUE(state["AAA"]["problems"].empty());
    // The state the pass saves is exactly what it left in the object it was given.
    EXPECT_EQ(load_state(), state) << "the pass saves what it keeps";

    // Same problems: reported already, nothing sent.
    pass.run(state);
    EXPECT_EQ(pass.sent.size(), 1u);
    EXPECT_TRUE(log.has(LogLevel::Info, "Problemy /dev/sdb (juz zgloszone): ['Wysoka temperatura: 60°C (prog 55°C)', "
                                        "'Realokowane sektory (bad sectory): 3 (prog 0)']"));

    // One degree more is a new text; only it is logged as new.
    pass.device("/dev/sdb", disk("BBB", 61, 3));
    pass.run(state);
    // Only the temperature text changed (60 became 61), so it alone counts as new; the reallocated
    // text matches the stored one and is not repeated in the mail.
    ASSERT_EQ(pass.sent.size(), 2u);
    EXPECT_TRUE(log.has(LogLevel::Warning, "NOWE problemy /dev/sdb: ['Wysoka temperatura: 61°C (prog 55°C)']"));
    EXPECT_EQ(pass.sent[1].plain, "Nowe problemy:\n  - Disk BBB, S/N BBB, /dev/sdb: Wysoka temperatura: 61°C (prog 55°C)\n\nTEXT")
        << "only the new text";

    // Gone for one pass, then back: new again.
    pass.device("/dev/sdb", disk("BBB", 40, 3));
    // At 40°C the temperature text drops out of the stored problems, so no mail goes out; at 61°C
    // it no longer matches anything stored and is mailed again.
    pass.run(state);
    EXPECT_EQ(pass.sent.size(), 2u);
    pass.device("/dev/sdb", disk("BBB", 61, 3));
    pass.run(state);
    EXPECT_EQ(pass.sent.size(), 3u);
}

TEST(CheckPass, OkReportOnlyWhenSwitchedOnAndNoNewProblem) {
    test::TempDataDir data;
    Pass pass;
    pass.smartctl.scan({{"/dev/sda", "sat"}});
    pass.device("/dev/sda", disk("AAA", 60));
    json state = json::object();
    // The first run mails the 60°C problem; the second finds it already reported.
    pass.run(state);
    pass.run(state);
    EXPECT_EQ(pass.sent.size(), 1u) << "without the switch an old problem sends nothing";
    // With the switch on and no new problem, the pass sends the "dyski OK" subject, and its plain
    // body is the text report alone.
    pass.config["notify"] = {{"send_ok_report", true}};
    pass.run(state);
    ASSERT_EQ(pass.sent.size(), 2u);
    EXPECT_EQ(pass.sent[1].subject, platform::host_name() + ": dyski OK");
    EXPECT_EQ(pass.sent[1].plain, "TEXT");
}

TEST(CheckPass, OnlyTheBooleanTrueSwitchesTheOkReportOn) {
    test::TempDataDir data;
    // With nothing scanned, a mail can only be the OK report: the JSON boolean true sends one,
    // while the strings, the number 1, null and false send none.
    const std::pair<json, size_t> cases[] = {{true, 1}, {false, 0}, {"false", 0}, {"true", 0}, {1, 0}, {nullptr, 0}};
    for (const auto& [value, sent] : cases) {
        Pass pass;
        pass.config["notify"] = {{"send_ok_report", value}};
        json state = json::object();
        pass.run(state);
        EXPECT_EQ(pass.sent.size(), sent) << value.dump();
    }
}

TEST(CheckPass, DevicesWithoutAnswerOrSerial) {
    test::TempDataDir data;
    Pass pass;
    // sda gets no answer at all; sdb and sdc answer without a serial, so they fall back to their
    // device paths as state keys.
    pass.smartctl.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}, {"/dev/sdc", "sat"}});
    json noserial = disk("", 30);
    noserial.erase("serial_number");
    pass.device("/dev/sdb", noserial);
    pass.device("/dev/sdc", noserial);
    json state = {{"/dev/sda", {{"problems", json::array({"old"})}}}};
    test::LogCapture log;
    const auto results = pass.run(state);
    EXPECT_TRUE(log.has(LogLevel::Warning, "Brak danych SMART dla /dev/sda"));
    // The unanswered sda yields no result and no change to its state, so only sdb and sdc are
    // counted.
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(problems_of(state, "/dev/sda"), std::vector<std::string>{"old"}) << "unanswered device left alone";
    EXPECT_TRUE(state.contains("/dev/sdb"));
    EXPECT_TRUE(state.contains("/dev/sdc"));
    // A missing serial shows as "?" in the summary.
    EXPECT_EQ(results[0].analysis.summary["serial"], "?");
}

TEST(CheckPass, NoDevicesStillGathersRecordsAndSaves) {
    test::TempDataDir data;
    Pass pass;
    // The serial is padded with spaces on purpose: the summary keeps it as given, while the state
    // key trims it.
    pass.records = json::array({{{"model", "CDI Disk"}, {"serial", " S1 "}, {"health_status", "Bad"}, {"attributes", json::array({1, 2})}}});
    json state = json::object();
    test::LogCapture log;
    const auto results = pass.run(state);
    EXPECT_TRUE(log.has(LogLevel::Warning, "Nie wykryto zadnych dyskow (smartctl --scan pusty). Sprawdz uprawnienia "
                                           "(root/admin) i instalacje smartmontools."));
    // The count line adds the length of every record's attributes list: two here.
    EXPECT_TRUE(log.has(LogLevel::Info, "Zapisano smart_data.json: 1 dyskow, 2 atrybutow lacznie."));
    EXPECT_TRUE(log.has(LogLevel::Warning, "NOWE problemy (CDI) CDI Disk: ['Stan dysku: Bad (CDI Disk)']"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].device, "CDI Disk");
    EXPECT_EQ(json_dump(results[0].analysis.summary, JsonStyle::OneLine), R"({"model": "CDI Disk", "serial": " S1 "})");
    // Aggregated records are kept under "cdi_" plus their trimmed key, so " S1 " becomes cdi_S1.
    EXPECT_EQ(problems_of(state, "cdi_S1"), std::vector<std::string>{"Stan dysku: Bad (CDI Disk)"});
    // The records file holds the gathered array exactly, dumped on one line.
    EXPECT_EQ(test::read_text(paths().smart_path), json_dump(pass.records, JsonStyle::OneLine));
    EXPECT_EQ(pass.sent.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(paths().state_path));
}

// record_problems takes a record with a health minimum and a temperature warning limit; a minimum
// of 0 switches the health rule off.
TEST(CheckPass, RecordRules) {
    const json none = json(0), ninety = json(90), warn = json(55);
    struct Case {
        const char* name;
        json record;
        json health_min;
        std::vector<std::string> problems;
    };
    // The status must read exactly "Caution" or "Bad" to count; a failed verdict without a status
    // reports ZAGROZONY; health at the minimum passes, yet a temperature equal to the limit (55 at
    // 55) is a problem; a missing model shows as "?".
    const Case cases[] = {
        {"caution", {{"model", "M"}, {"health_status", "Caution"}, {"smart_passed", true}}, none, {"Stan dysku: Caution (M)"}},
        {"failed verdict without status", {{"model", "M"}, {"smart_passed", false}}, none, {"Stan dysku: ZAGROZONY (M)"}},
        {"lower-case status is no problem", {{"model", "M"}, {"health_status", "bad"}}, none, {}},
        {"health rule off when absent", {{"model", "M"}, {"health_percent", 50}}, none, {}},
        {"health below the minimum", {{"model", "M"}, {"health_percent", 50}}, ninety,
         {"Zdrowie dysku spadlo do 50% (prog 90%) - M"}},
        {"health at the minimum", {{"model", "M"}, {"health_percent", 90}}, ninety, {}},
        {"all three in order, no model",
         {{"health_status", "Bad"}, {"health_percent", 10}, {"temperature", 55}}, ninety,
         {"Stan dysku: Bad (?)", "Zdrowie dysku spadlo do 10% (prog 90%) - ?", "Wysoka temperatura: 55°C (prog 55°C) - ?"}},
        {"temperature 0 is a value below the limit", {{"model", "M"}, {"temperature", 0}}, none, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record_problems(c.record, threshold(c.health_min), threshold(warn)), c.problems) << c.name;

    // The key is the trimmed serial, else the model, else the device; "   " trims to empty and
    // falls through to "M", and when every field is empty there is no key.
    EXPECT_EQ(record_disk_key(json{{"serial", "  X1 "}, {"model", "M"}}), "X1");
    EXPECT_EQ(record_disk_key(json{{"serial", "   "}, {"model", "M"}, {"device", "D"}}), "M");
    EXPECT_EQ(record_disk_key(json{{"device", "D"}}), "D");
    EXPECT_FALSE(record_disk_key(json{{"serial", ""}, {"model", ""}}).has_value());
}

TEST(CheckPass, AggregatedRecordsKeepTheirStateForms) {
    test::TempDataDir data;
    Pass pass;
    pass.config["thresholds"] = {{"health_min_percent", 90}};
    pass.records = json::array({{{"model", "A"}, {"health_percent", 80}}, {{"serial", "B1"}, {"health_percent", 99}},
                                {{"serial", ""}, {"model", ""}, {"device", ""}, {"health_status", "Bad"}}});
    json state = json::object();
    pass.run(state);
    // Model "A" with no serial gives the key cdi_A; 80% is below the minimum of 90.
    EXPECT_EQ(problems_of(state, "cdi_A"), std::vector<std::string>{"Zdrowie dysku spadlo do 80% (prog 90%) - A"});
    EXPECT_TRUE(state["cdi_A"].contains("last_check"));
    EXPECT_FALSE(state.contains("cdi_B1")) << "a healthy disk without a record gets none";
    // The healthy B1 gets no entry and the keyless third record is skipped, which leaves cdi_A
    // alone in the state.
    EXPECT_EQ(state.size(), 1u) << "a record without any key is skipped";

    pass.records[0]["health_percent"] = 95;
    pass.run(state);
    // Once healthy, the entry shrinks to an empty problems list, and last_check is dropped.
    EXPECT_EQ(json_dump(state["cdi_A"], JsonStyle::OneLine), R"({"problems": []})");
}

TEST(CheckPass, SmartDataFailuresAreLoggedAndThePassGoesOn) {
    test::TempDataDir data;
    Pass pass;
    json state = json::object();
    test::LogCapture log;
    // A throwing source only costs the records step: it is logged and the pass goes on.
    pass.hooks.gather_records = [](const json&) -> json { throw std::runtime_error("zrodlo padlo"); };
    pass.run(state);
    EXPECT_TRUE(log.has(LogLevel::Warning, "Nie zapisano smart_data.json: zrodlo padlo"));

    // Writing fails: the gathered records are still judged.
    std::filesystem::create_directory(paths().smart_path);
    // A directory now sits at smart_path, so the write fails while the record is still judged.
    pass.hooks.gather_records = [](const json&) { return json::array({{{"model", "Hot"}, {"temperature", 70}}}); };
    pass.run(state);
    EXPECT_EQ(problems_of(state, "cdi_Hot"), std::vector<std::string>{"Wysoka temperatura: 70°C (prog 55°C) - Hot"});
    EXPECT_FALSE(log.has(LogLevel::Info, "Zapisano smart_data.json: 1 dyskow, 0 atrybutow lacznie."))
        << "no count line when the write failed";
#ifdef _WIN32
    // The refusal text comes from the platform's error message, so it differs between Windows and
    // other systems.
    const std::string refused = "Access denied";   // what Windows says for replacing a folder by a file
#else
    const std::string refused = "Is a directory";
#endif
    EXPECT_TRUE(log.has(LogLevel::Warning, "Nie zapisano smart_data.json: " + refused + ": " + paths().smart_path.string()))
        << join(log.texts(), "\n");
}

TEST(CheckPass, ZeroAttributesWarning) {
    test::TempDataDir data;
    Pass pass;
    // A record with an empty attributes list makes the total zero, which triggers the
    // platform-specific warning.
    pass.records = json::array({{{"model", "X"}, {"attributes", json::array()}}});
    json state = json::object();
    test::LogCapture log;
    pass.run(state);
    // Windows' access-denied code means nothing on Linux, where a SCSI or USB
    // disk often has no counters at all.
    EXPECT_TRUE(log.has(LogLevel::Warning,
                        platform::is_windows
                            ? "Dyski wykryte, ale 0 atrybutow - mozliwy problem z dostepem smartctl do urzadzenia (Error=5/access denied)."
                            : "Dyski wykryte, ale 0 atrybutow - smartctl nie podal licznikow SMART (dysk bez nich, np. SCSI/USB, albo "
                              "brak uprawnien root)."));
}

TEST(CheckPass, FreeSpaceHysteresis) {
    test::TempDataDir data;
    test::LogCapture log;
    json state = json::object();
    // Each step gives the free GiB on C, whether a new alert is expected, and the low flag stored
    // afterwards.
    struct Step { double gib; bool alert; bool low; };
    // Below 5 GiB the drive turns low; at 5.5 and 6.9 it stays low with no alert, 7.0 clears it,
    // and 4.0 alerts again because the low flag was reset.
    const Step steps[] = {{4.9, true, true}, {5.5, false, true}, {6.9, false, true}, {7.0, false, false}, {4.0, true, true}};
    for (const auto& s : steps) {
        const Findings found = check_free_space(threshold(5), state, [&](char l) -> std::optional<unsigned long long> {
            if (l != 'C') return std::nullopt;
            return static_cast<unsigned long long>(s.gib * 1073741824.0);
        });
        EXPECT_EQ(found.new_problem, s.alert) << s.gib;
        EXPECT_EQ(found.results.size(), s.alert ? 1u : 0u) << s.gib;
        EXPECT_EQ(state["space_C"]["low"], s.low) << s.gib;
        // last_check is written only on the passes that raise an alert.
        EXPECT_EQ(state["space_C"].contains("last_check"), s.alert) << s.gib;
    }
    EXPECT_TRUE(log.has(LogLevel::Warning, "NOWY problem: Malo miejsca na dysku C: zostalo 4.9 GB (prog 5 GB)"));
    EXPECT_FALSE(state.contains("space_D"));

    json fresh = json::object();
    // Every letter reports exactly 5 GiB (5 << 30 bytes), equal to the minimum, which does not
    // count as low.
    const Findings found = check_free_space(threshold(5), fresh, [](char) -> std::optional<unsigned long long> { return 5ULL << 30; });
    EXPECT_FALSE(found.new_problem) << "exactly the minimum is not low";
    // One entry per drive letter A to Z, since every letter answered.
    EXPECT_EQ(fresh.size(), 26u);
}

TEST(CheckPass, FreeSpaceInThePassAndSwitchedOff) {
    test::TempDataDir data;
    Pass pass;
    pass.hooks.watch_free_space = true;
    pass.free_gib = {{'D', 1.25}};
    json state = json::object();
    pass.run(state);
    // Watching is switched on by the hook, but with no free_space_min_gb threshold no letter is
    // queried at all.
    EXPECT_FALSE(state.contains("space_D")) << "absent threshold: no drive is looked at";
    pass.config["thresholds"] = {{"free_space_min_gb", 2}};
    const auto results = pass.run(state);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].device, "Dysk D:");
    // 1.25 GiB is printed as 1.2 GB against the 2 GB minimum.
    EXPECT_EQ(results[0].analysis.problems, std::vector<std::string>{"Malo miejsca na dysku D: zostalo 1.2 GB (prog 2 GB)"});
    EXPECT_EQ(json_dump(results[0].analysis.summary, JsonStyle::OneLine), R"({"model": "Partycja D:"})");
    ASSERT_EQ(pass.sent.size(), 1u);
    EXPECT_EQ(pass.sent[0].subject, platform::host_name() + ": Malo miejsca na dysku D: zostalo 1.2 GB");
}

TEST(CheckPass, SubjectSummary) {
    auto result = [](std::vector<std::string> problems, bool ok = false) {
        // Builds a result for device "d" with the given problems; ok results are passed over by
        // the summary.
        return CheckResult{"d", DeviceAnalysis{ok, std::move(problems), json::object()}};
    };
    // Texts are cut before "(" and trailing colons are stripped; after three items the rest are
    // counted as "(+2)".
    EXPECT_EQ(problem_summary({result({"a (1)", "b: (2)", "c::", "d", "e"})}), "a; b; c (+2)");
    // Texts that cut to the same words appear once, even when one carries a " - M" suffix.
    EXPECT_EQ(problem_summary({result({"Wysoka temperatura: 60°C (prog 55°C)"}),
                               result({"Wysoka temperatura: 60°C (prog 55°C) - M"})}),
              "Wysoka temperatura: 60°C");
    EXPECT_EQ(problem_summary({result({"Status SMART: FAILED (dysk zglasza awarie!)", "Nienaprawialne sektory: 1"})}),
              "Status SMART: FAILED; Nienaprawialne sektory: 1");
    // A text that is only a bracket cuts to nothing, and the ok result is ignored, so the generic
    // fallback is used.
    EXPECT_EQ(problem_summary({result({"(tylko nawias)"}), result({"ukryty"}, true)}), "problem z dyskiem");
}

TEST(CheckPass, MalformedThresholdFailsThePassWithoutSaving) {
    test::TempDataDir data;
    Pass pass;
    // A text where a number is expected makes the pass throw ConfigError before it saves state or
    // sends mail.
    pass.config["thresholds"] = {{"temperature_warn_c", "goraco"}};
    json state = json::object();
    EXPECT_THROW(pass.run(state), ConfigError);
    EXPECT_FALSE(std::filesystem::exists(paths().state_path));
    EXPECT_TRUE(pass.sent.empty());
}

TEST(CheckPass, MissingValuesReadAsTheEmptyTextInEveryText) {
    test::TempDataDir data;
    Pass pass;
    pass.smartctl.scan({{"/dev/sda", "sat"}});
    json answer = disk("", 60);
    // Null model and serial must read as empty text, while model_family still names the disk in
    // the report.
    answer["serial_number"] = nullptr;
    answer["model_name"] = nullptr;
    answer["model_family"] = "Family";
    pass.device("/dev/sda", answer);
    pass.records = json::array({{{"model", nullptr}, {"serial", "R1"}, {"health_status", "Bad"}}});
    json state = json::object();
    test::LogCapture log;
    const auto results = pass.run(state);
    ASSERT_EQ(results.size(), 2u);

    struct Case {
        const char* what;
        std::string text, expected;
    };
    // A fixed timestamp keeps the report text stable.
    const std::string report = build_report("host", results, "2025-01-31 13:05:09");
    const Case cases[] = {
        {"device without a name", smart::device_label(smart::ScannedDevice{}), ""},
        {"serial in the problem report", report.substr(report.find("=== Dysk: /dev/sda")).substr(0, 40),
         "=== Dysk: /dev/sda  (Family, S/N ) ===\n "},
        {"model in the log", log.has(LogLevel::Warning, "NOWE problemy (CDI) : ['Stan dysku: Bad (?)']") ? "yes" : "no",
         "yes"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
    // Neither the report nor any log line may show "None" for a missing value.
    EXPECT_EQ(report.find("None"), std::string::npos) << report;
    for (const auto& line : log.texts()) EXPECT_EQ(line.find("None"), std::string::npos) << line;
}

// A stop that arrives during a pass (the service manager stopping the
// service) ends it where it is: the new problem found before it is neither
// mailed nor saved, and no half list of records is written. The records
// step reuses the pass's smartctl answers and runs no child that would see
// the stop, so this also holds the pass to looking between its steps.
TEST(CheckPass, StopDuringThePassSavesNothingAndSendsNoMail) {
    test::TempDataDir data;
    Pass pass;
    pass.smartctl.scan({{"/dev/sda", "sat"}});
    pass.device("/dev/sda", disk("AAA", 70));
    // The stop is requested only after the scanned disk has been judged, inside the records step,
    // so the new 70°C problem is already found when the stop lands.
    pass.hooks.gather_records = [](const json& config) {
        platform::request_stop();
        return smart::_build_smart_smartctl(config);
    };
    json state = json::object();
    EXPECT_THROW(pass.run(state), platform::StopRequested);
    // The stop request is process-wide, so clearing it keeps later tests from starting with a stop
    // pending.
    platform::clear_stop_request();
    EXPECT_TRUE(pass.sent.empty());
    EXPECT_FALSE(std::filesystem::exists(paths().state_path));
    EXPECT_FALSE(std::filesystem::exists(paths().smart_path));
}
