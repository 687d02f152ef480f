// send_email against real SMTP servers on 127.0.0.1: STARTTLS with AUTH,
// implicit TLS, plain SMTP, a server that never answers; certificates from a
// test CA trusted through SSL_CERT_FILE.
#include "email/email.hpp"

#include "core/platform.hpp"
#include "tools/email_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace kelvane;
using namespace kelvane::email;
using namespace std::chrono_literals;

namespace {

// References to the harness's credentials. The tests pass them both to config_for and to the
// servers' --user and --password flags, so the login matches unless a case overrides the password.
const std::string& USER = test::SMTP_USER;
const std::string& PASSWORD = test::SMTP_PASSWORD;
using test::starttls_server;

// A configuration for the server on `port`; a null in `changes` removes the key.
json config_for(int port, const json& changes = json::object()) {
    // Defaults are STARTTLS on, implicit TLS off, login with the shared credentials, a fixed
    // sender and one recipient; each test changes only the keys that matter to it.
    json email = {{"enabled", true},      {"smtp_host", "127.0.0.1"},
                  {"smtp_port", port},    {"use_tls", true},
                  {"use_ssl", false},     {"username", USER},
                  {"password", PASSWORD}, {"from", "monitor@example.test"},
                  {"to", json::array({"admin@example.test"})}};
    // Changes apply key by key at the top level of the email object. A non-null value adds or
    // replaces a key, so {"to", json::array()} sets an empty list while {"to", nullptr} removes
    // "to" entirely, two cases the validation test keeps apart.
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null()) email.erase(key);
        else email[key] = value;
    }
    // The section is wrapped under "email", the shape send_email reads; tests that need a
    // malformed section build it with json_parse instead.
    return json{{"email", email}};
}

// Each test gets its own CA trust setting and log capture, which live as long as the fixture
// object.
class EmailSend : public ::testing::Test {
protected:
    // Declared before log_, so SSL_CERT_FILE already names the test CA when capture starts and for
    // every send in the test; the certificate test overrides it per case with its own ScopedEnv.
    test::ScopedEnv trust_{"SSL_CERT_FILE", test::test_pki().ca().string()};
    test::LogCapture log_;

    // The one ERROR line of a failed send, checked for its prefix and for
    // the password, which must never show.
    std::string failure() const {
        // Every captured line is searched for the password, not only the errors, so a leak at INFO
        // or WARNING level also fails the test.
        std::vector<std::string> errors;
        for (const auto& [level, text] : log_.lines()) {
            EXPECT_EQ(text.find(PASSWORD), std::string::npos) << text;
            if (level == LogLevel::Error) errors.push_back(text);
        }
        // Exactly one ERROR line is required. When there is none, an empty string is returned
        // instead of indexing an empty vector, and callers searching it find nothing.
        EXPECT_EQ(errors.size(), 1u) << quote_list(log_.texts());
        if (errors.empty()) return "";
        EXPECT_TRUE(starts_with(errors[0], "Blad wysylki e-mail: ")) << errors[0];
        // The error must carry text after the fixed prefix, so a bare prefix with no reason fails
        // too.
        EXPECT_GT(errors[0].size(), std::string("Blad wysylki e-mail: ").size());
        return errors[0];
    }
};

}  // namespace

