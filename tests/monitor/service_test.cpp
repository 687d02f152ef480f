#include "core/config.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "monitor/service.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kelvane;
using namespace kelvane::monitor;
using namespace std::chrono_literals;

namespace {

// One loop second lasts 200 µs: a 30 s wait step takes 6 ms.
ServiceTiming fast() { return ServiceTiming{std::chrono::microseconds(200)}; }

struct Service {
    test::FakeSmartctl smartctl;
    std::atomic<int> passes{0};
    CheckHooks hooks;
    std::thread thread;
    int status = -1;
    std::exception_ptr failure;

    Service() {
        hooks.gather_records = [this](const json&) {
            ++passes;
            return json::array();
        };
        hooks.text_report = hooks.html_report = [](const json&) { return std::string(); };
        hooks.send = [](const json&, const std::string&, const std::string&, const std::string&) { return true; };
        hooks.free_bytes = [](char) { return std::optional<unsigned long long>(); };
    }
    void start(ServiceTiming timing = fast()) {
        thread = std::thread([this, timing] {
            try {
                status = run_service_loop(timing, hooks);
            } catch (...) {
                failure = std::current_exception();
            }
        });
    }
    void stop() {
        platform::request_stop();
        thread.join();
        platform::clear_stop_request();
    }
    void write_config(const json& extra = json::object()) {
        json cfg = smartctl.config();
        for (const auto& [k, v] : extra.items()) cfg[k] = v;
        test::write_text(paths().config_path, json_dump(cfg, JsonStyle::Indent));
    }
};

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

size_t count(const test::LogCapture& log, const std::string& prefix) {
    size_t n = 0;
    for (const auto& [level, text] : log.lines()) n += text.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace

TEST(ServiceLoop, WaitsForTheConfigurationWithTwoWarnings) {
    test::TempDataDir data;
    test::LogCapture log;
    Service svc;
    svc.start();
    // 3630 loop seconds pass before the second warning.
    ASSERT_TRUE(wait_until([&] { return count(log, "Nadal brak konfiguracji: ") == 1; }));
    EXPECT_EQ(count(log, "Brak " + paths().config_path.string() + " - czekam na konfiguracje (uruchom kreator e-mail)..."), 1u);
    EXPECT_EQ(svc.passes, 0);
    svc.write_config();
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 1; }));
    EXPECT_TRUE(log.has(LogLevel::Info, "Kelvane start. Interwal: 60 min"));
    svc.stop();
    EXPECT_EQ(svc.status, 0);
    EXPECT_TRUE(log.has(LogLevel::Info, "Kelvane stop."));
}

TEST(ServiceLoop, CheckNowFlagEndsTheWaitAndIsRemoved) {
    test::TempDataDir data;
    test::LogCapture log;
    Service svc;
    svc.write_config();
    const auto flag = paths().file("check_now.flag");
    test::write_text(flag, "1");  // left over from before the start
    svc.start();
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 2; }));
    EXPECT_FALSE(std::filesystem::exists(flag));
    EXPECT_TRUE(log.has(LogLevel::Info, "Wymuszono sprawdzenie (check_now)."));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(svc.passes, 2) << "the hour-long interval holds without a flag";
    test::write_text(flag, "1");
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 3; }));
    svc.stop();
}

TEST(ServiceLoop, IntervalZeroRunsPassesBackToBackAndFailedPassesAreLogged) {
    test::TempDataDir data;
    test::LogCapture log;
    Service svc;
    svc.write_config({{"check_interval_minutes", 0}});
    svc.start();
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 3; }));
    // A malformed file fails the pass; the loop keeps the last good settings and goes on.
    test::write_text(paths().config_path, "{ broken");
    ASSERT_TRUE(wait_until([&] { return count(log, "Blad w cyklu sprawdzania: ") >= 2; }));
    svc.write_config({{"check_interval_minutes", 0}});
    const int before = svc.passes;
    ASSERT_TRUE(wait_until([&] { return svc.passes > before; }));
    svc.stop();
    for (const auto& [level, text] : log.lines()) {
        if (text.rfind("Blad w cyklu sprawdzania: ", 0) == 0) {
            EXPECT_EQ(level, LogLevel::Error);
            EXPECT_NE(text.find("\nkelvane::ConfigError: "), std::string::npos) << text;
        }
    }
}

TEST(ServiceLoop, MalformedConfigurationAtStartEndsTheService) {
    test::TempDataDir data;
    Service svc;
    test::write_text(paths().config_path, R"({"check_interval_minutes": "often"})");
    svc.start();
    svc.thread.join();
    ASSERT_TRUE(svc.failure);
    EXPECT_THROW(std::rethrow_exception(svc.failure), ConfigError);
}

TEST(ServiceLoop, UnderTheServiceManagerAMalformedConfigurationIsWaitedOut) {
    test::TempDataDir data;
    test::LogCapture log;
    Service svc;
    ServiceTiming timing = fast();
    timing.wait_for_valid_config = true;
    test::write_text(paths().config_path, R"({"check_interval_minutes": "often"})");
    svc.start(timing);
    const std::string reason = "Blad konfiguracji przy starcie: ";
    ASSERT_TRUE(wait_until([&] { return count(log, reason) == 1; }));
    // Several config steps pass (6 ms each) without a pass, an exit or a second line.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(svc.passes, 0);
    EXPECT_FALSE(svc.failure);
    EXPECT_EQ(count(log, reason), 1u) << "the same error is told once";
    test::write_text(paths().config_path, "{ broken");
    ASSERT_TRUE(wait_until([&] { return count(log, reason) == 2; })) << "a different error is told again";
    for (const auto& [level, text] : log.lines())
        if (text.rfind(reason, 0) == 0) {
            EXPECT_EQ(level, LogLevel::Error);
            EXPECT_NE(text.find(" - czekam na poprawiony plik"), std::string::npos) << text;
        }
    svc.write_config();
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 1; }));
    EXPECT_TRUE(log.has(LogLevel::Info, "Kelvane start. Interwal: 60 min"));
    svc.stop();
    EXPECT_EQ(svc.status, 0);
}

TEST(ServiceLoop, StopDuringTheWaitIsPrompt) {
    test::TempDataDir data;
    Service svc;
    svc.write_config();
    svc.start(ServiceTiming{});  // real seconds: an hour's wait
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    svc.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(svc.status, 0);
}
