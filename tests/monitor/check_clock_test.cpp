// Whole passes under a clock the test moves: jumps ahead and back against
// the history, the reminders, the resolved mails and the self-test schedule;
// an error log whose count drops; two disks behind one RAID controller name.
#include "core/disk_record.hpp"
#include "core/history.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/check.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace kelvane;
using namespace kelvane::monitor;
using namespace std::chrono_literals;
using Reply = test::FakeSmartctl::SelfTestReply;

namespace {

constexpr long long T0 = 1767225600;  // 2026-01-01 00:00 UTC
constexpr long long HOUR = 3600, DAY = 86400, YEAR = 365 * DAY;

json disk(const std::string& serial, int temperature, std::optional<long long> error_count = std::nullopt) {
    json d = {{"model_name", "Disk A"},
              {"serial_number", serial},
              {"smart_status", {{"passed", true}}},
              {"temperature", {{"current", temperature}}},
              {"power_on_time", {{"hours", 8100}}}};
    if (error_count) d["ata_smart_error_log"] = {{"summary", {{"count", *error_count}}}};
    return d;
}

// Passes in this process with the real records and the stand-in smartctl;
// the mails' subjects are recorded by the send hook.
struct Passes {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    test::LogCapture log;
    json config;
    CheckHooks hooks = default_check_hooks();
    std::vector<std::string> subjects;
    long long now = T0;

    Passes() {
        config = smartctl.config();
        config["email"] = {{"enabled", false}};
        hooks.send = [this](const json&, const std::string& subject, const std::string&, const std::string&) {
            subjects.push_back(subject);
            return email::SendOutcome{email::SendStatus::Accepted, ""};
        };
        platform::set_clock_for_tests([this] { return std::chrono::system_clock::from_time_t(now); });
    }
    ~Passes() { platform::set_clock_for_tests(nullptr); }