TEST_F(EmailSend, AlertOverStartTlsWithLoginArrivesWithBothParts) {
    test::SmtpServer server(starttls_server());
    // The clock is frozen so the Date header the server parses can be compared with
    // rfc5322_date_now, taken before the send under the same fake time.
    platform::set_clock_for_tests([] { return std::chrono::system_clock::from_time_t(1738328709); });
    const std::string date = platform::rfc5322_date_now();
    const std::string subject = "serwer-7: Wysoka temperatura: 61°C; Realokowane sektory";
    const std::string plain = "Raport SMART\nDysk 1: 61°C\n\nzażółć gęślą jaźń\n";
    const std::string html = "<html><body><p>Dysk 1: <b>61°C</b> — zażółć</p></body></html>";
    // "from" is removed and two recipients are given, so the checks below expect the user name as
    // both envelope sender and header address, and one RCPT per recipient.
    json config = config_for(server.port(), {{"from", nullptr}, {"to", {"admin@example.test", "ops@example.test"}}});
    const bool sent = send_email(config, subject, plain, html);
    // The real clock is restored before any ASSERT, so a failed assertion cannot leave the fake
    // time in place for later tests.
    platform::set_clock_for_tests(nullptr);
    ASSERT_TRUE(sent) << quote_list(log_.texts());
    // The INFO line lists the configured recipients, quoted and bracketed, in their configured
    // order.
    EXPECT_TRUE(log_.has(LogLevel::Info, "E-mail wyslany do: ['admin@example.test', 'ops@example.test']"));

    // message returns null when nothing arrived, which is why it is asserted before being indexed.
    const json m = server.message(1);
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(m["mail_from"], USER);  // no "from": the user name is the sender
    EXPECT_EQ(m["rcpt_tos"], json::array({"admin@example.test", "ops@example.test"}));
    EXPECT_EQ(m["tls"], true);
    EXPECT_EQ(m["login"], USER);
    const json& p = m["parsed"];
    // No parser defects, and exact equality of subject and both parts, show that the UTF-8 header
    // and bodies survive their encoding unchanged.
    EXPECT_EQ(p["defects"], json::array());
    EXPECT_EQ(p["content_type"], "multipart/alternative");
    EXPECT_EQ(p["subject"], subject);
    EXPECT_EQ(p["from"], json::array({{{"display_name", "QOR"}, {"addr_spec", USER}}}));
    EXPECT_EQ(p["to"].size(), 2u);
    EXPECT_EQ(p["date"], date);
    ASSERT_EQ(p["parts"].size(), 2u);
    EXPECT_EQ(p["parts"][0]["content_type"], "text/plain");
    EXPECT_EQ(p["parts"][0]["content"], plain);
    EXPECT_EQ(p["parts"][1]["content_type"], "text/html");
    EXPECT_EQ(p["parts"][1]["content"], html);

    // Greeting in the clear, STARTTLS, a second EHLO, login, and QUIT at the end.
    const auto events = server.events();
    // The first EHLO goes in the clear with the local host name as its argument; the second goes
    // over the channel that STARTTLS opened.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0]["command"], "EHLO");
    EXPECT_EQ(events[0]["argument"], platform::host_name());
    EXPECT_EQ(events[0]["tls"], false);
    EXPECT_EQ(events[1]["command"], "EHLO");
    EXPECT_EQ(events[1]["tls"], true);
    // The full sequence has exactly one AUTH, one RCPT per recipient, and ends with QUIT.
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"EHLO", "EHLO", "AUTH", "MAIL", "RCPT", "RCPT", "DATA",
                                                           "QUIT"}));
}

TEST_F(EmailSend, ImplicitTlsWinsOverStartTlsAndPlainTextHasOnePart) {
    const auto& pki = test::test_pki();
    test::SmtpServer server({"--tls", "implicit", "--cert", pki.cert().string(), "--key", pki.key().string(),
                             "--user", USER, "--password", PASSWORD});
    // With use_ssl and use_tls both true, implicit TLS is used; an empty from_name gives an empty
    // display name rather than any default.
    const json config = config_for(server.port(), {{"use_ssl", true}, {"use_tls", true}, {"from_name", ""}});
    // No HTML argument is passed, and the message is still multipart/alternative but holds only
    // the text/plain part.
    ASSERT_TRUE(send_email(config, "host: test powiadomienia", "To jest testowa wiadomosc.")) << quote_list(log_.texts());
    const json m = server.message(1);
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(m["tls"], true);
    EXPECT_EQ(m["mail_from"], "monitor@example.test");
    EXPECT_EQ(m["parsed"]["content_type"], "multipart/alternative");
    ASSERT_EQ(m["parsed"]["parts"].size(), 1u);
    EXPECT_EQ(m["parsed"]["parts"][0]["content_type"], "text/plain");
    EXPECT_EQ(m["parsed"]["parts"][0]["content"], "To jest testowa wiadomosc.");
    EXPECT_EQ(m["parsed"]["from"], json::array({{{"display_name", ""}, {"addr_spec", "monitor@example.test"}}}));
    EXPECT_EQ(server.events()[0]["tls"], true);  // TLS from the first byte, no STARTTLS step
}

