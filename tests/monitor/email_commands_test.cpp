// test-email and testmail as the settings window and a user run them: the
// built program, a data directory of the test's own, a configuration saved
// by the real writer and a real SMTP server.
#include "core/config.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "smart/aggregate.hpp"
#include "smart/smart_report.hpp"
#include "tools/email_harness.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace kelvane;
using namespace kelvane::smart;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string& USER = test::SMTP_USER;
const std::string& PASSWORD = test::SMTP_PASSWORD;
using test::starttls_server;

// Runs the built disk_monitor as a child process with one command word. The checks then read
// paths() in this process, so the child must resolve the same data directory the fixture set up.
// The 60 s limit keeps a hung command from stalling the suite.
platform::ProcessResult run_monitor(const std::string& command) {
    const auto exe = test::binary_dir() / "src" / "monitor" / "disk_monitor";
    return platform::run_process({exe.string(), command}, {.timeout = std::chrono::seconds(60)});
}

json email_section(int port, const std::string& password = PASSWORD) {
    return {{"enabled", true},      {"smtp_host", "127.0.0.1"},
            {"smtp_port", port},    {"use_tls", true},
            {"use_ssl", false},     {"username", USER},
            {"password", password}, {"from", "monitor@example.test"},
            {"to", json::array({"admin@example.test"})}};
}

// Writes through save_config, the configuration writer the program itself uses, so the file on
// disk has the real format. An ASSERT inside a void helper returns only from the helper, so the
// error text is reported and the calling test goes on.
void save(const json& config) {
    std::string error;
    ASSERT_TRUE(save_config(config, &error)) << error;
}

// Drops one empty final piece, the one a trailing newline leaves, so "OK\n" counts as a single
// line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Every local time text of the seconds from `from` to `to`: what a report
// built in between may carry.
std::vector<std::string> time_texts(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
    std::vector<std::string> texts;
    // Starts at the whole second at or below from and stops one second past to. For example, from
    // 12:00:00.7 to 12:00:02.1 gives the texts for 00, 01, 02 and 03, which is four candidates.
    for (auto t = std::chrono::floor<std::chrono::seconds>(from); t <= to + 1s; t += 1s) {
        // Pins this process's clock to t so local_time_text renders exactly that second, in the
        // same local zone the child used.
        platform::set_clock_for_tests([t] { return t; });
        texts.push_back(platform::local_time_text());
    }
    // nullptr drops the override. Without it, every later local_time_text in this process would
    // return the last pinned second.
    platform::set_clock_for_tests(nullptr);
    return texts;
}

// Each test gets a fresh data directory. Members are built in declaration order, so the directory
// exists before SSL_CERT_FILE is pointed at the test CA, which the child inherits to accept the
// server's certificate.
class EmailCommand : public ::testing::Test {
protected:
    test::TempDataDir data_;
    test::ScopedEnv trust_{"SSL_CERT_FILE", test::test_pki().ca().string()};
};

}  // namespace

TEST_F(EmailCommand, TestEmailSendsOnePlainMessageAndPrintsOk) {
    test::SmtpServer server(starttls_server());
    save({{"email", email_section(server.port())}});
    const auto r = run_monitor("test-email");
    ASSERT_EQ(r.status, platform::ProcessStatus::Exited) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    // The log timestamp carries milliseconds after a comma. The body text checked further down
    // carries whole seconds only.
    EXPECT_TRUE(std::regex_match(out[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] )"
                                                     R"(E-mail wyslany do: \['admin@example\.test'\])")))
        << out[0];
    EXPECT_EQ(out[1], "OK");
    // Comparing against out[0] plus a newline proves the command logs exactly that one line and
    // echoes it to standard output.
    EXPECT_EQ(test::read_text(paths().log_path), out[0] + "\n");

    // message(1) is the first delivered message; it is null when nothing arrived, hence the ASSERT
    // before indexing.
    const json m = server.message(1);
    ASSERT_FALSE(m.is_null());
    const std::string host = platform::host_name();
    EXPECT_EQ(m["parsed"]["subject"], host + ": test powiadomienia");
    ASSERT_EQ(m["parsed"]["parts"].size(), 1u);
    const std::string body = m["parsed"]["parts"][0]["content"].get<std::string>();
    EXPECT_TRUE(std::regex_match(body, std::regex("To jest testowa wiadomosc z " + host +
                                                  R"( \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\)\.)")))
        << body;
}

// A refused login still exits with 0: the failure is reported only by the final verdict line. The
// password must not appear in standard output, standard error or the log, and the server must have
// stored no message.
TEST_F(EmailCommand, TestEmailWithWrongPasswordPointsToTheLogAndNeverShowsThePassword) {
    test::SmtpServer server(starttls_server());
    // A distinctive word, so a search for it cannot match unrelated text.
    const std::string wrong = "Zle-Haslo-Xq93";
    save({{"email", email_section(server.port(), wrong)}});
    const auto r = run_monitor("test-email");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "BLAD wysylki – sprawdz log.");
    const std::string log = test::read_text(paths().log_path);
    EXPECT_NE(log.find(" [ERROR] Blad wysylki e-mail: "), std::string::npos) << log;
    for (const std::string& text : {r.out, r.err, log}) EXPECT_EQ(text.find(wrong), std::string::npos) << text;
    EXPECT_EQ(server.message_count(), 0);
}

