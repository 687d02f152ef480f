// Whole passes with scheduled SMART self-tests and the alerts from the
// self-test and error logs: the stand-in smartctl answers (and records the
// start requests), a test clock moves over weeks, a real SMTP server takes
// the e-mails.
#include "core/disk_record.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "tools/email_harness.hpp"
#include "monitor/check.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

using namespace kelvane;
using namespace kelvane::monitor;
using namespace std::chrono_literals;
using Reply = test::FakeSmartctl::SelfTestReply;

namespace {

json own(const std::string& name) { return test::read_json(test::source_dir() / "tests/data/monitor/self_test" / name); }

// An NVMe answer without the self-test log (smartctl 7.3's -a leaves it out)
// and without smartctl's version, so the start's answer decides.
json nvme_answer() {
    return {{"model_name", "Disk N"},
            {"serial_number", "NNN333"},
            {"smart_status", {{"passed", true}}},
            {"nvme_smart_health_information_log",
             {{"critical_warning", 0}, {"temperature", 40}, {"percentage_used", 3}, {"media_errors", 0}}}};
}

const std::string SDA = "/dev/sda";
const std::string NVME = "/dev/nvme0";

class SelfTestPass : public ::testing::Test {
protected:
    test::TempDataDir data_;
    test::ScopedEnv trust_{"SSL_CERT_FILE", test::test_pki().ca().string()};
    test::ScopedEnv tz_{"TZ", "UTC"};
    test::SmtpServer server_{test::starttls_server()};
    test::FakeSmartctl smartctl_;
    json config_;
    std::chrono::system_clock::time_point clock_ = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01

    void SetUp() override {
        tzset();
        platform::set_clock_for_tests([this] { return clock_; });
        config_ = smartctl_.config();
        config_["email"] = test::starttls_email_section(server_.port());
        smartctl_.scan({{SDA, "sat"}, {NVME, "nvme"}});
        sda(own("ata_passed.json"));
        smartctl_.on({"-d", "nvme", "-a", "-j", NVME}, {{"stdout", json_dump(nvme_answer(), JsonStyle::OneLine)}});
    }
    void TearDown() override {
        platform::set_clock_for_tests(nullptr);
        set_log_listener(nullptr);
    }
    // The log lines of the passes from now on.
    std::vector<std::string> log_;
    void listen() {
        set_log_listener([this](LogLevel, const std::string& m) { log_.push_back(m); });
    }
    bool logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }
    // How many log lines begin with `head`.
    long logged_from(const std::string& head) const {
        return std::count_if(log_.begin(), log_.end(), [&](const std::string& m) { return m.starts_with(head); });
    }

    void sda(const json& answer) {
        smartctl_.on({"-d", "sat", "-a", "-j", SDA}, {{"stdout", json_dump(answer, JsonStyle::OneLine)}});
    }
    // One pass as `once` runs it; returns the smartctl calls it made.
    std::vector<std::vector<std::string>> pass() {
        smartctl_.clear_calls();
        json state = load_state();
        check_once(config_, state);
        return smartctl_.calls();
    }
    static std::vector<std::string> starts(const std::vector<std::vector<std::string>>& calls) {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (std::find(c.begin(), c.end(), "-t") != c.end()) out.push_back(join(c, " "));
        return out;
    }
    // The subject of the n-th mail (from 1).
    std::string subject(int n) { return server_.message(n)["parsed"]["subject"].get<std::string>(); }
};

