// The monitor program against broken inputs: files cut short or nested
// without end, and a stand-in smartctl that misbehaves. Every pass must end
// in bounded time, leave valid files behind and touch nothing else.
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "smart/aggregate.hpp"
#include "monitor/check.hpp"
#include "smart/smartctl.hpp"
#include "tools/fake_smartctl.hpp"
#include "tools/slowdown.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace kelvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Built program location, relative to the build directory the harness reports.
fs::path monitor_exe() { return test::binary_dir() / "src" / "monitor" / "disk_monitor"; }

// Pairs the child's result with the wall time of the run, measured on the steady clock so clock
// changes cannot skew it.
struct Timed {
    platform::ProcessResult result;
    std::chrono::milliseconds took;
};

Timed run_once(std::chrono::seconds limit = 60s) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = platform::run_process({monitor_exe().string(), "once"}, {.timeout = limit});
    return {std::move(r), std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)};
}

// Writes the configuration as indented JSON text directly, the way a hand-edited file would
// arrive.
void write_config(const json& config) { test::write_text(paths().config_path, json_dump(config, JsonStyle::Indent)); }

// deep(3) gives "[[[]]]". The tests use 10000 levels to push any parser that recurses per level.
std::string deep(int levels) { return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']'); }

// A text that ends inside a three-byte character, the way a write cut short leaves it.
std::string cut_inside_utf8(const std::string& head) { return head + "\"Temperatura 30\xE2\x84"; }

// A passing SMART answer: temperature 35, one attribute with raw value 0, and the model "Disk "
// followed by the serial. The serial is what keys the disk in the state file, as the WD-1 check
// reads.
json healthy(const std::string& serial) {
    return {{"model_name", "Disk " + serial},
            {"serial_number", serial},
            {"smart_status", {{"passed", true}}},
            {"temperature", {{"current", 35}}},
            {"ata_smart_attributes",
             {{"table", json::array({{{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", 100},
                                      {"raw", {{"value", 0}, {"string", "0"}}}}})}}}};
}

// Both output files must parse: the state as an object, the SMART data as an array. A failed
// ASSERT ends only this helper.
void expect_valid_files() {
    const auto state = json_try_parse(test::read_text(paths().state_path));
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->is_object());
    const auto smart = json_try_parse(test::read_text(paths().smart_path));
    ASSERT_TRUE(smart.has_value());
    EXPECT_TRUE(smart->is_array());
}

// The records of smart_data.json that the stand-in smartctl gave. On Windows
// the storage stack adds the machine's own drives (Wine's one); elsewhere
// there must be no others.
size_t records_from_smartctl() {
    const json smart = test::read_json(paths().smart_path);
    size_t n = 0;
    // value("device", "") makes a record without a device count as not from smartctl; the bool
    // adds 0 or 1.
    for (const auto& rec : smart) n += starts_with(rec.value("device", ""), "/dev/sd");
    if (!platform::is_windows) {
        EXPECT_EQ(n, smart.size()) << json_dump(smart, JsonStyle::OneLine);
    }
    return n;
}

}  // namespace

TEST(Faults, BrokenStateFileIsEmptyAndReplacedByAValidOne) {
    // Two broken state texts, one cut inside a UTF-8 character and one nested 10000 deep. Each
    // gets its own data directory and fake. The pass must still report the disk OK, treat the old
    // state as empty and rewrite it with the WD-1 entry.
    for (const std::string& broken : {cut_inside_utf8("{\"WD-1\": {\"problems\": ["), "{\"a\": " + deep(10000) + "}"}) {
        test::TempDataDir data;
        test::FakeSmartctl smartctl;
        smartctl.scan({{"/dev/sda", "sat"}});
        smartctl.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", json_dump(healthy("WD-1"), JsonStyle::OneLine)}});
        write_config(smartctl.config());
        test::write_text(paths().state_path, broken);
        const auto r = run_once();
        EXPECT_EQ(r.result.exit_code, 0) << r.result.out << r.result.err;
        EXPECT_NE(r.result.out.find("[INFO] Dysk /dev/sda OK"), std::string::npos) << r.result.out;
        expect_valid_files();
        EXPECT_TRUE(test::read_json(paths().state_path).contains("WD-1"));
    }
}

