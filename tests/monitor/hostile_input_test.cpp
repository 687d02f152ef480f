// The monitor under files and numbers its developers never wrote: paths from
// a config.json others may change, special files at every name it reads or
// writes, numbers whose product overflows, disks that share a serial from
// pass to pass, a hanging disk behind a RAID controller, and the small
// things a user reads (the bad state file kept, refused values as JSON).
#include "core/config.hpp"
#include "core/extras.hpp"
#include "core/history.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/check.hpp"
#include "monitor/service.hpp"
#include "smart/smartctl.hpp"
#include "tools/fake_smartctl.hpp"
#include "tools/slowdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kelvane;
using namespace kelvane::monitor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr long long INT64_MAX_ = std::numeric_limits<long long>::max();
constexpr long long TWO_TO_62 = 1LL << 62;

// Builds a one-disk answer shaped like `smartctl -a -j` output: model, serial, overall status,
// current temperature and one attribute (id 5) whose raw value is 0, so no sector problem comes
// from it. Passing `passed = false` gives a failing disk, and a high `temperature` gives a hot
// one.
json disk_answer(const std::string& model, const std::string& serial, bool passed, int temperature) {
    return {{"model_name", model},
            {"serial_number", serial},
            {"smart_status", {{"passed", passed}}},
            {"temperature", {{"current", temperature}}},
            {"ata_smart_attributes",
             {{"table", json::array({{{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", 100},
                                      {"raw", {{"value", 0}, {"string", "0"}}}}})}}}};
}

// Passes in this process with the real records and the stand-in smartctl;
// e-mails are counted, not sent.
struct Passes {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    test::LogCapture log;
    json config;
    CheckHooks hooks = default_check_hooks();
    // Every subject handed to `hooks.send`, in order. Its size is the number of mails all passes
    // so far have produced.
    std::vector<std::string> subjects;
    // The time the pass sees, because the constructor routes the platform clock to this field.
    // Tests move it forward, for example `p.clock += 59min`, to age the saved records without
    // waiting.
    std::chrono::system_clock::time_point clock = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01

    // The config points at the fake smartctl, so passes run it instead of a real program. The send
    // hook records the subject and always reports Accepted, so no send ever fails and nothing
    // waits in the outbox.
    Passes() {
        config = smartctl.config();
        config["email"] = {{"enabled", false}};
        hooks.send = [this](const json&, const std::string& subject, const std::string&, const std::string&) {
            subjects.push_back(subject);
            return email::SendOutcome{email::SendStatus::Accepted, ""};
        };
        // The lambda captures `this`, so a Passes object must outlive every pass run under it. The
        // destructor removes the hook.
        platform::set_clock_for_tests([this] { return clock; });
    }
    // Restores the platform clock so tests that come later are not pinned to this object's time.
    ~Passes() { platform::set_clock_for_tests(nullptr); }

    // The machine as the scan lists it, each disk answering as `sat`.
    void machine(const std::vector<std::pair<std::string, json>>& disks) {
        // Disks are listed in the order given, which lets a test swap or drop disks between
        // passes.
        std::vector<std::pair<std::string, std::string>> scan;
        for (const auto& [name, doc] : disks) {
            scan.emplace_back(name, "sat");
            // Each disk answers only the exact argument list `-d sat -a -j <name>`, which is the
            // query a pass makes for a `sat` disk.
            smartctl.on({"-d", "sat", "-a", "-j", name}, {{"stdout", json_dump(doc, JsonStyle::OneLine)}});
        }
        smartctl.scan(scan);
    }
    // One pass as `once` runs it: the state from the file, saved back.
    size_t pass() {
        // The state is read from the data folder, so each pass sees what the previous one saved.
        json state = load_monitor_state();
        check_once(config, state, hooks);
        // Returns the running total, not this pass's mails. Totals of 1, 1, 2 over three passes
        // mean the third pass sent one more mail.
        return subjects.size();
    }
    size_t count(LogLevel level, const std::string& part) const {
        size_t n = 0;
        // The comparison adds 0 or 1. Only lines at exactly `level` that contain `part` are
        // counted.
        for (const auto& [l, text] : log.lines()) n += l == level && text.find(part) != std::string::npos;
        return n;
    }
};

// The built monitor program. The special-file test runs it as a separate process so that a hang or
// a crash cannot take the test binary down.
fs::path monitor_exe() { return test::binary_dir() / "src" / "monitor" / "disk_monitor"; }

}  // namespace

