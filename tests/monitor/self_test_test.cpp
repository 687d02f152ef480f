// The self-test and error-log rules on answers written from smartctl's JSON
// (tests/data/monitor/self_test) and on the real samples.
#include "core/config.hpp"
#include "core/extras.hpp"
#include "monitor/self_test.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace kelvane;
using namespace kelvane::monitor;

namespace {

// Reads one of the hand-written answers kept under tests/data/monitor/self_test in the source
// tree.
json own(const std::string& name) { return test::read_json(test::source_dir() / "tests/data/monitor/self_test" / name); }

// ATA log entries as smartctl writes them (status value: outcome in the high
// nibble; type 1 short offline, 2 extended offline).
json ata(int type, int status, std::optional<bool> passed, long long hours) {
    // 0x82 names a captive extended test; it is the one type key above 2.
    static const std::map<int, std::string> types = {{1, "Short offline"}, {2, "Extended offline"}, {0x82, "Extended captive"}};
    static const std::map<int, std::string> outcomes = {
        {0x0, "Completed without error"}, {0x1, "Aborted by host"}, {0x2, "Interrupted (host reset)"},
        {0x3, "Fatal or unknown error"}, {0x7, "Completed: read failure"}, {0xF, "Self-test routine in progress"}};
    // Both at() lookups throw on a key not in the maps, so only listed types and outcome nibbles
    // can be built; 0x79 >> 4 = 7 gives "Completed: read failure".
    json e = {{"type", {{"value", type}, {"string", types.at(type)}}},
              {"status", {{"value", status}, {"string", outcomes.at(status >> 4)}}},
              {"lifetime_hours", hours}};
    // Without a verdict, as for aborted or interrupted entries, the status has no "passed" member
    // at all.
    if (passed) e["status"]["passed"] = *passed;
    // For an in-progress status the low nibble times ten is the remaining share: 0xF9 gives 90,
    // 0xF3 gives 30.
    if ((status >> 4) == 0xF) e["status"]["remaining_percent"] = (status & 0xF) * 10;
    return e;
}
// The table keeps the given order, so callers pass the newest entry first, as smartctl lists them.
json ata_log(std::vector<json> newest_first) {
    return {{"ata_smart_self_test_log", {{"standard", {{"revision", 1}, {"table", newest_first}}}}}};
}
// Code 2 is named Extended and any other code Short; result 0 is success and any other value a
// failure string.
json nvme(int code, int result, long long hours) {
    return {{"self_test_code", {{"value", code}, {"string", code == 2 ? "Extended" : "Short"}}},
            {"self_test_result", {{"value", result}, {"string", result == 0 ? "Completed without error" : "Aborted or failed"}}},
            {"power_on_hours", hours}};
}
json nvme_log(std::vector<json> newest_first) { return {{"nvme_self_test_log", {{"table", newest_first}}}}; }

// A failure stands until a newer extended test completes without error, as
// smartd keeps it; a short test never clears it; entries without a verdict
// (in progress, aborted, interrupted) are passed over.
TEST(SelfTestLog, AFailureStandsUntilANewerLongTestPasses) {
    // The extended test that failed at 100 hours, under which each case below places newer
    // entries.
    const json long_failed = ata(2, 0x79, false, 100);
    const std::string long_text = "Test SMART nieudany: Extended offline (Completed: read failure)";
    struct Case {
        const char* what;
        json answer;
        std::optional<std::string> text;
    };
    // The 0xF9 entry is flagged passed yet still running, so it must not clear the failure; NVMe
    // result 2 (reset abort) is passed over, so the older result 5 decides.
    const Case cases[] = {
        {"short passed after long failed", ata_log({ata(1, 0x00, true, 110), long_failed}), long_text},
        {"many shorts passed after long failed",
         ata_log({ata(1, 0x00, true, 130), ata(1, 0x00, true, 120), ata(1, 0x00, true, 110), long_failed}), long_text},
        {"long passed after long failed", ata_log({ata(2, 0x00, true, 110), long_failed}), std::nullopt},
        {"captive long passed after long failed", ata_log({ata(0x82, 0x00, true, 110), long_failed}), std::nullopt},
        {"short passed after long passed after long failed",
         ata_log({ata(1, 0x00, true, 120), ata(2, 0x00, true, 110), long_failed}), std::nullopt},
        {"long in progress (listed as passed) after long failed", ata_log({ata(2, 0xF9, true, 110), long_failed}),
         long_text},
        {"long in progress alone", ata_log({ata(2, 0xF3, true, 110)}), std::nullopt},
        {"fatal or unknown error", ata_log({ata(1, 0x30, std::nullopt, 110), ata(2, 0x00, true, 100)}),
         "Test SMART nieudany: Short offline (Fatal or unknown error)"},
        {"aborted after long failed", ata_log({ata(2, 0x10, std::nullopt, 110), long_failed}), long_text},
        {"interrupted after short passed", ata_log({ata(2, 0x20, std::nullopt, 110), ata(1, 0x00, true, 100)}),
         std::nullopt},
        {"short failed after long passed", ata_log({ata(1, 0x79, false, 110), ata(2, 0x00, true, 100)}),
         "Test SMART nieudany: Short offline (Completed: read failure)"},
        {"NVMe short passed after extended failed", nvme_log({nvme(1, 0, 110), nvme(2, 7, 100)}),
         "Test SMART nieudany: Extended (Aborted or failed)"},
        {"NVMe extended passed after extended failed", nvme_log({nvme(2, 0, 110), nvme(2, 7, 100)}), std::nullopt},
        {"NVMe aborted by a reset after a fatal error", nvme_log({nvme(2, 2, 110), nvme(1, 5, 100)}),
         "Test SMART nieudany: Short (Aborted or failed)"},
    };
    // The expected value is the full alert text, or nullopt when nothing stands.
    for (const auto& c : cases) EXPECT_EQ(self_test_failure_text(c.answer), c.text) << c.what;
    // What the records show is the newest completed test, the running one passed over.
    const auto shown = newest_self_test(ata_log({ata(2, 0xF9, true, 110), ata(1, 0x00, true, 100)}));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type, "Short offline");
    // A fatal error has no passed flag, and it still reads as not passed.
    const auto fatal = newest_self_test(ata_log({ata(1, 0x30, std::nullopt, 110)}));
    ASSERT_TRUE(fatal);
    EXPECT_FALSE(fatal->passed);
}