    void answer(const std::string& name, const std::string& type, const json& doc) {
        smartctl.on({"-d", type, "-a", "-j", name}, {{"stdout", json_dump(doc, JsonStyle::OneLine)}});
    }
    // One pass as `once` runs it; returns the subjects it mailed, each cut
    // to its kind ("Przypomnienie", "Rozwiazane" or the problem summary).
    std::vector<std::string> pass() {
        const size_t before = subjects.size();
        json state = load_monitor_state();
        check_once(config, state, hooks);
        std::vector<std::string> out;
        for (size_t i = before; i < subjects.size(); ++i) {
            const std::string s = subjects[i].substr(subjects[i].find(": ") + 2);
            out.push_back(s.substr(0, s.find(':')));
        }
        return out;
    }
    size_t starts() const {
        size_t n = 0;
        for (const auto& c : smartctl.calls()) n += std::find(c.begin(), c.end(), "-t") != c.end();
        return n;
    }
};

// One wrong reading of the clock between right ones: what is mailed, which
// tests start, and that the history keeps every sample it had.
TEST(ClockJumps, OneWrongPassNeitherErasesHistoryNorSilencesReminders) {
    using Mails = std::vector<std::vector<std::string>>;
    const std::vector<std::string> problem = {"Wysoka temperatura"}, reminder = {"Przypomnienie"},
                                   resolved = {"Rozwiazane"}, none = {};
    struct Case {
        const char* what;
        long long jump;
        Mails mails;                       // per pass
        std::vector<size_t> starts;        // self-tests started per pass
    };
    // Passes: T0 (the problem), T0 + jump, then the clock set right: T0 + 1 h,
    // T0 + 7 h (a reminder is due 6 h after the last mail), T0 + 8 h (cooled).
    // A mailing time or a test start ahead of the clock counts as due.
    const Case cases[] = {
        {"ahead 1 h", HOUR, {problem, none, none, reminder, resolved}, {1, 0, 0, 0, 0}},
        {"ahead 1 day", DAY, {problem, reminder, reminder, reminder, resolved}, {1, 0, 0, 0, 0}},
        {"ahead 2 years", 2 * YEAR, {problem, reminder, reminder, reminder, resolved}, {1, 1, 1, 0, 0}},
        {"back 1 day", -DAY, {problem, reminder, reminder, reminder, resolved}, {1, 1, 0, 0, 0}},
        {"back 2 years", -2 * YEAR, {problem, reminder, reminder, reminder, resolved}, {1, 1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        Passes p;
        p.config["extras"] = {{"remind_every_hours", 6}, {"notify_resolved", true}, {"self_test_short_every_days", 7}};
        p.answer("/dev/sda", "sat", disk("AAA111", 60));
        p.smartctl.scan({{"/dev/sda", "sat"}});
        p.smartctl.on_self_test({"-d", "sat", "-t", "short", "/dev/sda"}, Reply::Begun);
        // 52 samples over the three days before, last thinned a day before T0.
        std::string lines = "{\"thinned\": " + std::to_string(T0 - DAY) + "}\n";
        std::vector<HistorySample> earlier;
        for (long long t = T0 - 52 * 4200; t < T0; t += 4200) {
            HistorySample s;
            s.time = t;
            s.disk = s.serial = "AAA111";
            s.device = "/dev/sda";
            s.model = "Disk A";
            s.temperature = 40;
            earlier.push_back(s);
            lines += history_line(s) + "\n";
        }
        ASSERT_EQ(earlier.size(), 52u);
        test::write_text(history_path(), lines);

        Mails mails;
        std::vector<size_t> starts;
        for (long long at : {T0, T0 + c.jump, T0 + HOUR, T0 + 7 * HOUR, T0 + 8 * HOUR}) {
            if (at == T0 + 8 * HOUR) p.answer("/dev/sda", "sat", disk("AAA111", 40));
            p.now = at;
            p.smartctl.clear_calls();
            mails.push_back(p.pass());
            starts.push_back(p.starts());
        }
        EXPECT_EQ(mails, c.mails) << c.what;
        EXPECT_EQ(starts, c.starts) << c.what;
        const auto kept = read_history(history_path());
        for (const auto& s : earlier)
            EXPECT_NE(std::find(kept.begin(), kept.end(), s), kept.end()) << c.what << ": sample at " << s.time;
        EXPECT_EQ(std::any_of(p.log.lines().begin(), p.log.lines().end(), [](const auto& l) {
                      return l.first == LogLevel::Warning && l.second.starts_with("Historia dyskow: zegar");
                  }), c.jump > DAY) << c.what;
    }
}

// A firmware that clears its error log repairs nothing: the count restarts
// quietly, and a later growth is measured from it.
TEST(ErrorLogCount, ADropRestartsTheBaselineWithoutAResolvedMail) {
    Passes p;
    p.config["extras"] = {{"alert_error_log", true}, {"notify_resolved", true}};
    p.smartctl.scan({{"/dev/sda", "sat"}});
    struct Step {
        long long count;
        std::vector<std::string> mails;
        json problems;
    };
    const std::string grown = "Nowe bledy w dzienniku dysku: 3 (bylo 0)";
    const Step steps[] = {
        {0, {}, json::array()},
        {3, {"Nowe bledy w dzienniku dysku"}, json::array({grown})},
        {3, {}, json::array({grown})},
        {0, {}, json::array()},  // dropped: no "Rozwiazane"
        {0, {}, json::array()},
        {2, {"Nowe bledy w dzienniku dysku"}, json::array({"Nowe bledy w dzienniku dysku: 2 (bylo 0)"})},
        {1, {}, json::array()},  // a drop below a standing growth
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        p.answer("/dev/sda", "sat", disk("AAA111", 30, steps[i].count));
        p.now += HOUR;
        EXPECT_EQ(p.pass(), steps[i].mails) << "step " << i;
        const json state = load_state();
        EXPECT_EQ(state["AAA111"]["problems"], steps[i].problems) << "step " << i;
        EXPECT_EQ(state["AAA111"]["error_log_count"], steps[i].count) << "step " << i;
    }
    EXPECT_TRUE(p.log.has(LogLevel::Info, "Dziennik bledow dysku /dev/sda: liczba wpisow spadla z 3 do 0 - nowy punkt odniesienia"));
}

// Two disks behind one MegaRAID controller are both /dev/bus/0; with one
// serial (or none) each keeps its own state record, whatever the order.
TEST(RaidDisks, TwoDisksUnderOneNameKeepTheirRecords) {
    for (const std::string serial : {"SAME", ""}) {
        Passes p;
        const json hot = disk(serial, 60), cool = disk(serial, 30);
        const std::string bus = "/dev/bus/0";
        p.answer(bus, "megaraid,0", cool);
        p.answer(bus, "megaraid,1", hot);
        const std::vector<std::vector<std::pair<std::string, std::string>>> scans = {
            {{bus, "megaraid,0"}, {bus, "megaraid,1"}},
            {{bus, "megaraid,0"}, {bus, "megaraid,1"}},
            {{bus, "megaraid,1"}, {bus, "megaraid,0"}},
            {{bus, "megaraid,0"}, {bus, "megaraid,1"}},
        };
        std::vector<size_t> mails;
        for (const auto& scan : scans) {
            p.smartctl.scan(scan);
            p.now += HOUR;
            mails.push_back(p.pass().size());
        }
        EXPECT_EQ(mails, (std::vector<size_t>{1, 0, 0, 0})) << "serial '" << serial << "': " << join(p.subjects, " | ");
        // The hot disk's text sits on one record all along, the cool one's never.
        const json state = load_state();
        size_t holding = 0;
        for (const auto& [key, record] : state.items()) {
            if (key.starts_with("cdi_")) continue;
            const json& problems = record["problems"];
            if (!problems.empty()) {
                ++holding;
                EXPECT_NE(key.find("megaraid,1"), std::string::npos) << key;
            }
        }
        EXPECT_EQ(holding, 1u) << "serial '" << serial << "'";
        const json records = read_smart_data();
        ASSERT_EQ(records.size(), 2u);
        std::set<std::string> devices;
        for (const auto& r : records) devices.insert(r["device"].get<std::string>());
        EXPECT_EQ(devices, (std::set<std::string>{"/dev/bus/0 -d megaraid,0", "/dev/bus/0 -d megaraid,1"}));
    }
}

}  // namespace
