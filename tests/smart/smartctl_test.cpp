/*
 * Tests the smartctl layer against a fake smartctl program that records each argument list and
 * replies with scripted stdout, stderr, exit code or delay. The tests cover choosing the binary,
 * which is either a configured path or a PATH search that skips folders other accounts may change.
 * They also cover running it with a timeout and UTF-8 repair, scanning through JSON and then text,
 * ordering the address and type attempts per device, choosing the best answer, the diagnostics
 * dump and standby detection. Tests that hold a SmartctlPass share state across calls in that
 * scope; probes made outside a pass know nothing of other scanned disks.
 */
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_acl.hpp"
#include "core/text.hpp"
#include "smart/smartctl.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::smart;
using namespace std::chrono_literals;
using test::FakeSmartctl;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// Flattens each attempt to "address type", or to the bare address when no type is forced, so whole
// attempt lists compare as strings: {"/dev/sda", "sat"} gives "/dev/sda sat".
std::vector<std::string> attempt_texts(const std::vector<Attempt>& attempts) {
    std::vector<std::string> out;
    for (const auto& [address, type] : attempts) out.push_back(address + (type ? " " + *type : ""));
    return out;
}

}  // namespace

// A configured path is only trimmed of surrounding blanks and not checked for existence. A blank
// or absent value falls back to the PATH search, which here finds the one script in the temporary
// folder.
TEST(SmartctlBin, ConfiguredPathIsTrimmedAndUsedUnchecked) {
    EXPECT_EQ(smartctl_bin(json{{"smartctl_path", "  /opt/x/smartctl  "}}), "/opt/x/smartctl");
    test::TempDir dir;
#ifdef _WIN32
    const std::string name = "smartctl.exe";   // the search adds the program extensions
#else
    const std::string name = "smartctl";
#endif
    test::write_text(dir.file(name), "#!/bin/sh\n");
    // Owner-only permissions (0700) leave other accounts no write access to the file itself.
    std::filesystem::permissions(dir.file(name), std::filesystem::perms::owner_all);
    // ScopedEnv replaces PATH only for this scope, so the search sees just this folder.
    test::ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(smartctl_bin(json{{"smartctl_path", "   "}}), dir.file(name).string());
    EXPECT_EQ(smartctl_bin(json::object()), dir.file(name).string());
}