// smartctl counts the errors of a self-test log that no newer successful
// extended test outdates (error_count_total - error_count_outdated): the
// alert agrees with it on every real log at hand.
TEST(SelfTestLog, RealLogsAgreeWithSmartctlsOwnCount) {
    KELVANE_REQUIRE_FIXTURES();
    size_t seen = 0;
    for (const char* dir : {"smartctl", "smartctl-7.3-qemu"})
        for (const auto& entry : std::filesystem::directory_iterator(test::fixtures_dir() / dir)) {
            if (entry.path().extension() != ".json") continue;
            const json answer = test::read_json(entry.path());
            // jget is chained through both levels; when the log is not an object or has no
            // error_count_total, the file is skipped.
            const json& log = jget(jget(answer, "ata_smart_self_test_log"), "standard");
            if (!log.is_object() || !log.contains("error_count_total")) continue;
            ++seen;
            // Outdated errors default to 0; for example total 3 with outdated 3 leaves 0, so no
            // alert is expected.
            const long long standing = log["error_count_total"].get<long long>() - log.value("error_count_outdated", 0LL);
            EXPECT_EQ(self_test_failure_text(answer).has_value(), standing > 0) << entry.path();
        }
    // At least three real logs must have been checked, so the loop cannot pass while checking
    // nothing.
    EXPECT_GE(seen, 3u);
}

TEST(SelfTestLog, TheNewestCompletedTestDecides) {
    struct Case {
        const char* file;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        // An older failure under a newer passed extended test is history, not a problem.
        {"ata_passed.json", std::nullopt},
        // The newest entry was aborted by the host: the failure before it counts, with its LBA.
        {"ata_failed_lba.json", "Test SMART nieudany: Extended offline (Completed: read failure, LBA 104870168)"},
        {"nvme_log_passed.json", std::nullopt},
        // An NVMe abort judged nothing; the failed extended test before it did.
        {"nvme_log_failed.json", "Test SMART nieudany: Extended (Completed: failed segments, LBA 5000)"},
    };
    // Each case reads its answer file from the hand-written set.
    for (const auto& c : cases) EXPECT_EQ(self_test_failure_text(own(c.file)), c.text) << c.file;
}

