/*
 * Tests the smartctl wrapper: how the program path is chosen, how runs handle timeouts and invalid
 * UTF-8, how device scans fall back from JSON to text, and the order of address and type attempts
 * on each platform. It also tests which answer is picked, the diagnostic dump and standby
 * detection. FakeSmartctl is a scripted program: on() ties an argument list to its output, exit
 * code or delay. An unscripted call fails with exit 1 and no output. calls() records every run in
 * order, so tests can assert exactly which attempts were made and that later ones were skipped.
 */
#include "core/json_text.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "monitor/smartctl.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::monitor;
using namespace std::chrono_literals;
using test::FakeSmartctl;

namespace {

using Calls = std::vector<std::vector<std::string>>;

std::vector<std::string> attempt_texts(const std::vector<Attempt>& attempts) {
    std::vector<std::string> out;
    // Each attempt becomes its address, plus a space and the type when one is set.
    for (const auto& [address, type] : attempts) out.push_back(address + (type ? " " + *type : ""));
    return out;
}

}  // namespace

TEST(SmartctlBin, ConfiguredPathIsTrimmedAndUsedUnchecked) {
    // A configured path is trimmed of surrounding blanks and used without checking that it exists.
    EXPECT_EQ(smartctl_bin(json{{"smartctl_path", "  /opt/x/smartctl  "}}), "/opt/x/smartctl");
    test::TempDir dir;
#ifdef _WIN32
    const std::string name = "smartctl.exe";   // the search adds the program extensions
#else
    const std::string name = "smartctl";
#endif
    test::write_text(dir.file(name), "#!/bin/sh\n");
    // owner_all makes the dummy script executable, so the PATH search accepts it.
    std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
    test::ScopedEnv path("PATH", dir.path().string());
    // A path of blanks only counts as unset, the same as a missing key, and both fall back to the
    // PATH search.
    EXPECT_EQ(smartctl_bin(json{{"smartctl_path", "   "}}), dir.file(name).string());
    EXPECT_EQ(smartctl_bin(json::object()), dir.file(name).string());
}