#ifndef _WIN32
// The configured path is honoured only while neither the data folder nor the configuration file
// can be changed by other accounts; with 0755 and 0600 the value comes back unchanged.
TEST(SmartctlBin, PathFromAConfigurationOthersMayChangeIsNotRun) {
    test::TempDataDir data;
    test::TempDir bin;
    test::write_text(bin.file("smartctl"), "#!/bin/sh\n");
    std::filesystem::permissions(bin.file("smartctl"), std::filesystem::perms::owner_all);
    test::ScopedEnv path("PATH", bin.path().string());
    const json config{{"smartctl_path", "/opt/planted/run-as-root"}};
    test::write_text(paths().config_path, json_dump(config, JsonStyle::Indent));
    std::filesystem::permissions(data.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(paths().config_path, std::filesystem::perms(0600));
    EXPECT_EQ(smartctl_bin(config), "/opt/planted/run-as-root");

    // A world-writable file (0666) makes the configured value untrusted, so the PATH search result
    // is returned instead.
    std::filesystem::permissions(paths().config_path, std::filesystem::perms(0666));
    EXPECT_EQ(smartctl_bin(config), bin.file("smartctl").string()) << "the search instead";
}
#endif

// PATH lists the open folder before the owned one. The search must pass over the first match,
// whose folder everyone may change, take the second, and log a warning naming the skipped program.
TEST(SmartctlBin, ASearchPathMatchOthersMayChangeIsSkipped) {
    test::TempDir dir;
#ifdef _WIN32
    const std::string name = "smartctl.exe", separator = ";";
#else
    const std::string name = "smartctl", separator = ":";
#endif
    const std::filesystem::path open = dir.path() / "open", own = dir.path() / "own";
    for (const auto& folder : {open, own}) {
        std::filesystem::create_directories(folder);
        test::write_text(folder / name, "#!/bin/sh\n");
        std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
    }
#ifdef _WIN32
    // Everyone may change the folder and what it holds.
    std::string error;
    ASSERT_TRUE(platform::apply_access_list(open, "D:(A;OICI;FA;;;WD)", &error)) << error;
#else
    std::filesystem::permissions(open, std::filesystem::perms(0777));
#endif
    // Both trust checks are asserted first, so a failure here points at the permission setup
    // rather than at the search.
    ASSERT_FALSE(program_folder_trusted(open / name));
    ASSERT_TRUE(program_folder_trusted(own / name));
    std::optional<std::string> installed;  // a smartmontools install of this machine goes first on Windows
    // Records the first candidate location that exists on this machine, since on Windows such an
    // install wins over PATH and changes the expected result.
    for (const auto& c : smartctl_candidates(platform::is_windows))
        if (!installed && std::filesystem::exists(c)) installed = c;

    test::ScopedEnv path("PATH", platform::path_text(open) + separator + platform::path_text(own));
    test::LogCapture log;
    const std::string chosen = smartctl_bin(json::object());
    // On Windows with an existing install, the result is that install and the PATH warning is not
    // checked.
    const bool installed_first = platform::is_windows && installed;
    EXPECT_EQ(chosen, installed_first ? *installed : platform::path_text(own / name));
    if (!installed_first) {
        EXPECT_TRUE(log.has(LogLevel::Warning, "Pomijam " + platform::path_text(open / name) +
                                                   " ze sciezki wyszukiwania (PATH): program lub jego folder moga "
                                                   "zmieniac konta inne niz administratorzy."))
            << join(log.texts(), "\n");
    }

    // Nothing trusted on the path: a fixed place, never the bare name the start would look up again.
    test::ScopedEnv only_open("PATH", platform::path_text(open));
    const std::string fallback = smartctl_bin(json::object());
    EXPECT_NE(fallback, platform::path_text(open / name));
    EXPECT_NE(fallback, "smartctl");
    // The expected value is the install found above, or the first candidate location when none
    // exists.
    EXPECT_EQ(fallback, installed.value_or(smartctl_candidates(platform::is_windows).front()));
}

// A missing program and a timed-out run both report code -1 with empty output and a fixed error
// text, so only err tells them apart.
TEST(RunSmartctl, FailuresBecomeMinusOneWithTheirTexts) {
    const auto missing = run_smartctl("/nonexistent/smartctl", {"--scan"});
    EXPECT_EQ(missing.code, -1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "smartctl nie znaleziony");

    FakeSmartctl fake;
    // The fake sleeps 5000 ms but the call allows 300 ms. The 3 s bound shows the run is cut off
    // rather than waited out, and the late stdout is dropped.
    fake.on({"--scan"}, {{"sleep_ms", 5000}, {"stdout", "late"}});
    const auto start = std::chrono::steady_clock::now();
    const auto slow = run_smartctl(fake.path(), {"--scan"}, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(slow.code, -1);
    EXPECT_EQ(slow.out, "");
    EXPECT_EQ(slow.err, "smartctl timeout");
}

// A non-zero exit is not a failure: code, stdout and stderr come back as given. The lone 0xFF byte
// is invalid UTF-8 and becomes U+FFFD (EF BF BD), so the JSON stays parseable.
TEST(RunSmartctl, NonZeroExitKeepsOutputAndInvalidUtf8IsRepaired) {
    FakeSmartctl fake;
    fake.on({"-a", "-j", "/dev/sda"}, {{"stdout", "{\"serial_number\": \"AB\xff\"}"}, {"stderr", "warn"}, {"exit", 4}});
    const auto r = run_smartctl(fake.path(), {"-a", "-j", "/dev/sda"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "{\"serial_number\": \"AB\xEF\xBF\xBD\"}");
    EXPECT_EQ(r.err, "warn");
}

// Exit 2 with a valid JSON listing still yields all seven fixture devices.
TEST(ScanDevices, JsonListingIsUsedEvenWithANonZeroExit) {
    KELVANE_REQUIRE_FIXTURES();
    FakeSmartctl fake;
    fake.on_file({"--scan", "-j"}, test::fixtures_dir() / "smartctl" / "smartctl_scan_simple.json", 2);
    const auto devices = scan_devices(fake.path());
    ASSERT_EQ(devices.size(), 7u);
    EXPECT_EQ(devices[0].name, "/dev/sda");
    EXPECT_EQ(devices[0].type, "scsi");
    EXPECT_EQ(fake.calls(), (Calls{{"--scan", "-j"}}));  // no text fallback needed
}

TEST(ScanDevices, TextFallbackOnlyWhenTheJsonGivesNothing) {
    FakeSmartctl fake;
    // This output does not parse as JSON, so the text listing is read instead.
    fake.on({"--scan", "-j"}, {{"stdout", "garbage {"}});
    // Comment lines and text after "#" are ignored, leading blanks are trimmed, the first token is
    // the name, and a type is taken only from a token after "-d". Of the six lines, the comment
    // line and "sdb -d sat" give no device; the other four do, in order.
    fake.on({"--scan"}, {{"stdout", "# comment\n/dev/sda -d ata # /dev/sda, ATA device\n  \\\\.\\PhysicalDrive1\n"
                                    "pd2 -d\nsdb -d sat\n/dev/nvme0 -d nvme # NVMe\n"}});
    const auto devices = scan_devices(fake.path());
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].name, "/dev/sda");
    EXPECT_EQ(devices[0].type, "ata");
    EXPECT_EQ(devices[1].name, "\\\\.\\PhysicalDrive1");
    EXPECT_FALSE(devices[1].type.has_value());
    EXPECT_EQ(devices[2].name, "pd2");
    EXPECT_FALSE(devices[2].type.has_value());  // "-d" is the last token
    EXPECT_EQ(devices[3].type, "nvme");
}

// When neither the JSON nor the text scan gives usable output the result is empty, and the call
// log shows that both steps are still tried, in that order.
TEST(ScanDevices, MissingProgramTriesBothStepsAndGivesNothing) {
    EXPECT_TRUE(scan_devices("/nonexistent/smartctl").empty());
    FakeSmartctl fake;  // every call fails with exit 1 and no output
    EXPECT_TRUE(scan_devices(fake.path()).empty());
    EXPECT_EQ(fake.calls(), (Calls{{"--scan", "-j"}, {"--scan"}}));
}

TEST(DeviceAttempts, LinuxTriesTheScannedTypeThenTheFixedOnes) {
    // On Linux the scanned type comes first, then no forced type, then nvme, sat, ata and scsi.
    // The scanned type also reappears at its fixed place, giving six entries, while a device with
    // no scanned type gets only the five fixed ones.
    EXPECT_EQ(attempt_texts(device_attempts({"/dev/sda", "sat"}, false)),
              (std::vector<std::string>{"/dev/sda sat", "/dev/sda", "/dev/sda nvme", "/dev/sda sat", "/dev/sda ata",
                                        "/dev/sda scsi"}));
    EXPECT_EQ(attempt_texts(device_attempts({"/dev/sdb", std::nullopt}, false)).size(), 5u);
}

TEST(DeviceAttempts, WindowsTriesTheScannedNameFirstThenTheWindowAroundItsDriveIndex) {
    // On Windows the same own list comes first, then a window built from the drive index in the
    // name. For /dev/sdb the index is 1, giving PhysicalDrive0 to 4 (index minus one to plus
    // three) and /dev/nvme0 to 3 with nvme, then PhysicalDrive1 with the three bridge types.
    const AttemptPlan plan = device_attempt_plan({"/dev/sdb", "ata"}, true);
    EXPECT_EQ(attempt_texts(plan.own), (std::vector<std::string>{"/dev/sdb ata", "/dev/sdb", "/dev/sdb nvme",
                                                                 "/dev/sdb sat", "/dev/sdb ata", "/dev/sdb scsi"}));
    EXPECT_EQ(attempt_texts(plan.window),
              (std::vector<std::string>{
                  "\\\\.\\PhysicalDrive0 nvme", "\\\\.\\PhysicalDrive1 nvme", "\\\\.\\PhysicalDrive2 nvme",
                  "\\\\.\\PhysicalDrive3 nvme", "\\\\.\\PhysicalDrive4 nvme", "/dev/nvme0 nvme", "/dev/nvme1 nvme",
                  "/dev/nvme2 nvme", "/dev/nvme3 nvme", "\\\\.\\PhysicalDrive1 sntasmedia",
                  "\\\\.\\PhysicalDrive1 sntjmicron", "\\\\.\\PhysicalDrive1 sntrealtek"}));
    EXPECT_EQ(attempt_texts(device_attempts({"/dev/sdb", "ata"}, true)).front(), "/dev/sdb ata");
    EXPECT_TRUE(device_attempt_plan({"/dev/sdb", "ata"}, false).window.empty());
    // Each case gives a name, the first window entry and the window size. /dev/sda has index 0, so
    // nothing below PhysicalDrive0 is tried and the window has 11 entries. /dev/nvme3n1 takes 3
    // from its number, and names without a number get no window.
    struct Case { const char* name; const char* first_of_window; size_t window; };
    for (const Case& c : {Case{"/dev/sda", "\\\\.\\PhysicalDrive0 nvme", 11}, Case{"/dev/nvme1", "\\\\.\\PhysicalDrive0 nvme", 12},
                          Case{"/dev/nvme3n1", "\\\\.\\PhysicalDrive2 nvme", 12},
                          Case{"\\\\.\\PhysicalDrive5", "\\\\.\\PhysicalDrive4 nvme", 12},
                          Case{"/dev/nvmeX", "", 0}, Case{"/dev/sd", "", 0}}) {
        const AttemptPlan p = device_attempt_plan({c.name, std::nullopt}, true);
        EXPECT_EQ(attempt_texts(p.own).front(), c.name) << c.name;
        // Without a scanned type the own list is the five fixed attempts, headed by the bare name.
        EXPECT_EQ(p.own.size(), 5u) << c.name;
        EXPECT_EQ(p.window.size(), c.window) << c.name;
        if (c.window) {
            EXPECT_EQ(attempt_texts(p.window).front(), c.first_of_window) << c.name;
        }
    }
}

namespace {

// Windows machines as smartctl for Windows answers on them: which command
// lines reach which disk. Every other call fails (exit 1, no output).
json nvme_answer(const std::string& serial) {
    // An identity plus an NVMe health log, which counts as SMART data and ends a probe.
    return {{"model_name", "NVMe " + serial}, {"serial_number", serial},
            {"nvme_smart_health_information_log", {{"temperature", 35}, {"percentage_used", 2}}}};
}
json sata_answer(const std::string& serial) {
    // An attribute table with one entry makes this a full answer rather than an identity only.
    return {{"model_name", "SATA " + serial}, {"serial_number", serial},
            {"ata_smart_attributes", {{"table", json::array({{{"id", 5}, {"raw", {{"value", 0}}}}})}}}};
}
void answers(FakeSmartctl& fake, const std::vector<std::vector<std::string>>& command_lines, const json& answer) {
    // Registers the same one-line JSON answer for every listed argument list; any other call to
    // the fake fails.
    for (const auto& args : command_lines) fake.on(args, json{{"stdout", json_dump(answer, JsonStyle::OneLine)}});
}
// NVMe system disk at PhysicalDrive0, SATA data disk at PhysicalDrive1.
void nvme_and_sata_machine(FakeSmartctl& fake, bool sata_answers_attributes) {
    // Each disk also answers at its window addresses, and the system disk's addresses lie inside
    // the data disk's window, so a window probe for the data disk can reach the system disk.
    fake.scan({{"/dev/sda", "nvme"}, {"/dev/sdb", "sat"}});
    answers(fake,
            {{"-d", "nvme", "-a", "-j", "/dev/sda"}, {"-a", "-j", "/dev/sda"},
             {"-d", "nvme", "-a", "-j", "\\\\.\\PhysicalDrive0"}, {"-d", "nvme", "-a", "-j", "/dev/nvme0"}},
            nvme_answer("NV-SYSTEM"));
    json sata = sata_answer("SA-DATA");
    if (!sata_answers_attributes) sata.erase("ata_smart_attributes");  // a bridge that passes no SMART
    answers(fake,
            {{"-d", "sat", "-a", "-j", "/dev/sdb"}, {"-a", "-j", "/dev/sdb"}, {"-d", "ata", "-a", "-j", "/dev/sdb"},
             {"-d", "sat", "-a", "-j", "\\\\.\\PhysicalDrive1"}},
            sata);
}

std::string serial_probed(const std::string& program, const ScannedDevice& device) {
    // Probes with the Windows flag set and returns the serial, or "(none)" when no answer is
    // chosen.
    const auto answer = get_device_info(program, device, true);
    return answer ? jget(*answer, "serial_number").get<std::string>() : "(none)";
}

}  // namespace

TEST(GetDeviceInfo, WindowsNvmeAndSataMachineReadsEachDiskAtItsOwnName) {
    FakeSmartctl fake;
    // With attributes on both disks, each answer at the disk's own scanned name and type carries
    // SMART data and ends that disk's search after one call.
    nvme_and_sata_machine(fake, true);
    const SmartctlPass pass;
    const auto devices = scan_devices(fake.path());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(serial_probed(fake.path(), devices[0]), "NV-SYSTEM");
    EXPECT_EQ(serial_probed(fake.path(), devices[1]), "SA-DATA") << "not the NVMe disk at PhysicalDrive0 again";
    // The scan and one call per disk.
    EXPECT_EQ(fake.calls(), (Calls{{"--scan", "-j"},
                                   {"-d", "nvme", "-a", "-j", "/dev/sda"},
                                   {"-d", "sat", "-a", "-j", "/dev/sdb"}}));
}

TEST(GetDeviceInfo, WindowsWindowNeverTakesAnotherScannedDisksSerial) {
    // The data disk answers with its identity only, so the window is walked:
    // PhysicalDrive0 and /dev/nvme0 answer with the system disk, which is not it.
    for (const bool system_disk_first : {true, false}) {
        FakeSmartctl fake;
        nvme_and_sata_machine(fake, false);
        // The second round lists the data disk first, so the result must not depend on probe
        // order.
        if (!system_disk_first) fake.scan({{"/dev/sdb", "sat"}, {"/dev/sda", "nvme"}});
        const SmartctlPass pass;
        const auto devices = scan_devices(fake.path());
        std::map<std::string, std::string> serials;
        for (const auto& d : devices) serials[*d.name] = serial_probed(fake.path(), d);
        // Whichever disk is probed first, the data disk keeps its own identity-only answer rather
        // than the system disk's serial found through the window.
        EXPECT_EQ(serials["/dev/sdb"], "SA-DATA") << "its own identity-only answer; system disk first: " << system_disk_first;
        EXPECT_EQ(serials["/dev/sda"], "NV-SYSTEM");
    }
    // Outside a pass nothing is known of other disks: the window's answer is taken.
    FakeSmartctl alone;
    nvme_and_sata_machine(alone, false);
    // Without a pass, the window's full NVMe answer wins over the data disk's identity-only
    // answer.
    EXPECT_EQ(serial_probed(alone.path(), {"/dev/sdb", "sat"}), "NV-SYSTEM");
}

TEST(GetDeviceInfo, WindowsVmdRaidMachineReachesTheNvmeLogOnlyThroughTheWindow) {
    // Intel VMD/RST: smartctl sees the RAID volume as a SCSI disk with an
    // identity; only the NVMe address reaches the drive's health log.
    FakeSmartctl fake;
    fake.scan({{"/dev/sda", "scsi"}});
    // The volume answers with an identity but no SMART data, so the own attempts do not end the
    // search and the window is walked until /dev/nvme0 returns a health log.
    answers(fake, {{"-d", "scsi", "-a", "-j", "/dev/sda"}, {"-a", "-j", "/dev/sda"}},
            {{"model_name", "INTEL Raid 0 Volume"}, {"serial_number", "VOLUME0"}});
    answers(fake, {{"-d", "nvme", "-a", "-j", "/dev/nvme0"}}, nvme_answer("NV-BEHIND-VMD"));
    const SmartctlPass pass;
    const auto devices = scan_devices(fake.path());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(serial_probed(fake.path(), devices[0]), "NV-BEHIND-VMD");
    const auto calls = fake.calls();
    ASSERT_GE(calls.size(), 2u);
    // Within the own attempts the scsi type is asked only once, so they count five rather than
    // six.
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-d", "scsi", "-a", "-j", "/dev/sda"})) << "its own name first";
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"-d", "nvme", "-a", "-j", "/dev/nvme0"}));
    // The five own attempts, PhysicalDrive0 to 3, then /dev/nvme0.
    EXPECT_EQ(calls.size(), 1u + 5 + 4 + 1);
}

