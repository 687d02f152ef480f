// Runs the built disk_monitor with its real command lines.
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#ifndef _WIN32
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#endif

using namespace kelvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifndef _WIN32
// Declared so posix_spawn can hand the spawned monitor this test process's own environment.
extern char** environ;
#endif

namespace {

// The executable is taken from the build tree, so these tests need disk_monitor to be built first.
fs::path monitor_exe() { return test::binary_dir() / "src" / "monitor" / "disk_monitor"; }

// Builds argv with the executable path first and the caller's arguments after it, runs the process
// and returns its exit code, stdout and stderr together.
platform::ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{monitor_exe().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The 60 s timeout bounds a monitor that hangs, so one stuck command fails its test instead of
    // stalling the whole suite.
    auto r = platform::run_process(argv, {.timeout = 60s});
#ifdef _WIN32
    // Its console output has Windows line ends.
    r.out = replace_all(r.out, "\r\n", "\n");
    r.err = replace_all(r.err, "\r\n", "\n");
#endif
    return r;
}

// Writes the JSON indented to the same config path the tests later check against, through the
// shared paths() helper.
void write_config(const json& config) { test::write_text(paths().config_path, json_dump(config, JsonStyle::Indent)); }

// Matches a whole log line: a date, a time with three-digit milliseconds after a comma, one of the
// three bracketed levels, then any text; regex_match fails on anything before the date.
const std::regex LOG_LINE(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|WARNING|ERROR)\] .*)");

}  // namespace

