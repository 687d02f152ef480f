// Whole passes of the built program (`once`, twice) with disks that real
// machines show: serials shared by several disks, and an answer with a
// member of an odd type. The stand-in smartctl answers, a real SMTP server
// counts the e-mails.
#include "core/config.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "tools/email_harness.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace std::chrono_literals;

namespace {

// The server is started with this user and password, and the monitor's e-mail section is given the
// same pair, so the monitor logs in with exactly what the server expects.
const std::string USER = "kelvane@example.test";
const std::string PASSWORD = "Tajne-Haslo-7731";

// One disk of a machine: its device path and the JSON that smartctl prints for `-d sat -a -j` on
// that path.
struct Disk {
    std::string name;
    json answer;
};

// Builds a small smartctl answer with model, serial, overall health, current temperature and one
// attribute row, id 5, whose raw count appears both as a number and as text. For example,
// answer("Disk B", serial, false, 30) is a failing disk at 30 °C with 0 reallocated sectors.
json answer(const std::string& model, const std::string& serial, bool passed, int temperature, int reallocated = 0) {
    return {{"model_name", model},
            {"serial_number", serial},
            {"smart_status", {{"passed", passed}}},
            {"temperature", {{"current", temperature}}},
            {"ata_smart_attributes",
             {{"table", json::array({{{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", 100}, {"worst", 100},
                                      {"thresh", 10}, {"raw", {{"value", reallocated}, {"string", std::to_string(reallocated)}}}}})}}}};
}

// The document is taken by value, so the caller's answer stays as it was. The JSON pointer
// "/ata_smart_attributes/table/0/raw" replaces the whole raw object of the first attribute row.
json with(json doc, const std::string& pointer, const json& value) {
    doc[json::json_pointer(pointer)] = value;
    return doc;
}

// Members are built in declaration order, so the data directory and SSL_CERT_FILE are in place
// before the SMTP server starts.
class OddDisks : public ::testing::Test {
protected:
    test::TempDataDir data_;
    test::ScopedEnv trust_{"SSL_CERT_FILE", test::test_pki().ca().string()};
    test::SmtpServer server_{{"--tls", "starttls", "--cert", test::test_pki().cert().string(), "--key",
                              test::test_pki().key().string(), "--user", USER, "--password", PASSWORD}};
    test::FakeSmartctl smartctl_;

    // Each disk is listed in the scan as a sat device and gets its own probe answer. The config is
    // then saved to use the test server with STARTTLS on and implicit SSL off. An ASSERT in a void
    // helper returns only from the helper, so a failed save does not stop the test by itself.
    void machine(const std::vector<Disk>& disks) {
        std::vector<std::pair<std::string, std::string>> scan;
        for (const auto& d : disks) {
            scan.emplace_back(d.name, "sat");
            smartctl_.on({"-d", "sat", "-a", "-j", d.name}, {{"stdout", json_dump(d.answer, JsonStyle::OneLine)}});
        }
        smartctl_.scan(scan);
        json config = smartctl_.config();
        config["email"] = {{"enabled", true},   {"smtp_host", "127.0.0.1"},        {"smtp_port", server_.port()},
                           {"use_tls", true},   {"use_ssl", false},                {"username", USER},
                           {"password", PASSWORD}, {"from", "monitor@example.test"}, {"to", json::array({"admin@example.test"})}};
        std::string error;
        ASSERT_TRUE(save_config(config, &error)) << error;
    }
    platform::ProcessResult run(const std::string& command) {
        const auto exe = test::binary_dir() / "src" / "monitor" / "disk_monitor";
        // The monitor runs as a separate process with one command and up to 120 s to finish.
        return platform::run_process({exe.string(), command}, {.timeout = 120s});
    }
    // Runs `once` and gives the number of e-mails received so far.
    int pass() {
        const auto r = run("once");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // The server counts every mail since it started, across all cases, so callers compare the
        // result against a running total.
        return server_.message_count();
    }
};

}  // namespace

TEST_F(OddDisks, DisksSharingASerialKeepTheirOwnRecordsAndAProblemIsMailedOnce) {
    struct Case {
        const char* what;
        std::vector<Disk> disks;
        std::vector<std::string> keys;  // state keys after the passes, in order
    };
    // Disks A and B share one serial, and only B fails; C's serial is unique.
    const json failing = answer("Disk B", "XXXXXXXXXXXX", false, 30);
    const json healthy = answer("Disk A", "XXXXXXXXXXXX", true, 30);
    const json unique = answer("Disk C", "S3UNIQUE", true, 30);
    // Whichever disk with a serial comes first keeps the bare serial, and later ones get "
    // (device)" appended. The cdi_ key follows the failing disk's key, so it has no suffix when
    // the failing disk is /dev/sda.
    const Case cases[] = {
        {"failing disk second",
         {{"/dev/sda", healthy}, {"/dev/sdb", failing}, {"/dev/sdc", unique}},
         {"XXXXXXXXXXXX", "XXXXXXXXXXXX (/dev/sdb)", "S3UNIQUE", "cdi_XXXXXXXXXXXX (/dev/sdb)"}},
        {"failing disk first",
         {{"/dev/sda", failing}, {"/dev/sdb", healthy}, {"/dev/sdc", unique}},
         {"XXXXXXXXXXXX", "XXXXXXXXXXXX (/dev/sdb)", "S3UNIQUE", "cdi_XXXXXXXXXXXX"}},
        {"three placeholder serials, the last one failing",
         {{"/dev/sda", answer("R1", "yes", true, 30)}, {"/dev/sdb", answer("R2", "yes", true, 30)},
          {"/dev/sdc", answer("R3", "yes", false, 30)}},
         {"yes", "yes (/dev/sdb)", "yes (/dev/sdc)", "cdi_yes (/dev/sdc)"}},
    };
    int mails = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Deleting the state makes each case start afresh, so its problem is new exactly once. The
        // mail count is not reset, which is why `mails` carries on.
        std::filesystem::remove(paths().state_path);
        machine(c.disks);
        EXPECT_EQ(pass(), mails + 1) << "the problem is new once";
        EXPECT_EQ(pass(), mails + 1) << "and not again";
        mails += 1;
        const json state = load_state();
        std::vector<std::string> keys;
        for (const auto& [key, record] : state.items()) keys.push_back(key);
        // The vectors are compared element by element, so this also checks the order in which the
        // state stores its keys.
        EXPECT_EQ(keys, c.keys);
        for (const auto& [key, record] : state.items())
            if (!key.starts_with("cdi_")) {
                // For "XXXXXXXXXXXX (/dev/sdb)" the serial is "XXXXXXXXXXXX". For a key with no
                // space, find gives npos and substr keeps the whole key.
                EXPECT_EQ(record["summary"]["serial"], key.substr(0, key.find(' ')));
            }
    }
    // The first mail comes from the first case, where only /dev/sdb fails.
    const json m = server_.message(1);
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(m["parsed"]["subject"], platform::host_name() + ": Status SMART: FAILED; Stan dysku: ZAGROZONY");
}

