/*
 * Checks the setup wizard's rules from command-line words to the written config. parse_args turns
 * argv words into an Options map, and choose_mode picks the window, INI or automatic mode from it.
 * parse_ini and read_ini turn INI text or a file into IniValues. build_config merges a WizardInput
 * (login, password, recipients, optional host and port, INI values) with the defaults and the
 * guess_smtp result into the config JSON. The window path runs from window_form's prefilled fields
 * through plan_window_save's decision to saved_text's summary, and run_wizard is driven with
 * redirected std::cout and std::cerr to check its status, messages and written config.json.
 */
#include "core/config.hpp"
#include "core/platform.hpp"
#include "setup_email/ini.hpp"
#include "setup_email/options.hpp"
#include "setup_email/smtp_guess.hpp"
#include "setup_email/window_form.hpp"
#include "setup_email/wizard.hpp"
#include "setup_email/write_config.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace kelvane;
using namespace kelvane::setup_email;

using Words = std::vector<std::string>;

// A word starting with two hyphens takes the next word as its value, even when that word also
// starts with hyphens or is empty. The name without its hyphens becomes the key, and a repeated
// name keeps its last value, so port 465 replaces 25.
TEST(WizardOptions, ReadsPairsTheWayTheCommandLineGivesThem) {
    struct Case {
        Words words;
        Options expected;
    } cases[] = {
        {{}, {}},
        {{"--to", "a@x", "--user", "u@x"}, {{"to", "a@x"}, {"user", "u@x"}}},
        // The value is the next word whatever it looks like.
        {{"--to", "--user", "u@x"}, {{"to", "--user"}}},
        {{"--pass", "--", "--host", "h"}, {{"pass", "--"}, {"host", "h"}}},
        // Words without the two hyphens and a last name without a value are skipped.
        {{"stray", "--host", "h", "--port"}, {{"host", "h"}}},
        {{"-to", "a@x", "to", "b@x"}, {}},
        {{"--port", "25", "--port", "465"}, {{"port", "465"}}},
        {{"--pass", ""}, {{"pass", ""}}},
        {{"--unknown", "v", "--ini", "f.ini"}, {{"unknown", "v"}, {"ini", "f.ini"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_args(c.words), c.expected) << testing::PrintToString(c.words);
    }
}

// Per the cases, a non-empty ini option selects Ini even when to, user and pass are also given.
// Otherwise non-empty to and user select Automatic, where pass must be present but may be empty. A
// missing pass, an empty to or user, or an empty ini with nothing else falls back to Window.
TEST(WizardOptions, ChoosesTheMode) {
    struct Case {
        Options options;
        Mode mode;
    } cases[] = {
        {{}, Mode::Window},
        {{{"ini", "f.ini"}}, Mode::Ini},
        {{{"ini", "f.ini"}, {"to", "a@x"}, {"user", "u@x"}, {"pass", "p"}}, Mode::Ini},
        {{{"ini", ""}, {"to", "a@x"}, {"user", "u@x"}, {"pass", "p"}}, Mode::Automatic},
        {{{"to", "a@x"}, {"user", "u@x"}, {"pass", ""}}, Mode::Automatic},
        {{{"to", "a@x"}, {"user", "u@x"}}, Mode::Window},
        {{{"to", ""}, {"user", "u@x"}, {"pass", "p"}}, Mode::Window},
        {{{"to", "a@x"}, {"user", ""}, {"pass", "p"}}, Mode::Window},
        {{{"ini", ""}}, Mode::Window},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_mode(c.options), c.mode) << testing::PrintToString(c.options);
    }
}

// Commas and semicolons both separate recipients, and spaces around each piece are trimmed. Empty
// pieces from doubled or trailing separators are dropped, so a string of only separators and
// spaces yields an empty list.
TEST(WizardOptions, SplitsRecipientsAtCommasAndSemicolons) {
    EXPECT_EQ(split_recipients(" a@x; b@y,,c@z ;"), (Words{"a@x", "b@y", "c@z"}));
    EXPECT_EQ(split_recipients("a@x;b@y"), (Words{"a@x", "b@y"}));
    EXPECT_EQ(split_recipients(""), Words{});
    EXPECT_EQ(split_recipients(" ; , "), Words{});
}

TEST(WizardIni, ReadsKeyValueLines) {
    // The text opens with a byte-order mark and mixes CR LF and LF endings. Section headers, lines
    // whose first non-space character is ; or #, lines without = and blank lines are all ignored.
    const std::string text =
        "\xEF\xBB\xBF"
        "email_to = a@x; b@y\r\n"
        "[email]\n"
        "; comment=1\n"
        "  # another=2\n"
        "no equals sign here\n"
        "\n"
        "email_pass=a=b=c\n"
        "smtp_port=587 ; uwaga\n"
        "from_name=\"Serwer domowy\"\n"
        "send_ok_report=\n"
        "temperature_warn_c=50\n"
        "temperature_warn_c=48\n"
        "Email_User=case@x\n";
    // Key and value are trimmed around the first = only, so email_pass keeps a=b=c. A ; after a
    // value is not a comment (smtp_port keeps it), quotes stay, an empty value is still stored,
    // the last repeated key wins (48 over 50) and key case is preserved.
    const IniValues expected = {
        {"email_to", "a@x; b@y"},
        {"email_pass", "a=b=c"},
        {"smtp_port", "587 ; uwaga"},
        {"from_name", "\"Serwer domowy\""},
        {"send_ok_report", ""},
        {"temperature_warn_c", "48"},
        {"Email_User", "case@x"},
    };
    // parse_ini works on text already in memory; read_ini adds the file reading and its failures.
    EXPECT_EQ(parse_ini(text), expected);
}

// read_ini raises WizardError for a missing file, for a directory path and for bytes that are not
// valid UTF-8. A file with a byte-order mark and multi-byte UTF-8 in a value reads back with the
// value unchanged and the mark gone.
TEST(WizardIni, FileFailuresAreReported) {
    test::TempDir dir;
    EXPECT_THROW(read_ini(dir.file("absent.ini")), WizardError);
    EXPECT_THROW(read_ini(dir.path()), WizardError);
    test::write_text(dir.file("latin2.ini"), "email_pass=\xB1\xEA\n");
    EXPECT_THROW(read_ini(dir.file("latin2.ini")), WizardError);
    test::write_text(dir.file("ok.ini"), "\xEF\xBB\xBF" "email_user=u@x\nemail_pass=za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\n");
    EXPECT_EQ(read_ini(dir.file("ok.ini")), (IniValues{{"email_user", "u@x"}, {"email_pass", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"}}));
}

// Each case must give the same two pairs from parse_ini on the string and from read_ini on a file
// of the same bytes. So CR LF, bare CR, LF and any mix each end a line, and a last line without an
// ending is still read.
TEST(WizardIni, EveryLineEndingEndsALine) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"LF", "email_user=u@x\nsmtp_port=465\n"},
        {"CR LF", "email_user=u@x\r\nsmtp_port=465\r\n"},
        {"bare CR", "email_user=u@x\rsmtp_port=465\r"},
        {"bare CR with a byte-order mark and no last line end", "\xEF\xBB\xBF" "email_user=u@x\rsmtp_port=465"},
        {"mixed, blank lines between", "email_user=u@x\r\r\n\rsmtp_port=465\n\r"},
    };
    const IniValues expected = {{"email_user", "u@x"}, {"smtp_port", "465"}};
    test::TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(parse_ini(c.text), expected) << c.what;
        // The same file is rewritten for every case, so each read sees only that case's bytes.
        test::write_text(dir.file("mail.ini"), c.text);
        EXPECT_EQ(read_ini(dir.file("mail.ini")), expected) << c.what << " (from the file)";
    }
}

// The INI path arrives as UTF-8 text; a Polish file name must be found and
// printed as it was given (on Windows too).
TEST(WizardIni, PolishFileNameIsReadAndShownAsGiven) {
    // run_wizard writes config.json into this data directory, which is read back at the end.
    test::TempDataDir data;
    test::TempDir dir;
    const std::string name = "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85.ini";  // zażółć gęślą.ini
    // The path goes from the UTF-8 name through utf8_path and back to text with path_text, so the
    // expected messages hold the same text run_wizard is given.
    const std::string file = platform::path_text(dir.path() / platform::utf8_path(name));
    test::write_text(platform::utf8_path(file), "email_user=jan@wp.pl\remail_to=a@x\r");

    // The missing-file case runs second and writes nothing, so config.json still holds the first
    // case's values when checked below. It ends with status 1 and only a stderr message, which
    // still shows the path as given.
    struct Case {
        std::string path;
        int status;
        std::string out, err;
    } cases[] = {
        {file, 0, "config.json zapisany z " + file + " (tryb INI).\n", ""},
        {file + ".brak", 1, "", "Nie mozna odczytac pliku INI: " + file + ".brak\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        // Both streams are pointed at string buffers just around the call and restored before the
        // checks, so the wizard's exact output can be compared.
        auto* old_out = std::cout.rdbuf(out.rdbuf());
        auto* old_err = std::cerr.rdbuf(err.rdbuf());
        const int status = run_wizard({"--ini", c.path});
        std::cout.rdbuf(old_out);
        std::cerr.rdbuf(old_err);
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
    // The file's bare CR line ends must still split into the login and the single recipient found
    // here.
    const json config = test::read_json(data.file("config.json"));
    EXPECT_EQ(config["email"]["username"], "jan@wp.pl");
    EXPECT_EQ(config["email"]["to"], json::array({"a@x"}));
}

TEST(WizardGuess, EveryRowOfTheTable) {
    struct Case {
        const char* address;
        const char* host;
        int port;
    } cases[] = {
        {"jan@gmail.com", "smtp.gmail.com", 587},
        {"Jan@GoogleMail.com", "smtp.gmail.com", 587},
        {"jan@outlook.com", "smtp-mail.outlook.com", 587},
        {"jan@HOTMAIL.com", "smtp-mail.outlook.com", 587},
        {"jan@live.com", "smtp-mail.outlook.com", 587},
        {"jan@wp.pl", "smtp.wp.pl", 465},
        {"jan@o2.pl", "poczta.o2.pl", 465},
        {"jan@interia.pl", "poczta.interia.pl", 587},
        {"jan@interia.eu", "poczta.interia.pl", 587},
        {"jan@onet.pl", "smtp.poczta.onet.pl", 465},
        {"jan@yahoo.com", "smtp.mail.yahoo.com", 587},
        {"jan@example.com", "smtp.gmail.com", 587},
        {"", "smtp.gmail.com", 587},
        // Markers count anywhere in the address, not only in the domain.
        {"jan.onet@example.com", "smtp.poczta.onet.pl", 465},
        {"simonetta@firma.de", "smtp.poczta.onet.pl", 465},
        {"alive.and.well@example.org", "smtp-mail.outlook.com", 587},
        {"olive@example.org", "smtp.gmail.com", 587},
        {"kowalski@swp.pl", "smtp.wp.pl", 465},
        // The first matching row wins.
        {"onet.fan@gmail.com", "smtp.gmail.com", 587},
        {"yahoo.onet@wp.pl", "smtp.wp.pl", 465},
        {"gmail.user@onet.pl", "smtp.gmail.com", 587},
    };
    for (const auto& c : cases) {
        const SmtpServer s = guess_smtp(c.address);
        EXPECT_EQ(s.host, c.host) << c.address;
        EXPECT_EQ(s.port, c.port) << c.address;
    }
}

TEST(WizardConfig, YesNoWords) {
    // The listed words pass in the letter cases shown, while a trailing space or surrounding
    // quotes make tak fail. So is_yes neither trims nor unquotes, and single letters and on are
    // not yes.
    for (const char* yes : {"true", "1", "yes", "tak", "Tak", "TAK", "True", "YES"}) EXPECT_TRUE(is_yes(yes)) << yes;
    for (const char* no : {"no", "nie", "false", "0", "2", "y", "t", "on", "tak ", "\"tak\""}) EXPECT_FALSE(is_yes(no)) << no;
}

// The wizard's defaults must follow DEFAULT_CONFIG() exactly apart from email.to, so any change to
// the settings defaults carries over here.
TEST(WizardConfig, DefaultsDifferFromTheSettingsDefaultsOnlyInTheRecipient) {
    json expected = DEFAULT_CONFIG();
    expected["email"]["to"] = json::array({"root@localhost"});
    EXPECT_EQ(DEFAULTS(), expected);
}

TEST(WizardConfig, BuildsTheWholeDocument) {
    // With no host, port or INI values, host and port come from guess_smtp on the login: 465 here,
    // so use_ssl is true and use_tls false. The login also fills username and from, and the
    // password is kept exactly, trailing space included.
    WizardInput in;
    in.recipients = {"a@x", "b@y"};
    in.login = "jan@wp.pl";
    in.password = "tajne hasło ";
    const json expected = json_parse(R"({
      "check_interval_minutes": 60,
      "smartctl_path": "",
      "thresholds": {"temperature_warn_c": 55, "reallocated_sectors_max": 0, "pending_sectors_max": 0,
                     "ssd_remaining_life_min_percent": 10, "health_min_percent": 90, "free_space_min_gb": 5},
      "notify": {"send_ok_report": false},
      "email": {"enabled": true, "smtp_host": "smtp.wp.pl", "smtp_port": 465, "use_tls": false, "use_ssl": true,
                "username": "jan@wp.pl", "password": "tajne hasło ", "from": "jan@wp.pl", "to": ["a@x", "b@y"]},
      "extras": {"skip_standby": false, "standby_max_skips": 24, "alert_missing_disk": false,
                 "notify_resolved": false, "remind_every_hours": 0, "report_plots": false,
                 "prometheus_textfile": "", "self_test_short_every_days": 0, "self_test_long_every_days": 0,
                 "self_test_hour": -1, "alert_self_test": false, "alert_error_log": false}
    })");
    // Whole-document equality makes this the reference for every default member the wizard writes.
    EXPECT_EQ(build_config(in), expected);
}

// Yes/no words go through is_yes, numbers become JSON integers and prometheus_textfile is trimmed.
// Comparing the one-line dump also fixes the member order of extras.
TEST(WizardConfig, IniSwitchesTheExtrasOn) {
    WizardInput in;
    in.login = "jan@x.pl";
    in.ini = IniValues{{"skip_standby", "tak"}, {"standby_max_skips", "6"}, {"alert_missing_disk", "1"},
                       {"notify_resolved", "no"}, {"remind_every_hours", "12"}, {"report_plots", "tak"},
                       {"prometheus_textfile", " /var/lib/node_exporter/kelvane.prom "},
                       {"self_test_short_every_days", "7"}, {"self_test_long_every_days", "30"},
                       {"self_test_hour", "3"}, {"alert_self_test", "Tak"}, {"alert_error_log", "yes"}};
    EXPECT_EQ(json_dump(build_config(in)["extras"], JsonStyle::OneLine),
              R"({"skip_standby": true, "standby_max_skips": 6, "alert_missing_disk": true, "notify_resolved": false, )"
              R"("remind_every_hours": 12, "report_plots": true, "prometheus_textfile": "/var/lib/node_exporter/kelvane.prom", )"
              R"("self_test_short_every_days": 7, "self_test_long_every_days": 30, "self_test_hour": 3, )"
              R"("alert_self_test": true, "alert_error_log": true})");
    // A number-valued extra that is not a whole number, such as 12h, makes build_config throw
    // WizardError rather than keeping the default.
    for (const char* bad : {"remind_every_hours", "self_test_short_every_days", "self_test_long_every_days",
                            "self_test_hour"}) {
        in.ini = IniValues{{bad, "12h"}};
        EXPECT_THROW(build_config(in), WizardError) << bad;
    }
}

// Host and port are resolved separately. A missing or empty one comes from guess_smtp on the
// login, or on the first recipient when the login is empty, or the fallback when both are absent.
// A given port may carry a leading +, and port 465 sets use_ssl while the other ports here set
// use_tls.
TEST(WizardConfig, HostAndPortFromInputOrGuess) {
    using Opt = std::optional<std::string>;
    struct Case {
        std::string login;
        Words recipients;
        Opt host, port;
        const char* want_host;
        long long want_port;
    } cases[] = {
        {"jan@gmail.com", {}, std::nullopt, std::nullopt, "smtp.gmail.com", 587},
        // A given host stays; the port comes from the guess for the login.
        {"jan@gmail.com", {}, Opt("mail.example.org"), std::nullopt, "mail.example.org", 587},
        {"jan@onet.pl", {}, Opt("mail.example.org"), Opt(""), "mail.example.org", 465},
        // A given port stays; the host comes from the guess.
        {"jan@onet.pl", {}, std::nullopt, Opt("587"), "smtp.poczta.onet.pl", 587},
        {"jan@onet.pl", {}, Opt(""), Opt("25"), "smtp.poczta.onet.pl", 25},
        {"jan@onet.pl", {}, Opt("h"), Opt("+465"), "h", 465},
        // Without a login the first recipient is the basis, without both Gmail.
        {"", {"a@o2.pl", "b@yahoo.com"}, std::nullopt, std::nullopt, "poczta.o2.pl", 465},
        {"", {}, std::nullopt, std::nullopt, "smtp.gmail.com", 587},
    };
    for (const auto& c : cases) {
        WizardInput in;
        in.login = c.login;
        in.recipients = c.recipients;
        in.host = c.host;
        in.port = c.port;
        const json email = build_config(in)["email"];
        EXPECT_EQ(email["smtp_host"], c.want_host) << c.login;
        EXPECT_EQ(email["smtp_port"], c.want_port) << c.login;
        // The port is stored as a JSON integer, not as the text it was given in.
        EXPECT_TRUE(email["smtp_port"].is_number_integer());
        EXPECT_EQ(email["use_ssl"], c.want_port == 465) << c.login;
        EXPECT_EQ(email["use_tls"], c.want_port != 465) << c.login;
    }
}

// INI numbers override the defaults after trimming, so " 12 " gives 12, and negatives are allowed.
// An empty value keeps the default (health_min_percent stays 90), and unknown keys are dropped.
TEST(WizardConfig, IniValuesFillInTheRest) {
    WizardInput in;
    in.login = "jan@gmail.com";
    in.port = "465";
    in.ini = IniValues{
        {"temperature_warn_c", "50"},        {"reallocated_sectors_max", "5"}, {"pending_sectors_max", "-1"},
        {"ssd_remaining_life_min_percent", "20"}, {"health_min_percent", ""},    {"free_space_min_gb", " 12 "},
        {"check_interval_minutes", "15"},    {"send_ok_report", "Tak"},        {"smtp_use_tls", "yes"},
        {"smtp_use_ssl", "nie"},             {"from_name", "Serwer \"domowy\""}, {"email_from", "alerty@x"},
        {"unknown_key", "1"},
    };
    const json cfg = build_config(in);
    EXPECT_EQ(cfg["check_interval_minutes"], 15);
    EXPECT_EQ(cfg["thresholds"], json_parse(R"({"temperature_warn_c": 50, "reallocated_sectors_max": 5,
        "pending_sectors_max": -1, "ssd_remaining_life_min_percent": 20, "health_min_percent": 90,
        "free_space_min_gb": 12})"));
    EXPECT_EQ(cfg["notify"]["send_ok_report"], true);
    // Port 465 alone would mean implicit TLS; the INI words override both.
    EXPECT_EQ(cfg["email"]["use_tls"], true);
    EXPECT_EQ(cfg["email"]["use_ssl"], false);
    // email_from replaces the sender, while username stays the login.
    EXPECT_EQ(cfg["email"]["from"], "alerty@x");
    EXPECT_EQ(cfg["email"]["username"], "jan@gmail.com");
    EXPECT_EQ(cfg["email"]["from_name"], "Serwer \"domowy\"");
    // from_name is appended after the fixed email members, so the key order shows it last.
    std::vector<std::string> keys;
    for (const auto& [k, v] : cfg["email"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (Words{"enabled", "smtp_host", "smtp_port", "use_tls", "use_ssl", "username", "password", "from",
                           "to", "from_name"}));
    EXPECT_FALSE(cfg.contains("unknown_key"));
}

// With every INI value empty, the result equals DEFAULTS() except for what the login yields.
// email.to becomes empty because no recipients were given, which replaces the default recipient.
TEST(WizardConfig, EmptyIniValuesKeepTheDefaults) {
    WizardInput in;
    in.ini = IniValues{{"send_ok_report", ""}, {"smtp_use_ssl", ""}, {"smtp_use_tls", ""}, {"from_name", ""},
                       {"email_from", ""},     {"check_interval_minutes", ""}, {"temperature_warn_c", ""}};
    in.login = "jan@gmail.com";
    json expected = DEFAULTS();
    expected["email"]["smtp_host"] = "smtp.gmail.com";
    expected["email"]["username"] = "jan@gmail.com";
    expected["email"]["from"] = "jan@gmail.com";
    expected["email"]["to"] = json::array();
    EXPECT_EQ(build_config(in), expected);
}

// send_ok_report goes through is_yes, so an unknown word such as x gives false instead of an
// error.
TEST(WizardConfig, SendOkReportWords) {
    for (const auto& [word, want] : std::vector<std::pair<std::string, bool>>{{"Tak", true}, {"1", true}, {"no", false}, {"x", false}}) {
        WizardInput in;
        in.ini = IniValues{{"send_ok_report", word}};
        EXPECT_EQ(build_config(in)["notify"]["send_ok_report"], want) << word;
    }
}

// A port with trailing text, letters, a decimal point, hex notation or a value too big for the
// integer type throws WizardError. The INI numbers likewise refuse decimals, words, exponents and
// trailing comments.
TEST(WizardConfig, ValuesThatAreNotWholeNumbersAreRefused) {
    using Opt = std::optional<std::string>;
    const Opt bad_ports[] = {Opt("587 ; uwaga"), Opt("abc"), Opt("58.7"), Opt("0x1D"), Opt("99999999999999999999")};
    for (const Opt& port : bad_ports) {
        WizardInput in;
        in.port = port;
        EXPECT_THROW(build_config(in), WizardError) << *port;
    }
    for (const char* key : {"temperature_warn_c", "reallocated_sectors_max", "pending_sectors_max",
                            "ssd_remaining_life_min_percent", "health_min_percent", "free_space_min_gb",
                            "check_interval_minutes"}) {
        for (const char* value : {"5.0", "pięć", "1e3", "5 # uwaga"}) {
            WizardInput in;
            in.ini = IniValues{{key, value}};
            EXPECT_THROW(build_config(in), WizardError) << key << "=" << value;
        }
    }
}

// The password is reset to valid text, so the second throw comes from the recipient alone.
TEST(WizardConfig, TextsThatAreNotUtf8AreRefused) {
    WizardInput in;
    in.password = "\xFF\xFE";
    EXPECT_THROW(build_config(in), WizardError);
    in.password = "ok";
    in.recipients = {"\xC5"};
    EXPECT_THROW(build_config(in), WizardError);
}

// window_form copies login and port from the options and leaves host empty. Without --to it shows
// DEFAULT_RECIPIENT, but an explicit empty --to stays empty.
TEST(WizardWindow, StartsFromTheOptions) {
    auto form = window_form(parse_args({"--user", "jan@x.pl", "--port", "465"}));
    EXPECT_EQ(form.login, "jan@x.pl");
    EXPECT_EQ(form.port, "465");
    EXPECT_EQ(form.recipients, DEFAULT_RECIPIENT);
    EXPECT_EQ(form.host, "");
    EXPECT_EQ(window_form(parse_args({"--to", ""})).recipients, "");
}

// WindowForm is aggregate-initialised as login, password, recipients, host, port. The login is
// trimmed while the password keeps its spaces, and recipients also split at line ends. An empty
// login or no recipients yields no input, only the Uwaga warning.
TEST(WizardWindow, SaveDecision) {
    struct Case {
        WindowForm form;
        bool writes;
        std::vector<std::string> recipients;
    } cases[] = {
        {{" jan@x.pl ", " p ", "a@x.pl; b@x.pl\r\nc@x.pl\n", "", ""}, true, {"a@x.pl", "b@x.pl", "c@x.pl"}},
        {{"", "p", "a@x.pl", "", ""}, false, {}},
        {{"jan@x.pl", "p", " ;\n, ", "", ""}, false, {}},
    };
    for (const auto& c : cases) {
        // Only a plan with input set leads to a write; otherwise the warning texts or the error
        // flag say why not.
        const auto plan = plan_window_save(c.form);
        ASSERT_EQ(plan.input.has_value(), c.writes) << c.form.recipients;
        if (!c.writes) {
            EXPECT_EQ(plan.warning_title, "Uwaga");
            EXPECT_EQ(plan.warning_text, "Podaj login i co najmniej jednego odbiorcę.");
            continue;
        }
        EXPECT_EQ(plan.input->recipients, c.recipients);
        EXPECT_EQ(plan.input->login, "jan@x.pl");
        EXPECT_EQ(plan.input->password, " p ");
        // Empty host and port fields become absent optionals, leaving both to the guess in
        // build_config.
        EXPECT_FALSE(plan.input->host);
        EXPECT_FALSE(plan.input->port);
    }
    // Host and port are trimmed before they are passed on, so " 465 " is accepted.
    const auto given = plan_window_save({"jan@x.pl", "p", "a@x.pl", " smtp.x.pl ", " 465 "});
    ASSERT_TRUE(given.input);
    EXPECT_EQ(given.input->host, "smtp.x.pl");
    EXPECT_EQ(given.input->port, "465");
    // A port that is no whole number stops the save with an error spelt as the window's texts.
    for (const char* port : {"58 7", "587.0", "abc"}) {
        // The error quotes the port exactly as it was typed.
        const auto bad = plan_window_save({"jan@x.pl", "p", "a@x.pl", "", port});
        EXPECT_FALSE(bad.input) << port;
        EXPECT_TRUE(bad.error) << port;
        EXPECT_EQ(bad.warning_title, "Błąd");
        EXPECT_EQ(bad.warning_text, std::string("Nie udało się zapisać: pole „Port (587=TLS / 465=SSL)” nie zawiera liczby "
                                                "całkowitej: „") + port + "”");
    }
    EXPECT_FALSE(plan_window_save({"", "p", "a@x.pl", "", "x"}).error) << "the missing login is told first";
    // Without INI thresholds, saved_text reports host:port and the default thresholds line.
    const json doc = build_config(*given.input);
    EXPECT_EQ(saved_text(doc), "Zapisano.\nSMTP: smtp.x.pl:465\nProgi: domyślne (każdy bad sector, temp≥55°C, SSD≤10%).");
}
