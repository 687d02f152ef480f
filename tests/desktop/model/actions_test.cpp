// The windows' outside work against a stand-in monitor program (a shell
// script that logs its command and answers as told), and the launcher's
// command word and error report.
#include "core/palette.hpp"
#include "core/paths.hpp"
#include "desktop/model/actions.hpp"
#include "core/text.hpp"
#include "desktop/model/launcher.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kelvane;
using namespace kelvane::desktop;
namespace fs = std::filesystem;

namespace {

// A monitor program that appends its command to calls.txt and runs `body`.
fs::path fake_monitor(const test::TempDir& dir, const std::string& body) {
    // The script is always named disk_monitor in the given folder, so each call writes over the
    // previous one.
    const fs::path p = dir.file("disk_monitor");
    // The script first appends its first argument to calls.txt, so a test can see which command
    // word was passed and how many times the program ran, then runs body.
    test::write_text(p, "#!/bin/sh\necho \"$1\" >> '" + dir.file("calls.txt").string() + "'\n" + body + "\n");
    // owner_all gives the owner read, write and execute, enough for the script to be run.
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

std::string calls(const test::TempDir& dir) {
    // A missing calls.txt means the program never ran; it reads as empty text instead of failing.
    return fs::exists(dir.file("calls.txt")) ? test::read_text(dir.file("calls.txt")) : "";
}

}  // namespace

#ifndef _WIN32

TEST(CheckNow, WritesTheFlagAndRunsNothing) {
    test::TempDataDir data;
    // reload_paths is called after switching the data folder, so paths() and the flag path resolve
    // inside the temporary one.
    reload_paths();
    test::TempDir bin;
    // With a writable data folder request_check only writes check_now.flag holding "1"; the
    // program is not run, so calls stays empty.
    request_check(fake_monitor(bin, ""));
    EXPECT_EQ(check_now_flag_path(), data.file("check_now.flag"));
    EXPECT_EQ(test::read_text(data.file("check_now.flag")), "1");
    EXPECT_EQ(calls(bin), "");
}

TEST(CheckNow, RunsOnceWhenTheFlagCannotBeWritten) {
    test::TempDataDir data;
    reload_paths();
    // A non-empty folder at the flag's path makes the write fail, which makes request_check run
    // the monitor once with "once"; its output and exit code 1 do not change that.
    fs::create_directories(data.file("check_now.flag") / "blocker");   // a folder where the flag would go
    test::TempDir bin;
    request_check(fake_monitor(bin, "echo checked; exit 1"));
    EXPECT_EQ(calls(bin), "once\n");
    // A monitor over its limit or missing is ignored.
    request_check(fake_monitor(bin, "sleep 5"), std::chrono::milliseconds(200));
    request_check(bin.file("no-such-program"));
    EXPECT_EQ(calls(bin), "once\nonce\n");
}

TEST(DetailsLoad, FileFirstThenSmartdump) {
    test::TempDataDir data;
    reload_paths();
    test::TempDir bin;
    // The monitor answers with a different model than the file so the source of each record can be
    // told apart.
    const fs::path monitor = fake_monitor(bin, R"(echo '[{"device": "/dev/sdz", "model": "Dump"}]')");

    test::write_text(paths().smart_path, R"([{"device": "/dev/sda", "model": "File"}])");
    // A readable non-empty smart file is used as is, and the monitor is not run.
    EXPECT_EQ(load_details_records(monitor)[0]["model"], "File");
    EXPECT_EQ(calls(bin), "");

    // Each of these contents makes load_details_records ask the monitor instead, one smartdump
    // call apiece, three in all.
    for (const char* content : {"[]", "", "[{\"device\": "}) {   // empty, missing content, half-written
        test::write_text(paths().smart_path, content);
        const json records = load_details_records(monitor);
        ASSERT_EQ(records.size(), 1u) << content;
        EXPECT_EQ(records[0]["model"], "Dump");
    }
    EXPECT_EQ(calls(bin), "smartdump\nsmartdump\nsmartdump\n");

    // Output that is not JSON, a monitor over its time limit and a missing program each give an
    // empty result rather than an error.
    EXPECT_TRUE(load_details_records(fake_monitor(bin, "echo not json")).empty());
    EXPECT_TRUE(load_details_records(fake_monitor(bin, "sleep 5; echo '[{}]'"), std::chrono::milliseconds(200)).empty());
    EXPECT_TRUE(load_details_records(bin.file("missing")).empty());
}

TEST(ReportExportRun, ReadsThePathFromTheLastLine) {
    test::TempDataDir data;
    test::TempDir bin;
    const fs::path report = data.file("raport_smart.txt");
    // The report file exists so the path the monitor prints names a real file.
    test::write_text(report, "raport");
    // The path is followed by blank lines and exit code 3, yet it is still taken from the last
    // non-empty line and the export counts as done.
    const ExportOutcome ok = run_export(fake_monitor(bin, "echo start; echo '" + report.string() + "'; echo; echo; exit 3"));
    EXPECT_EQ(ok.info.text, "Raport zapisany: " + report.string());
    EXPECT_EQ(ok.info.colour, palette::GREEN);
    // folder is the report's parent, which here is the data folder.
    EXPECT_EQ(ok.folder, data.path().string());
    EXPECT_EQ(calls(bin), "raport\n");

    const std::string failed = "Nie udalo sie zapisac raportu.";
    // A printed path with no file behind it, no output at all and a timeout all give the same
    // failure text.
    EXPECT_EQ(run_export(fake_monitor(bin, "echo /no/such/file.txt")).info.text, failed);
    EXPECT_EQ(run_export(fake_monitor(bin, "true")).info.text, failed);
    EXPECT_EQ(run_export(fake_monitor(bin, "sleep 5; echo '" + report.string() + "'"), std::chrono::milliseconds(200)).info.text,
              failed);
    // A missing program is reported in red.
    EXPECT_EQ(run_export(bin.file("missing")).info.colour, palette::RED);
}

TEST(OpenLog, MissingLogGivesTheInfoText) {
    test::TempDataDir data;
    reload_paths();
    // With no log yet, open_log returns an info message in gray instead of opening anything.
    const auto info = open_log();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->text, "Log jeszcze nie istnieje.");
    EXPECT_EQ(info->colour, palette::GRAY);
}