TEST_F(OddDisks, AnOddMemberCostsOnlyThatMemberAndIsNamedInTheLog) {
    struct Case {
        const char* what;
        json odd;             // /dev/sda's answer, hot (60 °C)
        std::string warning;  // what the log says about it
        json smart_passed;    // the record's smart_passed
    };
    // 60 °C is above the 55 °C threshold named in the expected problem, so every case has a
    // temperature problem on /dev/sda.
    const json hot = answer("Odd Disk", "ODD1", true, 60);
    // A null smart_status leaves smart_passed null in the record. A text raw value drops only that
    // attribute, so smart_passed stays true.
    const Case cases[] = {
        {"null smart_status", with(hot, "/smart_status", nullptr),
         "smartctl /dev/sda: pole smart_status ma nieoczekiwany typ (null) - pominiete.", nullptr},
        {"text raw value", with(hot, "/ata_smart_attributes/table/0/raw", "35"),
         "smartctl /dev/sda: pole ata_smart_attributes.table[0].raw ma nieoczekiwany typ (string) - pominiete.", true},
    };
    int mails = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(paths().state_path);
        // /dev/sdb reports 12 reallocated sectors, so each first pass finds problems on both disks
        // and sends one mail for them.
        machine({{"/dev/sda", c.odd}, {"/dev/sdb", answer("Bad Disk", "BAD2", true, 30, 12)}});
        EXPECT_EQ(pass(), mails + 1);
        const std::string log = test::read_text(paths().log_path);
        EXPECT_NE(log.find("[WARNING] " + c.warning), std::string::npos) << log;
        const json records = test::read_json(paths().smart_path);
        // The records follow scan order, and the odd disk keeps its temperature.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]["device"], "/dev/sda");
        EXPECT_EQ(records[0]["smart_passed"], c.smart_passed);
        EXPECT_EQ(records[0]["temperature"], 60);
        EXPECT_EQ(records[1]["serial"], "BAD2");
        const json state = load_state();
        EXPECT_EQ(state["ODD1"]["problems"], json::array({"Wysoka temperatura: 60°C (prog 55°C)"}));
        EXPECT_EQ(state["BAD2"]["problems"], json::array({"Realokowane sektory (bad sectory): 12 (prog 0)"}));
        EXPECT_EQ(state["cdi_ODD1"]["problems"], json::array({"Wysoka temperatura: 60°C (prog 55°C) - Odd Disk"}));

        // The state from the first pass is kept, so the same problems send no second mail.
        EXPECT_EQ(pass(), mails + 1) << "the second pass finds nothing new";
        mails += 1;

        const auto dump = run("smartdump");
        EXPECT_EQ(dump.exit_code, 0);
        EXPECT_EQ(json_parse(dump.out).size(), 2u) << dump.out;
        // smartdump still prints both records, and the warning reaches stderr once, without the
        // log's level tag.
        EXPECT_EQ(dump.err, c.warning + "\n");
    }
    const json m = server_.message(1);
    ASSERT_FALSE(m.is_null());
    // The one subject line names the problems of both disks.
    EXPECT_EQ(m["parsed"]["subject"], platform::host_name() + ": Wysoka temperatura: 60°C; Realokowane sektory");
    const std::string plain = m["parsed"]["parts"][0]["content"].get<std::string>();
    EXPECT_NE(plain.find("Odd Disk"), std::string::npos);
    EXPECT_NE(plain.find("Bad Disk"), std::string::npos);
}
