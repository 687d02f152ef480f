#include "core/config.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "monitor/email.hpp"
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

// Where the e-mail's TLS trust comes from, by system and by who started the
// monitor: the Windows service keeps the system's store whatever the
// machine's environment says, and a revocation server out of reach does not
// stop an alert on Windows.
TEST(ServiceTls, TrustStoreAndRevocationByContext) {
    const std::optional<std::string> file = "C:\\certs\\bundle.pem", dir = "/etc/ssl/certs", none;
    struct Case {
        const char* what;
        bool windows, service;
        std::optional<std::string> cert_file, cert_dir;
        std::optional<std::string> ca_file, ca_dir;
        bool revoke_best_effort;
    };
    const Case cases[] = {
        {"Windows service: the system store only", true, true, file, dir, none, none, true},
        {"Windows console run: the bundle a person chose", true, false, file, dir, file, none, true},
        {"Windows, nothing set", true, false, none, none, none, none, true},
        {"Linux service: the unit's variables", false, true, file, dir, file, dir, false},
        {"Linux console", false, false, file, none, file, none, false},
        {"empty values count as unset", false, false, std::string(), std::string(), none, none, false},
    };
    for (const auto& c : cases) {
        const TlsTrust t = tls_trust(c.windows, c.service, c.cert_file, c.cert_dir);
        EXPECT_EQ(t.ca_file, c.ca_file) << c.what;
        EXPECT_EQ(t.ca_dir, c.ca_dir) << c.what;
        EXPECT_EQ(t.revoke_best_effort, c.revoke_best_effort) << c.what;
    }
    EXPECT_FALSE(platform::under_service_manager()) << "a test is no service";
}