TEST(StatusLoad, ReadsBothFiles) {
    test::TempDataDir data;
    reload_paths();
    // With neither file present the view carries only NO_DATA_TEXT.
    EXPECT_EQ(load_status_view().info.text, NO_DATA_TEXT);
    // The state lists a problem for serial S1, so that row reads PROBLEM even though its smart
    // record passed.
    test::write_text(paths().state_path, R"({"S1": {"problems": ["x"], "summary": {"serial": "S1", "model": "A"}}})");
    test::write_text(paths().smart_path, R"([{"model": "A", "serial": "S1", "smart_passed": true}])");
    const StatusView v = load_status_view();
    ASSERT_EQ(v.rows.size(), 1u);
    EXPECT_EQ(v.rows[0].status, "PROBLEM");
}

#endif

TEST(Launcher, CommandWord) {
    struct Case { std::vector<std::string> args; LaunchCommand command; };
    // Only the first word counts and it must match exactly in lower case; no words means Status,
    // anything unknown means Nothing.
    const Case cases[] = {
        {{}, LaunchCommand::Status},
        {{"status"}, LaunchCommand::Status},
        {{"status", "extra", "words"}, LaunchCommand::Status},
        {{"config"}, LaunchCommand::Config},
        {{"tray"}, LaunchCommand::Tray},
        {{"Status"}, LaunchCommand::Nothing},
        {{""}, LaunchCommand::Nothing},
        {{"--help"}, LaunchCommand::Nothing},
    };
    for (const Case& c : cases) EXPECT_EQ(launch_command(c.args), c.command) << (c.args.empty() ? "" : c.args[0]);
}