// ---- 3. numbers whose product overflows ---------------------------------------

TEST(Overflow, TheIntervalIsTheWaitAUserExpects) {
    struct Case {
        long long minutes;
        long long seconds;
    };
    // This is the largest multiple of 60 that stays an hour below the long long maximum. The
    // integer division truncates first, then multiplying by 60 rounds the result down to whole
    // minutes.
    const long long longest = (INT64_MAX_ - 3600) / 60 * 60;
    // Zero and negative minutes give 0 seconds and 1 minute gives 60. Both huge values, whose
    // product with 60 would overflow, clamp to `longest` instead of wrapping.
    const Case cases[] = {{0, 0}, {-5, 0}, {1, 60}, {TWO_TO_62, longest}, {INT64_MAX_, longest}};
    for (const auto& c : cases) {
        EXPECT_EQ(interval_seconds({{"check_interval_minutes", c.minutes}}), c.seconds) << c.minutes;
        // The same values written as decimal strings must give identical results, so text and
        // number forms are read alike.
        EXPECT_EQ(interval_seconds({{"check_interval_minutes", std::to_string(c.minutes)}}), c.seconds) << c.minutes;
    }
}

TEST(Overflow, AHugeIntervalWaitsAndAHugeReminderNeverComes) {
    // The service: a huge interval is one pass and a wait, not passes without pause.
    for (long long minutes : {TWO_TO_62, INT64_MAX_}) {
        test::TempDataDir data;
        test::FakeSmartctl smartctl;
        json cfg = smartctl.config();
        cfg["check_interval_minutes"] = minutes;
        test::write_text(paths().config_path, json_dump(cfg, JsonStyle::Indent));
        std::atomic<int> passes{0};
        CheckHooks hooks;
        // Counts passes and returns no records, so each pass finds nothing and only the loop's
        // timing is tested.
        hooks.gather_records = [&](const json&) {
            ++passes;
            return json::array();
        };
        hooks.text_report = hooks.html_report = [](const json&) { return std::string(); };
        hooks.send = [](const json&, const std::string&, const std::string&, const std::string&) {
            return email::SendOutcome{email::SendStatus::Accepted, ""};
        };
        // Every drive letter reports no free-space figure, so no free-space result enters the
        // pass.
        hooks.free_bytes = [](char) { return std::optional<unsigned long long>(); };
        test::LogCapture log;
        std::atomic<long long> slept{0};
        ServiceTiming timing{std::chrono::microseconds(200)};
        // Adds up the seconds the loop reports as slept. This is the loop's own clock, which the
        // test reads instead of real time.
        timing.slept = [&](long long seconds) { slept += seconds; };
        // The loop runs on its own thread until `request_stop`. `passes` and `slept` are atomics
        // because both threads touch them.
        std::thread service([&] { run_service_loop(timing, hooks); });
        // 1500 seconds of the loop's clock after the first pass.
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (passes == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
        // The baseline is taken after the first pass, so only waiting that follows a pass counts
        // toward the 1500 seconds.
        const long long from = slept;
        while (slept < from + 1500 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
        EXPECT_GE(slept - from, 1500) << "the loop's clock stood still";
        platform::request_stop();
        service.join();
        // Clears the stop flag so a loop started by a later test does not exit at once.
        platform::clear_stop_request();
        // Exactly one pass across at least 1500 slept seconds shows the huge interval was clamped.
        // An overflow into zero or a negative number would have run passes back to back.
        EXPECT_EQ(passes, 1) << minutes << " minutes";
        EXPECT_TRUE(log.has(LogLevel::Info, "Kelvane start. Interwal: " + std::to_string(minutes) + " min"));
    }

    // Reminders: {0, -5} never, 1 after an hour, {2^62, INT64_MAX} never.
    struct Case {
        long long hours;
        size_t mails_after_an_hour;
    };
    // A value of 1 means only the first problem mail was sent; 2 means a reminder followed after
    // 60 minutes. Only 1 hour makes the reminder due, because 0 and negatives switch reminders off
    // and the huge values clamp to a wait far beyond an hour.
    const Case cases[] = {{0, 1}, {-5, 1}, {1, 2}, {TWO_TO_62, 1}, {INT64_MAX_, 1}};
    for (const auto& c : cases) {
        Passes p;
        p.config["extras"] = {{"remind_every_hours", c.hours}};
        // A failing disk makes the first pass send one problem mail, which starts the reminder
        // clock.
        p.machine({{"/dev/sda", disk_answer("Disk A", "AAA", false, 35)}});
        EXPECT_EQ(p.pass(), 1u) << c.hours;
        p.clock += 59min;
        EXPECT_EQ(p.pass(), 1u) << c.hours << ": nothing within the hour";
        // This brings the total to exactly 60 minutes since that mail, the point at which a
        // one-hour reminder becomes due.
        p.clock += 1min;
        EXPECT_EQ(p.pass(), c.mails_after_an_hour) << c.hours;
        if (c.mails_after_an_hour == 2) {
            EXPECT_NE(p.subjects.back().find(": Przypomnienie: "), std::string::npos);
        }
    }
}

// ---- 4. disks sharing a serial keep their keys from pass to pass -------------------

TEST(SharedSerial, EachDiskKeepsItsKeyWhateverTheOrderOrWhoAnswers) {
    Passes p;
    const json a = disk_answer("Disk A", "XXXXXXXX", false, 30);  // failing
    // Both disks report the same serial, so the serial alone cannot tell them apart. The pass has
    // to give one of them a second key.
    const json b = disk_answer("Disk B", "XXXXXXXX", true, 60);   // hot
    const std::vector<std::vector<std::pair<std::string, json>>> passes = {
        {{"/dev/sda", a}, {"/dev/sdb", b}},
        {{"/dev/sdb", b}},
        {{"/dev/sda", a}, {"/dev/sdb", b}},
        {{"/dev/sdb", b}, {"/dev/sda", a}},
    };
    // The running total stays at 1 on every pass: only the first pass mails. Had the keys swapped
    // when a disk went missing or the order changed, each disk's problems would look new under the
    // other's key and mail again.
    for (size_t i = 0; i < passes.size(); ++i) {
        p.machine(passes[i]);
        EXPECT_EQ(p.pass(), 1u) << "pass " << i + 1 << ": " << join(p.subjects, " | ");
    }
    const json state = load_state();
    EXPECT_EQ(state["XXXXXXXX"]["summary"]["model"], "Disk A");
    // The disk that does not hold the bare serial is keyed by the serial plus its device. This
    // holds even in pass 4, where /dev/sdb is listed first.
    EXPECT_EQ(state["XXXXXXXX (/dev/sdb)"]["summary"]["model"], "Disk B");
    EXPECT_EQ(state["XXXXXXXX"]["device"], "/dev/sda") << "the shared key names its holder";
    // Once per shared serial per pass, though the device and the record rules both meet it.
    EXPECT_EQ(p.count(LogLevel::Info, "Klucz XXXXXXXX powtarza sie"), 3u) << "passes 1, 3 and 4";
}

// ---- 5. a hanging disk behind a RAID controller -------------------------------------

TEST(RaidTimeOut, OneHangingDiskLeavesTheOthersOfItsController) {
    struct Case {
        const char* type;
        bool names_a_disk;
    };
    const Case types[] = {{"megaraid,0", true}, {"sat+megaraid,12", true}, {"3ware,2", true},  {"areca,1/2", true},
                          {"cciss,0", true},    {"hpt,1/1/2", true},       {"aacraid,0,0,1", true},
                          {"sat", false},       {"sat,12", false},         {"nvme", false}, {"scsi", false},
                          {"usbjmicron", false}, {"", false}};
    // Controller types that carry a disk number come back unchanged. Plain types, types with a
    // suffix that is not a controller (`sat,12`) and the empty string come back empty.
    for (const auto& c : types)
        EXPECT_EQ(smart::type_naming_a_disk(std::string(c.type)), c.names_a_disk ? std::string(c.type) : std::string()) << c.type;
    EXPECT_EQ(smart::type_naming_a_disk(std::nullopt), "");

    for (const std::string family : {"megaraid", "3ware", "areca", "cciss"}) {
        Passes p;
        // This sets a 1500 ms time limit and a 1 MiB (1u << 20) output cap for smartctl calls. It
        // is undone after the pass, so other tests get the default limits.
        smart::set_smartctl_limits_for_tests(smart::SmartctlLimits{1500ms, 1u << 20});
        const std::string controller = "/dev/bus/0";
        // Two disks share one controller path and differ only by their number in the type. A plain
        // disk follows them in the scan.
        p.smartctl.scan({{controller, family + ",0"}, {controller, family + ",1"}, {"/dev/sdc", "sat"}});
        // Disk 0 sleeps 20 seconds, far past the 1500 ms limit, so its call must time out.
        p.smartctl.on({"-d", family + ",0", "-a", "-j", controller}, {{"sleep_ms", 20000}});
        p.smartctl.on({"-d", family + ",1", "-a", "-j", controller},
                      {{"stdout", json_dump(disk_answer("Behind RAID", "R1", true, 30), JsonStyle::OneLine)}});
        p.smartctl.on({"-d", "sat", "-a", "-j", "/dev/sdc"},
                      {{"stdout", json_dump(disk_answer("Plain", "C1", true, 30), JsonStyle::OneLine)}});
        const auto t0 = std::chrono::steady_clock::now();
        p.pass();
        smart::set_smartctl_limits_for_tests(std::nullopt);
        // The whole pass must finish well under the 20-second sleep, scaled for slow machines.
        // This means the hanging disk was cut off at the limit rather than waited out or retried.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s * test::SLOWDOWN) << family;
        const json state = load_state();
        EXPECT_TRUE(state.contains("R1")) << family << ": the second disk was read";
        EXPECT_TRUE(state.contains("C1")) << family;
        size_t hanging = 0;
        for (const auto& call : p.smartctl.calls())
            hanging += std::find(call.begin(), call.end(), family + ",0") != call.end();
        // The hanging disk is asked exactly once, yet disk 1 on the same controller is still read.
        // The skip applies to that disk and type, not to the whole controller path.
        EXPECT_EQ(hanging, 1u) << family << ": the hanging disk is asked once";
        EXPECT_EQ(p.count(LogLevel::Warning, "pozostale proby dysku /dev/bus/0 -d " + family + ",0 pominiete"), 1u) << family;
    }
}

// ---- 6. memory: smartctl's answers are capped at what real ones need -----------------------

TEST(MemoryCap, AnAnswerBeyondFourMiBIsRefusedAndTheRealOnesAreFarBelow) {
    // The cap is about a hundred times the largest real answer at hand.
    if (test::fixtures_available()) {
        std::uintmax_t largest = 0;
        for (const auto& entry : fs::directory_iterator(test::fixtures_dir() / "smartctl"))
            largest = std::max(largest, fs::file_size(entry.path()));
        // The cap must be at least 50 times the largest real smartctl answer among the fixtures.
        // This runs only where the fixtures are present.
        EXPECT_GE(smart::SMARTCTL_OUTPUT_CAP, 50 * largest) << "largest real answer: " << largest << " bytes";
    }
    // 4u << 20 is 4,194,304 bytes.
    EXPECT_EQ(smart::SMARTCTL_OUTPUT_CAP, 4u << 20);
    // With the pass's own limits, an answer of 5 MiB ends its call.
    Passes p;
    p.smartctl.scan({{"/dev/sda", "sat"}});
    // The fake writes 5 MiB (5 << 20 bytes) of output, which is over the cap.
    p.smartctl.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"flood_bytes", 5 << 20}});
    p.pass();
    EXPECT_EQ(p.count(LogLevel::Warning, "smartctl -d sat -a -j /dev/sda: wyjscie przekroczylo limit 4 MiB"), 1u);
}

