// A new problem counts as reported only once a mail server accepted a mail
// carrying it. Whole passes against the stand-in smartctl and a real SMTP
// server driven through its states (down, 4xx, 5xx, accepting); each case
// counts the mails that arrived and reads back what the state file says.
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/check.hpp"
#include "monitor/service.hpp"
#include "smart/aggregate.hpp"
#include "smart/smartctl.hpp"
#include "tools/email_harness.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <regex>
#include <thread>

using namespace kelvane;
using namespace kelvane::monitor;
using namespace std::chrono_literals;

namespace {

json answer(int temperature) {
    return {{"model_name", "Disk A"},
            {"serial_number", "AAA"},
            {"smart_status", {{"passed", true}}},
            {"temperature", {{"current", temperature}}},
            {"ata_smart_attributes",
             {{"table", json::array({{{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", 100}, {"worst", 100},
                                      {"thresh", 10}, {"raw", {{"value", 0}, {"string", "0"}}}}})}}}};
}

const std::string HOT = "Wysoka temperatura: 60°C (prog 55°C)";
const std::string HOT_TWIN = "Wysoka temperatura: 60°C (prog 55°C) - Disk A";
const std::string GONE = " (juz ustapil)";

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class Delivery : public ::testing::Test {
protected:
    test::TempDataDir data_;
    test::ScopedEnv trust_{"SSL_CERT_FILE", test::test_pki().ca().string()};
    test::SmtpServer server_{test::starttls_server()};
    test::FakeSmartctl smartctl_;
    json config_;
    std::chrono::system_clock::time_point clock_ = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01

    void SetUp() override {
        config_ = smartctl_.config();
        config_["email"] = test::starttls_email_section(server_.port());
        hot(true);
    }
    void TearDown() override { platform::set_clock_for_tests(nullptr); }

    void hot(bool is_hot) {
        const std::string text = json_dump(answer(is_hot ? 60 : 40), JsonStyle::OneLine);
        smartctl_.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", text}});
        smartctl_.scan({{"/dev/sda", "sat"}});
    }
    // One pass as the `once` command runs it: state from the file, saved back.
    int pass(const CheckHooks& hooks = default_check_hooks()) {
        json state = load_state();
        check_once(config_, state, hooks);
        return server_.message_count();
    }
    json state() const { return test::read_json(paths().state_path); }
    // "key: text" of what waits in the state file.
    std::vector<std::string> waiting() const {
        std::vector<std::string> out;
        const json s = state();
        if (!s.contains("mail_outbox")) return out;
        for (const auto& w : s["mail_outbox"]["waiting"]) out.push_back(w["key"].get<std::string>() + ": " + w["text"].get<std::string>());
        return out;
    }
    std::string subject(int n) const { return server_.message(n)["parsed"]["subject"].get<std::string>(); }
    std::string html(int n) const {
        const json parts = server_.message(n)["parsed"]["parts"];
        return parts.size() > 1 ? parts[1]["content"].get<std::string>() : "";
    }
    std::vector<std::string> items(int n) const {
        std::vector<std::string> out;
        const std::string h = html(n);
        const std::regex item("<li[^>]*>([^<]*)</li>");
        for (auto it = std::sregex_iterator(h.begin(), h.end(), item); it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1].str());
        return out;
    }
    std::string host() const { return platform::host_name(); }
    size_t mail_attempts() const {
        size_t n = 0;
        for (const auto& c : server_.commands()) n += c == "MAIL";
        return n;
    }
};

size_t lines_with(const test::LogCapture& log, LogLevel level, const std::string& text) {
    size_t n = 0;
    for (const auto& [l, line] : log.lines()) n += l == level && line.find(text) != std::string::npos;
    return n;
}

}  // namespace