TEST_F(EmailSend, PlainSmtpWithPolishDisplayNameAndAMegabyteBody) {
    test::SmtpServer server({});
    std::string body;
    while (body.size() < 1'000'000) body += "Wiersz raportu: zażółć gęślą jaźń, 45°C.\n.\n";  // lone dots too
    const std::string name = "Serwer Żółć °";
    const std::string subject = "Ąę: zażółć gęślą jaźń — 61°C";
    // With TLS off and an empty username no login is attempted, which is why m["login"] is
    // expected to be null.
    const json config = config_for(server.port(), {{"use_tls", false}, {"username", ""}, {"from_name", name}});
    ASSERT_TRUE(send_email(config, subject, body, "<pre>" + body + "</pre>")) << quote_list(log_.texts());
    // A longer wait than the default, since the message is over two megabytes with its HTML copy.
    const json m = server.message(1, 20s);
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(m["tls"], false);
    EXPECT_EQ(m["login"], nullptr);
    EXPECT_EQ(m["parsed"]["defects"], json::array());
    EXPECT_EQ(m["parsed"]["subject"], subject);
    EXPECT_EQ(m["parsed"]["from"][0]["display_name"], name);
    // EXPECT_TRUE on == keeps the megabyte strings out of any failure message, which EXPECT_EQ
    // would print in full.
    EXPECT_TRUE(m["parsed"]["parts"][0]["content"] == body);
    EXPECT_TRUE(m["parsed"]["parts"][1]["content"] == "<pre>" + body + "</pre>");
}

TEST_F(EmailSend, OneRefusedRecipientDoesNotStopTheOthersAllRefusedFails) {
    // The server refuses these two addresses at RCPT and accepts every other one.
    test::SmtpServer server({"--refuse", "gone@example.test", "--refuse", "away@example.test"});
    const json some = config_for(server.port(), {{"use_tls", false},
                                                 {"username", ""},
                                                 {"to", {"a@example.test", "gone@example.test", "c@example.test"}}});
    ASSERT_TRUE(send_email(some, "s", "x"));
    // The log lists all three configured addresses, even though the envelope below holds only the
    // two that were accepted.
    EXPECT_TRUE(log_.has(LogLevel::Info, "E-mail wyslany do: ['a@example.test', 'gone@example.test', 'c@example.test']"));
    const json m = server.message(1);
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(m["rcpt_tos"], json::array({"a@example.test", "c@example.test"}));

    const json none = config_for(server.port(), {{"use_tls", false},
                                                 {"username", ""},
                                                 {"to", {"gone@example.test", "away@example.test"}}});
    // With every recipient refused the send fails with one error line, and the message count stays
    // at the single earlier message.
    EXPECT_FALSE(send_email(none, "s", "x"));
    failure();
    EXPECT_EQ(server.message_count(), 1);
}

TEST_F(EmailSend, WrongPasswordFailsWithoutShowingIt) {
    test::SmtpServer server(starttls_server());
    // A wrong password gets exactly one AUTH attempt and no MAIL, and the error text must not echo
    // that password either.
    const json config = config_for(server.port(), {{"password", "Zle-Haslo-1234"}});
    EXPECT_FALSE(send_email(config, "s", "x"));
    const std::string error = failure();
    EXPECT_EQ(error.find("Zle-Haslo-1234"), std::string::npos);
    EXPECT_EQ(server.message_count(), 0);
    const auto commands = server.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AUTH"), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "MAIL"), 0);
}

TEST_F(EmailSend, CertificatesThatDoNotProveTheServerAreRefused) {
    const auto& pki = test::test_pki();
    struct Case {
        std::string name;
        std::string tls;
        std::filesystem::path cert, key;
        bool trust_test_ca;
    };
    const std::vector<Case> cases = {
        {"STARTTLS, certificate for another host", "starttls", pki.other_cert(), pki.other_key(), true},
        {"implicit TLS, certificate for another host", "implicit", pki.other_cert(), pki.other_key(), true},
        {"STARTTLS, CA not trusted", "starttls", pki.cert(), pki.key(), false},
        {"implicit TLS, CA not trusted", "implicit", pki.cert(), pki.key(), false},
    };
    // Each case starts its own server and log capture, so its single log line and its commands
    // belong to that case alone.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Empty: the system's own trust store, which does not know the test CA.
        test::ScopedEnv trust("SSL_CERT_FILE", k.trust_test_ca ? pki.ca().string() : "");
        test::SmtpServer server({"--tls", k.tls, "--cert", k.cert.string(), "--key", k.key.string(), "--user", USER,
                                 "--password", PASSWORD});
        test::LogCapture log;
        // use_tls stays true from the defaults, so the STARTTLS cases negotiate it and the
        // implicit cases switch on use_ssl.
        const json config = config_for(server.port(), {{"use_ssl", k.tls == "implicit"}});
        EXPECT_FALSE(send_email(config, "s", "x"));
        // Exactly one log line is expected, an error whose text mentions SSL.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].first, LogLevel::Error);
        EXPECT_TRUE(starts_with(log.lines()[0].second, "Blad wysylki e-mail: ")) << log.lines()[0].second;
        EXPECT_TRUE(contains(log.lines()[0].second, "SSL")) << log.lines()[0].second;
        EXPECT_EQ(server.message_count(), 0);
        // Nothing past the TLS step: no login, no envelope.
        for (const auto& c : server.commands()) EXPECT_EQ(c, "EHLO");
    }
}