// With no configuration file, "once" must exit 1, print the error with the full config path on
// stdout and write the same message into the log file.
TEST(MonitorProgram, OnceWithoutConfigurationLogsAndExitsOne) {
    test::TempDataDir data;
    const auto r = run({"once"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("[ERROR] Brak pliku konfiguracji: " + paths().config_path.string()), std::string::npos) << r.out;
    EXPECT_NE(test::read_text(paths().log_path).find("Brak pliku konfiguracji"), std::string::npos);
}

TEST(MonitorProgram, MalformedConfigurationGoesToStandardErrorOnly) {
    test::TempDataDir data;
    // A JSON object cut off after its first key, so parsing fails.
    test::write_text(paths().config_path, "{\"email\": ");
    // Each of the three commands reads the file, so each must report the parser's error on stderr
    // and exit 1.
    for (const char* command : {"once", "service", "diag"}) {
        const auto r = run({command});
        EXPECT_EQ(r.exit_code, 1) << command;
        EXPECT_NE(r.err.find("parse error"), std::string::npos) << command << ": " << r.err;
    }
    // The parse failure never reaches the log, so after all three runs the log text is still
    // empty.
    EXPECT_EQ(test::read_text(paths().log_path), "") << "nothing in the log";
}

TEST(MonitorProgram, IntervalThatIsNoWholeNumberEndsEveryCommandThatReadsTheFile) {
    test::TempDataDir data;
    struct Case {
        json interval;
        int status;
    } cases[] = {{"abc", 1}, {json::array({5}), 1}, {nullptr, 1}, {"15", 0}, {7.9, 0}};
    for (const auto& c : cases) {
        // The smartctl path does not exist, yet the accepted intervals still expect exit 0 for
        // every command listed.
        write_config({{"check_interval_minutes", c.interval}, {"smartctl_path", "/nonexistent/smartctl"}});
        for (const char* command : {"once", "test-email", "testmail", "smartdump", "raport", "diag"}) {
            const auto r = run({command});
            EXPECT_EQ(r.exit_code, c.status) << command << " " << c.interval.dump() << ": " << r.out << r.err;
            // Only the rejected intervals check stderr for the integer message; accepted ones just
            // need status 0.
            if (c.status == 1) {
                EXPECT_NE(r.err.find("check_interval_minutes nie jest liczba calkowita"), std::string::npos) << command << r.err;
            }
        }
    }
    // The rejection goes to stderr only, so the key's name must not appear anywhere in the log
    // file.
    EXPECT_EQ(test::read_text(paths().log_path).find("check_interval_minutes"), std::string::npos) << "nothing in the log";
}

TEST(MonitorProgram, OnceTakesEveryRealOutputThroughThePass) {
    KELVANE_REQUIRE_FIXTURES();
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    const std::vector<std::string> files{"smart-ata.json", "smart-ata-full.json", "smart-fail2.json",
                                         "smart-nvme.json", "smart-sat.json", "smart-scsi.json"};
    std::vector<std::pair<std::string, std::string>> devices;
    for (size_t i = 0; i < files.size(); ++i) {
        // Names come from the index: i = 0 gives /dev/sda, i = 2 gives /dev/sdc
        // (smart-fail2.json), i = 4 gives /dev/sde (smart-sat.json), which is why the checks below
        // expect those names.
        const std::string name = "/dev/sd" + std::string(1, static_cast<char>('a' + i));
        devices.emplace_back(name, "sat");
        smartctl.on_file({"-d", "sat", "-a", "-j", name}, test::fixtures_dir() / "smartctl" / files[i], 4);
    }
    // The fake scan lists all six devices, each with the sat type, so "once" queries each one with
    // the command line registered above.
    smartctl.scan(devices);
    write_config(smartctl.config());

    const auto r = run({"once"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The output is the log lines, one blank line, then the report starting at "Host: "; the first
    // double newline before "Host: " marks where the two parts meet.
    const auto blank = r.out.find("\n\nHost: ");
    ASSERT_NE(blank, std::string::npos) << r.out;
    // Every line before the blank line must be a complete log line, so no report text may leak
    // into the log part.
    for (const auto& line : split(r.out.substr(0, blank), '\n')) EXPECT_TRUE(std::regex_match(line, LOG_LINE)) << line;
    const std::string log_part = r.out.substr(0, blank);
    EXPECT_NE(log_part.find("[INFO] Dysk /dev/sda OK"), std::string::npos);
    EXPECT_NE(log_part.find("[WARNING] NOWE problemy /dev/sdc: ['Status SMART: FAILED (dysk zglasza awarie!)', "
                            "'Realokowane sektory (bad sectory): 1975 (prog 0)', "
                            "'Oczekujace sektory (uszkadzajace sie): 8 (prog 0)']"),
              std::string::npos);
    // The failing disk is also warned about a second time, under its model name and tagged (CDI).
    EXPECT_NE(log_part.find("[WARNING] NOWE problemy (CDI) Hitachi HDS721050DLE630: ['Stan dysku: ZAGROZONY (Hitachi HDS721050DLE630)']"),
              std::string::npos);
    EXPECT_NE(log_part.find("[INFO] E-mail wylaczony w config – pomijam wysylke."), std::string::npos);

    // Skipping the two newlines makes the report start exactly at "Host: ".
    const std::string report = r.out.substr(blank + 2);
    EXPECT_NE(report.find("=== Dysk: /dev/sdc  (Hitachi HDS721050DLE630, S/N MSK423Y20S3HBC) ===\n  Status: PROBLEMY:\n"
                          "    - Status SMART: FAILED (dysk zglasza awarie!)\n"),
              std::string::npos) << report;
    // The smart-sat.json answer gives no model or serial, so both print as "?" and its state is
    // keyed by device name.
    EXPECT_NE(report.find("=== Dysk: /dev/sde  (?, S/N ?) ===\n  Status: OK\n    [temp=29°C, realloc=0, pending=0]\n"),
              std::string::npos) << report;
    EXPECT_NE(report.find("=== Dysk: /dev/sdb  (Samsung SSD 860 EVO 500GB, S/N S3YZNB0KB00864E) ===\n  Status: OK\n"
                          "    [temp=36°C, realloc=0, Wear_Leveling_Count=81]\n"),
              std::string::npos) << report;
    EXPECT_TRUE(ends_with(report, "\n\n"));

    const json state = test::read_json(paths().state_path);
    EXPECT_EQ(state.size(), 7u);  // six devices and the failing disk's aggregated record
    EXPECT_TRUE(state.contains("/dev/sde")) << "no serial: keyed by the device name";
    const json smart = test::read_json(paths().smart_path);
    size_t from_smartctl = 0;
    // starts_with yields a bool, which adds 0 or 1, so this counts the records that came from the
    // fake /dev/sd devices.
    for (const auto& rec : smart) from_smartctl += starts_with(rec.value("device", ""), "/dev/sd");
    EXPECT_EQ(from_smartctl, 6u) << json_dump(smart, JsonStyle::OneLine);
#ifndef _WIN32
    EXPECT_EQ(smart.size(), 6u);   // on Windows the storage stack adds the machine's own drives (Wine's one)
#endif

    // A second run reports the same problems as known and sends nothing new.
    const auto again = run({"once"});
    EXPECT_NE(again.out.find("[INFO] Problemy /dev/sdc (juz zgloszone): "), std::string::npos);
    // No "NOWE" text anywhere means no problem was treated as new on the second run.
    EXPECT_EQ(again.out.find("NOWE"), std::string::npos);
}

TEST(MonitorProgram, DiagPrintsTheDumpInOrder) {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    // Registers answers for both scan commands; the --scan-open answer also has stderr, which diag
    // must print separately.
    smartctl.on({"--scan"}, {{"stdout", "/dev/sda -d sat # /dev/sda\n"}});
    smartctl.on({"--scan-open"}, {{"stdout", "/dev/sda -d sat # open\n"}, {"stderr", "denied"}});
    smartctl.scan({{"/dev/sda", "sat"}});
    // A minimal device answer with only a model name and a one-row attribute table, enough for the
    // dump's device-info section.
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", R"({"model_name": "X", "ata_smart_attributes": {"table": [{"id": 1}]}})"}});
    write_config(smartctl.config());
    const auto r = run({"diag"});
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = split(r.out, '\n');
    // At least 27 lines are required so the indexed checks up to lines[26] stay in range; lines
    // not checked may hold anything.
    ASSERT_GE(lines.size(), 27u) << r.out;
    EXPECT_EQ(lines[0], "smartctl: " + smartctl.path());
    EXPECT_EQ(lines[1], "=== --scan ===");
    EXPECT_EQ(lines[2], "/dev/sda -d sat # /dev/sda");
    EXPECT_EQ(lines[4], "=== --scan-open ===");
    EXPECT_EQ(lines[5], "/dev/sda -d sat # open");
    // After stdout comes an empty line, then stderr with an "ERR: " prefix.
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "ERR: denied");
    EXPECT_EQ(lines[8], "=== TESTY ADRESOW (ktory daje SMART=TAK) ===");
    // The address probes start with the Windows physical-drive form even on this platform, and
    // each failed probe prints open=FAIL.
    EXPECT_EQ(lines[9], "\\\\.\\PhysicalDrive0 -d nvme: open=FAIL info=brak smart=nie | ");
    EXPECT_EQ(lines[24], "/dev/sdd -d nvme: open=FAIL info=brak smart=nie | ");
    EXPECT_EQ(lines[25], "");
    EXPECT_EQ(lines[26], "=== get_device_info: atrybuty=SA ===");
    // diag prints its dump without setting up logging, so no log file is created.
    EXPECT_FALSE(fs::exists(paths().log_path)) << "diag does not set up logging";
}

TEST(MonitorProgram, RealSmartctlOutputIsHandled) {
    // Runs against the system's real smartctl only when it is installed at that path; otherwise
    // the test is skipped.
    if (!fs::exists("/usr/sbin/smartctl")) GTEST_SKIP() << "smartmontools is not installed";
    test::TempDataDir data;
    write_config(json::object());  // smartctl located automatically, e-mail off
    const auto diag = run({"diag"});
    EXPECT_EQ(diag.exit_code, 0);
    // rfind from position 0 only matches at the start, so this checks that the output begins with
    // the smartctl line.
    EXPECT_EQ(diag.out.rfind("smartctl: ", 0), 0u);
    EXPECT_NE(diag.out.find("=== TESTY ADRESOW (ktory daje SMART=TAK) ==="), std::string::npos);
    const auto once = run({"once"});
    EXPECT_EQ(once.exit_code, 0) << once.err;
    EXPECT_NE(once.out.find("Host: " + platform::host_name()), std::string::npos);
    EXPECT_NE(once.out.find("Zapisano smart_data.json: "), std::string::npos);
    // The smart data file must hold valid JSON after a real pass.
    EXPECT_TRUE(json_try_parse(test::read_text(paths().smart_path)).has_value());
}

#ifndef _WIN32  // on Windows the service manager stops it (scripts/test-windows.sh)
TEST(MonitorProgram, ServiceStopsCleanlyOnSigterm) {
    test::TempDataDir data;
    // An unknown command word is expected to behave like "service": start, wait for config and
    // stop cleanly on SIGTERM.
    for (const char* word : {"service", "unknown-word"}) {
        const std::string exe = monitor_exe().string();
        // posix_spawn needs a null-terminated array of non-const char pointers, hence the
        // const_casts and the trailing nullptr.
        std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(word), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // The waiting warning shows the service is up and waiting for config.json.
        const auto end = std::chrono::steady_clock::now() + 10s;
        // Polls the log every 20 ms for the waiting message, for up to 10 s; if it never appears
        // the loop just ends and the checks below decide.
        while (test::read_text(paths().log_path).find("czekam na konfiguracje") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        const auto t0 = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // The process must exit within 3 s of SIGTERM, so the wait loop must react to the signal.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << word;
        // A clean stop is a normal exit with status 0, not death by the signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << word;
        // Removing the log keeps the next word's poll from matching the previous run's waiting
        // message.
        fs::remove(paths().log_path);
    }
}
#endif