TEST(Faults, BrokenConfigurationEndsTheRunWithTheReasonAndWritesNothing) {
    // A broken configuration ends the run with status 1 and "parse error" on standard error,
    // before any file is written.
    for (const std::string& broken : {cut_inside_utf8("{\"smartctl_path\": "), "{\"thresholds\": " + deep(10000) + "}"}) {
        test::TempDataDir data;
        test::write_text(paths().config_path, broken);
        // A known state text, so finding it byte for byte afterwards proves the run did not
        // rewrite the state.
        test::write_text(paths().state_path, "{\"keep\": {\"problems\": []}}");
        const auto r = run_once();
        EXPECT_EQ(r.result.exit_code, 1);
        EXPECT_NE(r.result.err.find("parse error"), std::string::npos) << r.result.err;
        EXPECT_EQ(test::read_text(paths().state_path), "{\"keep\": {\"problems\": []}}");
        EXPECT_FALSE(fs::exists(paths().smart_path));
    }
}

TEST(Faults, BrokenSmartctlAnswersCountAsNoAnswer) {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    smartctl.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}, {"/dev/sdc", "sat"}});
    std::string nested = json_dump(healthy("A"), JsonStyle::OneLine);
    // The quoted "Disk A" is 8 bytes, so the brackets replace the whole model value and the rest
    // of the JSON stays well formed. Only the nesting depth is at fault.
    nested.replace(nested.find("\"Disk A\""), 8, deep(10000));
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", nested}});
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sdb"}, {{"stdout", cut_inside_utf8("{\"model_name\": ")}});
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sdc"}, {{"stdout", json_dump(healthy("C"), JsonStyle::OneLine)}});
    write_config(smartctl.config());
    const auto r = run_once();
    EXPECT_EQ(r.result.exit_code, 0) << r.result.out << r.result.err;
    EXPECT_NE(r.result.out.find("[WARNING] Brak danych SMART dla /dev/sda"), std::string::npos) << r.result.out;
    EXPECT_NE(r.result.out.find("[WARNING] Brak danych SMART dla /dev/sdb"), std::string::npos);
    EXPECT_NE(r.result.out.find("[INFO] Dysk /dev/sdc OK"), std::string::npos);
    expect_valid_files();
    // Of the three devices only /dev/sdc gave a usable answer, so exactly one record is saved.
    EXPECT_EQ(records_from_smartctl(), 1u);
}

namespace {

using Calls = std::vector<std::vector<std::string>>;

// A whole pass in this process, smartctl calls limited as a test wants them.
struct LimitedPass {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    test::LogCapture log;
    json config;
    std::chrono::milliseconds took{0};

    // Long enough for a stand-in that starts slowly (a sanitizer build on a
    // busy machine takes several tenths of a second), far below any hang.
    explicit LimitedPass(smart::SmartctlLimits limits = {1500ms, 1u << 20}) {
        // The limits are process-wide: set here and reset to nullopt in the destructor, even when
        // a test fails early. 1u << 20 is the 1 MiB cap, and 1500ms is the 1.5 s the warnings
        // quote.
        smart::set_smartctl_limits_for_tests(limits);
        config = smartctl.config();
        // E-mail is off, so a pass never tries to send.
        config["email"] = {{"enabled", false}};
        config["notify"] = {{"send_ok_report", true}};  // both reports are built every pass
    }
    ~LimitedPass() { smart::set_smartctl_limits_for_tests(std::nullopt); }