TEST(GetDeviceInfo, WindowsTwoVolumesDoNotBothTakeTheSameDriveFromTheWindow) {
    FakeSmartctl fake;
    // Neither volume answers at its own name. /dev/nvme0 lies in both windows, so inside a pass
    // the second volume must skip the serial the first already took and go on to /dev/nvme1.
    fake.scan({{"/dev/sda", "scsi"}, {"/dev/sdb", "scsi"}});
    answers(fake, {{"-d", "nvme", "-a", "-j", "/dev/nvme0"}}, nvme_answer("NV-A"));
    answers(fake, {{"-d", "nvme", "-a", "-j", "/dev/nvme1"}}, nvme_answer("NV-B"));
    const SmartctlPass pass;
    const auto devices = scan_devices(fake.path());
    EXPECT_EQ(serial_probed(fake.path(), devices[0]), "NV-A");
    EXPECT_EQ(serial_probed(fake.path(), devices[1]), "NV-B");
}

TEST(GetDeviceInfo, AnswerWithAttributesBeatsAnEarlierIdentityOnlyAnswer) {
    FakeSmartctl fake;
    // Identity-only answers are kept while the attempts continue, and output that is not JSON is
    // skipped. The first answer with attributes is returned at once even with exit 64, so no
    // further attempts are made.
    fake.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", R"({"model_name": "First"})"}});
    fake.on({"-a", "-j", "/dev/sda"}, {{"stdout", R"({"model_family": "Second"})"}});
    fake.on({"-d", "nvme", "-a", "-j", "/dev/sda"}, {{"stdout", "not json"}});
    fake.on({"-d", "ata", "-a", "-j", "/dev/sda"},
            {{"stdout", R"({"model_name": "Third", "ata_smart_attributes": {"table": [{"id": 5}]}})"}, {"exit", 64}});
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
    // No answer here is returned early, and the bare-name attempt runs before the scsi one, so
    // "Early" is kept over "Late". A serial number alone is no identity, so the second fake yields
    // nothing.
    fake.on({"-a", "-j", "/dev/sdb"}, {{"stdout", R"({"model_family": "Early", "ata_smart_attributes": {"table": []}})"}});
    fake.on({"-d", "scsi", "-a", "-j", "/dev/sdb"}, {{"stdout", R"({"model_name": "Late"})"}});
    auto answer = get_device_info(fake.path(), {"/dev/sdb", std::nullopt}, false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["model_family"], "Early");

    FakeSmartctl empty;
    empty.on({"-a", "-j", "/dev/sdc"}, {{"stdout", R"({"serial_number": "X"})"}});
    EXPECT_FALSE(get_device_info(empty.path(), {"/dev/sdc", std::nullopt}, false).has_value());
}