// ---- 8. small ones ------------------------------------------------------------------------

TEST(SmallOnes, AnUnreadableStateIsKeptAsBadAndSaidInAWarning) {
    // Three cases: cut-off JSON, a valid JSON array where an object is needed, and an empty file.
    // Each must be set aside, not treated as an empty state.
    for (const std::string& broken : {std::string("{\"AAA\": {\"problems\": [\"Stan"), std::string("[1, 2]"), std::string("")}) {
        Passes p;
        p.machine({{"/dev/sda", disk_answer("Disk A", "AAA", true, 30)}});
        // This is written after `machine` and before the pass, so the pass's `load_monitor_state`
        // reads this content.
        test::write_text(paths().state_path, broken);
        p.pass();
        fs::path bad = paths().state_path;
        // The kept copy is the state path with `.bad` appended. Its content must match the broken
        // file byte for byte.
        bad += ".bad";
        ASSERT_TRUE(fs::exists(bad)) << broken;
        EXPECT_EQ(test::read_text(bad), broken);
        EXPECT_EQ(p.count(LogLevel::Warning, "Nieczytelny plik stanu " + platform::path_text(paths().state_path)), 1u) << broken;
        EXPECT_EQ(p.count(LogLevel::Warning, "zachowany jako " + platform::path_text(bad)), 1u);
        // After the pass, the saved state is readable again and holds the disk, so the broken file
        // does not stay in place.
        EXPECT_TRUE(load_state().contains("AAA")) << "a valid state replaces it";
    }
    // A missing state is no failure: no warning, no .bad.
    Passes p;
    p.machine({{"/dev/sda", disk_answer("Disk A", "AAA", true, 30)}});
    p.pass();
    EXPECT_EQ(p.count(LogLevel::Warning, "Nieczytelny plik stanu"), 0u);
    EXPECT_FALSE(fs::exists(paths().file("state.json.bad")));
}