// The server in each state that fails a send, then accepting: the problem
// is mailed once it can be, and counts as reported only then.
TEST_F(Delivery, AFailedSendWaitsAndGoesWhenTheServerTakesIt) {
    struct Case {
        const char* state;
        bool permanent;
    };
    for (const Case& c : {Case{"down", false}, Case{"4xx", false}, Case{"5xx", true}}) {
        SCOPED_TRACE(c.state);
        std::filesystem::remove(paths().state_path);
        const int before = server_.message_count();
        test::LogCapture log;
        server_.set_state(c.state);
        EXPECT_EQ(pass(), before);
        EXPECT_EQ(pass(), before) << "still failing";
        EXPECT_EQ(waiting(), (std::vector<std::string>{"AAA: " + HOT, "cdi_AAA: " + HOT_TWIN}));
        const json outbox = state()["mail_outbox"];
        EXPECT_EQ(outbox["permanent"], c.permanent);
        EXPECT_EQ(outbox["attempts"], 2);
        EXPECT_EQ(outbox["failed_sends"], 2);
        EXPECT_EQ(state()["AAA"]["problems"], json::array({HOT})) << "the windows see the problem at once";
        // A refusal for good is logged once; one that may pass, each time.
        EXPECT_EQ(lines_with(log, LogLevel::Error, "Blad wysylki e-mail: "), c.permanent ? 1u : 2u);
        EXPECT_EQ(lines_with(log, LogLevel::Info, "Problemy /dev/sda (czekaja na wysylke powiadomienia): "), 1u);
        EXPECT_EQ(lines_with(log, LogLevel::Info, "(juz zgloszone)"), 0u) << "not reported yet";

        server_.set_state("accept");
        EXPECT_EQ(pass(), before + 1);
        EXPECT_EQ(subject(before + 1), host() + ": Wysoka temperatura: 60°C");
        EXPECT_EQ(items(before + 1), (std::vector<std::string>{HOT, HOT_TWIN}));
        EXPECT_EQ(waiting(), std::vector<std::string>{});
        EXPECT_EQ(state()["mail_outbox"]["failed_sends"], 2) << "the count of failed sends stays";
        EXPECT_EQ(lines_with(log, LogLevel::Info, "Zalegle powiadomienie wyslane"), 1u);
        EXPECT_EQ(pass(), before + 1) << "reported: not again";
    }
}

// The metrics file counts what waits and the failed sends.
TEST_F(Delivery, TheMetricsFileCountsWhatWaits) {
    const auto prom = paths().file("kelvane.prom");
    config_["extras"] = {{"prometheus_textfile", prom.string()}};
    const auto value = [&](const std::string& name) {
        const std::string text = test::read_text(prom);
        const auto at = text.find("\n" + name + " ");
        return at == std::string::npos ? std::string("none") : text.substr(at + name.size() + 2, text.find('\n', at + 1) - at - name.size() - 2);
    };
    server_.set_state("down");
    pass();
    EXPECT_EQ(value("kelvane_mail_waiting_texts"), "2");
    EXPECT_EQ(value("kelvane_mail_failed_sends_total"), "1");
    EXPECT_NE(value("kelvane_mail_waiting_since_timestamp_seconds"), "0");
    server_.set_state("accept");
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(value("kelvane_mail_waiting_texts"), "0");
    EXPECT_EQ(value("kelvane_mail_failed_sends_total"), "1");
    EXPECT_EQ(value("kelvane_mail_waiting_since_timestamp_seconds"), "0");
}

// Before this rule a server that was down lost the alert for good.
TEST_F(Delivery, AcceptedAtOnceLeavesTheStateAsItWas) {
    EXPECT_EQ(pass(), 1);
    EXPECT_FALSE(state().contains("mail_outbox"));
    EXPECT_EQ(pass(), 1);
}

TEST_F(Delivery, WithEmailOffOrNoRecipientTheLogIsTheReport) {
    for (const json& email : {json{{"enabled", false}}, [&] {
             json e = test::starttls_email_section(server_.port());
             e["to"] = json::array();
             return e;
         }()}) {
        SCOPED_TRACE(email.dump());
        std::filesystem::remove(paths().state_path);
        config_["email"] = email;
        EXPECT_EQ(pass(), 0);
        EXPECT_EQ(waiting(), std::vector<std::string>{});
        EXPECT_FALSE(state().contains("mail_outbox"));
        config_["email"] = test::starttls_email_section(server_.port());
        EXPECT_EQ(pass(), 0) << "already reported";
    }
}