// smartctl 7.3 names a SCSI disk by scsi_model_name (or scsi_vendor and
// scsi_product), writing no model_name: such an answer is an identity too.
TEST(GetDeviceInfo, ScsiNamesAreAnIdentity) {
    // Both naming forms give the same model through answer_model: the single name, or vendor and
    // product joined by a space.
    for (const char* doc : {R"({"scsi_model_name": "QEMU QEMU HARDDISK", "serial_number": "S1"})",
                            R"({"scsi_vendor": "QEMU", "scsi_product": "QEMU HARDDISK", "serial_number": "S1"})"}) {
        SCOPED_TRACE(doc);
        FakeSmartctl fake;
        fake.on({"-d", "scsi", "-a", "-j", "/dev/sdb"}, {{"stdout", doc}, {"exit", 4}});
        const auto answer = get_device_info(fake.path(), {"/dev/sdb", "scsi"}, false);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer_model(*answer), "QEMU QEMU HARDDISK");
        EXPECT_EQ(fake.calls().size(), 5u) << "identity alone: every attempt is still asked";
    }
    // A SCSI disk's counters are its SMART data: the first such answer is taken at once.
    FakeSmartctl fake;
    // A grown defect list counts as SMART data for a SCSI disk, so the first call ends the search.
    fake.on({"-d", "scsi", "-a", "-j", "/dev/sdb"},
            {{"stdout", R"({"scsi_model_name": "SEAGATE ST4000NM0043", "scsi_grown_defect_list": 0})"}});
    ASSERT_TRUE(get_device_info(fake.path(), {"/dev/sdb", "scsi"}, false).has_value());
    EXPECT_EQ(fake.calls().size(), 1u);
}