TEST(SelfTestLog, EntriesAreReadAsSmartctlWritesThem) {
    // In ata_passed.json the newest entry is a passed short test at 8090 hours with no LBA.
    const auto ata = newest_self_test(own("ata_passed.json"));
    ASSERT_TRUE(ata);
    EXPECT_EQ(ata->type, "Short offline");
    EXPECT_TRUE(ata->passed);
    EXPECT_EQ(ata->hours, 8090);
    EXPECT_FALSE(ata->lba);
    const auto nvme = newest_self_test(own("nvme_log_failed.json"));
    ASSERT_TRUE(nvme);
    EXPECT_FALSE(nvme->passed);
    EXPECT_EQ(nvme->hours, 1290);
    // No log, an empty one, a malformed one: nothing, no failure.
    for (const json& odd : {json::object(), json{{"ata_smart_self_test_log", {{"standard", {{"table", json::array()}}}}}},
                            json{{"nvme_self_test_log", {{"table", "x"}}}},
                            json{{"ata_smart_self_test_log", {{"standard", {{"table", json::array({1, "a"})}}}}}}}) {
        EXPECT_FALSE(newest_self_test(odd)) << json_dump(odd, JsonStyle::OneLine);
        EXPECT_FALSE(self_test_failure_text(odd));
    }
}

TEST(SelfTestLog, RealSamplesReadAsTheirLogsSay) {
    KELVANE_REQUIRE_FIXTURES();
    const std::filesystem::path dir = test::fixtures_dir() / "smartctl";
    // The failing Hitachi's newest tests are short ones that passed, over an
    // extended test that failed: the failure stands; its error log holds 56 entries.
    const json fail2 = test::read_json(dir / "smart-fail2.json");
    // The expected LBA comes from the fixture's table[2], the failed extended test beneath the two
    // passed short tests, rather than from a literal.
    EXPECT_EQ(self_test_failure_text(fail2), "Test SMART nieudany: Extended offline (Completed: read failure, LBA " +
                                                 std::to_string(fail2["ata_smart_self_test_log"]["standard"]["table"][2]["lba"].get<long long>()) + ")");
    EXPECT_EQ(ata_error_count(fail2), 56);
    EXPECT_FALSE(self_test_running(fail2));
    // The WDC answered while a test ran (status 241, 10 % remaining).
    const json wdc = test::read_json(dir / "smart-ata.json");
    EXPECT_TRUE(self_test_running(wdc));
    EXPECT_EQ(ata_error_count(wdc), 0);
    // smartctl 7.1's NVMe answer has no self-test log and no ATA error log.
    const json nvme = test::read_json(dir / "smart-nvme.json");
    EXPECT_FALSE(newest_self_test(nvme));
    // ata_error_count returns an optional, so an answer without an ATA error log gives nullopt
    // rather than 0.
    EXPECT_FALSE(ata_error_count(nvme));
    EXPECT_FALSE(self_test_running(nvme));
}

TEST(SelfTestLog, ARunningTestIsSeenOnBothKinds) {
    EXPECT_TRUE(self_test_running(own("ata_in_progress.json")));
    EXPECT_FALSE(self_test_running(own("ata_passed.json")));
    EXPECT_TRUE(self_test_running(own("nvme_log_running.json")));
    EXPECT_FALSE(self_test_running(own("nvme_log_passed.json")));
}

TEST(SelfTestLog, ErrorCountAndItsText) {
    EXPECT_EQ(ata_error_count(own("ata_failed_lba.json")), 3);
    // A negative count and a count written as a string are both rejected as nullopt.
    EXPECT_EQ(ata_error_count(json{{"ata_smart_error_log", {{"summary", {{"count", -1}}}}}}), std::nullopt);
    EXPECT_EQ(ata_error_count(json{{"ata_smart_error_log", {{"summary", {{"count", "3"}}}}}}), std::nullopt);
    // The text carries the new count first and the earlier one second.
    EXPECT_EQ(error_log_text(3, 0), "Nowe bledy w dzienniku dysku: 3 (bylo 0)");
}

constexpr long long DAY = 86400;