#ifndef _WIN32
TEST(SmartctlBin, PathFromAConfigurationOthersMayChangeIsNotRun) {
    test::TempDataDir data;
    test::TempDir bin;
    test::write_text(bin.file("smartctl"), "#!/bin/sh\n");
    std::filesystem::permissions(bin.file("smartctl"), std::filesystem::perms::owner_all);
    test::ScopedEnv path("PATH", bin.path().string());
    const json config{{"smartctl_path", "/opt/planted/run-as-root"}};
    test::write_text(paths().config_path, json_dump(config, JsonStyle::Indent));
    // The data folder is not writable by group or others, and the config file is readable by its
    // owner only, so the configured path is used as given.
    std::filesystem::permissions(data.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(paths().config_path, std::filesystem::perms(0600));
    EXPECT_EQ(smartctl_bin(config), "/opt/planted/run-as-root");

    // Once anyone can write the config file, its path is ignored and the PATH search result is
    // used instead.
    std::filesystem::permissions(paths().config_path, std::filesystem::perms(0666));
    EXPECT_EQ(smartctl_bin(config), bin.file("smartctl").string()) << "the search instead";
}
#endif

TEST(RunSmartctl, FailuresBecomeMinusOneWithTheirTexts) {
    const auto missing = run_smartctl("/nonexistent/smartctl", {"--scan"});
    // A program that cannot be started gives code -1, empty output and a fixed error text.
    EXPECT_EQ(missing.code, -1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "smartctl nie znaleziony");

    FakeSmartctl fake;
    fake.on({"--scan"}, {{"sleep_ms", 5000}, {"stdout", "late"}});
    const auto start = std::chrono::steady_clock::now();
    // The fake sleeps 5 s, but the 300 ms limit ends the run early with code -1, and its output is
    // dropped.
    const auto slow = run_smartctl(fake.path(), {"--scan"}, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(slow.code, -1);
    EXPECT_EQ(slow.out, "");
    EXPECT_EQ(slow.err, "smartctl timeout");
}

TEST(RunSmartctl, NonZeroExitKeepsOutputAndInvalidUtf8IsRepaired) {
    FakeSmartctl fake;
    // A non-zero exit keeps stdout and stderr as they were. The lone 0xFF byte is replaced by
    // U+FFFD, encoded EF BF BD.
    fake.on({"-a", "-j", "/dev/sda"}, {{"stdout", "{\"serial_number\": \"AB\xff\"}"}, {"stderr", "warn"}, {"exit", 4}});
    const auto r = run_smartctl(fake.path(), {"-a", "-j", "/dev/sda"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "{\"serial_number\": \"AB\xEF\xBF\xBD\"}");
    EXPECT_EQ(r.err, "warn");
}

TEST(ScanDevices, JsonListingIsUsedEvenWithANonZeroExit) {
    KELVANE_REQUIRE_FIXTURES();
    FakeSmartctl fake;
    // The fixture is served with exit 2, and its JSON listing is still parsed.
    fake.on_file({"--scan", "-j"}, test::fixtures_dir() / "smartctl" / "smartctl_scan_simple.json", 2);
    const auto devices = scan_devices(fake.path());
    ASSERT_EQ(devices.size(), 7u);
    EXPECT_EQ(devices[0].name, "/dev/sda");
    EXPECT_EQ(devices[0].type, "scsi");
    // A JSON listing with devices makes the text scan unnecessary, so only one call is made.
    EXPECT_EQ(fake.calls(), (Calls{{"--scan", "-j"}}));  // no text fallback needed
}

TEST(ScanDevices, TextFallbackOnlyWhenTheJsonGivesNothing) {
    FakeSmartctl fake;
    fake.on({"--scan", "-j"}, {{"stdout", "garbage {"}});
    // Of these six lines, four give devices. The comment line and the "sdb -d sat" line give none.
    fake.on({"--scan"}, {{"stdout", "# comment\n/dev/sda -d ata # /dev/sda, ATA device\n  \\\\.\\PhysicalDrive1\n"
                                    "pd2 -d\nsdb -d sat\n/dev/nvme0 -d nvme # NVMe\n"}});
    const auto devices = scan_devices(fake.path());
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].name, "/dev/sda");
    EXPECT_EQ(devices[0].type, "ata");
    EXPECT_EQ(devices[1].name, "\\\\.\\PhysicalDrive1");
    EXPECT_FALSE(devices[1].type.has_value());
    EXPECT_EQ(devices[2].name, "pd2");
    // The existing comment already covers this line, so no further comment is added.
    EXPECT_FALSE(devices[2].type.has_value());  // "-d" is the last token
    EXPECT_EQ(devices[3].type, "nvme");
}

TEST(ScanDevices, MissingProgramTriesBothStepsAndGivesNothing) {
    EXPECT_TRUE(scan_devices("/nonexistent/smartctl").empty());
    // A fake with no scripts makes both scan steps run and fail.
    FakeSmartctl fake;  // every call fails with exit 1 and no output
    EXPECT_TRUE(scan_devices(fake.path()).empty());
    // Both steps run in order, the JSON scan first and then the text scan.
    EXPECT_EQ(fake.calls(), (Calls{{"--scan", "-j"}, {"--scan"}}));
}

TEST(DeviceAttempts, LinuxTriesTheScannedTypeThenTheFixedOnes) {
    EXPECT_EQ(attempt_texts(device_attempts({"/dev/sda", "sat"}, false)),
              (std::vector<std::string>{"/dev/sda sat", "/dev/sda", "/dev/sda nvme", "/dev/sda sat", "/dev/sda ata",
                                        "/dev/sda scsi"}));
    // Without a scanned type, the attempts are the no-type try plus the four fixed types, five in
    // all.
    EXPECT_EQ(attempt_texts(device_attempts({"/dev/sdb", std::nullopt}, false)).size(), 5u);
}

TEST(DeviceAttempts, WindowsAttemptsAroundTheDerivedDriveIndex) {
    // For /dev/sdb the derived index is 1. The 18 attempts are 5 nvme drives (PhysicalDrive0 to
    // 4), 4 /dev/nvme names, 3 bridge types at PhysicalDrive1, and then the 6 Linux attempts.
    EXPECT_EQ(attempt_texts(device_attempts({"/dev/sdb", "ata"}, true)),
              (std::vector<std::string>{
                  "\\\\.\\PhysicalDrive0 nvme", "\\\\.\\PhysicalDrive1 nvme", "\\\\.\\PhysicalDrive2 nvme",
                  "\\\\.\\PhysicalDrive3 nvme", "\\\\.\\PhysicalDrive4 nvme", "/dev/nvme0 nvme", "/dev/nvme1 nvme",
                  "/dev/nvme2 nvme", "/dev/nvme3 nvme", "\\\\.\\PhysicalDrive1 sntasmedia",
                  "\\\\.\\PhysicalDrive1 sntjmicron", "\\\\.\\PhysicalDrive1 sntrealtek", "/dev/sdb ata", "/dev/sdb",
                  "/dev/sdb nvme", "/dev/sdb sat", "/dev/sdb ata", "/dev/sdb scsi"}));
    struct Case { const char* name; const char* first; size_t count; };
    for (const Case& c : {Case{"/dev/sda", "\\\\.\\PhysicalDrive0 nvme", 16}, Case{"/dev/nvme1", "\\\\.\\PhysicalDrive0 nvme", 17},
                          Case{"/dev/nvme3n1", "\\\\.\\PhysicalDrive2 nvme", 17},
                          Case{"\\\\.\\PhysicalDrive5", "\\\\.\\PhysicalDrive4 nvme", 17},
                          Case{"/dev/nvmeX", "/dev/nvmeX", 5}, Case{"/dev/sd", "/dev/sd", 5}}) {
        const auto texts = attempt_texts(device_attempts({c.name, std::nullopt}, true));
        EXPECT_EQ(texts.front(), c.first) << c.name;
        EXPECT_EQ(texts.size(), c.count) << c.name;
    }
}

TEST(GetDeviceInfo, AnswerWithAttributesBeatsAnEarlierIdentityOnlyAnswer) {
    FakeSmartctl fake;
    fake.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", R"({"model_name": "First"})"}});
    fake.on({"-a", "-j", "/dev/sda"}, {{"stdout", R"({"model_family": "Second"})"}});
    fake.on({"-d", "nvme", "-a", "-j", "/dev/sda"}, {{"stdout", "not json"}});
    fake.on({"-d", "ata", "-a", "-j", "/dev/sda"},
            {{"stdout", R"({"model_name": "Third", "ata_smart_attributes": {"table": [{"id": 5}]}})"}, {"exit", 64}});
    // The search stops at the first answer with attributes. An exit of 64 does not disqualify it,
    // and output that is not JSON is skipped.
    const auto answer = get_device_info(fake.path(), {"/dev/sda", "sat"}, false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["model_name"], "Third");
    // The scanned type "sat" is tried once, at its first place; "scsi" is never reached.
    EXPECT_EQ(fake.calls(), (Calls{{"-d", "sat", "-a", "-j", "/dev/sda"},
                                   {"-a", "-j", "/dev/sda"},
                                   {"-d", "nvme", "-a", "-j", "/dev/sda"},
                                   {"-d", "ata", "-a", "-j", "/dev/sda"}}));
}

TEST(GetDeviceInfo, EarliestIdentityOnlyAnswerOrNothing) {
    FakeSmartctl fake;
    fake.on({"-a", "-j", "/dev/sdb"}, {{"stdout", R"({"model_family": "Early", "ata_smart_attributes": {"table": []}})"}});
    fake.on({"-d", "scsi", "-a", "-j", "/dev/sdb"}, {{"stdout", R"({"model_name": "Late"})"}});
    auto answer = get_device_info(fake.path(), {"/dev/sdb", std::nullopt}, false);
    ASSERT_TRUE(answer.has_value());
    // With no answer carrying attributes, the earliest answer with identity is returned. Here an
    // empty attribute table does not count as attributes.
    EXPECT_EQ((*answer)["model_family"], "Early");

    FakeSmartctl empty;
    empty.on({"-a", "-j", "/dev/sdc"}, {{"stdout", R"({"serial_number": "X"})"}});
    // A serial number alone is not enough to return an answer.
    EXPECT_FALSE(get_device_info(empty.path(), {"/dev/sdc", std::nullopt}, false).has_value());
}

TEST(GetDeviceInfo, NvmeHealthLogCountsAsAttributes) {
    FakeSmartctl fake;
    fake.on({"-d", "nvme", "-a", "-j", "/dev/nvme0"},
            {{"stdout", R"({"model_name": "N", "nvme_smart_health_information_log": {"temperature": 30}})"}});
    const auto answer = get_device_info(fake.path(), {"/dev/nvme0", "nvme"}, false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(has_smart_attributes(*answer));
    // The first answer already has attributes through the NVMe health log, so no further attempt
    // runs.
    EXPECT_EQ(fake.calls().size(), 1u);
}

TEST(SmartctlDiag, DumpTextsAndTheSixteenAddressLines) {
    FakeSmartctl fake;
    fake.on({"--scan"}, {{"stdout", "/dev/sda -d sat\n"}, {"stderr", "oops"}});
    fake.on({"--scan-open"}, {{"stdout", "open\n"}});
    fake.on({"-i", "-d", "nvme", "/dev/nvme0"},
            {{"stdout", "  Model Number: X\r\nSMART support is: Available\n"}, {"exit", 4}});
    fake.on({"-i", "-d", "scsi", "\\\\.\\PhysicalDrive1"},
            {{"stdout", "Serial: 1\nSMART Unavailable"}, {"stderr", "  " + std::string(100, 'e') + "  "}});
    const auto dump = smartctl_diag(fake.path());
    // The scan text is stdout, then a blank line, then "ERR: " followed by stderr.
    EXPECT_EQ(dump.at("scan"), "/dev/sda -d sat\n\nERR: oops");
    EXPECT_EQ(dump.at("scan_open"), "open\n");
    const auto lines = split(dump.at("tests"), '\n');
    // Every one of the 16 fixed address lines is printed. Lines with no script show open=FAIL and
    // an empty tail.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "\\\\.\\PhysicalDrive0 -d nvme: open=FAIL info=brak smart=nie | ");
    // Exit 4 still counts as open and info OK. The info text is trimmed, and its CR LF and LF
    // become single spaces.
    EXPECT_EQ(lines[2], "/dev/nvme0 -d nvme: open=OK info=OK smart=TAK | Model Number: X SMART support is: Available");
    EXPECT_EQ(lines[3], "/dev/sda -d nvme: open=FAIL info=brak smart=nie | ");
    // stderr is trimmed and cut to 80 characters when stdout is not used for the tail.
    EXPECT_EQ(lines[5], "\\\\.\\PhysicalDrive1 -d scsi: open=OK info=OK smart=nie | " + std::string(80, 'e'));
    EXPECT_EQ(lines[15], "/dev/sdd -d nvme: open=FAIL info=brak smart=nie | ");
}

TEST(StandbyCheck, ALowPowerAnswerIsToldFromAFailedOpenAndFromARead) {
    const std::string ata = R"j({"smartctl": {"messages": [{"string": "Device is in STANDBY mode, exit(2)",
                                 "severity": "information"}], "exit_status": 2}, "device": {"type": "sat"}})j";
    const std::string scsi = R"j({"smartctl": {"messages": [{"string": "Device is in STANDBY_Z mode, exit(2)",
                                 "severity": "information"}], "exit_status": 2}, "device": {"type": "scsi"}})j";
    const std::string power_member = R"j({"power_mode": {"ata_value": 0, "name": "STANDBY"}, "smartctl": {"exit_status": 2}})j";
    const std::string open_failed = R"j({"smartctl": {"messages": [{"string": "Smartctl open device: /dev/sdb failed: No such device",
                                 "severity": "error"}], "exit_status": 2}})j";
    const std::string read_disk = R"j({"smartctl": {"messages": [{"string": "Device is in IDLE mode, exit(2)"}]},
                                 "ata_smart_attributes": {"table": [{"id": 5}]}})j";
    const std::string nvme = R"j({"device": {"type": "nvme"}, "nvme_smart_health_information_log": {"temperature": 40}})j";
    struct Case {
        const char* what;
        int exit;
        std::string out;
        std::optional<std::string> mode;
    };
    const Case cases[] = {
        {"ATA standby", 2, ata, "STANDBY"},
        {"SCSI standby", 2, scsi, "STANDBY_Z"},
        {"other bits set too", 2 | 64, ata, "STANDBY"},
        {"a power_mode member", 2, power_member, "STANDBY"},
        {"the text form", 2, "smartctl 7.3\n\nDevice is in SLEEP mode, exit(2)\n", "SLEEP"},
        {"bit 1 clear", 0, ata, std::nullopt},
        {"bit 1 for a failed open", 2, open_failed, std::nullopt},
        {"an answer with attributes was read", 2, read_disk, std::nullopt},
        {"NVMe is always read", 2, nvme, std::nullopt},
        {"smartctl did not run", -1, "", std::nullopt},
        {"no output", 2, "", std::nullopt},
    };
    // A mode is reported only when bit 1 of the exit code is set and the output names a low-power
    // mode. A failed open, an answer with attributes, NVMe, exit -1 and empty output all give
    // none.
    for (const auto& c : cases) EXPECT_EQ(standby_mode_of(c.exit, c.out), c.mode) << c.what;
}

TEST(StandbyCheck, ASleepingDiskGetsOneCallInAPassAndNoneThatWouldWakeIt) {
    FakeSmartctl fake;
    fake.scan({{"/dev/sda", "sat"}});
    fake.on({"-n", "standby", "-d", "sat", "-a", "-j", "/dev/sda"},
            {{"stdout", R"j({"smartctl": {"messages": [{"string": "Device is in STANDBY mode, exit(2)"}]}})j"}, {"exit", 2}});
    // pass scopes the standby marks. Within it, pass_check_standby makes probes of that device use
    // "-n standby".
    const SmartctlPass pass;
    pass_check_standby("/dev/sda");
    const ScannedDevice device{"/dev/sda", "sat"};
    const Probe first = probe_device(fake.path(), device, false);
    EXPECT_FALSE(first.answer);
    EXPECT_EQ(first.standby_mode, "STANDBY");
    // The records reuse the probe's answer within the same pass, so no second call can wake the
    // disk.
    EXPECT_FALSE(get_device_info(fake.path(), device, false)) << "the records see the same answer";
    EXPECT_EQ(fake.calls(), (Calls{{"-n", "standby", "-d", "sat", "-a", "-j", "/dev/sda"}}));
}