// Only the settings window asks, only when the data folder refuses this
// account, and only once: started elevated and still refused, it opens.
TEST(Launcher, SettingsAskForElevationOnce) {
    struct Case { std::vector<std::string> args; bool refused, elevated, asks; };
    // A second word "--elevated" stops the prompt even when the process is not seen as elevated;
    // any other second word does not.
    const Case cases[] = {
        {{"config"}, true, false, true},
        {{"config"}, false, false, false},
        {{"config"}, true, true, false},
        {{"config", "--elevated"}, true, false, false},
        {{"config", "--other"}, true, false, true},
        {{"status"}, true, false, false},
        {{}, true, false, false},
        {{"tray"}, true, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings_needs_elevation(c.args, c.refused, c.elevated), c.asks)
            << (c.args.empty() ? "" : c.args[0]) << " refused=" << c.refused << " elevated=" << c.elevated;
}

// What the settings window needs is config.json itself: read it and
// replace it. Adding a file to the data folder proves nothing (every user
// may add the check-now flag there).
TEST(Launcher, SettingsElevationFollowsWhatTheWindowNeeds) {
    struct Case {
        const char* what;
        bool exists, may_read_and_replace, elevated;
        bool may_edit;
        UnelevatedSettings declined;  // when the prompt was declined; the file is readable iff may_read_and_replace
    };
    const Case cases[] = {
        {"admin-only file, user", true, false, false, false, UnelevatedSettings::AskAgain},
        {"admin-only file, elevated", true, true, true, true, UnelevatedSettings::ViewOnly},
        {"file this account may replace", true, true, false, true, UnelevatedSettings::ViewOnly},
        {"no file, user: would make a file the service does not trust", false, false, false, false,
         UnelevatedSettings::AskAgain},
        {"no file, elevated", false, false, true, true, UnelevatedSettings::AskAgain},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings_may_edit(c.exists, c.may_read_and_replace, c.elevated), c.may_edit) << c.what;
        // refused is fed as the negation of settings_may_edit, so the window asks exactly when
        // editing is not allowed.
        EXPECT_EQ(settings_needs_elevation({"config"}, !settings_may_edit(c.exists, c.may_read_and_replace, c.elevated),
                                           c.elevated),
                  !c.may_edit)
            << c.what;
        // When the prompt is declined, a readable file opens view-only and an unreadable or absent
        // one asks again.
        EXPECT_EQ(unelevated_settings(c.exists, c.may_read_and_replace), c.declined) << c.what;
    }
    EXPECT_EQ(unelevated_settings(true, true), UnelevatedSettings::ViewOnly) << "readable settings are shown, not defaults";
    // The admin-rights text must contain the word "administrator".
    EXPECT_NE(std::string(ADMIN_RIGHTS_TEXT).find("administrator"), std::string::npos);
}

TEST(Launcher, ErrorReport) {
    const std::string report = error_report({"KelvaneGUI.exe config", "settings window"}, "RuntimeError", "boom");
    // Frames follow a traceback header, each indented two spaces, then the kind and message after
    // a colon.
    EXPECT_EQ(report, "Traceback (most recent call last):\n  KelvaneGUI.exe config\n  settings window\nRuntimeError: boom\n");
    // The log entry starts with a blank line and a dashed header naming the window.
    EXPECT_EQ(gui_err_entry("config", report), "\n--- config ---\n" + report);
    EXPECT_EQ(error_box_title("status"), "Kelvane - blad (status)");

    std::string long_report;
    // Each repeat adds a two-byte letter and one ASCII byte: 700 repeats give 1400 characters in
    // 2100 bytes.
    for (int i = 0; i < 700; ++i) long_report += "\u00f3x";   // 1400 characters, 2100 bytes
    const std::string box = error_box_text(long_report);
    EXPECT_EQ(kelvane::utf8_decode(box).size(), 1200u);
    // The box keeps the first 1200 characters, 600 repeats or 1800 bytes, cut on a character
    // boundary.
    EXPECT_EQ(box, long_report.substr(0, 1800));
    EXPECT_EQ(error_box_text("short\n"), "short\n");
}