TEST_F(SelfTestPass, TestsStartWhenDueOverWeeksWithOneExtraRunPerDueDisk) {
    config_["extras"] = {{"self_test_short_every_days", 7}, {"self_test_long_every_days", 30}};
    for (const auto& args : {std::vector<std::string>{"-d", "sat", "-t", "short", SDA},
                             {"-d", "sat", "-t", "long", SDA},
                             {"-d", "nvme", "-t", "short", NVME},
                             {"-d", "nvme", "-t", "long", NVME}})
        smartctl_.on_self_test(args, Reply::Begun);

    // Passes every 12 hours for 40 days: half day -> the tests started then.
    std::map<int, std::vector<std::string>> started;
    for (int half_day = 0; half_day < 80; ++half_day) {
        const auto calls = pass();
        const auto s = starts(calls);
        // A scan and one probe per disk, plus one start per due disk.
        ASSERT_EQ(calls.size(), 3 + s.size()) << "half day " << half_day;
        if (!s.empty()) started[half_day] = s;
        clock_ += 12h;
    }
    const std::string sda_long = "-d sat -t long /dev/sda", sda_short = "-d sat -t short /dev/sda";
    const std::string nvme_long = "-d nvme -t long /dev/nvme0", nvme_short = "-d nvme -t short /dev/nvme0";
    // Never tested: the long test first (it covers the short one), on one
    // disk a pass; the other runs its short test meanwhile and its long one
    // at the next pass. Short tests a week apart, long ones 30 days apart,
    // each disk on its own clock from then on.
    const std::map<int, std::vector<std::string>> expected = {
        {0, {sda_long, nvme_short}}, {1, {nvme_long}},    {14, {sda_short}}, {15, {nvme_short}},
        {28, {sda_short}},           {29, {nvme_short}},  {42, {sda_short}}, {43, {nvme_short}},
        {56, {sda_short}},           {57, {nvme_short}},  {60, {sda_long}},  {61, {nvme_long}},
        {74, {sda_short}},           {75, {nvme_short}}};
    EXPECT_EQ(started, expected);
    const json state = load_state();
    EXPECT_EQ(state["AAA111"]["self_test"]["long"], "2026-01-31T00:00:00+00:00");
    EXPECT_EQ(state["AAA111"]["self_test"]["short"], "2026-02-07T00:00:00+00:00");
    // What the details window shows as the next test, without config.json.
    EXPECT_EQ(state["AAA111"]["self_test"]["next"], (json{{"test", "short"}, {"at", "2026-02-14T00:00:00+00:00"}}));
    EXPECT_EQ(server_.message_count(), 0);
}

TEST_F(SelfTestPass, ARunningTestARefusalAndASleepingDiskGetNoRetryEveryPass) {
    config_["extras"] = {{"self_test_short_every_days", 7}, {"skip_standby", true}};
    // sda answers that a test is running (a user started one): no start.
    sda(own("ata_in_progress.json"));
    smartctl_.on({"-n", "standby", "-d", "sat", "-a", "-j", SDA},
                 {{"stdout", json_dump(own("ata_in_progress.json"), JsonStyle::OneLine)}});
    smartctl_.on({"-n", "standby", "-d", "nvme", "-a", "-j", NVME},
                 {{"stdout", json_dump(nvme_answer(), JsonStyle::OneLine)}});
    smartctl_.on_self_test({"-d", "nvme", "-t", "short", NVME}, Reply::Refused);
    listen();
    auto calls = pass();
    EXPECT_EQ(starts(calls), std::vector<std::string>{"-d nvme -t short /dev/nvme0"});
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_TRUE(logged("Dysk /dev/nvme0 odmowil testu SMART short: Command \"Execute SMART Short self-test routine "
                       "immediately in off-line mode\" failed: Input/output error"));
    EXPECT_TRUE(logged("Dysk /dev/sda wykonuje juz test SMART - test short pozniej"));
    EXPECT_EQ(load_state()["NNN333"]["self_test"]["refused"], "short");

    // An hour later: the refusal is not retried; the running test still runs.
    clock_ += 1h;
    EXPECT_TRUE(starts(pass()).empty());
    EXPECT_EQ(logged_from("Dysk /dev/nvme0 odmowil"), 1) << "a refusal is logged once";

    // The test ended and the disk sleeps: it is left asleep, nothing started.
    smartctl_.on({"-n", "standby", "-d", "sat", "-a", "-j", SDA},
                 {{"stdout", R"j({"smartctl":{"messages":[{"string":"Device is in STANDBY mode, exit(2)"}]}})j"}, {"exit", 2}});
    smartctl_.on_self_test({"-d", "sat", "-t", "short", SDA}, Reply::Begun);
    clock_ += 1h;
    calls = pass();
    EXPECT_TRUE(starts(calls).empty());
    EXPECT_EQ(calls.size(), 3u);

    // Awake again: the short test starts; the refused disk is tried again a week after its refusal.
    sda(own("ata_passed.json"));
    smartctl_.on({"-n", "standby", "-d", "sat", "-a", "-j", SDA},
                 {{"stdout", json_dump(own("ata_passed.json"), JsonStyle::OneLine)}});
    clock_ += 1h;
    EXPECT_EQ(starts(pass()), std::vector<std::string>{"-d sat -t short /dev/sda"});
    clock_ = std::chrono::system_clock::from_time_t(1767225600) + 7 * 24h;
    EXPECT_EQ(starts(pass()), std::vector<std::string>{"-d nvme -t short /dev/nvme0"});
}