TEST_F(EmailSend, StartTlsAskedButNotOfferedNeverFallsBackToPlainText) {
    test::SmtpServer server({"--user", USER, "--password", PASSWORD});  // no TLS at all
    // The defaults ask for STARTTLS and the server offers none, so the client must stop after the
    // first EHLO and never send credentials in the clear.
    EXPECT_FALSE(send_email(config_for(server.port()), "s", "x"));
    failure();
    EXPECT_EQ(server.commands(), std::vector<std::string>{"EHLO"});
    EXPECT_EQ(server.message_count(), 0);
}

TEST_F(EmailSend, LoginConfiguredButNotOfferedIsAFailure) {
    test::SmtpServer server({});  // plain SMTP without AUTH
    // A username is set but the server offers no AUTH, so the send fails rather than going out
    // without a login.
    const json config = config_for(server.port(), {{"use_tls", false}});
    EXPECT_FALSE(send_email(config, "s", "x"));
    failure();
    EXPECT_EQ(server.message_count(), 0);
}

TEST_F(EmailSend, ServerThatNeverAnswersTimesOut) {
    test::SilentServer server;
    const auto start = std::chrono::steady_clock::now();
    // SilentServer accepts the connection but never replies; the 1 s timeout must end the send
    // well within 6 s.
    EXPECT_FALSE(send_email_with_timeout(config_for(server.port()), "s", "x", "", 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    failure();
}

TEST_F(EmailSend, StoppingTheServiceEndsAWaitingSend) {
    test::SilentServer server;
    // request_stop from another thread after 300 ms must interrupt the blocking send with
    // StopRequested, not just a false return.
    std::thread stopper([] {
        std::this_thread::sleep_for(300ms);
        platform::request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(send_email(config_for(server.port()), "s", "x"), platform::StopRequested);
    stopper.join();
    // The stopper is joined before the flag is cleared, so it cannot set the flag again afterwards
    // and disturb later tests.
    platform::clear_stop_request();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(EmailSend, SettingsThatCannotWorkFailBeforeAnythingIsSent) {
    test::SmtpServer server({});
    const int port = server.port();
    struct Case {
        std::string name;
        json config;
    };
    // All thirteen cases must fail before any connection is made; the empty event list checked
    // after the loop covers them all at once.
    const std::vector<Case> cases = {
        {"empty recipient list", config_for(port, {{"to", json::array()}})},
        {"no recipients key", config_for(port, {{"to", nullptr}})},
        {"CR LF in a recipient", config_for(port, {{"to", {"a@example.test\r\nRCPT TO:<evil@example.test>"}}})},
        {"LF in a recipient", config_for(port, {{"to", {"ok@example.test", "a@example.test\nBcc: evil@example.test"}}})},
        {"CR LF in the sender", config_for(port, {{"from", "m@example.test\r\nDATA"}})},
        {"port not a number", json_parse(R"({"email": {"enabled": true, "smtp_host": "127.0.0.1",
                                           "smtp_port": "dwadziescia piec", "to": ["a@example.test"]}})")},
        {"port with a line break", config_for(port, {{"smtp_port", "25\r\nQUIT"}})},
        {"port out of range", config_for(70000)},
        {"no host", config_for(port, {{"smtp_host", nullptr}})},
        {"host with a path", config_for(port, {{"smtp_host", "127.0.0.1/evil"}})},
        {"host with a line break", config_for(port, {{"smtp_host", "127.0.0.1\r\nQUIT"}})},
        {"recipients not a list", config_for(port, {{"to", "a@example.test"}})},
        {"email section not an object", json_parse(R"({"email": ["a@example.test"]})")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        test::LogCapture log;
        EXPECT_FALSE(send_email(k.config, "s", "x"));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].first, LogLevel::Error);
        EXPECT_TRUE(starts_with(log.lines()[0].second, "Blad wysylki e-mail: ")) << log.lines()[0].second;
        // The error holds no CR or LF, so a line break taken from a config value cannot split the
        // log line.
        EXPECT_EQ(log.lines()[0].second.find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_EQ(server.events(), std::vector<json>{});  // not even a connection
}

TEST_F(EmailSend, SwitchedOffSendsNothingAndSaysSo) {
    test::SmtpServer server({});
    // Only the boolean true switches it on.
    for (const json& config : {json::object(), json{{"email", json::object()}}, config_for(server.port(), {{"enabled", false}}),
                               config_for(server.port(), {{"enabled", nullptr}}), config_for(server.port(), {{"enabled", "false"}}),
                               config_for(server.port(), {{"enabled", "true"}}), config_for(server.port(), {{"enabled", 1}}),
                               config_for(server.port(), {{"enabled", json::array({true})}})}) {
        // A fresh capture per configuration, so each must produce exactly one INFO line and no
        // other output.
        test::LogCapture log;
        EXPECT_FALSE(send_email(config, "s", "x"));
        ASSERT_EQ(log.lines().size(), 1u) << config.dump();
        EXPECT_EQ(log.lines()[0].first, LogLevel::Info);
        EXPECT_EQ(log.lines()[0].second, "E-mail wylaczony w config – pomijam wysylke.");
    }
    EXPECT_EQ(server.events(), std::vector<json>{});
}

// What a failure says about a retry soon: a server that is away or asks to
// try later may take the mail then; a refusal for good, a refused login or
// certificate will refuse it again. Nobody to send to is no failure.
TEST_F(EmailSend, OutcomesTellAFailureThatMayPassFromOneThatWillNot) {
    const auto& pki = test::test_pki();
    struct Case {
        const char* what;
        std::vector<std::string> server;
        std::string state;
        json overrides;
        SendStatus status;
    };
    // STARTTLS with a certificate for another host, while the fixture trusts the test CA, so only
    // the host name check can refuse it.
    const std::vector<std::string> other_host = {"--tls", "starttls", "--cert", pki.other_cert().string(),
                                                 "--key", pki.other_key().string(), "--user", USER, "--password", PASSWORD};
    const Case cases[] = {
        {"accepting", starttls_server(), "accept", json::object(), SendStatus::Accepted},
        {"down", starttls_server(), "down", json::object(), SendStatus::Transient},
        {"451 at MAIL", starttls_server(), "4xx", json::object(), SendStatus::Transient},
        {"554 at MAIL", starttls_server(), "5xx", json::object(), SendStatus::Permanent},
        {"wrong password", starttls_server(), "accept", {{"password", "Zle-Haslo-1234"}}, SendStatus::Permanent},
        {"certificate for another host", other_host, "accept", json::object(), SendStatus::Permanent},
        {"no recipient", starttls_server(), "accept", {{"to", json::array()}}, SendStatus::NotSent},
        {"switched off", starttls_server(), "accept", {{"enabled", false}}, SendStatus::NotSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::SmtpServer server(c.server);
        // set_state selects what the server does: accept, be down, or answer a 4xx or 5xx at MAIL,
        // as the case names say.
        server.set_state(c.state);
        // deliver_email returns a SendOutcome with a status and error text instead of the bool
        // from send_email.
        const SendOutcome outcome = deliver_email(config_for(server.port(), c.overrides), "s", "x", "");
        EXPECT_EQ(outcome.status, c.status) << outcome.error;
        // The error is empty only for Accepted and for the switched-off case; "no recipient" is
        // also NotSent but still carries an error text.
        EXPECT_EQ(outcome.error.empty(), c.status == SendStatus::Accepted || std::string(c.what) == "switched off");
        EXPECT_EQ(server.message_count(), c.status == SendStatus::Accepted ? 1 : 0);
    }
}