    std::vector<monitor::CheckResult> run() {
        // The state is loaded fresh each run and kept local, so whatever check_once changes in it
        // is not reused here.
        json state = load_state();
        const auto t0 = std::chrono::steady_clock::now();
        auto results = monitor::check_once(config, state);
        // took covers only check_once, not loading the state.
        took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        return results;
    }
    // Matches the last argument. Device calls end with the address and the JSON scan ends with
    // "-j", so calls_for("-j") counts scans only.
    size_t calls_for(const std::string& address) const {
        size_t n = 0;
        for (const auto& c : smartctl.calls()) n += !c.empty() && c.back() == address;
        return n;
    }
    // Counts matching warning lines, so a test can require that a message appears exactly once
    // rather than at least once.
    size_t warnings_containing(const std::string& text) const {
        size_t n = 0;
        for (const auto& [level, line] : log.lines()) n += level == LogLevel::Warning && line.find(text) != std::string::npos;
        return n;
    }
};

// Only the "-d sat" line for the device is answered; every other attempt line gets whatever the
// fake gives by default.
void answer(test::FakeSmartctl& smartctl, const std::string& name, const json& response) {
    smartctl.on({"-d", "sat", "-a", "-j", name}, response);
}

}  // namespace

TEST(OnePass, EveryCommandLineRunsOnceAndEveryConsumerSeesTheSameAnswers) {
    // A 60 s limit and no output cap, so no limit can interfere.
    LimitedPass pass({60s, SIZE_MAX});
    pass.smartctl.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}, {"/dev/sdc", "sat"}});
    json hot = healthy("A");
    hot["temperature"]["current"] = 61;
    answer(pass.smartctl, "/dev/sda", {{"stdout", json_dump(hot, JsonStyle::OneLine)}});
    // /dev/sdb never answers; /dev/sdc gives only its identity.
    answer(pass.smartctl, "/dev/sdc", {{"stdout", R"({"model_name": "Only Identity", "serial_number": "C"})"}});
    const auto results = pass.run();
    ASSERT_EQ(results.size(), 3u);  // two probed devices and the hot record

    const Calls calls = pass.smartctl.calls();
    // Turning the calls into a set removes duplicates, so equal sizes mean no command line ran
    // twice.
    EXPECT_EQ(std::set<std::vector<std::string>>(calls.begin(), calls.end()).size(), calls.size()) << "a line ran twice";
    EXPECT_EQ(pass.calls_for("-j"), 1u) << "one scan";
    EXPECT_EQ(pass.calls_for("/dev/sda"), 1u) << "answered its first attempt";
    // /dev/sdb has no answer, so all five attempt lines run once each. /dev/sdc's identity-only
    // answer also counts as no data.
    EXPECT_EQ(pass.calls_for("/dev/sdb"), 5u) << "its attempt list once: sat, none, nvme, ata, scsi";
    EXPECT_EQ(pass.calls_for("/dev/sdc"), 5u);

    // What the pass wrote is what the same answers give outside a pass.
    EXPECT_EQ(test::read_text(paths().smart_path), json_dump(smart::build_smart_data(pass.config), JsonStyle::OneLine));
}

TEST(OnePass, AHangingProbeCostsOneTimeOutAndSaysSo) {
    LimitedPass pass;
    std::vector<std::pair<std::string, std::string>> devices;
    for (char c = 'a'; c <= 'p'; ++c) {  // sixteen disks, /dev/sdf hangs on every attempt
        const std::string name = std::string("/dev/sd") + c;
        devices.emplace_back(name, "sat");
        answer(pass.smartctl, name, {{"stdout", json_dump(healthy(std::string(1, c)), JsonStyle::OneLine)}});
    }
    // Each of /dev/sdf's five attempt lines sleeps 20 s. Only its first attempt may run before the
    // pass gives up on that address.
    for (const auto& args : Calls{{"-d", "sat", "-a", "-j", "/dev/sdf"}, {"-a", "-j", "/dev/sdf"},
                                  {"-d", "nvme", "-a", "-j", "/dev/sdf"}, {"-d", "ata", "-a", "-j", "/dev/sdf"},
                                  {"-d", "scsi", "-a", "-j", "/dev/sdf"}})
        pass.smartctl.on(args, {{"sleep_ms", 20000}});
    pass.smartctl.scan(devices);
    pass.run();
    // Sixteen disks plus one 1.5 s time-out must fit in 10 s, scaled by the harness's slowdown
    // factor.
    EXPECT_LT(pass.took, 10s * test::SLOWDOWN) << "one 1.5 s time-out, not one per attempt and consumer";
    EXPECT_EQ(pass.calls_for("/dev/sdf"), 1u);
    EXPECT_EQ(pass.warnings_containing("smartctl -d sat -a -j /dev/sdf: przekroczono limit czasu (1.5 s) - pozostale "
                                       "proby adresu /dev/sdf pominiete w tym przebiegu"),
              1u);
    EXPECT_TRUE(pass.log.has(LogLevel::Warning, "Brak danych SMART dla /dev/sdf"));
    EXPECT_TRUE(pass.log.has(LogLevel::Info, "Dysk /dev/sdp OK"));
    expect_valid_files();
    // The 15 answering disks are saved; /dev/sdf has no record.
    EXPECT_EQ(records_from_smartctl(), 15u);
}