TEST_F(SelfTestPass, TestsStartOnlyInTheTestHour) {
    config_["extras"] = {{"self_test_short_every_days", 1}, {"self_test_hour", 3}};
    smartctl_.on_self_test({"-d", "sat", "-t", "short", SDA}, Reply::Begun);
    smartctl_.on_self_test({"-d", "nvme", "-t", "short", NVME}, Reply::Begun);
    // Hourly passes for two days from midnight (TZ=UTC): hour -> tests started.
    std::map<int, size_t> started;
    for (int hour = 0; hour < 48; ++hour) {
        if (const auto s = starts(pass()); !s.empty()) started[hour] = s.size();
        if (hour == 0) {
            EXPECT_EQ(load_state()["AAA111"]["self_test"]["next"],
                      (json{{"test", "short"}, {"at", "2026-01-01T03:00:00+00:00"}}))
                << "due now, shown at the test hour";
        }
        clock_ += 1h;
    }
    // Short tests are not held back: both disks start together.
    EXPECT_EQ(started, (std::map<int, size_t>{{3, 2}, {27, 2}}));
    EXPECT_EQ(load_state()["AAA111"]["self_test"]["next"], (json{{"test", "short"}, {"at", "2026-01-03T03:00:00+00:00"}}));
}

TEST_F(SelfTestPass, AnInterruptedTestIsStartedAgainAtTheNextPassOnce) {
    config_["extras"] = {{"self_test_long_every_days", 30}};
    smartctl_.on_self_test({"-d", "sat", "-t", "long", SDA}, Reply::Begun);
    smartctl_.on_self_test({"-d", "nvme", "-t", "long", NVME}, Reply::Begun);
    // The disk's log as passes find it; power-on hours 8100 at the first.
    auto with_log = [](std::vector<json> newest_first) {
        json a = own("ata_passed.json");
        auto& table = a["ata_smart_self_test_log"]["standard"]["table"];
        for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) table.insert(table.begin(), *it);
        return a;
    };
    auto interrupted = [](long long hours) {
        return json{{"type", {{"value", 2}, {"string", "Extended offline"}}},
                    {"status", {{"value", 0x20}, {"string", "Interrupted (host reset)"}}},
                    {"lifetime_hours", hours}};
    };
    auto sda_starts = [&] {
        size_t n = 0;
        for (const auto& s : starts(pass())) n += s.find(SDA) != std::string::npos;
        return n;
    };
    listen();
    // An interruption older than the monitor's start is not its test.
    sda(with_log({interrupted(7000)}));
    EXPECT_EQ(sda_starts(), 1u);
    EXPECT_EQ(load_state()["AAA111"]["self_test"]["hours"], (json{{"long", 8100}}));
    clock_ += 1h;
    EXPECT_EQ(sda_starts(), 0u);
    // The machine rebooted while the test ran: started again at the next pass.
    sda(with_log({interrupted(8101), interrupted(7000)}));
    clock_ += 1h;
    EXPECT_EQ(sda_starts(), 1u);
    EXPECT_TRUE(logged("Test SMART long dysku /dev/sda zostal przerwany - uruchamiam go ponownie"));
    EXPECT_EQ(load_state()["AAA111"]["self_test"]["retried"], "long");
    // Interrupted again: once is enough, the next one waits for its day.
    sda(with_log({interrupted(8102), interrupted(8101), interrupted(7000)}));
    clock_ += 1h;
    EXPECT_EQ(sda_starts(), 0u);
    clock_ += 30 * 24h;
    EXPECT_EQ(sda_starts(), 1u);
    EXPECT_FALSE(load_state()["AAA111"]["self_test"].contains("retried"));
}