// A problem that came and went while the server was down is still told,
// once, marked as gone; with resolved mails on it gets no resolved mail of
// its own, since it was never announced.
TEST_F(Delivery, ATextGoneWhileWaitingIsDeliveredOnceMarked) {
    for (bool resolved : {false, true}) {
        SCOPED_TRACE(resolved);
        std::filesystem::remove(paths().state_path);
        config_["extras"] = {{"notify_resolved", resolved}};
        const int before = server_.message_count();
        hot(true);
        server_.set_state("down");
        EXPECT_EQ(pass(), before);
        hot(false);
        EXPECT_EQ(pass(), before);
        EXPECT_EQ(state()["AAA"]["problems"], json::array());
        EXPECT_EQ(waiting(), (std::vector<std::string>{"AAA: " + HOT, "cdi_AAA: " + HOT_TWIN}));
        server_.set_state("accept");
        EXPECT_EQ(pass(), before + 1);
        EXPECT_EQ(items(before + 1), (std::vector<std::string>{HOT + GONE, HOT_TWIN + GONE}));
        EXPECT_EQ(waiting(), std::vector<std::string>{});
        EXPECT_EQ(pass(), before + 1);
    }
}

// With reminders on, a text that waited starts its clock when it goes: no
// reminder follows right after the late mail.
TEST_F(Delivery, RemindersCountFromTheLateDelivery) {
    platform::set_clock_for_tests([this] { return clock_; });
    config_["extras"] = {{"remind_every_hours", 24}};
    server_.set_state("down");
    EXPECT_EQ(pass(), 0);
    clock_ += 30h;
    server_.set_state("accept");
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(state()["AAA"]["mailed"][HOT], "2026-01-02T06:00:00+00:00");
    clock_ += 1h;
    EXPECT_EQ(pass(), 1) << "no reminder an hour after the mail";
    clock_ += 24h;
    EXPECT_EQ(pass(), 2);
    EXPECT_EQ(subject(2), host() + ": Przypomnienie: Wysoka temperatura: 60°C");
}

