// Whole passes over scenario sequences with the optional alerts of the
// "extras" section: sleeping disks left asleep, vanished disks, resolved
// problems and reminders. The stand-in smartctl answers, a real SMTP server
// receives the e-mails, a test clock moves time; the state and SMART files
// are read back from the data directory.
#include "core/config.hpp"
#include "core/history.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "tools/email_harness.hpp"
#include "monitor/check.hpp"
#include "smart/smartctl.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <ctime>
#include <regex>

using namespace kelvane;
using namespace kelvane::monitor;
using namespace std::chrono_literals;

namespace {

// Builds one smartctl JSON reply for a SATA disk: model, serial, a passed health verdict, the
// current temperature and a single attribute row with id 5 whose raw value is `reallocated`, given
// both as a number and as a string. The tests pick 60 against 40 degrees and 2 against 0
// reallocated sectors to raise or clear the temperature text ("prog 55°C") and the
// reallocated-sectors text ("prog 0").
json answer(const std::string& model, const std::string& serial, int temperature, int reallocated = 0) {
    return {{"model_name", model},
            {"serial_number", serial},
            {"smart_status", {{"passed", true}}},
            {"temperature", {{"current", temperature}}},
            {"ata_smart_attributes",
             {{"table", json::array({{{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", 100}, {"worst", 100},
                                      {"thresh", 10}, {"raw", {{"value", reallocated}, {"string", std::to_string(reallocated)}}}}})}}}};
}

// What smartctl 7.x prints with -n standby -j for a disk it left asleep
// (exit status 2: bit 1, "device is in a low-power mode").
json standby_answer(const std::string& mode) {
    // Only the header, the smartctl block and the device block, with no model, serial, temperature
    // or attribute table, so a pass that gets this reply has nothing to judge. `mode` goes into
    // the message text; the sleep test expects that same word in its log line. The device type is
    // fixed here and overwritten by the caller when it uses a SCSI type.
    return {{"json_format_version", json::array({1, 0})},
            {"smartctl",
             {{"version", json::array({7, 3})},
              {"messages", json::array({{{"string", "Device is in " + mode + " mode, exit(2)"}, {"severity", "information"}}})},
              {"exit_status", 2}}},
            {"device", {{"name", "/dev/sdb"}, {"type", "sat"}, {"protocol", "ATA"}}}};
}

// The two device paths that most scenarios list; machine() registers them with the "sat" type.
const std::string SATA_DISK_A = "/dev/sda";
const std::string SATA_DISK_B = "/dev/sdb";

// One received mail: the first MIME part as `plain`, the second as `html`, which stays empty when
// the message has a single part.
struct Mail {
    std::string subject, plain, html;
};

class ExtrasPass : public ::testing::Test {
protected:
    test::TempDataDir data_;
    test::ScopedEnv trust_{"SSL_CERT_FILE", test::test_pki().ca().string()};
    // With TZ at UTC every stored time ends in "+00:00", which the reminder and known-disk
    // expectations compare as exact strings.
    test::ScopedEnv tz_{"TZ", "UTC"};
    test::SmtpServer server_{test::starttls_server()};
    test::FakeSmartctl smartctl_;
    json config_;
    // The time the installed test clock returns; tests move it forward with later() or set it
    // outright from a saved start.
    std::chrono::system_clock::time_point clock_ = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01

    void SetUp() override {
        // Makes the C library reread TZ after ScopedEnv changed it; without this call, local-time
        // conversions could still use the zone that was read before.
        tzset();
        // The lambda reads clock_ each time it is called, so every later change to clock_ shows up
        // in the next pass without reinstalling the hook.
        platform::set_clock_for_tests([this] { return clock_; });
        config_ = smartctl_.config();
        // Replaces whatever email section smartctl_.config() produced: STARTTLS (use_tls on,
        // use_ssl off) to the loopback server with the test credentials and one recipient, whose
        // envelope the resolved-mail test checks.
        config_["email"] = {{"enabled", true},          {"smtp_host", "127.0.0.1"},
                            {"smtp_port", server_.port()}, {"use_tls", true},
                            {"use_ssl", false},         {"username", test::SMTP_USER},
                            {"password", test::SMTP_PASSWORD}, {"from", "monitor@example.test"},
                            {"to", json::array({"admin@example.test"})}};
    }
    // The hook captures `this`, so it has to be removed before the fixture is destroyed; otherwise
    // a later call would read a dead clock_.
    void TearDown() override { platform::set_clock_for_tests(nullptr); }

    // The machine as smartctl lists it: (name, answer) pairs, answered with
    // and without the standby check.
    void machine(const std::vector<std::pair<std::string, json>>& disks) {
        // Pairs of (device, type) for the scan; every disk handed to machine() is listed as "sat".
        std::vector<std::pair<std::string, std::string>> scan;
        for (const auto& [name, doc] : disks) {
            scan.emplace_back(name, "sat");
            const std::string text = json_dump(doc, JsonStyle::OneLine);
            // Each disk is answered the same way with and without the standby check, so an awake
            // disk yields one record whichever form the pass uses.
            smartctl_.on({"-d", "sat", "-a", "-j", name}, {{"stdout", text}});
            smartctl_.on({"-n", "standby", "-d", "sat", "-a", "-j", name}, {{"stdout", text}});
        }
        // Sets the listed devices to exactly these disks; answers registered for disks left off
        // the list are not removed here.
        smartctl_.scan(scan);
    }
    // The disk answers the standby check as asleep; a read without it wakes
    // the disk and gets `awake`.
    void asleep(const std::string& name, const json& awake, const std::string& mode = "STANDBY") {
        // The plain read returns the awake answer, and only the "-n standby" form reports sleep
        // with exit status 2, so the two forms lead the pass to opposite results. The scan is left
        // as it was.
        smartctl_.on({"-d", "sat", "-a", "-j", name}, {{"stdout", json_dump(awake, JsonStyle::OneLine)}});
        smartctl_.on({"-n", "standby", "-d", "sat", "-a", "-j", name},
                     {{"stdout", json_dump(standby_answer(mode), JsonStyle::OneLine)}, {"exit", 2}});
    }
    // One pass as the `once` command runs it: state from the file, saved back.
    int pass() {
        // Runs check_once on the state loaded from the file, as the `once` command does.
        json state = load_state();
        check_once(config_, state);
        // The server's total over the whole test, not this pass's own count, so expectations read
        // as running totals such as 1, 2, 3.
        return server_.message_count();
    }
    // Numbered from 1, as the tests call mail(1) for the first message; a missing message gives an
    // empty Mail instead of a crash on the null JSON.
    Mail mail(int n) {
        const json m = server_.message(n);
        if (m.is_null()) return {};
        const json& parts = m["parsed"]["parts"];
        Mail out{m["parsed"]["subject"].get<std::string>(), parts[0]["content"].get<std::string>(), ""};
        if (parts.size() > 1) out.html = parts[1]["content"].get<std::string>();
        return out;
    }
    void later(std::chrono::system_clock::duration d) { clock_ += d; }
    std::string host() const { return platform::host_name(); }
    // Keeps the smartctl calls whose last argument is `address`, each joined with spaces, e.g. "-n
    // standby -d sat -a -j /dev/sdb", so tests can tell a standby check from a plain read.
    std::vector<std::string> calls_with(const std::string& address) {
        std::vector<std::string> out;
        for (const auto& c : smartctl_.calls())
            if (!c.empty() && c.back() == address) out.push_back(join(c, " "));
        return out;
    }
};

// The heading of the list an HTML part opens with, before the report's own
// header; empty when it opens with the report.
std::string notice_of(const std::string& html) {
    // Anchored at the start: the HTML must open with the font div, then a div holding the heading,
    // then <ul. A part that opens straight into the report does not match and yields an empty
    // heading.
    const std::regex heading("^<div style=\"font-family:[^\"]*\"><div style=\"[^\"]*\">([^<]*)</div><ul");
    std::smatch m;
    if (!std::regex_search(html, m, heading)) return {};
    // Checks that the matched list sits before the report's ">Kelvane<" title, so a heading found
    // later in the body would fail here.
    EXPECT_LT(m.position(0), static_cast<long>(html.find(">Kelvane<"))) << "the list comes before the report";
    return m[1];
}

// The items of that list, as the mail program shows them (entities undone).
std::vector<std::string> list_items(const std::string& html) {
    std::vector<std::string> out;
    const std::regex item("<li[^>]*>([^<]*)</li>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), item); it != std::sregex_iterator(); ++it)
        out.push_back(replace_all(replace_all(replace_all((*it)[1].str(), "&lt;", "<"), "&gt;", ">"), "&amp;", "&"));
    return out;
}

// Host name and the data folder's path vary by machine; they are the only
// parts of the files and mails that do.
std::string stable(std::string text, const std::string& host) {
    // Every occurrence of the host name becomes "HOST", so the files and mails compare equal to
    // the golden file on any machine.
    return replace_all(text, host, "HOST");
}

}  // namespace

// Three configs that all leave the extras off (no section, each flag off, the report options off)
// must give the same state files, SMART files and mails as the golden file. Setting
// KELVANE_WRITE_GOLDEN writes the golden file from the current run and skips the checks.
TEST_F(ExtrasPass, WithoutTheNewKeysFilesAndMailsStayAsTheyWere) {
    const std::filesystem::path golden = test::source_dir() / "tests" / "data" / "monitor" / "extras_off.json";
    const json variants[] = {
        nullptr,  // no "extras" section at all
        {{"skip_standby", false}, {"standby_max_skips", 3}, {"alert_missing_disk", false}, {"notify_resolved", false},
         {"remind_every_hours", 0}},
        {{"report_plots", false}, {"prometheus_textfile", ""}},
    };
    for (const json& extras : variants) {
        SCOPED_TRACE(extras.dump());
        // Each variant starts from no state, no SMART file and the initial clock, so all three
        // runs are alike and can share one golden file.
        std::filesystem::remove(paths().state_path);
        std::filesystem::remove(paths().smart_path);
        // The server keeps the mails of earlier variants, so only those numbered after
        // mails_before belong to this run.
        const int mails_before = server_.message_count();
        clock_ = std::chrono::system_clock::from_time_t(1767225600);
        if (extras.is_null()) config_.erase("extras");
        else config_["extras"] = extras;

        json outputs = json::array();
        auto record = [&] {
            outputs.push_back({{"state", stable(test::read_text(paths().state_path), host())},
                               {"smart_data", stable(test::read_text(paths().smart_path), host())}});
        };
        // `hot` carries two problems (60 degrees and 2 reallocated sectors); `cool` has neither.
        const json a = answer("Disk A", "AAA", 35), hot = answer("Disk B", "BBB", 60, 2), cool = answer("Disk B", "BBB", 40);
        machine({{SATA_DISK_A, a}, {SATA_DISK_B, hot}});
        // The comma operator runs the pass first and then snapshots the files it left behind.
        pass(), record();
        pass(), record();                 // nothing new
        machine({{SATA_DISK_A, a}});      // sdb gone
        pass(), record();
        machine({{SATA_DISK_A, a}, {SATA_DISK_B, cool}});  // back, cooled
        // Thirty hours pass with reminders off, so the time gap on its own must not add a mail.
        later(30h);
        pass(), record();
        machine({{SATA_DISK_A, a}, {SATA_DISK_B, hot}});
        pass(), record();
        // With skip_standby off or absent, no call may begin with "-n".
        for (const auto& c : smartctl_.calls()) EXPECT_NE(c.front(), "-n") << "no standby check asked for";

        json mails = json::array();
        for (int n = mails_before + 1; n <= server_.message_count(); ++n) {
            const Mail m = mail(n);
            mails.push_back({{"subject", stable(m.subject, host())}, {"plain", stable(m.plain, host())},
                             {"html", stable(m.html, host())}});
        }
        const json got = {{"passes", outputs}, {"mails", mails}};
        if (std::getenv("KELVANE_WRITE_GOLDEN")) {
            test::write_text(golden, json_dump(got, JsonStyle::Indent) + "\n");
            continue;
        }
        const json want = test::read_json(golden);
        // Each variant must produce exactly two mails over the five passes, even before the
        // contents are compared.
        ASSERT_EQ(got["mails"].size(), 2u);
        for (size_t i = 0; i < want["passes"].size(); ++i) {
            EXPECT_EQ(got["passes"][i]["state"], want["passes"][i]["state"]) << "pass " << i + 1;
            EXPECT_EQ(got["passes"][i]["smart_data"], want["passes"][i]["smart_data"]) << "pass " << i + 1;
        }
        EXPECT_EQ(got["mails"], want["mails"]);
    }
}

// Writes 24 hourly history samples of disk B ending one hour before the clock: the temperature
// cycles 40 to 44 (40 + h % 5) and the reallocated count is 2 only for h = 1 to 5. The same hot
// pass then runs with charts off and on.
TEST_F(ExtrasPass, TheTrendChartsFollowTheUnchangedReportWhenSwitchedOn) {
    // A day of readings of disk B before the pass, hourly.
    std::string lines;
    for (long long h = 24; h > 0; --h) {
        HistorySample s;
        s.time = 1767225600 - h * 3600;
        s.disk = s.serial = "BBB";
        s.model = "Disk B";
        s.temperature = 40 + h % 5;
        s.reallocated = h < 6 ? 2 : 0;
        s.pending = s.uncorrectable = 0;
        lines += history_line(s) + "\n";
    }
    // HISTORY_FILE is written directly into the test's data directory, where the pass reads its
    // trend data.
    test::write_text(data_.file(std::string(HISTORY_FILE)), lines);
    machine({{SATA_DISK_A, answer("Disk A", "AAA", 35)}, {SATA_DISK_B, answer("Disk B", "BBB", 60, 2)}});
    std::string html[2];
    for (bool on : {false, true}) {
        // Removing the state makes disk B's problems new again, so the second run mails too, and
        // the running total reaches 2.
        std::filesystem::remove(paths().state_path);
        config_["extras"] = {{"report_plots", on}};
        ASSERT_EQ(pass(), on ? 2 : 1);
        html[on] = mail(on ? 2 : 1).html;
    }
    // The charts only add to the mail: the "on" HTML must begin with the whole "off" HTML, and
    // what follows is the chart block.
    ASSERT_GT(html[1].size(), html[0].size());
    EXPECT_EQ(html[1].substr(0, html[0].size()), html[0]) << "the report itself is unchanged";
    const std::string block = html[1].substr(html[0].size());
    EXPECT_EQ(block.rfind("<div style=\"font-family:Segoe UI,Arial,sans-serif;", 0), 0u);
    EXPECT_NE(block.find("Trendy z ostatnich 30 dni"), std::string::npos);
    EXPECT_NE(block.find("Disk A"), std::string::npos);
    EXPECT_NE(block.find("Disk B"), std::string::npos);
    size_t polylines = 0;
    // Counts "<polyline" occurrences; ++at steps past each match so the next find does not find it
    // again.
    for (size_t at = 0; (at = block.find("<polyline", at)) != std::string::npos; ++at) ++polylines;
    EXPECT_GE(polylines, 4u) << "disk B's temperature and three counters";
}

// Runs for three disk kinds: ATA reporting STANDBY, ATA reporting SLEEP, and a SCSI disk reporting
// STANDBY, with at most two skipped passes.
TEST_F(ExtrasPass, ASleepingDiskIsLeftAsleepUntilTheMaximumThenReadAgain) {
    struct Case {
        const char* what;
        std::string type;  // as the scan gives it
        std::string mode;  // what smartctl says it found
    };
    const Case cases[] = {{"ATA disk in standby", "sat", "STANDBY"}, {"ATA disk asleep", "sat", "SLEEP"},
                          {"SCSI disk in standby", "scsi", "STANDBY"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(paths().state_path);
        std::filesystem::remove(paths().smart_path);
        const int mails = server_.message_count();
        config_["extras"] = {{"skip_standby", true}, {"standby_max_skips", 2}};
        const json a = answer("Disk A", "AAA", 35), b = answer("Disk B", "BBB", 60);
        // Both argument lists use the type of the case, since the pass forms the call from the
        // type the scan gave.
        const std::vector<std::string> b_read = {"-d", c.type, "-a", "-j", SATA_DISK_B};
        const std::vector<std::string> b_checked = {"-n", "standby", "-d", c.type, "-a", "-j", SATA_DISK_B};
        machine({{SATA_DISK_A, a}});
        smartctl_.scan({{SATA_DISK_A, "sat"}, {SATA_DISK_B, c.type}});
        smartctl_.on(b_read, {{"stdout", json_dump(b, JsonStyle::OneLine)}});
        smartctl_.on(b_checked, {{"stdout", json_dump(b, JsonStyle::OneLine)}});

        // On the first pass both forms answer awake and disk B is at 60 degrees, so one mail goes
        // out and the baseline record and state are saved.
        EXPECT_EQ(pass(), mails + 1) << "awake and hot: mailed";
        const json awake_state = load_state();
        EXPECT_EQ(awake_state["BBB"]["device"], SATA_DISK_B);
        const json awake_records = test::read_json(paths().smart_path);
        ASSERT_EQ(awake_records.size(), 2u);

        json asleep_answer = standby_answer(c.mode);
        asleep_answer["device"]["type"] = c.type;
        // From here on only the standby check reports sleep; the plain read would still answer
        // awake, and the test asserts it is never made.
        smartctl_.on(b_checked, {{"stdout", json_dump(asleep_answer, JsonStyle::OneLine)}, {"exit", 2}});
        // Each skipped pass moves the clock an hour, so disk A's last_check changes while disk B's
        // record must not.
        for (int skipped = 1; skipped <= 2; ++skipped) {
            smartctl_.clear_calls();
            test::LogCapture log;
            later(1h);
            EXPECT_EQ(pass(), mails + 1) << "nothing judged, nothing mailed";
            EXPECT_EQ(calls_with(SATA_DISK_B), std::vector<std::string>{join(b_checked, " ")})
                << "one standby check, nothing that would wake it";
            EXPECT_TRUE(log.has(LogLevel::Info, "Dysk /dev/sdb w trybie " + c.mode +
                                                    " - nie wybudzam go, stan i dane SMART z ostatniego odczytu "
                                                    "(pominiete sprawdzenia: " + std::to_string(skipped) + ")"));
            json state = load_state();
            EXPECT_EQ(state["BBB"]["standby_skips"], skipped);
            // After removing the skip counter, B's entry must equal the awake baseline, so a
            // skipped pass touches nothing else of it.
            state["BBB"].erase("standby_skips");
            EXPECT_EQ(state["BBB"], awake_state["BBB"]) << "its record otherwise as the last read left it";
            EXPECT_EQ(state["cdi_BBB"], awake_state["cdi_BBB"]);
            EXPECT_NE(state["AAA"]["last_check"], awake_state["AAA"]["last_check"]) << "the other disk is read";
            EXPECT_EQ(test::read_json(paths().smart_path), awake_records) << "its SMART record kept";
        }

        // Skipped twice: the third pass reads it without the check (and wakes it).
        smartctl_.clear_calls();
        test::LogCapture log;
        later(1h);
        pass();
        // At standby_max_skips (2) the third pass reads the disk without the check, and the
        // counter is dropped from the state.
        EXPECT_TRUE(log.has(LogLevel::Info, "Dysk /dev/sdb byl uspiony przez 2 sprawdzen z rzedu - odczytuje go mimo to"));
        EXPECT_EQ(calls_with(SATA_DISK_B), std::vector<std::string>{join(b_read, " ")});
        const json read_state = load_state();
        EXPECT_FALSE(read_state["BBB"].contains("standby_skips"));
        EXPECT_NE(read_state["BBB"]["last_check"], awake_state["BBB"]["last_check"]);

        // Asleep again: the count starts anew.
        later(1h);
        // The check still reports sleep, so the next pass skips again and the counter restarts at
        // 1, not 3.
        pass();
        EXPECT_EQ(load_state()["BBB"]["standby_skips"], 1);
    }
}

// Disk B is at 40 degrees with no reallocated sectors, so the only text it can get is the
// vanished-disk one.
TEST_F(ExtrasPass, AVanishedDiskIsMailedOnceAndItsTextGoesWhenItComesBack) {
    config_["extras"] = {{"alert_missing_disk", true}};
    const json a = answer("Disk A", "AAA", 35), b = answer("Disk B", "BBB", 40);
    machine({{SATA_DISK_A, a}, {SATA_DISK_B, b}});
    EXPECT_EQ(pass(), 0);

    machine({{SATA_DISK_A, a}});
    test::LogCapture log;
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(mail(1).subject, host() + ": Dysk zniknal: Disk B");
    EXPECT_NE(mail(1).plain.find("Disk A"), std::string::npos) << "the usual text report";
    EXPECT_TRUE(log.has(LogLevel::Warning, "Dysk zniknal z systemu: Disk B (SN BBB), ostatnio /dev/sdb"));
    EXPECT_EQ(load_state()["BBB"]["problems"], json::array({"Dysk zniknal: Disk B (SN BBB)"}));
    EXPECT_EQ(test::read_json(paths().smart_path).size(), 1u) << "smart_data.json lists the disks present";

    // The text is already stored, so a second pass with B still absent sends nothing.
    EXPECT_EQ(pass(), 1) << "still away: not new";
    EXPECT_EQ(load_state()["BBB"]["problems"], json::array({"Dysk zniknal: Disk B (SN BBB)"}));

    // A scan that lists no disk does not mark any disk as vanished, so the mail count stays at 1.
    smartctl_.scan({});  // smartctl finds nothing at all: no disk is called vanished for it
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(load_state()["AAA"]["problems"], json::array());

    machine({{SATA_DISK_A, a}, {SATA_DISK_B, b}});
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(load_state()["BBB"]["problems"], json::array()) << "back: the text is gone";

    // Asleep is not missing.
    config_["extras"]["skip_standby"] = true;
    // With skip_standby on, B answers the check as asleep; a sleeping disk is neither read nor
    // reported missing.
    asleep(SATA_DISK_B, b);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(load_state()["BBB"]["problems"], json::array());
}

// Sequence: hot with 2 sectors, then one degree hotter, then cooled with sectors still 2, then
// sectors 0. Each resolution gets its own single mail.
TEST_F(ExtrasPass, ResolvedProblemsAreMailedOnceWithBothReports) {
    config_["extras"] = {{"notify_resolved", true}};
    const json a = answer("Disk A", "AAA", 35);
    machine({{SATA_DISK_A, a}, {SATA_DISK_B, answer("Disk B", "BBB", 60, 2)}});
    EXPECT_EQ(pass(), 1);
    machine({{SATA_DISK_A, a}, {SATA_DISK_B, answer("Disk B", "BBB", 61, 2)}});
    // The 61-degree text is new and mailed, while the 60-degree text that vanished with it brings
    // no resolved mail.
    EXPECT_EQ(pass(), 2) << "one degree more is new, and the old degree is no resolution";
    EXPECT_EQ(mail(2).subject, host() + ": Wysoka temperatura: 61°C; Realokowane sektory");

    machine({{SATA_DISK_A, a}, {SATA_DISK_B, answer("Disk B", "BBB", 40, 2)}});
    test::LogCapture log;
    EXPECT_EQ(pass(), 3);
    const Mail m = mail(3);
    EXPECT_EQ(m.subject, host() + ": Rozwiazane: Wysoka temperatura: 61°C");
    // The device record's text and its twin of the SMART records are one problem.
    EXPECT_TRUE(m.plain.starts_with("Rozwiazane problemy:\n"
                                    "  - Wysoka temperatura: 61°C (prog 55°C) - Disk B\n\n======"))
        << m.plain;
    EXPECT_NE(m.plain.find("Disk B"), std::string::npos);
    EXPECT_EQ(notice_of(m.html), "Rozwiazane problemy:");
    EXPECT_EQ(list_items(m.html), std::vector<std::string>{"Wysoka temperatura: 61°C (prog 55°C) - Disk B"});
    EXPECT_NE(m.html.find("S/N: BBB"), std::string::npos) << "the HTML report as its HTML part";
    EXPECT_TRUE(log.has(LogLevel::Info, "Rozwiazane problemy BBB: ['Wysoka temperatura: 61°C (prog 55°C)']"));
    const json sent = server_.message(3);
    EXPECT_EQ(sent["mail_from"], "monitor@example.test");
    EXPECT_EQ(sent["rcpt_tos"], json::array({"admin@example.test"}));

    // Nothing changed since, so the same resolution is not mailed twice.
    EXPECT_EQ(pass(), 3) << "resolved once";
    machine({{SATA_DISK_A, a}, {SATA_DISK_B, answer("Disk B", "BBB", 40)}});
    EXPECT_EQ(pass(), 4);
    EXPECT_EQ(mail(4).subject, host() + ": Rozwiazane: Realokowane sektory");
    EXPECT_EQ(list_items(mail(4).html), std::vector<std::string>{"Realokowane sektory (bad sectory): 2 (prog 0)"});
}

// With a 24-hour reminder, 23h59 after the first mail gives nothing and exactly 24h gives a
// reminder. The reminder resets the clock, so 47h gives nothing and 48h the next one.
TEST_F(ExtrasPass, AStandingProblemIsMailedAgainAfterTheReminderTime) {
    config_["extras"] = {{"remind_every_hours", 24}};
    const auto start = clock_;
    machine({{SATA_DISK_A, answer("Disk A", "AAA", 35)}, {SATA_DISK_B, answer("Disk B", "BBB", 60, 2)}});
    EXPECT_EQ(pass(), 1);
    json state = load_state();
    // The fixture clock's start as written in UTC; every text mailed on the first pass gets this
    // time.
    const std::string t0 = "2026-01-01T00:00:00+00:00";
    EXPECT_EQ(state["BBB"]["mailed"], json({{"Wysoka temperatura: 60°C (prog 55°C)", t0},
                                            {"Realokowane sektory (bad sectory): 2 (prog 0)", t0}}));
    EXPECT_EQ(state["cdi_BBB"]["mailed"], json({{"Wysoka temperatura: 60°C (prog 55°C) - Disk B", t0}}));
    EXPECT_FALSE(state["AAA"].contains("mailed")) << "a healthy disk has nothing mailed";

    clock_ = start + 23h + 59min;
    EXPECT_EQ(pass(), 1);
    clock_ = start + 24h;
    test::LogCapture log;
    EXPECT_EQ(pass(), 2);
    const Mail m = mail(2);
    EXPECT_EQ(m.subject, host() + ": Przypomnienie: Wysoka temperatura: 60°C; Realokowane sektory");
    EXPECT_TRUE(m.plain.starts_with("Problemy nadal obecne:\n"
                                    "  - Realokowane sektory (bad sectory): 2 (prog 0)\n"
                                    "  - Wysoka temperatura: 60°C (prog 55°C) - Disk B\n\n======"))
        << m.plain;
    EXPECT_EQ(notice_of(m.html), "Problemy nadal obecne:");
    EXPECT_EQ(list_items(m.html), (std::vector<std::string>{"Realokowane sektory (bad sectory): 2 (prog 0)",
                                                            "Wysoka temperatura: 60°C (prog 55°C) - Disk B"}));
    EXPECT_NE(m.html.find("S/N: BBB"), std::string::npos);
    // The reminder rewrote the text's mailed time to the pass's time, which is why the next
    // reminder counts from here.
    EXPECT_EQ(load_state()["BBB"]["mailed"]["Wysoka temperatura: 60°C (prog 55°C)"], "2026-01-02T00:00:00+00:00");

    clock_ = start + 47h;
    EXPECT_EQ(pass(), 2) << "the clock restarted at the reminder";
    clock_ = start + 48h;
    EXPECT_EQ(pass(), 3);

    // The problems gone: their times go with them, and nothing is reminded.
    machine({{SATA_DISK_A, answer("Disk A", "AAA", 35)}, {SATA_DISK_B, answer("Disk B", "BBB", 40)}});
    // Once the problems are gone their mailed times are removed, so even at 100h nothing is
    // reminded.
    clock_ = start + 49h;
    EXPECT_EQ(pass(), 3);
    EXPECT_FALSE(load_state()["BBB"].contains("mailed"));
    clock_ = start + 100h;
    EXPECT_EQ(pass(), 3);
}

// B is asleep from the very first pass: it is read once without the check because it has no record
// yet, then skipped twice, then read again at the maximum of 2.
TEST_F(ExtrasPass, ADiskAsleepAtEveryPassIsReadOnceOnFirstSightThenAtTheMaximum) {
    config_["extras"] = {{"skip_standby", true}, {"standby_max_skips", 2}};
    const json b = answer("Disk B", "BBB", 40);
    machine({{SATA_DISK_A, answer("Disk A", "AAA", 35)}});
    smartctl_.scan({{SATA_DISK_A, "sat"}, {SATA_DISK_B, "sat"}});
    asleep(SATA_DISK_B, b);  // from the very first pass on
    // The plain call and the same call with the standby prefix, as calls_with joins them.
    const std::string read = "-d sat -a -j " + SATA_DISK_B, checked = "-n standby " + read;

    test::LogCapture first;
    pass();
    EXPECT_EQ(calls_with(SATA_DISK_B), std::vector<std::string>{read}) << "never read: read once, asleep or not";
    EXPECT_TRUE(first.has(LogLevel::Info, "Dysk /dev/sdb nie byl jeszcze odczytany - odczytuje go raz bez sprawdzania uspienia"));
    EXPECT_EQ(load_state()["BBB"]["device"], SATA_DISK_B);
    EXPECT_EQ(test::read_json(paths().smart_path).size(), 2u);

    for (int skipped = 1; skipped <= 2; ++skipped) {
        smartctl_.clear_calls();
        later(1h);
        pass();
        EXPECT_EQ(calls_with(SATA_DISK_B), std::vector<std::string>{checked}) << "pass " << skipped + 1;
        EXPECT_EQ(load_state()["BBB"]["standby_skips"], skipped);
        EXPECT_EQ(test::read_json(paths().smart_path).size(), 2u) << "its SMART record kept";
    }
    smartctl_.clear_calls();
    later(1h);
    pass();
    EXPECT_EQ(calls_with(SATA_DISK_B), std::vector<std::string>{read}) << "read at standby_max_skips";
    EXPECT_FALSE(load_state()["BBB"].contains("standby_skips"));
}

TEST_F(ExtrasPass, AnEmptyPassKeepsTheKnownDisksAndTheVanishedOneIsNamedInBothParts) {
    config_["extras"] = {{"alert_missing_disk", true}};
    // A mirror: two disks of one model, told apart only by serial and address.
    const json a = answer("Disk A", "AAA", 35), m1 = answer("Mirror <X> & Co", "M1", 36), m2 = answer("Mirror <X> & Co", "M2", 36);
    machine({{SATA_DISK_A, a}, {SATA_DISK_B, m1}, {"/dev/sdc", m2}});
    EXPECT_EQ(pass(), 0);
    const std::string seen = "2026-01-01T00:00:00+00:00";
    EXPECT_EQ(load_state()["known_disks"]["M2"], json({{"model", "Mirror <X> & Co"}, {"serial", "M2"}, {"device", "/dev/sdc"},
                                                      {"seen", seen}}));

    // A scan that lists nothing: the pass writes an empty SMART file but keeps known_disks and
    // their last-seen times.
    smartctl_.scan({});  // a scan that timed out: nothing at all
    later(1h);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(test::read_json(paths().smart_path), json::array());
    EXPECT_EQ(load_state()["known_disks"]["M2"]["seen"], seen) << "kept, with the time it was last seen";

    machine({{SATA_DISK_A, a}, {SATA_DISK_B, m1}});
    later(1h);
    // The next real scan lacks M2, and it is reported although the pass just before had listed no
    // disk at all.
    ASSERT_EQ(pass(), 1) << "the disk gone after the empty pass is reported";
    const Mail m = mail(1);
    EXPECT_EQ(m.subject, host() + ": Dysk zniknal: Mirror <X> & Co");
    EXPECT_TRUE(m.plain.starts_with("Nowe problemy:\n"
                                    "  - Mirror <X> & Co, S/N M2, /dev/sdc: Dysk zniknal: Mirror <X> & Co (SN M2)\n\n"
                                    "Dyski, ktore zniknely lub nie odpowiadaja:\n"
                                    "  - Dysk zniknal: Mirror <X> & Co (SN M2), ostatnio /dev/sdc\n\n======"))
        << m.plain;
    EXPECT_EQ(notice_of(m.html), "Nowe problemy:");
    // In the HTML every <, > and & of the model is escaped, in the device line and inside the red
    // problem text alike.
    EXPECT_NE(m.html.find("<b style=\"color:#fff;\">Mirror &lt;X&gt; &amp; Co</b> &nbsp;S/N M2 &nbsp;/dev/sdc: "
                          "<span style=\"color:#d64545;\">Dysk zniknal: Mirror &lt;X&gt; &amp; Co (SN M2)</span>"),
              std::string::npos)
        << m.html;
    EXPECT_EQ(list_items(m.html), std::vector<std::string>{"Dysk zniknal: Mirror <X> & Co (SN M2), ostatnio /dev/sdc"});
    EXPECT_NE(m.html.find("Mirror &lt;X&gt; &amp; Co (SN M2)"), std::string::npos) << "escaped";
    EXPECT_EQ(load_state()["M2"]["problems"], json::array({"Dysk zniknal: Mirror <X> & Co (SN M2)"}));
    EXPECT_EQ(load_state()["M1"]["problems"], json::array());

    // Found again by any source: its text goes.
    machine({{SATA_DISK_A, a}, {SATA_DISK_B, m1}, {"/dev/sdd", m2}});
    later(1h);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(load_state()["M2"]["problems"], json::array());
    EXPECT_EQ(load_state()["known_disks"]["M2"]["device"], "/dev/sdd");
}

// B stays listed, but its read fails with exit 1, which gives its own "does not answer" text.
// Later it leaves the scan and that text is replaced by the vanished one. When it comes back, the
// resolved mail names only the latest text.
TEST_F(ExtrasPass, ADiskListedButSilentHasItsOwnText) {
    config_["extras"] = {{"alert_missing_disk", true}, {"notify_resolved", true}};
    const json a = answer("Disk A", "AAA", 35), b = answer("Disk B", "BBB", 40);
    machine({{SATA_DISK_A, a}, {SATA_DISK_B, b}});
    EXPECT_EQ(pass(), 0);

    machine({{SATA_DISK_A, a}});
    smartctl_.scan({{SATA_DISK_A, "sat"}, {SATA_DISK_B, "sat"}});  // listed, but every read fails
    // Overrides the answer that earlier passes registered for B, so its plain read now fails.
    smartctl_.on({"-d", "sat", "-a", "-j", SATA_DISK_B}, {{"exit", 1}});
    test::LogCapture log;
    ASSERT_EQ(pass(), 1);
    const std::string silent = "Dysk nie odpowiada: Disk B (SN BBB), /dev/sdb";
    EXPECT_TRUE(log.has(LogLevel::Warning, silent));
    EXPECT_EQ(mail(1).subject, host() + ": Dysk nie odpowiada: Disk B");
    EXPECT_EQ(list_items(mail(1).html), std::vector<std::string>{silent});
    EXPECT_TRUE(mail(1).plain.starts_with("Nowe problemy:\n  - Disk B, S/N BBB, /dev/sdb: " + silent +
                                          "\n\nDyski, ktore zniknely lub nie odpowiadaja:\n  - " + silent + "\n\n"));
    EXPECT_EQ(load_state()["BBB"]["problems"], json::array({silent}));
    EXPECT_EQ(pass(), 1) << "still silent: not new";

    machine({{SATA_DISK_A, a}});  // now gone from the scan too
    ASSERT_EQ(pass(), 2);
    // The state holds only the newest text for B; the silent text is replaced, not joined.
    EXPECT_EQ(load_state()["BBB"]["problems"], json::array({"Dysk zniknal: Disk B (SN BBB)"})) << "one text, the latest";

    machine({{SATA_DISK_A, a}, {SATA_DISK_B, b}});
    ASSERT_EQ(pass(), 3);
    EXPECT_EQ(mail(3).subject, host() + ": Rozwiazane: Dysk zniknal: Disk B");
    EXPECT_EQ(list_items(mail(3).html), std::vector<std::string>{"Dysk zniknal: Disk B (SN BBB)"});
}

// A disk that never yields a record (it gives no SMART answer) is read
// without the standby check once only: from the next pass on it is asked
// under the check like any other, so a sleeping one is not woken every pass.
TEST_F(ExtrasPass, ADiskThatNeverAnswersIsFirstSeenOnce) {
    // /dev/sdc is listed but has no answer registered, so it never yields a record.
    config_["extras"] = {{"skip_standby", true}};
    const std::string SILENT = "/dev/sdc";
    machine({{SATA_DISK_A, answer("Disk A", "AAA", 35)}});
    smartctl_.scan({{SATA_DISK_A, "sat"}, {SILENT, "sat"}});
    const std::string first_seen = "Dysk /dev/sdc nie byl jeszcze odczytany - odczytuje go raz bez sprawdzania uspienia";
    // Both predicates are false on an empty list, so a pass that made no call for the device fails
    // either check.
    auto all_checked = [](const std::vector<std::string>& calls) {
        return !calls.empty() && std::all_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("-n standby "); });
    };
    auto none_checked = [](const std::vector<std::string>& calls) {
        return !calls.empty() && std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("-n standby "); });
    };
    {
        test::LogCapture log;
        pass();
        EXPECT_TRUE(log.has(LogLevel::Info, first_seen));
        EXPECT_TRUE(none_checked(calls_with(SILENT))) << testing::PrintToString(calls_with(SILENT));
        // The state keeps the device in silent_disks so that later passes ask it only under the
        // standby check.
        EXPECT_EQ(load_state()["silent_disks"], (json{{"devices", {SILENT}}}));
    }
    for (int n = 2; n <= 3; ++n) {
        smartctl_.clear_calls();
        later(1h);
        test::LogCapture log;
        pass();
        EXPECT_FALSE(log.has(LogLevel::Info, first_seen)) << "pass " << n;
        EXPECT_TRUE(all_checked(calls_with(SILENT))) << "pass " << n << ": " << testing::PrintToString(calls_with(SILENT));
    }
    // It answers at last: a disk with a record of its own, no longer listed.
    machine({{SATA_DISK_A, answer("Disk A", "AAA", 35)}, {SILENT, answer("Disk C", "CCC", 30)}});
    later(1h);
    pass();
    EXPECT_EQ(load_state()["CCC"]["device"], SILENT);
    // Once the disk answers, it has a record of its own under its serial and its silent_disks
    // entry is gone.
    EXPECT_FALSE(load_state().contains("silent_disks"));
}
