/*
 * Tests how mails are planned and how a failed send is kept. `plan_mails` takes this pass's
 * findings, the state before and after, the pass settings and the extras, and returns the mails in
 * order plus the texts marked as mailed. `plan_retry` rebuilds the waiting problem mail from the
 * state alone, for use between passes. `settle_outbox` turns a send outcome into the next outbox,
 * and `write_outbox` and `read_outbox` store it in the state and read it back. The helpers below
 * build inputs and flatten each mail into a string that is compared whole.
 */
#include "core/extras.hpp"
#include "core/json_text.hpp"
#include "core/palette.hpp"
#include "monitor/mail_plan.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::monitor;

namespace {

// The clock for every plan. The record timestamps are written relative to it, so the 23- and
// 25-hour cases fall on either side of a 24-hour reminder.
constexpr long long NOW = 1767225600;  // 2026-01-01T00:00:00Z
const std::string HOT = "Wysoka temperatura: 60°C (prog 55°C)";
// Differs from HOT only in its figure. It is used to show that a changed figure is a new text, not
// the old one resolved.
const std::string HOTTER = "Wysoka temperatura: 61°C (prog 55°C)";
const std::string SECTORS = "Realokowane sektory (bad sectory): 3 (prog 0)";

// One result for /dev/sda under `key`, counted as healthy when it has no problems. The key becomes
// live only when there are problems, and `is_new` marks whether the pass found something new.
Findings found_on(const std::string& key, std::vector<std::string> problems, bool is_new) {
    Findings f;
    f.add({"/dev/sda", DeviceAnalysis{problems.empty(), problems, json::object()}}, key);
    f.new_problem = is_new;
    if (!problems.empty()) f.live_keys.insert(key);
    return f;
}

// A saved disk record. The `mailed` map of text to send time is added only when given, which is
// what the reminder cases read.
json record(std::vector<std::string> problems, json mailed = nullptr) {
    json r = {{"problems", problems}, {"last_check", "2025-12-31T23:00:00+00:00"}};
    if (!mailed.is_null()) r["mailed"] = std::move(mailed);
    return r;
}

// One line per mail: kind, subject, and the list before the reports.
std::string described(const PlannedMail& m) {
    // Indexed by the mail's kind value, so the names follow the order in which the kinds are
    // numbered.
    static const char* kinds[] = {"problems", "reminder", "ok", "resolved"};
    std::string out = kinds[static_cast<int>(m.kind)];
    out.append(" | ").append(m.subject);
    // The list part is written only for mails that have a heading. Each item goes in brackets,
    // followed by the colour.
    if (!m.heading.empty()) {
        out.append(" | ").append(m.heading);
        for (const auto& i : m.items) out.append(" [").append(i).append("]");
        out.append(" ").append(m.colour);
    }
    return out;
}

}  // namespace