TEST(SelfTestSchedule, DueTests) {
    struct Case {
        const char* what;
        std::optional<long long> short_at, long_at;
        long long short_days, long_days;
        std::optional<SelfTestKind> due;
    };
    // now is 100 days after the epoch, so every offset below stays positive.
    const long long now = 100 * DAY;
    // The window passed in is 120 s: a short test started 60 s ago holds back a due long test,
    // while one started 121 s ago no longer does.
    const Case cases[] = {
        {"both off", std::nullopt, std::nullopt, 0, 0, std::nullopt},
        {"never tested: due at once", std::nullopt, std::nullopt, 7, 0, SelfTestKind::Short},
        {"short not yet due", now - 6 * DAY, std::nullopt, 7, 0, std::nullopt},
        {"short due on the day", now - 7 * DAY, std::nullopt, 7, 0, SelfTestKind::Short},
        {"both due: the long one covers the short", now - 8 * DAY, now - 31 * DAY, 7, 30, SelfTestKind::Long},
        {"long due within the short test's window", now - 60, now - 31 * DAY, 7, 30, std::nullopt},
        {"long due after the window", now - 121, now - 31 * DAY, 7, 30, SelfTestKind::Long},
        {"only long on", std::nullopt, now - 29 * DAY, 0, 30, std::nullopt},
        {"a start time ahead of the clock", now + DAY, std::nullopt, 7, 0, SelfTestKind::Short},
        {"negative days are off", std::nullopt, std::nullopt, -1, -3, std::nullopt},
        {"an interval too long to pass is never due", now - DAY, std::nullopt, 1LL << 60, 0, std::nullopt},
    };
    // 120 is the short test's window in seconds, the value short_test_window_seconds falls back
    // to.
    for (const auto& c : cases)
        EXPECT_EQ(due_self_test(now, c.short_at, c.long_at, c.short_days, c.long_days, 120), c.due) << c.what;
}

TEST(SelfTestSchedule, TheShortWindowIsWhatTheDiskAnnounces) {
    // The polling minutes are turned into seconds: 5 gives 300, and an empty answer falls back to
    // 120.
    EXPECT_EQ(short_test_window_seconds(own("ata_passed.json")), 120);
    json a = own("ata_passed.json");
    a["ata_smart_data"]["self_test"]["polling_minutes"]["short"] = 5;
    EXPECT_EQ(short_test_window_seconds(a), 300);
    EXPECT_EQ(short_test_window_seconds(json::object()), 120);
}

TEST(SelfTestStart, SmartctlsAnswersAreTold) {
    // Exit 0 with the "Testing has begun" text counts as Started, while exit 4 counts as Running
    // only when the text says a current test would have to be aborted.
    EXPECT_EQ(start_outcome(0, "=== START OF OFFLINE IMMEDIATE AND SELF-TEST SECTION ===\nTesting has begun.\n", ""),
              StartOutcome::Started);
    EXPECT_EQ(start_outcome(4,
                            "Can't start self-test without aborting current test (90% remaining),\n"
                            "add '-t force' option to override, or run 'smartctl -X' to abort test.\n",
                            ""),
              StartOutcome::Running);
    // Exit 4 for any other reason, and a timeout (-1), count as Refused.
    EXPECT_EQ(start_outcome(4, "SMART Short self-test routine immediately in off-line mode failed: Input/output error\n", ""),
              StartOutcome::Refused);
    EXPECT_EQ(start_outcome(-1, "", "smartctl timeout"), StartOutcome::Refused);
}

TEST(SelfTestSettings, TheFourKeysAreReadLikeTheOtherExtras) {
    struct Case {
        const char* config;
        long long short_days, long_days;
        bool alert_self_test, alert_error_log, schedule;
    };
    // 30.7 reads as 30, the string "true" and the number 1 do not turn an alert on, null counts as
    // unset, and the schedule is on in these cases whenever either interval is above 0.
    const Case cases[] = {
        {"{}", 0, 0, false, false, false},
        {R"({"extras": {"self_test_short_every_days": 7, "self_test_long_every_days": 30, "alert_self_test": true,
                        "alert_error_log": true}})", 7, 30, true, true, true},
        {R"({"extras": {"self_test_short_every_days": 0, "self_test_long_every_days": -1}})", 0, -1, false, false, false},
        {R"({"extras": {"self_test_long_every_days": 30.7, "alert_self_test": "true", "alert_error_log": 1}})", 0, 30,
         false, false, true},
        {R"({"extras": {"self_test_short_every_days": null, "alert_self_test": null}})", 0, 0, false, false, false},
    };
    for (const auto& c : cases) {
        const ExtrasSettings e = read_extras(json_parse(c.config));
        EXPECT_EQ(e.self_test_short_every_days, c.short_days) << c.config;
        EXPECT_EQ(e.self_test_long_every_days, c.long_days) << c.config;
        EXPECT_EQ(e.alert_self_test, c.alert_self_test) << c.config;
        EXPECT_EQ(e.alert_error_log, c.alert_error_log) << c.config;
        EXPECT_EQ(e.self_test_schedule(), c.schedule) << c.config;
    }
    // A day count given as a string or an array throws ConfigError instead of falling back to 0.
    for (const char* bad : {R"({"extras": {"self_test_short_every_days": "co tydzien"}})",
                            R"({"extras": {"self_test_long_every_days": [30]}})"})
        EXPECT_THROW(read_extras(json_parse(bad)), ConfigError) << bad;
}

}  // namespace