TEST(SmallOnes, RefusedConfigurationValuesAreShownAsJson) {
    struct Case {
        json config;
        std::string shown;
    };
    const Case cases[] = {
        {{{"check_interval_minutes", {{"a", 1}}}}, "check_interval_minutes nie jest liczba calkowita: {\"a\": 1}"},
        {{{"check_interval_minutes", json::array({1, "x"})}}, "nie jest liczba calkowita: [1, \"x\"]"},
        {{{"check_interval_minutes", "soon"}}, "nie jest liczba calkowita: \"soon\""},
        {{{"check_interval_minutes", nullptr}}, "nie jest liczba calkowita: null"},
        {{{"thresholds", {{"temperature_warn_c", "hot"}}}}, "thresholds.temperature_warn_c nie jest liczba: \"hot\""},
        {{{"thresholds", {{"temperature_warn_c", {{"max", true}}}}}}, "nie jest liczba: {\"max\": true}"},
        {{{"extras", {{"remind_every_hours", {{"h", false}}}}}}, "extras.remind_every_hours nie jest liczba calkowita: {\"h\": false}"},
        {{{"extras", {{"prometheus_textfile", true}}}}, "extras.prometheus_textfile nie jest tekstem: true"},
        {{{"smartctl_path", {{"p", 1}}}}, "smartctl_path nie jest tekstem: {\"p\": 1}"},
        {{{"thresholds", json::array({1})}}, "sekcja 'thresholds' nie jest obiektem: [1]"},
    };
    // The four readers run in order and the first one to throw supplies `message`. If none throws,
    // `message` stays empty and the `find` below fails the case.
    for (const auto& c : cases) {
        std::string message;
        try {
            config_interval_minutes(c.config);
            read_pass_settings(c.config);
            read_extras(c.config);
            smart::smartctl_bin(c.config);
        } catch (const ConfigError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.shown), std::string::npos) << message;
        // Values are written as JSON: `true` lowercase, strings and keys in double quotes.
        EXPECT_EQ(message.find("True"), std::string::npos) << message;
        EXPECT_EQ(message.find("{'"), std::string::npos) << "no Python quotes: " << message;
        EXPECT_EQ(message.find("['"), std::string::npos) << "no Python quotes: " << message;
    }
    // A 300-character string value comes out 203 characters long, so long refused values are cut
    // instead of shown whole.
    EXPECT_EQ(config_value_json(json(std::string(300, 'x'))).size(), 203u) << "cut after 200 characters";
}