TEST_F(EmailCommand, TestEmailWithoutAUsableConfiguration) {
    // Missing: the error in the log, status 1, no verdict line.
    auto r = run_monitor("test-email");
    // Without a configuration file the status is 1, and the single output line is the logged error
    // naming the configuration path, with no verdict after it.
    EXPECT_EQ(r.exit_code, 1);
    const std::string missing = "[ERROR] Brak pliku konfiguracji: " + paths().config_path.string();
    EXPECT_NE(test::read_text(paths().log_path).find(missing), std::string::npos);
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_NE(r.out.find(missing), std::string::npos);

    // Switched off: the log says so and the verdict is the failure text.
    fs::remove(paths().log_path);
    // A recipient is given so that only the enabled switch stops the send. The status is 0 and the
    // verdict is the same failure text as a refused login.
    save({{"email", {{"enabled", false}, {"to", {"a@example.test"}}}}});
    r = run_monitor("test-email");
    EXPECT_EQ(r.exit_code, 0);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_TRUE(ends_with(out[0], " [INFO] E-mail wylaczony w config – pomijam wysylke.")) << out[0];
    EXPECT_EQ(out[1], "BLAD wysylki – sprawdz log.");

    // Malformed: status 1, the parse error on standard error, nothing logged.
    fs::remove(paths().log_path);
    // Written raw because save_config could only produce valid JSON. The text stops right after
    // the key.
    test::write_text(paths().config_path, "{\"email\": ");
    r = run_monitor("test-email");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("config.json"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::read_text(paths().log_path), "");
}

// testmail sends a plain and an HTML part. Each must equal the renderer's output for one second
// between before and after, because the child stamps its own time while the test cannot know which
// second it saw.
TEST_F(EmailCommand, TestmailCarriesBothSmartReports) {
    test::SmtpServer server(starttls_server());
    test::FakeSmartctl fake;
    fake.scan({{"/dev/sda", "sat"}});
    fake.on({"-d", "sat", "-a", "-j", "/dev/sda"},
            {{"stdout", R"J({"model_name": "Dysk Testowy", "serial_number": "S1", "rotation_rate": 7200,
                            "smart_status": {"passed": true}, "temperature": {"current": 41}})J"}});
    // The fake's configuration points the program at the fake, and the e-mail section is added on
    // top before saving.
    json config = fake.config();
    config["email"] = email_section(server.port());
    save(config);

    const auto before = std::chrono::system_clock::now();
    const auto r = run_monitor("testmail");
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Mail wyslany OK\n");
    EXPECT_FALSE(fs::exists(paths().log_path));  // testmail does not set up logging

    const json m = server.message(1);
    ASSERT_FALSE(m.is_null());
    const std::string host = platform::host_name();
    EXPECT_EQ(m["parsed"]["subject"], host + ": TEST powiadomienia Kelvane");
    ASSERT_EQ(m["parsed"]["parts"].size(), 2u);
    const std::string plain = m["parsed"]["parts"][0]["content"].get<std::string>();
    const std::string html = m["parsed"]["parts"][1]["content"].get<std::string>();
    // Rebuilds the records in this process from the same configuration, so the expected report
    // uses the answers the fake gave the child.
    const json records = smart::build_smart_data(load_config());
    ASSERT_EQ(records.size(), 1u);
    bool plain_matches = false, html_matches = false;
    // A part matches if any candidate second renders it exactly. The plain part is the two fixed
    // sentences, a blank line, then the text report.
    for (const std::string& t : time_texts(before, after)) {
        plain_matches = plain_matches || plain == "To jest testowa wiadomosc z Kelvane.\n"
                                                  "Jesli ja widzisz - powiadomienia mailowe dzialaja.\n\n" +
                                                      smart::render_smart_report_text(records, host, t);
        html_matches = html_matches || html == smart::render_smart_report_html(records, host, t);
    }
    EXPECT_TRUE(plain_matches) << plain;
    EXPECT_TRUE(html_matches) << html;
    // Guards against both sides agreeing on an empty report: the model from the fake answer must
    // appear in the mail.
    EXPECT_NE(plain.find("Dysk Testowy"), std::string::npos);
}

TEST_F(EmailCommand, TestmailFailurePrintsItsTextAndEndsWithZero) {
    // PATH holds only the empty data directory, so no smartctl can be found and the report step
    // has nothing to run.
    test::ScopedEnv path("PATH", data_.path().string());  // no smartctl to find
    // No configuration at all: e-mail counts as switched off.
    auto r = run_monitor("testmail");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // With no configuration, testmail still exits 0 and prints its single failure line.
    EXPECT_EQ(r.out, "Blad wysylki - sprawdz config/log\n");

    // A refused login: the bare error on standard error, without the password.
    test::SmtpServer server(starttls_server());
    const std::string wrong = "Zle-Haslo-Xq93";
    save({{"email", email_section(server.port(), wrong)}});
    r = run_monitor("testmail");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Blad wysylki - sprawdz config/log\n");
    // The error goes to standard error with its prefix; no log file is created in either case.
    EXPECT_TRUE(starts_with(r.err, "Blad wysylki e-mail: ")) << r.err;
    EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(paths().log_path));
}