namespace {

TEST(SelfTestSchedule, TheNextTestIsTheEarlierOfTheTwo) {
    constexpr long long T = 1767225600;  // 2026-01-01 00:00 UTC
    constexpr long long D = 86400;
    struct Case {
        std::optional<long long> short_at, long_at;
        long long short_days, long_days;
        std::optional<json> next;
    };
    // Builds the expected answer: which test runs next and when, as an ISO time with the UTC
    // offset.
    auto next = [](const char* test, const char* at) { return json{{"test", test}, {"at", at}}; };
    // With 7 and 30 days, short at T-6D and long at T-29D are both due at T+1D, and a tie goes to
    // long; long at T-28D moves it to T+2D, so short wins.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, 0, std::nullopt},
        // Started now (a long one restarts both clocks): the short one a week on.
        {T, T, 7, 30, next("short", "2026-01-08T00:00:00+00:00")},
        // The long one falls first, or together with the short one: long.
        {T - 6 * D, T - 29 * D, 7, 30, next("long", "2026-01-02T00:00:00+00:00")},
        {T - 6 * D, T - 28 * D, 7, 30, next("short", "2026-01-02T00:00:00+00:00")},
        {T - 29 * D, T - 29 * D, 30, 30, next("long", "2026-01-02T00:00:00+00:00")},
        // Never started (the disk was running a test): due at once.
        {std::nullopt, T, 7, 30, next("short", "2026-01-01T00:00:00+00:00")},
        // Only the long schedule; a start ahead of the clock is due now.
        {std::nullopt, T + 5 * D, 0, 30, next("long", "2026-01-01T00:00:00+00:00")},
        // Overdue (the disk slept for weeks): now, not a time gone by.
        {T - 40 * D, std::nullopt, 7, 0, next("short", "2026-01-01T00:00:00+00:00")},
        // An absurd interval stays a real date.
        {T, std::nullopt, 1000000000, 0, next("short", "2125-12-08T00:00:00+00:00")},
    };
    // T is passed as the current time, so every expected time is relative to T.
    for (const auto& c : cases)
        EXPECT_EQ(next_self_test(T, c.short_at, c.long_at, c.short_days, c.long_days), c.next)
            << (c.short_at ? *c.short_at - T : -1) << " " << (c.long_at ? *c.long_at - T : -1);
}

TEST(SelfTestRecord, TheMemberCarriesTheNewestVerdict) {
    // The member holds type, status, passed, hours and lba, in that order, as the one-line dump
    // shows.
    EXPECT_EQ(json_dump(smart::self_test_member(own("ata_failed_lba.json")), JsonStyle::OneLine),
              R"({"type": "Extended offline", "status": "Completed: read failure", "passed": false, "hours": 8100, "lba": 104870168})");
    // For the in-progress answer the member takes the older completed test, which passed.
    EXPECT_EQ(smart::self_test_member(own("ata_in_progress.json"))["passed"], true) << "the older completed test";
    // An answer without any self-test log gives an empty object, not null.
    EXPECT_EQ(smart::self_test_member(json::object()), json::object());
    json record = json::object();
    // With an ATA error log, the record also gains error_log_count; the NVMe answer has none, so
    // it only gets the self_test member.
    smart::add_self_test_members(record, own("ata_failed_lba.json"));
    EXPECT_EQ(record["error_log_count"], 3);
    json nvme = json::object();
    smart::add_self_test_members(nvme, own("nvme_log_passed.json"));
    EXPECT_FALSE(nvme.contains("error_log_count"));
    EXPECT_EQ(nvme["self_test"]["passed"], true);
}

}  // namespace