TEST(Launcher, ExceptionKindNamesTheClassWithoutItsNamespace) {
    EXPECT_EQ(exception_kind(std::runtime_error("x")), "runtime_error");
    // exception_kind returns the class name with any namespace prefix removed.
    EXPECT_EQ(exception_kind(std::filesystem::filesystem_error("x", std::error_code())), "filesystem_error");
}

#ifdef _WIN32
TEST(Launcher, GuiErrLogAccumulatesInTheUsersOwnFolder) {
    test::TempDir dir, shared;
    test::ScopedEnv env("LOCALAPPDATA", dir.path().string());
    // ProgramData also points at a temporary folder, so the log's absence from the shared folder
    // can be checked.
    test::ScopedEnv program_data("ProgramData", shared.path().string());
    append_gui_err("status", "first\n");
    append_gui_err("config", "second\n");
    EXPECT_EQ(test::read_text(dir.path() / "Kelvane" / "gui_err.log"), "\n--- status ---\nfirst\n\n--- config ---\nsecond\n");
    EXPECT_FALSE(fs::exists(shared.path() / "Kelvane" / "gui_err.log")) << "not in the shared data folder";
    // Without LOCALAPPDATA, the profile's own AppData\Local.
    test::ScopedEnv no_local("LOCALAPPDATA", "");
    test::ScopedEnv profile("USERPROFILE", dir.path().string());
    EXPECT_EQ(user_error_dir(), dir.path() / "AppData" / "Local" / "Kelvane");
    // An unwritable log is swallowed.
    test::ScopedEnv bad("LOCALAPPDATA", (dir.path() / "Kelvane" / "gui_err.log").string());
    append_gui_err("status", "lost\n");
}
#else
TEST(Launcher, GuiErrLogAccumulatesInTheDataDirectory) {
    test::TempDataDir data;
    reload_paths();
    test::TempDir state;
    // XDG_STATE_HOME points at a temporary folder, so its staying empty shows the data folder was
    // used.
    test::ScopedEnv xdg("XDG_STATE_HOME", state.path().string());
    append_gui_err("status", "first\n");
    append_gui_err("config", "second\n");
    EXPECT_EQ(test::read_text(data.file("gui_err.log")), "\n--- status ---\nfirst\n\n--- config ---\nsecond\n");
    EXPECT_FALSE(fs::exists(state.path() / "kelvane"));
}

TEST(Launcher, GuiErrLogFallsBackToTheUsersStateFolder) {
    // A data directory this account may not write (here: a folder in the log's place).
    test::TempDataDir data;
    reload_paths();
    // A folder named gui_err.log makes appending in the data folder fail, sending the entry to the
    // state folder.
    fs::create_directory(data.file("gui_err.log"));
    test::TempDir state;
    test::ScopedEnv xdg("XDG_STATE_HOME", state.path().string());
    append_gui_err("config", "report\n");
    EXPECT_EQ(test::read_text(state.path() / "kelvane" / "gui_err.log"), "\n--- config ---\nreport\n");
    // Nowhere to write: swallowed.
    fs::remove(state.path() / "kelvane" / "gui_err.log");
    // The same folder trick in the state folder leaves nowhere to write, and the call must still
    // return quietly.
    fs::create_directory(state.path() / "kelvane" / "gui_err.log");
    append_gui_err("config", "lost\n");
}

TEST(Launcher, UserStateDir) {
    EXPECT_EQ(user_state_dir("/s", "/home/u"), fs::path("/s/kelvane"));
    EXPECT_EQ(user_state_dir("", "/home/u"), fs::path("/home/u/.local/state/kelvane"));
    // A relative XDG_STATE_HOME is ignored in favour of the home folder.
    EXPECT_EQ(user_state_dir("rel", "/home/u"), fs::path("/home/u/.local/state/kelvane"));   // relative: invalid
    // With neither value known the result is an empty path.
    EXPECT_EQ(user_state_dir(std::nullopt, std::nullopt), fs::path());
}
#endif