#ifndef _WIN32
// ---- 1. every path from config.json under one rule --------------------------------------

namespace {

struct Layout {
    const char* what;
    // Permission bits are applied with chmod to config.json, the data folder and the folder above
    // it.
    mode_t file_mode, dir_mode, parent_mode;
    bool foreign_file, foreign_dir;
    bool trusted;
};

// config.json in data/ inside parent/, laid out as `l` says.
void lay_out(const Layout& l, const fs::path& parent) {
    ASSERT_EQ(chmod(paths().config_path.c_str(), l.file_mode), 0);
    ASSERT_EQ(chmod(paths().data_dir.c_str(), l.dir_mode), 0);
    ASSERT_EQ(chmod(parent.c_str(), l.parent_mode), 0);
    if (l.foreign_file) {
        // Gives config.json to another account's user and group ids. This needs root, so the test
        // skips these layouts otherwise.
        ASSERT_EQ(chown(paths().config_path.c_str(), 65534, 65534), 0);
    }
    if (l.foreign_dir) {
        ASSERT_EQ(chown(paths().data_dir.c_str(), 65534, 65534), 0);
    }
}

// Only the first layout has `trusted` set. Each of the others changes exactly one thing from it: a
// file mode, a folder mode, the folder above, or who owns the file or the folder.
const Layout LAYOUTS[] = {
    {"owner-only file in closed folders", 0600, 0755, 0755, false, false, true},
    {"file writable by the group", 0620, 0755, 0755, false, false, false},
    {"file writable by everyone", 0666, 0755, 0755, false, false, false},
    {"data folder writable by the group", 0600, 0775, 0755, false, false, false},
    {"data folder writable by everyone", 0600, 0777, 0755, false, false, false},
    {"data folder writable by everyone, sticky", 0600, 01777, 0755, false, false, false},
    {"folder above writable by everyone", 0600, 0755, 0777, false, false, false},
    {"file of another account", 0600, 0755, 0755, true, false, false},
    {"data folder of another account", 0600, 0755, 0755, false, true, false},
};

// A data folder one level below a folder of the test's own.
struct NestedData {
    test::TempDir parent;
    fs::path dir = parent.path() / "data";
    std::unique_ptr<test::ScopedEnv> env;
    NestedData() {
        fs::create_directory(dir);
        // Points the data folder at `dir` through the environment, and `reload_paths` makes
        // `paths()` take it up. The destructor undoes both in reverse order.
        env = std::make_unique<test::ScopedEnv>("KELVANE_DATA_DIR", platform::path_text(dir));
        reload_paths();
    }
    ~NestedData() {
        // Modes are restored first so the temporary folders can be removed even after a layout
        // closed them.
        chmod(parent.path().c_str(), 0755);
        chmod(dir.c_str(), 0755);
        env.reset();
        reload_paths();
    }
};

}  // namespace