TEST(GetDeviceInfo, NvmeHealthLogCountsAsAttributes) {
    FakeSmartctl fake;
    fake.on({"-d", "nvme", "-a", "-j", "/dev/nvme0"},
            {{"stdout", R"({"model_name": "N", "nvme_smart_health_information_log": {"temperature": 30}})"}});
    const auto answer = get_device_info(fake.path(), {"/dev/nvme0", "nvme"}, false);
    ASSERT_TRUE(answer.has_value());
    // The health log alone makes has_smart_attributes true, so one call suffices.
    EXPECT_TRUE(has_smart_attributes(*answer));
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
    // The scan entry joins stdout and stderr with a blank line and an "ERR: " prefix.
    EXPECT_EQ(dump.at("scan"), "/dev/sda -d sat\n\nERR: oops");
    EXPECT_EQ(dump.at("scan_open"), "open\n");
    const auto lines = split(dump.at("tests"), '\n');
    // The tests entry holds one line per fixed address and type: "name -d type: open=... info=...
    // smart=... | " followed by text.
    ASSERT_EQ(lines.size(), 16u);
    // An address the fake does not answer fails to open and adds no text after the bar.
    EXPECT_EQ(lines[0], "\\\\.\\PhysicalDrive0 -d nvme: open=FAIL info=brak smart=nie | ");
    // Exit 4 still counts as opened. Line breaks, CR LF included, become single spaces, leading
    // blanks are trimmed, and the "SMART support is: Available" line sets the positive smart
    // marker.
    EXPECT_EQ(lines[2], "/dev/nvme0 -d nvme: open=OK info=OK smart=TAK | Model Number: X SMART support is: Available");
    EXPECT_EQ(lines[3], "/dev/sda -d nvme: open=FAIL info=brak smart=nie | ");
    // Here the text after the bar is the trimmed stderr cut to 80 characters, and "SMART
    // Unavailable" gives the negative smart marker.
    EXPECT_EQ(lines[5], "\\\\.\\PhysicalDrive1 -d scsi: open=OK info=OK smart=nie | " + std::string(80, 'e'));
    EXPECT_EQ(lines[15], "/dev/sdd -d nvme: open=FAIL info=brak smart=nie | ");
}