TEST_F(SelfTestPass, AStartThatFindsATestRunningIsNotCountedAsDone) {
    config_["extras"] = {{"self_test_short_every_days", 7}};
    smartctl_.on_self_test({"-d", "sat", "-t", "short", SDA}, Reply::InProgress);
    smartctl_.on_self_test({"-d", "nvme", "-t", "short", NVME}, Reply::Begun);
    EXPECT_EQ(starts(pass()).size(), 2u);
    EXPECT_FALSE(load_state()["AAA111"].contains("self_test") && load_state()["AAA111"]["self_test"].contains("short"));
    smartctl_.on_self_test({"-d", "sat", "-t", "short", SDA}, Reply::Begun);
    clock_ += 1h;
    EXPECT_EQ(starts(pass()), std::vector<std::string>{"-d sat -t short /dev/sda"});
}

TEST_F(SelfTestPass, AFailedTestAndAGrowingErrorLogAreMailedOnceThenStand) {
    config_["extras"] = {{"alert_self_test", true}, {"alert_error_log", true}, {"remind_every_hours", 24}};
    smartctl_.on({"-d", "nvme", "-l", "selftest", "-j", NVME},
                 {{"stdout", json_dump(own("nvme_log_passed.json"), JsonStyle::OneLine)}});
    auto calls = pass();
    // The NVMe self-test log is asked for, since -a leaves it out.
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(server_.message_count(), 0);
    EXPECT_EQ(load_state()["AAA111"]["error_log_count"], 0);

    // The disk logged three errors and its extended test failed at an LBA.
    sda(own("ata_failed_lba.json"));
    clock_ += 1h;
    pass();
    ASSERT_EQ(server_.message_count(), 1);
    EXPECT_EQ(subject(1), platform::host_name() +
                              ": Test SMART nieudany: Extended offline; Nowe bledy w dzienniku dysku: 3");
    const json state = load_state();
    EXPECT_EQ(state["AAA111"]["problems"],
              json::array({"Test SMART nieudany: Extended offline (Completed: read failure, LBA 104870168)",
                           "Nowe bledy w dzienniku dysku: 3 (bylo 0)"}));
    EXPECT_EQ(state["AAA111"]["error_log_was"], 0);
    // The pass's records carry what the windows, the history and the metrics show.
    const json records = read_smart_data();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["self_test"]["passed"], false);
    EXPECT_EQ(records[0]["self_test"]["lba"], 104870168);
    EXPECT_EQ(records[0]["error_log_count"], 3);
    EXPECT_EQ(records[1]["self_test"]["passed"], true) << "the NVMe log asked for once serves the records too";
    // Both reports of the mail say it in a line per disk.
    const json mail = server_.message(1);
    const json& parts = mail["parsed"]["parts"];
    ASSERT_EQ(parts.size(), 2u);
    const std::string text = parts[0]["content"].get<std::string>();
    EXPECT_NE(text.find("  Test SMART:    dlugi, przy 8100 h pracy, NIEUDANY (Completed: read failure, LBA 104870168)"
                        "  |  Bledy w dzienniku: 3\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Test SMART:    krotki, przy 1200 h pracy, OK\n"), std::string::npos) << text;
    EXPECT_NE(parts[1]["content"].get<std::string>().find(">Test SMART: dlugi, przy 8100 h pracy, NIEUDANY"),
              std::string::npos);

    // Standing: no second mail an hour later, a reminder after a day.
    clock_ += 1h;
    pass();
    EXPECT_EQ(server_.message_count(), 1);
    clock_ += 24h;
    pass();
    ASSERT_EQ(server_.message_count(), 2);
    EXPECT_TRUE(subject(2).starts_with(platform::host_name() + ": Przypomnienie: ")) << subject(2);

    // The NVMe disk's extended test fails; the ATA count grows again.
    smartctl_.on({"-d", "nvme", "-l", "selftest", "-j", NVME},
                 {{"stdout", json_dump(own("nvme_log_failed.json"), JsonStyle::OneLine)}});
    json more = own("ata_failed_lba.json");
    more["ata_smart_error_log"]["summary"]["count"] = 5;
    sda(more);
    clock_ += 1h;
    pass();
    ASSERT_EQ(server_.message_count(), 3);
    EXPECT_NE(subject(3).find("Nowe bledy w dzienniku dysku: 5"), std::string::npos) << subject(3);
    EXPECT_EQ(load_state()["NNN333"]["problems"],
              json::array({"Test SMART nieudany: Extended (Completed: failed segments, LBA 5000)"}));
    EXPECT_EQ(load_state()["AAA111"]["problems"][1], "Nowe bledy w dzienniku dysku: 5 (bylo 3)");
}