TEST(OnePass, AHangingScanCostsOneTimeOut) {
    LimitedPass pass;
    // Both scan forms hang. After the "--scan -j" time-out the plain "--scan" must not be tried,
    // and the pass ends with no disks.
    pass.smartctl.on({"--scan", "-j"}, {{"sleep_ms", 20000}});
    pass.smartctl.on({"--scan"}, {{"sleep_ms", 20000}});
    pass.run();
    EXPECT_LT(pass.took, 6s * test::SLOWDOWN);
    EXPECT_EQ(pass.smartctl.calls(), (Calls{{"--scan", "-j"}}));
    EXPECT_EQ(pass.warnings_containing("smartctl --scan -j: przekroczono limit czasu (1.5 s) - pomijam skanowanie w "
                                       "tym przebiegu"),
              1u);
    EXPECT_EQ(pass.warnings_containing("Nie wykryto zadnych dyskow"), 1u);
    expect_valid_files();
}

TEST(OnePass, OutputBeyondTheCapEndsTheCallAsFailed) {
    LimitedPass pass;
    pass.smartctl.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}});
    // -1 floods output without end. The 1 MiB cap must stop the call and count it as failed.
    answer(pass.smartctl, "/dev/sda", {{"flood_bytes", -1}});  // until it is stopped
    answer(pass.smartctl, "/dev/sdb", {{"stdout", json_dump(healthy("B"), JsonStyle::OneLine)}});
    // This is the next attempt for /dev/sda, without "-d", and it answers normally, which makes
    // two calls in all.
    pass.smartctl.on({"-a", "-j", "/dev/sda"}, {{"stdout", json_dump(healthy("A"), JsonStyle::OneLine)}});
    pass.run();
    EXPECT_LT(pass.took, 10s * test::SLOWDOWN);
    EXPECT_EQ(pass.warnings_containing("smartctl -d sat -a -j /dev/sda: wyjscie przekroczylo limit 1 MiB - przerwano, "
                                       "wywolanie nieudane"),
              1u);
    // The failed call counts like any other: the next attempt answers.
    EXPECT_TRUE(pass.log.has(LogLevel::Info, "Dysk /dev/sda OK"));
    EXPECT_EQ(pass.calls_for("/dev/sda"), 2u);
    expect_valid_files();
}

TEST(OnePass, CrashingChildrenAreNoAnswer) {
    LimitedPass pass;
    pass.smartctl.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}});
    // One dies in the middle of its answer, the other before writing anything.
    pass.smartctl.otherwise({{"stdout", "{\"model_name\": \"Half"}, {"signal", SIGSEGV}});
    answer(pass.smartctl, "/dev/sdb", {{"signal", SIGABRT}});
    pass.run();
    EXPECT_LT(pass.took, 10s * test::SLOWDOWN);
    EXPECT_TRUE(pass.log.has(LogLevel::Warning, "Brak danych SMART dla /dev/sda"));
    EXPECT_TRUE(pass.log.has(LogLevel::Warning, "Brak danych SMART dla /dev/sdb"));
    expect_valid_files();
    // Neither device gave data, so no record is saved. The state and SMART files must still parse.
    EXPECT_EQ(records_from_smartctl(), 0u);
}