TEST(StandbyCheck, ALowPowerAnswerIsToldFromAFailedOpenAndFromARead) {
    // A low-power mode is read only when exit bit 1 (value 2) is set and the output names the
    // mode, in a smartctl message, a power_mode member or plain text.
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
    // 2 | 64 is 66, which still has bit 1 set. A failed-open message, an answer with attributes,
    // an NVMe device, a run that never happened (-1) and empty output all give no mode.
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
    for (const auto& c : cases) EXPECT_EQ(standby_mode_of(c.exit, c.out), c.mode) << c.what;
}

// Once pass_check_standby marks the disk, the probe adds "-n standby" to its one call. The standby
// result is kept in the pass, so the later get_device_info returns nothing and makes no further
// call that could wake the disk.
TEST(StandbyCheck, ASleepingDiskGetsOneCallInAPassAndNoneThatWouldWakeIt) {
    FakeSmartctl fake;
    fake.scan({{"/dev/sda", "sat"}});
    fake.on({"-n", "standby", "-d", "sat", "-a", "-j", "/dev/sda"},
            {{"stdout", R"j({"smartctl": {"messages": [{"string": "Device is in STANDBY mode, exit(2)"}]}})j"}, {"exit", 2}});
    const SmartctlPass pass;
    pass_check_standby("/dev/sda");
    const ScannedDevice device{"/dev/sda", "sat"};
    const Probe first = probe_device(fake.path(), device, false);
    EXPECT_FALSE(first.answer);
    EXPECT_EQ(first.standby_mode, "STANDBY");
    EXPECT_FALSE(get_device_info(fake.path(), device, false)) << "the records see the same answer";
    EXPECT_EQ(fake.calls(), (Calls{{"-n", "standby", "-d", "sat", "-a", "-j", "/dev/sda"}}));
}