TEST(OneTrustRule, TheMetricsFileFromAnUntrustedConfigStaysInTheDataFolder) {
    for (const auto& l : LAYOUTS) {
        // Giving a file to another account needs root, so the foreign layouts are skipped when not
        // running as root.
        if ((l.foreign_file || l.foreign_dir) && geteuid() != 0) continue;  // giving a file away needs root
        SCOPED_TRACE(l.what);
        test::TempDir elsewhere;
        // A file outside the data folder with known content, checked afterwards to see whether the
        // metrics writer replaced it.
        const fs::path victim = elsewhere.file("passwd");
        test::write_text(victim, "root:x:0:0\n");
        NestedData nested;
        test::FakeSmartctl smartctl;
        smartctl.scan({{"/dev/sda", "sat"}});
        smartctl.on({"-d", "sat", "-a", "-j", "/dev/sda"},
                    {{"stdout", json_dump(disk_answer("Disk A", "AAA", true, 30), JsonStyle::OneLine)}});
        json cfg = smartctl.config();
        cfg["email"] = {{"enabled", false}};
        const std::string inside = platform::path_text(paths().data_dir / "kelvane.prom");
        // Three targets: the file outside, a metrics file inside the data folder, and the state
        // file itself.
        for (const std::string& target : {platform::path_text(victim), inside, platform::path_text(paths().state_path)}) {
            cfg["extras"] = {{"prometheus_textfile", target}};
            test::write_text(paths().config_path, json_dump(cfg, JsonStyle::Indent));
            lay_out(l, nested.parent.path());
            test::LogCapture log;
            // The loaders leave it out, and a pass handed the raw document does not write it either.
            const json loaded = load_config();
            json state = json::object();
            // The pass is handed the raw `cfg`, not `loaded`. The path rule must therefore hold
            // inside the pass too, not only in `load_config`.
            check_once(cfg, state);
            // A target is allowed when the layout's trusted flag is set or when the target lies
            // inside the data folder.
            const bool allowed = l.trusted || target == inside;
            EXPECT_EQ(loaded["extras"].contains("prometheus_textfile"), allowed) << target;
            if (target == platform::path_text(victim)) {
                // The outside file keeps its content exactly when the layout is not trusted. In
                // the trusted layout it is expected to be replaced.
                EXPECT_EQ(test::read_text(victim) == "root:x:0:0\n", !l.trusted) << "replaced from an untrusted file";
            } else if (target == inside) {
                EXPECT_TRUE(fs::exists(inside)) << "a metrics file inside the data folder is written";
            } else if (!l.trusted) {
                // With the state file as target in an untrusted layout, the state must still parse
                // as JSON, so it was not overwritten with metrics text.
                EXPECT_TRUE(json_try_parse(test::read_text(paths().state_path)).has_value()) << "the state is no metrics file";
            }
            if (!allowed) {
                EXPECT_TRUE(log.has(LogLevel::Warning, "Pomijam extras.prometheus_textfile (" + target + "): plik " +
                                                           platform::path_text(paths().config_path) +
                                                           " moga zmieniac konta inne niz administratorzy - plik metryk "
                                                           "tylko w folderze danych (" +
                                                           platform::path_text(paths().data_dir) + ")."))
                    << target << "\n" << join(log.texts(), "\n");
            }
            // Removes the metrics file so the next target starts without one.
            fs::remove(inside);
            // Given back to the test's own account (root, or the account a foreign-free run uses).
            EXPECT_EQ(chown(paths().config_path.c_str(), geteuid(), getegid()), 0);
            EXPECT_EQ(chown(paths().data_dir.c_str(), geteuid(), getegid()), 0);
            chmod(nested.parent.path().c_str(), 0755);
            chmod(paths().data_dir.c_str(), 0755);
        }
    }
}