TEST(MailPlan, WhichMailsInWhichOrder) {
    struct Case {
        const char* what;
        Findings found;
        json before, after;
        bool ok_report;
        long long remind_hours;
        bool resolved;
        std::vector<std::string> mails;
        std::vector<std::string> mailed;  // "key: text"
    };
    const json hot_now = {{"AAA", record({HOT})}};
    const json hot_mailed_25h = {{"AAA", record({HOT}, {{HOT, "2025-12-30T23:00:00+00:00"}})}};
    // Sent less than 24 hours before NOW, with a fractional second in the time, so a 24-hour
    // reminder is not yet due.
    const json hot_mailed_23h = {{"AAA", record({HOT}, {{HOT, "2025-12-31T01:00:00.5+00:00"}})}};
    // S1 carries the device text and cdi_S1 carries the same text with the model appended. Both
    // clear in `twins_after`, while S2's sectors stand.
    const json twins_before = {
        {"S1", {{"problems", {HOT}}, {"summary", {{"serial", "S1"}, {"model", "M"}}}}},
        {"cdi_S1", {{"problems", {HOT + " - M"}}}},
        {"S2", record({SECTORS})},
    };
    const json twins_after = {{"S1", record({})}, {"cdi_S1", {{"problems", json::array()}}}, {"S2", record({SECTORS})}};
    Findings with_notice = found_on("AAA", {"Dysk zniknal: M (SN S9)"}, true);
    with_notice.disk_notices = {"Dysk zniknal: M (SN S9), ostatnio /dev/sdb"};
    Findings two_results = found_on("AAA", {HOT, SECTORS}, true);
    // A free-space result with an empty key, so its mailed mark reads ": <text>" with no record
    // named.
    two_results.add({"Dysk D:", DeviceAnalysis{false, {"Malo miejsca na dysku D: zostalo 1.2 GB (prog 2 GB)"}, json::object()}}, "");

    // Each case gives: what, findings, state before, state after, OK report on, reminder hours,
    // resolved mails on, the expected mails in order, and the expected mailed marks.
    const Case cases[] = {
        {"all well, no OK report", found_on("AAA", {}, false), json::object(), {{"AAA", record({})}}, false, 0, false, {}, {}},
        {"all well, OK report", found_on("AAA", {}, false), json::object(), {{"AAA", record({})}}, true, 0, false,
         {"ok | host: dyski OK"}, {}},
        {"a problem reported before, OK report", found_on("AAA", {HOT}, false), hot_now, hot_now, true, 0, false,
         {"ok | host: dyski OK"}, {}},
        {"a new problem, not the OK report", found_on("AAA", {HOT}, true), json::object(), hot_now, true, 0, false,
         {"problems | host: Wysoka temperatura: 60°C"}, {}},
        {"a vanished disk lists the disks before the reports", with_notice, json::object(), json::object(), false, 0, false,
         {"problems | host: Dysk zniknal: M | Dyski, ktore zniknely lub nie odpowiadaja: "
          "[Dysk zniknal: M (SN S9), ostatnio /dev/sdb] " + std::string(palette::RED)},
         {}},
        {"reminders on: every text of the mail is marked, a free-space result has no record", two_results,
         json::object(), hot_now, false, 24, false,
         {"problems | host: Wysoka temperatura: 60°C; Realokowane sektory; Malo miejsca na dysku D: zostalo 1.2 GB"},
         {"AAA: " + HOT, "AAA: " + SECTORS, ": Malo miejsca na dysku D: zostalo 1.2 GB (prog 2 GB)"}},
        {"a reminder after 25 whole hours", found_on("AAA", {HOT}, false), hot_mailed_25h, hot_mailed_25h, true, 24, false,
         {"reminder | host: Przypomnienie: Wysoka temperatura: 60°C | Problemy nadal obecne: [" + HOT + "] " +
          std::string(palette::AMBER)},
         {"AAA: " + HOT}},
        {"not yet after 23 hours: the OK report instead", found_on("AAA", {HOT}, false), hot_mailed_23h, hot_mailed_23h,
         true, 24, false, {"ok | host: dyski OK"}, {}},
        {"a new problem takes the reminder's place", found_on("AAA", {HOT, SECTORS}, true), hot_mailed_25h,
         {{"AAA", record({HOT, SECTORS}, {{HOT, "2025-12-30T23:00:00+00:00"}})}}, false, 24, false,
         {"problems | host: Wysoka temperatura: 60°C; Realokowane sektory"}, {"AAA: " + HOT, "AAA: " + SECTORS}},
        {"resolved after the problem mail", found_on("AAA", {SECTORS}, true), hot_now, {{"AAA", record({SECTORS})}},
         false, 0, true,
         {"problems | host: Realokowane sektory",
          "resolved | host: Rozwiazane: Wysoka temperatura: 60°C | Rozwiazane problemy: [" + HOT + "] " +
              std::string(palette::GREEN)},
         {}},
        {"a changed figure is not resolved", found_on("AAA", {HOTTER}, true), hot_now, {{"AAA", record({HOTTER})}}, false,
         0, true, {"problems | host: Wysoka temperatura: 61°C"}, {}},
        {"resolved alone; a device text and its record twin are listed once, as the twin", found_on("S1", {}, false),
         twins_before, twins_after, false, 0, true,
         {"resolved | host: Rozwiazane: Wysoka temperatura: 60°C | Rozwiazane problemy: [" + HOT + " - M] " +
          std::string(palette::GREEN)},
         {}},
        {"resolved switched off", found_on("S1", {}, false), twins_before, twins_after, false, 0, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PassSettings settings;
        settings.send_ok_report = c.ok_report;
        ExtrasSettings extras;
        extras.remind_every_hours = c.remind_hours;
        extras.notify_resolved = c.resolved;
        // `host` is the name that starts each subject. `plan.mailed` lists the texts whose send
        // time the pass records, and it is empty when reminders are off.
        const MailPlan plan = plan_mails(c.found, c.before, c.after, settings, extras, "host", NOW);
        std::vector<std::string> mails, mailed;
        for (const auto& m : plan.mails) mails.push_back(described(m));
        for (const auto& m : plan.mailed) mailed.push_back(m.key + ": " + m.text);
        EXPECT_EQ(mails, c.mails);
        EXPECT_EQ(mailed, c.mailed);
    }
}

TEST(MailPlan, ResolvedAndRemindedTextsNameTheirRecords) {
    // HOT stands in two records and SECTORS in one, and all of them clear in this pass.
    const json before = {{"AAA", record({HOT, SECTORS})}, {"BBB", record({HOT})}};
    const json after = {{"AAA", record({})}, {"BBB", record({})}};
    ExtrasSettings extras;
    extras.notify_resolved = true;
    const MailPlan plan = plan_mails(found_on("AAA", {}, false), before, after, PassSettings{}, extras, "h", NOW);
    ASSERT_EQ(plan.mails.size(), 1u);
    std::vector<std::string> about;
    for (const auto& m : plan.mails[0].about) about.push_back(m.key + ": " + m.text);
    // `about` names every record a text cleared from, so HOT appears once per key.
    EXPECT_EQ(about, (std::vector<std::string>{"AAA: " + HOT, "AAA: " + SECTORS, "BBB: " + HOT}));
    // The visible list drops the repeat, so HOT shows once.
    EXPECT_EQ(plan.mails[0].items, (std::vector<std::string>{HOT, SECTORS})) << "each text once";
}

namespace {

// Fills a saved outbox with waiting key and text pairs, plus fixed error, time, 2 attempts and 5
// failed sends. One more failure must make these 3 and 6.
json outbox_of(std::vector<std::pair<std::string, std::string>> waiting, bool permanent = false) {
    json w = json::array();
    for (const auto& [k, t] : waiting) w.push_back({{"key", k}, {"text", t}});
    return {{"waiting", w}, {"error", "Couldn't connect to server"}, {"permanent", permanent},
            {"since", "2025-12-31T22:00:00+00:00"}, {"attempts", 2}, {"failed_sends", 5}};
}

std::vector<std::string> listed(const std::vector<Mention>& items) {
    std::vector<std::string> out;
    for (const auto& m : items) out.push_back(m.key + ": " + m.text);
    return out;
}

}  // namespace

TEST(MailPlan, TextsThatWaitRideOnTheProblemMailUntilAccepted) {
    struct Case {
        const char* what;
        Findings found;
        json before, after;
        bool ok_report, resolved;
        std::vector<std::string> mails;
        std::vector<std::string> carries;  // of the first mail
    };
    const std::string LOW_D = "Malo miejsca na dysku D: zostalo 1.2 GB (prog 2 GB)";
    Findings sectors_new = found_on("AAA", {HOT, SECTORS}, true);
    // `fresh` marks the texts that are new in this pass. These, together with what waits, are what
    // the mail carries.
    sectors_new.fresh = {{"AAA", SECTORS}};
    Findings hot_new = found_on("AAA", {HOT}, true);
    hot_new.fresh = {{"AAA", HOT}};
    const json hot_waits = {{"AAA", record({HOT})}, {"mail_outbox", outbox_of({{"AAA", HOT}})}};
    // The record has cleared, but HOT still waits. The retry must still tell it, marked as gone.
    const json hot_gone = {{"AAA", record({})}, {"mail_outbox", outbox_of({{"AAA", HOT}})}};
    const json space_waits = {{"space_D", {{"low", true}}}, {"mail_outbox", outbox_of({{"space_D", LOW_D}})}};
    // The free-space entry is no longer low. That alone decides whether the waiting text counts as
    // gone.
    const json space_gone = {{"space_D", {{"low", false}}}, {"mail_outbox", outbox_of({{"space_D", LOW_D}})}};
    const std::string red = " " + std::string(palette::RED);
    const std::string heading = std::string(WAITING_HEADING);

    const Case cases[] = {
        {"nothing waits: the mail of old, carrying the new texts", hot_new, json::object(),
         {{"AAA", record({HOT})}}, false, false, {"problems | host: Wysoka temperatura: 60°C"}, {"AAA: " + HOT}},
        {"a standing text waits: the retry lists it", found_on("AAA", {HOT}, false), hot_waits, hot_waits, true, false,
         {"problems | host: Wysoka temperatura: 60°C | " + heading + " [" + HOT + "]" + red}, {"AAA: " + HOT}},
        {"a text gone meanwhile is still told once, marked", found_on("AAA", {}, false), hot_waits, hot_gone, true,
         true,
         {"problems | host: Wysoka temperatura: 60°C | " + heading + " [" + HOT + std::string(GONE_MARK) + "]" + red},
         {"AAA: " + HOT}},
        {"a new text joins the waiting one", sectors_new, hot_waits,
         {{"AAA", record({HOT, SECTORS})}, {"mail_outbox", outbox_of({{"AAA", HOT}})}}, false, false,
         {"problems | host: Wysoka temperatura: 60°C; Realokowane sektory | " + heading + " [" + HOT + "]" + red},
         {"AAA: " + HOT, "AAA: " + SECTORS}},
        {"a free-space text stands while the drive is low", Findings{}, space_waits, space_waits, false, false,
         {"problems | host: Malo miejsca na dysku D: zostalo 1.2 GB | " + heading + " [" + LOW_D + "]" + red},
         {"space_D: " + LOW_D}},
        {"and is gone once it is not", Findings{}, space_gone, space_gone, false, false,
         {"problems | host: Malo miejsca na dysku D: zostalo 1.2 GB | " + heading + " [" + LOW_D +
          std::string(GONE_MARK) + "]" + red},
         {"space_D: " + LOW_D}},
        {"an outbox that waits for nothing changes nothing", found_on("AAA", {}, false), json::object(),
         {{"AAA", record({})}, {"mail_outbox", {{"waiting", json::array()}, {"failed_sends", 3}}}}, true, false,
         {"ok | host: dyski OK"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PassSettings settings;
        settings.send_ok_report = c.ok_report;
        ExtrasSettings extras;
        extras.notify_resolved = c.resolved;
        const MailPlan plan = plan_mails(c.found, c.before, c.after, settings, extras, "host", NOW);
        std::vector<std::string> mails;
        for (const auto& m : plan.mails) mails.push_back(described(m));
        EXPECT_EQ(mails, c.mails);
        if (!plan.mails.empty()) {
            // `carries` lists the texts that will be marked once the send is accepted: the ones
            // waiting plus the new ones.
            EXPECT_EQ(listed(plan.mails[0].carries), c.carries);
        }
    }
    // Between passes: the same mail from the state alone.
    const auto retry = plan_retry(hot_gone, "host");
    ASSERT_TRUE(retry.has_value());
    EXPECT_EQ(described(*retry), "problems | host: Wysoka temperatura: 60°C | " + heading + " [" + HOT +
                                     std::string(GONE_MARK) + "]" + red);
    // Without an outbox there is nothing to retry.
    EXPECT_FALSE(plan_retry({{"AAA", record({HOT})}}, "host").has_value());
}

TEST(MailPlan, WhatAnOutcomeMakesOfTheOutbox) {
    using email::SendStatus;
    const Outbox empty;
    Outbox waits = read_outbox({{"mail_outbox", outbox_of({{"AAA", HOT}})}});
    Outbox refused = read_outbox({{"mail_outbox", outbox_of({{"AAA", HOT}}, true)}});
    // The stored error matches the first permanent case's outcome, so that refusal is not logged
    // again. A different error, or one that was passing before, is logged.
    refused.error = "Login denied";
    const std::vector<Mention> sectors = {{"AAA", SECTORS}};
    const std::string NOW_TEXT = "2026-01-01T00:00:00+00:00";
    struct Case {
        const char* what;
        Outbox before;
        email::SendOutcome outcome;
        std::vector<std::string> waiting;
        long long attempts, failed_sends;
        std::string since;
        bool log_failure, delivered_late;
    };
    // With `waits` (2 attempts, 5 failed sends), another failure gives 3 and 6 and keeps the time.
    // An acceptance resets attempts to 0 but keeps the 5 failed sends and reports late delivery. A
    // first failure from empty gives 1 and 1, stamped with NOW_TEXT.
    const Case cases[] = {
        {"accepted at once", empty, {SendStatus::Accepted, ""}, {}, 0, 0, "", false, false},
        {"accepted after waiting: said in the log", waits, {SendStatus::Accepted, ""}, {}, 0, 5, "", false, true},
        {"e-mail off: reported as ever", waits, {SendStatus::NotSent, ""}, {}, 0, 5, "", false, false},
        {"no recipient: reported, the error logged as ever", empty, {SendStatus::NotSent, "brak adresatow"}, {}, 0, 0,
         "", true, false},
        {"first failure", empty, {SendStatus::Transient, "Couldn't connect to server"}, {"AAA: " + SECTORS}, 1, 1,
         NOW_TEXT, true, false},
        {"another failure keeps what waited, and since when", waits, {SendStatus::Transient, "451"},
         {"AAA: " + HOT, "AAA: " + SECTORS}, 3, 6, "2025-12-31T22:00:00+00:00", true, false},
        {"a permanent refusal is logged once", refused, {SendStatus::Permanent, "Login denied"},
         {"AAA: " + HOT, "AAA: " + SECTORS}, 3, 6, "2025-12-31T22:00:00+00:00", false, false},
        {"a different permanent refusal is logged", refused, {SendStatus::Permanent, "554 refused"},
         {"AAA: " + HOT, "AAA: " + SECTORS}, 3, 6, "2025-12-31T22:00:00+00:00", true, false},
        {"a permanent refusal after a passing one is logged", waits, {SendStatus::Permanent, "Couldn't connect to server"},
         {"AAA: " + HOT, "AAA: " + SECTORS}, 3, 6, "2025-12-31T22:00:00+00:00", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Settled s = settle_outbox(c.before, sectors, c.outcome, NOW_TEXT);
        EXPECT_EQ(listed(s.outbox.waiting), c.waiting);
        EXPECT_EQ(s.outbox.attempts, c.attempts);
        EXPECT_EQ(s.outbox.failed_sends, c.failed_sends);
        EXPECT_EQ(s.outbox.since, c.since);
        EXPECT_EQ(s.log_failure, c.log_failure);
        EXPECT_EQ(s.delivered_late, c.delivered_late);
        // What the state keeps reads back the same.
        json state = {{"mail_outbox", json::object()}};
        // Whatever the outcome, writing the outbox and reading it back gives the same waiting list
        // and count.
        write_outbox(state, s.outbox);
        EXPECT_EQ(listed(read_outbox(state).waiting), c.waiting);
        EXPECT_EQ(read_outbox(state).failed_sends, c.failed_sends);
    }
    json never_failed = json::object();
    // A default outbox adds nothing, so the state stays an empty object.
    write_outbox(never_failed, Outbox{});
    EXPECT_EQ(never_failed, json::object()) << "a state that never saw a failed send keeps no record";
}

TEST(MailPlan, RetryDelays) {
    // Delays by number of failures: 0 and 1 give 2 minutes, then 5, 15 and 30. From 5 failures on
    // the delay stays at 60, even at 40 failures.
    const std::pair<long long, long long> cases[] = {{0, 2}, {1, 2}, {2, 5}, {3, 15}, {4, 30}, {5, 60}, {6, 60}, {40, 60}};
    for (const auto& [failures, minutes] : cases) EXPECT_EQ(retry_delay_minutes(failures), minutes) << failures;
}