// A stop (the service manager, or a kill) at each step of a pass. Before
// the server accepted: nothing is saved, and the next pass mails once.
// Between acceptance and the save: the next pass mails again; twice at
// most, never none.
TEST_F(Delivery, AStopAtEachStepMailsOnceOrTwiceNeverNone) {
    struct Case {
        const char* where;
        int mails_by_then;  // arrived before the next pass
        int mails_after;    // after the next pass
    };
    const Case cases[] = {{"gather", 0, 1}, {"before the send", 0, 1}, {"after acceptance", 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::filesystem::remove(paths().state_path);
        const int before = server_.message_count();
        CheckHooks hooks = default_check_hooks();
        const std::string where = c.where;
        if (where == "gather") {
            hooks.gather_records = [](const json& config) {
                platform::request_stop();
                return smart::build_smart_data(config);
            };
        } else {
            hooks.send = [where](const json& config, const std::string& s, const std::string& p, const std::string& h) {
                if (where == "before the send") platform::request_stop();
                auto outcome = email::deliver_email(config, s, p, h);
                platform::request_stop();
                return outcome;
            };
        }
        json memory = load_state();
        const json was = memory;
        EXPECT_THROW(check_once(config_, memory, hooks), platform::StopRequested);
        platform::clear_stop_request();
        EXPECT_EQ(memory, was) << "the service's memory is untouched too";
        EXPECT_FALSE(std::filesystem::exists(paths().state_path));
        EXPECT_EQ(server_.message_count(), before + c.mails_by_then);
        EXPECT_EQ(pass(), before + c.mails_after);
        EXPECT_EQ(pass(), before + c.mails_after);
    }
}

// A pass that fails after it recorded the problems in memory: the service's
// next pass still finds them new and mails them.
TEST_F(Delivery, AFailedPassLeavesItsProblemsNew) {
    CheckHooks failing = default_check_hooks();
    failing.free_bytes = [](char) -> std::optional<unsigned long long> { throw std::runtime_error("dysk C: nie odpowiada"); };
    failing.watch_free_space = true;
    config_["thresholds"] = {{"free_space_min_gb", 5}};
    json memory = json::object();
    EXPECT_THROW(check_once(config_, memory, failing), std::runtime_error);
    EXPECT_EQ(memory, json::object());
    check_once(config_, memory, default_check_hooks());
    EXPECT_EQ(server_.message_count(), 1);
    EXPECT_EQ(subject(1), host() + ": Wysoka temperatura: 60°C");
}

namespace {

// The service loop on its own thread; one loop second lasts `second`.
struct Service {
    std::atomic<int> passes{0};
    CheckHooks hooks = default_check_hooks();
    std::thread thread;

    Service() {
        hooks.gather_records = [this](const json& config) {
            ++passes;
            return smart::build_smart_data(config);
        };
    }
    void start(std::chrono::microseconds second) {
        ServiceTiming timing{second};
        thread = std::thread([this, timing] { run_service_loop(timing, hooks); });
    }
    void stop() {
        platform::request_stop();
        thread.join();
        platform::clear_stop_request();
    }
};

json state_file() {
    if (!std::filesystem::exists(paths().state_path)) return json::object();
    const auto s = json_try_parse(test::read_text(paths().state_path));
    return s ? *s : json::object();
}

size_t waiting_in_file() {
    const json s = state_file();
    const json* outbox = jmember(s, "mail_outbox");
    return outbox ? jget(*outbox, "waiting").size() : 0;
}

}  // namespace

// The service retries a failed mail on its own before the next pass, and
// a restart keeps what waits.
TEST_F(Delivery, TheServiceRetriesBeforeTheNextPassAndAcrossARestart) {
    config_["check_interval_minutes"] = 60;
    test::write_text(paths().config_path, json_dump(config_, JsonStyle::Indent));
    server_.set_state("down");
    {
        Service svc;
        svc.start(2ms);  // an hour's interval lasts 7.2 s, the retries 0.24, 0.6, 1.8, 3.6 s apart
        ASSERT_TRUE(wait_until([] { return waiting_in_file() == 2; }));
        svc.stop();
        EXPECT_EQ(svc.passes, 1);
    }
    EXPECT_EQ(server_.message_count(), 0);
    const auto attempts = [] {
        const json a = jget(jget(state_file(), "mail_outbox"), "attempts");
        return a.is_number_integer() ? a.get<long long>() : 0;
    };
    const long long tried = attempts();
    {
        // Restarted while it waits, with the server still down: the first
        // pass fails too, and a retry delivers once the server is back.
        Service svc;
        svc.start(2ms);
        ASSERT_TRUE(wait_until([&] { return attempts() > tried; }));
        server_.set_state("accept");
        ASSERT_TRUE(wait_until([&] { return server_.message_count() == 1; }));
        EXPECT_EQ(svc.passes, 1) << "a retry, not the next pass";
        ASSERT_TRUE(wait_until([] { return waiting_in_file() == 0; }));
        svc.stop();
    }
    EXPECT_EQ(subject(1), host() + ": Wysoka temperatura: 60°C");
    EXPECT_EQ(server_.message_count(), 1);
}

// A permanent refusal waits for the next pass: no retries in between.
TEST_F(Delivery, TheServiceLeavesAPermanentRefusalToThePasses) {
    config_["check_interval_minutes"] = 10;
    test::write_text(paths().config_path, json_dump(config_, JsonStyle::Indent));
    server_.set_state("5xx");
    Service svc;
    svc.start(2ms);  // passes 1.2 s apart; a retry would come 0.24 s after a failure
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 3; }));
    svc.stop();
    EXPECT_LE(mail_attempts(), static_cast<size_t>(svc.passes.load()));
    EXPECT_GE(mail_attempts(), static_cast<size_t>(svc.passes.load()) - 1);
    EXPECT_EQ(server_.message_count(), 0);
    EXPECT_EQ(waiting_in_file(), 2u);
    EXPECT_EQ(state_file()["mail_outbox"]["permanent"], true);
}