TEST(OneTrustRule, TheConfiguredProgramMustBeWritableByTheAdministratorsOnly) {
    struct Case {
        const char* what;
        mode_t file_mode, dir_mode;
        bool kept;
    };
    // A file mode of 0 means no program is copied. A missing program passes in a closed folder but
    // not in one that anyone can write to.
    const Case cases[] = {
        {"0755 in a closed folder", 0755, 0755, true},
        {"0777 program", 0777, 0755, false},
        {"group-writable program", 0775, 0755, false},
        {"program in a folder writable by everyone", 0755, 0777, false},
        {"missing program in a folder writable by everyone", 0, 0777, false},
        {"missing program in a closed folder", 0, 0755, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDataDir data;
        test::TempDir dir;
        const fs::path program = dir.file("smartctl");
        if (c.file_mode) {
            fs::copy_file(test::fake_smartctl_program(), program);
            ASSERT_EQ(chmod(program.c_str(), c.file_mode), 0);
        }
        ASSERT_EQ(chmod(dir.path().c_str(), c.dir_mode), 0);
        const json cfg = {{"smartctl_path", platform::path_text(program)}};
        test::write_text(paths().config_path, json_dump(cfg, JsonStyle::Indent));
        // The config is made owner-only, so only the program's own mode and its folder decide the
        // case.
        chmod(paths().config_path.c_str(), 0600);
        test::LogCapture log;
        EXPECT_EQ(load_config().contains("smartctl_path"), c.kept);
        // `smartctl_bin` gives back the configured path only when it is kept. Otherwise it gives
        // some other program.
        EXPECT_EQ(smart::smartctl_bin(cfg) == platform::path_text(program), c.kept);
        EXPECT_EQ(log.has(LogLevel::Warning, "Pomijam smartctl_path (" + platform::path_text(program) +
                                                 "): program moga zmieniac konta inne niz administratorzy - szukam "
                                                 "smartctl samodzielnie."),
                  !c.kept);
        // Reopens the folder so the temporary folder can be removed.
        chmod(dir.path().c_str(), 0755);
    }
}

// ---- 2. special files at every name -------------------------------------------------------

TEST(SpecialFiles, NoReaderWaitsOnAFifoOrReadsADeviceAndEachSaysWhatItRefused) {
    struct Case {
        const char* name;
        bool fifo;           // else a symbolic link to /dev/zero
        int exit_code;       // of `once`
        std::string said;    // in the output (log lines or standard error)
    };
    // Only config.json stops `once` with exit code 1. Every other special file is refused with a
    // warning, and the pass still goes on.
    const Case cases[] = {
        {"state.json", true, 0, "[WARNING] Nieczytelny plik stanu"},
        {"state.json", false, 0, "[WARNING] Nieczytelny plik stanu"},
        {"smart_data.json", true, 0, "[WARNING] Pominieto plik"},
        {"smart_data.json", false, 0, "[WARNING] Pominieto plik"},
        {"history.jsonl", true, 0, "[WARNING] Nie zapisano historii dyskow: nie jest zwyklym plikiem (potok FIFO)"},
        {"history.jsonl", false, 0, "[WARNING] Nie zapisano historii dyskow: dowiazanie symboliczne"},
        {"disk_monitor.log", true, 0, "[WARNING] Nie otwarto pliku logu"},
        {"config.json", true, 1, "Nie mozna odczytac pliku konfiguracji"},
        {"config.json", false, 1, "Nie mozna odczytac pliku konfiguracji"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fifo ? " as a FIFO" : " linked to /dev/zero"));
        test::TempDataDir data;
        test::FakeSmartctl smartctl;
        smartctl.scan({{"/dev/sda", "sat"}});
        smartctl.on({"-d", "sat", "-a", "-j", "/dev/sda"},
                    {{"stdout", json_dump(disk_answer("Disk A", "AAA", true, 30), JsonStyle::OneLine)}});
        json cfg = smartctl.config();
        cfg["email"] = {{"enabled", false}};
        cfg["extras"] = {{"alert_missing_disk", true}};  // the pass reads smart_data.json
        test::write_text(paths().config_path, json_dump(cfg, JsonStyle::Indent));
        const fs::path at = paths().file(c.name);
        // mkfifo and create_symlink both fail when the name already exists, so any file the setup
        // left there is removed first.
        fs::remove(at);
        if (c.fifo) {
            ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        } else {
            fs::create_symlink("/dev/zero", at);
        }
        const auto t0 = std::chrono::steady_clock::now();
        // `once` runs as its own process under a timeout. A reader blocking on the FIFO, or one
        // reading /dev/zero without end, ends as a kill, not an exit.
        const auto r = platform::run_process({monitor_exe().string(), "once"}, {.timeout = 20s * test::SLOWDOWN});
        const auto took = std::chrono::steady_clock::now() - t0;
        if (r.status != platform::ProcessStatus::Exited) {
            ADD_FAILURE() << "waited or ran out of memory: " << r.error;
            continue;
        }
        // Even a run that exits must stay well under the timeout, so a slow wait that happens to
        // end in time still fails.
        EXPECT_LT(took, 15s * test::SLOWDOWN);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        if (c.exit_code == 0) {
            // Where the run continued, the disk is still checked and reported, despite the refused
            // file.
            EXPECT_NE(r.out.find("[INFO] Dysk /dev/sda OK"), std::string::npos) << r.out;
        }
    }
}
#endif