TEST_F(SelfTestPass, AnErrorLogSeenFirstIsNoGrowth) {
    config_["extras"] = {{"alert_error_log", true}};
    sda(own("ata_failed_lba.json"));
    EXPECT_EQ(pass().size(), 3u);
    EXPECT_EQ(server_.message_count(), 0);
    EXPECT_EQ(load_state()["AAA111"]["problems"], json::array());
    EXPECT_EQ(load_state()["AAA111"]["error_log_count"], 3);
}

}  // namespace

// smartmontools 7.3 has no NVMe self-tests: its `-t short` exits 0 and
// starts nothing. No start is run, logged or stored for such a disk, and its
// record says why; one whose smartctl gives no version is judged by the
// start's answer, once.
TEST_F(SelfTestPass, NvmeSelfTestsThatTheInstalledSmartctlCannotStartAreNeitherLoggedNorStored) {
    config_["extras"] = {{"self_test_short_every_days", 7}};
    smartctl_.on_self_test({"-d", "sat", "-t", "short", SDA}, Reply::Begun);
    smartctl_.on_self_test({"-d", "nvme", "-t", "short", NVME}, Reply::NvmeNothingStarted);
    struct Case {
        const char* what;
        json version;  // smartctl.version in the answer; null: none given
        std::vector<std::string> first_starts;
    };
    const std::vector<Case> cases = {
        {"smartctl 7.3", json::array({7, 3}), {"-d sat -t short /dev/sda"}},
        {"no version: the start's answer decides", nullptr, {"-d sat -t short /dev/sda", "-d nvme -t short /dev/nvme0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(save_state(json::object()));
        json nvme = nvme_answer();
        if (!c.version.is_null()) nvme["smartctl"] = {{"version", c.version}};
        smartctl_.on({"-d", "nvme", "-a", "-j", NVME}, {{"stdout", json_dump(nvme, JsonStyle::OneLine)}});
        log_.clear();
        listen();
        EXPECT_EQ(starts(pass()), c.first_starts);
        EXPECT_EQ(starts(pass()), std::vector<std::string>{}) << "nothing is asked again at the next pass";
        EXPECT_EQ(logged_from("Uruchomiono test SMART short dysku /dev/nvme0"), 0);
        EXPECT_TRUE(logged("Uruchomiono test SMART short dysku /dev/sda"));
        EXPECT_EQ(logged_from("Dysk /dev/nvme0: smartctl nie uruchomil testu SMART short"), c.version.is_null() ? 1 : 0);
        const json state = load_state();
        EXPECT_EQ(state["NNN333"]["self_test"], (json{{"unavailable", true}})) << "no start time, no next test";
        EXPECT_TRUE(state["AAA111"]["self_test"].contains("short"));
        const json records = read_smart_data();
        ASSERT_EQ(records.size(), 2u);
        if (c.version.is_null())
            EXPECT_EQ(records[1]["self_test"], json::object());
        else
            EXPECT_EQ(records[1]["self_test"], (json{{"unavailable", "smartctl 7.3 nie obsluguje testow NVMe"}}));
    }
}
