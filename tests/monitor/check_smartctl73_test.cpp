// Whole passes over Debian 12's own smartctl 7.3 answers from QEMU's
// emulated disks (AHCI SATA, virtio-scsi, NVMe), replayed by the stand-in;
// the machine changes between passes as the faults injected into the guest
// changed it. Each step asserts the records, the state and the mails.
#include "core/disk_record.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "monitor/check.hpp"
#include "tools/email_harness.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::monitor;
namespace fs = std::filesystem;

namespace {

fs::path real(const std::string& name) { return test::fixtures_dir() / "smartctl-7.3-qemu" / name; }

// The disks of one step: the scan file and, per device, the answer to its
// typed probe (the scanned type first, as the probe asks).
struct Step {
    const char* what;
    const char* scan;
    std::vector<std::pair<std::vector<std::string>, json>> answers;
    std::vector<std::string> models;  // the records of smart_data.json
    std::vector<std::pair<std::string, std::vector<std::string>>> problems;  // state key -> problems
    std::vector<std::string> mailed;  // subjects of the mails this step sends (after the host name; texts cut at "(")
};

json doc(const std::string& file) { return test::read_json(real(file)); }

}  // namespace

TEST(Smartctl73Passes, FaultsOfTheQemuGuestGiveTheirRecordsStateAndMails) {
    if (!fs::exists(real("scan.json"))) GTEST_SKIP() << "smartctl 7.3 samples not found at " << real("");
    test::TempDataDir data;
    test::ScopedEnv trust{"SSL_CERT_FILE", test::test_pki().ca().string()};
    test::SmtpServer server{test::starttls_server()};
    test::FakeSmartctl smartctl;
    json config = smartctl.config();
    config["email"] = test::starttls_email_section(server.port());
    config["extras"] = {{"alert_missing_disk", true}};

    const std::vector<std::string> SDA = {"-d", "scsi", "-a", "-j", "/dev/sda"};
    const std::vector<std::string> SDA_PLAIN = {"-a", "-j", "/dev/sda"};
    const std::vector<std::string> SDB = {"-d", "scsi", "-a", "-j", "/dev/sdb"};
    const std::vector<std::string> NVME = {"-d", "nvme", "-a", "-j", "/dev/nvme0"};
    json failing_sas = doc("sdb-a.json");
    failing_sas["scsi_grown_defect_list"] = 56;
    const std::string host = platform::host_name();
    const std::vector<Step> steps = {
        {"healthy", "scan.json",
         {{SDA, doc("sata-d-scsi-a.json")}, {SDA_PLAIN, doc("sata-a.json")}, {SDB, doc("sdb-a.json")}, {NVME, doc("nvme-a.json")}},
         {"KELVANE QEMU SATA", "QEMU QEMU HARDDISK", "QEMU NVMe Ctrl"},
         {{"KLV-SATA-0001", {}}, {"KLV-SCSI-0001", {}}, {"KLVNVME0001", {}}},
         {}},
        {"healthy again: nothing new", "scan.json",
         {{SDA, doc("sata-d-scsi-a.json")}, {SDA_PLAIN, doc("sata-a.json")}, {SDB, doc("sdb-a.json")}, {NVME, doc("nvme-a.json")}},
         {"KELVANE QEMU SATA", "QEMU QEMU HARDDISK", "QEMU NVMe Ctrl"},
         {{"KLVNVME0001", {}}},
         {}},
        {"NVMe critical warning 4", "scan.json",
         {{SDA, doc("sata-d-scsi-a.json")}, {SDA_PLAIN, doc("sata-a.json")}, {SDB, doc("sdb-a.json")},
          {NVME, doc("nvme-critical-warning-4-a.json")}},
         {"KELVANE QEMU SATA", "QEMU QEMU HARDDISK", "QEMU NVMe Ctrl"},
         {{"KLVNVME0001", {"Status SMART: FAILED (dysk zglasza awarie!)", "NVMe critical warning flaga: 4"}}},
         {"Status SMART: FAILED; NVMe critical warning flaga: 4; Stan dysku: ZAGROZONY"}},
        {"SAS disk with 56 grown defects", "scan.json",
         {{SDA, doc("sata-d-scsi-a.json")}, {SDA_PLAIN, doc("sata-a.json")}, {SDB, failing_sas}, {NVME, doc("nvme-a.json")}},
         {"KELVANE QEMU SATA", "QEMU QEMU HARDDISK", "QEMU NVMe Ctrl"},
         {{"KLV-SCSI-0001", {"Realokowane sektory (bad sectory): 56 (prog 0)"}}, {"KLVNVME0001", {}}},
         {"Realokowane sektory"}},
        {"SAS disk unplugged", "scan-after-unplug.json",
         {{SDA, doc("sata-d-scsi-a.json")}, {SDA_PLAIN, doc("sata-a.json")}, {NVME, doc("nvme-a.json")}},
         {"KELVANE QEMU SATA", "QEMU NVMe Ctrl"},
         // Its last problem stands beside the absence.
         {{"KLV-SCSI-0001", {"Realokowane sektory (bad sectory): 56 (prog 0)", "Dysk zniknal: QEMU QEMU HARDDISK (SN KLV-SCSI-0001)"}}},
         {"Dysk zniknal: QEMU QEMU HARDDISK"}},
    };
    int mails = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        smartctl.on_file({"--scan", "-j"}, real(step.scan));
        for (const auto& [args, answer] : step.answers)
            smartctl.on(args, {{"stdout", json_dump(answer, JsonStyle::OneLine)},
                               {"exit", answer["smartctl"]["exit_status"].get<int>()}});
        json state = load_state();
        check_once(config, state);

        std::vector<std::string> models;
        for (const auto& r : read_smart_data()) models.push_back(r["model"].get<std::string>());
        EXPECT_EQ(models, step.models);
        const json saved = load_state();
        for (const auto& [key, problems] : step.problems)
            EXPECT_EQ(jget(jget(saved, key), "problems"), json(problems)) << key;
        for (const auto& subject : step.mailed) {
            ++mails;
            const json m = server.message(mails);
            ASSERT_FALSE(m.is_null()) << "mail " << mails;
            EXPECT_EQ(m["parsed"]["subject"], host + ": " + subject);
        }
        EXPECT_EQ(server.message_count(), mails);
    }
}
