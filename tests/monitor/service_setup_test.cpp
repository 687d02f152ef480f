/*
 * Checks the Windows service registration that service_setup_for derives from an executable path,
 * and how setup_differences compares a wanted setup with what the service manager read back. It
 * also checks the uninstall and tray-start decisions and that remove_tree does not follow a folder
 * link. On Windows it drives the real service-control, known-folder and event-source calls under
 * names that carry the test's process id, so they stay apart from any real entry.
 */
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_service.hpp"
#include "monitor/service_setup.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace kelvane;
using namespace kelvane::monitor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ServiceSetup, TheServiceIsRegisteredToRestartAndStartLate) {
    const auto s = service_setup_for(fs::path("C:/Program Files/Kelvane/disk_monitor.exe"));
    EXPECT_EQ(s.name, "Kelvane");
    // The path is wrapped in double quotes because it contains a space, and the "service" argument
    // follows it.
    EXPECT_EQ(s.command_line, "\"C:/Program Files/Kelvane/disk_monitor.exe\" service") << "quoted: the path has a blank";
    EXPECT_TRUE(s.auto_start);
    EXPECT_TRUE(s.delayed_auto_start);
    EXPECT_EQ(s.account, "LocalSystem");
    // The delays are stored as milliseconds but built from second literals, so this compares
    // 60000, 60000 and 300000 ms. The reset of 86400 s is one day.
    EXPECT_EQ(s.restart_delays, (std::vector<std::chrono::milliseconds>{60s, 60s, 300s}));
    EXPECT_EQ(s.failure_reset, 86400s);
    EXPECT_TRUE(s.failure_actions_on_non_crash) << "an exit with an error status is restarted too";
    EXPECT_EQ(s.description, "Kelvane: monitor stanu dysków (SMART, temperatura, wolne miejsce)");
}

TEST(ServiceSetup, DifferencesAreJudgedOnlyOverWhatTheManagerKept) {
    const auto want = service_setup_for("C:\\Kelvane\\disk_monitor.exe");
    // A read-back pairs a setup with the names of the parts the manager returned. With all five
    // parts read and an identical setup, nothing differs.
    platform::ServiceReadBack same{want, {"config", "description", "delayed", "failure", "failure_flag"}};
    EXPECT_TRUE(setup_differences(want, same).empty());

    platform::ServiceReadBack old_program = same;
    old_program.setup.command_line = "\"C:\\Old\\disk_monitor.exe\" service";
    // Each difference is one text of the form "label: wanted / read back".
    EXPECT_EQ(setup_differences(want, old_program),
              (std::vector<std::string>{"program: \"C:\\Kelvane\\disk_monitor.exe\" service / \"C:\\Old\\disk_monitor.exe\" service"}));

    // A manager that keeps no failure actions (Wine) reads back none: not a difference.
    platform::ServiceReadBack no_failure{want, {"config", "description"}};
    // With only "config" and "description" read, the delay, flag and delayed-start fields are
    // never compared, so clearing them yields no difference.
    no_failure.setup.restart_delays.clear();
    no_failure.setup.failure_actions_on_non_crash = false;
    no_failure.setup.delayed_auto_start = false;
    EXPECT_TRUE(setup_differences(want, no_failure).empty());

    platform::ServiceReadBack lost = same;
    lost.setup.restart_delays = {60s};
    lost.setup.failure_actions_on_non_crash = false;
    lost.setup.delayed_auto_start = false;
    lost.setup.auto_start = false;
    // With every part read, four differences come out in a fixed order: start, delayed, restart,
    // non-crash flag. The restart text joins the delays in ms and adds the reset in seconds, for
    // example "60000,60000,300000 ms, reset 86400 s" against "60000 ms, reset 86400 s".
    EXPECT_EQ(setup_differences(want, lost),
              (std::vector<std::string>{"start: auto / demand", "opoznione: tak / nie",
                                        "restart: 60000,60000,300000 ms, reset 86400 s / 60000 ms, reset 86400 s",
                                        "restart po bledzie: tak / nie"}));
}

TEST(ServiceSetup, OnlyAPersonWhoTicksTheBoxLosesTheData) {
    struct Case {
        bool silent, ticked, removes;
    };
    // Of the four flag combinations, only "not silent and ticked" removes the data. A silent
    // uninstall keeps it even when ticked.
    for (const Case c : {Case{false, false, false}, Case{false, true, true}, Case{true, false, false},
                         Case{true, true, false}})
        EXPECT_EQ(uninstall_removes_data(c.silent, c.ticked), c.removes) << "silent " << c.silent << " ticked " << c.ticked;
}

TEST(ServiceSetup, TheTrayComesBackForTheShellsUserNeverAsTheSystemAccount) {
    // When the first flag is set, the result is AsShellUser whatever the second flag is. When it
    // is clear, a set second flag gives No and a clear one gives AsThisProcess.
    EXPECT_EQ(tray_start_way(true, false), TrayStart::AsShellUser);
    EXPECT_EQ(tray_start_way(true, true), TrayStart::AsShellUser);
    EXPECT_EQ(tray_start_way(false, false), TrayStart::AsThisProcess);
    EXPECT_EQ(tray_start_way(false, true), TrayStart::No);
}

TEST(ServiceSetup, RemoveTreeDoesNotFollowALinkInside) {
    test::TempDir tmp;
    const fs::path data = tmp.file("Kelvane");
    const fs::path outside = tmp.file("outside");
    fs::create_directories(data / "reports" / "old");
    fs::create_directories(outside);
    test::write_text(data / "config.json", "{}");
    test::write_text(data / "reports" / "old" / "r.txt", "x");
    test::write_text(outside / "keep.txt", "keep");
    std::error_code ec;
    // The error_code overload keeps a failed link creation from throwing, so the removal checks
    // still run without a link.
    fs::create_directory_symlink(outside, data / "link", ec);
    const bool linked = !ec;
    std::string error;
    ASSERT_TRUE(remove_tree(data, &error)) << error;
    EXPECT_FALSE(fs::exists(data));
    EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "the link's target is not the data";
    // A second removal of a folder that no longer exists still reports success.
    EXPECT_TRUE(remove_tree(data, &error)) << "a folder already gone is removed";
    // The skip comes last so the removal assertions above count even where no link could be made.
    if (!linked) GTEST_SKIP() << "no folder link could be made here: " << ec.message();
}

#ifdef _WIN32
// The service-control calls themselves, on a service of the test's own name:
// create, update (the upgrade's path), read back, delete.
TEST(ServiceSetup, RegistersUpdatesAndRemovesThroughTheServiceControlApi) {
    auto want = service_setup_for("C:\\kelvane-setup-test\\first\\disk_monitor.exe");
    // Adding the process id keeps this test's service from clashing with an installed one or with
    // a concurrent run.
    want.name = "KelvaneSetupTest" + std::to_string(GetCurrentProcessId());
    std::string error;
    std::vector<std::string> unsupported;
    ASSERT_TRUE(platform::install_service(want, &error, &unsupported)) << error;
    want.command_line = "\"C:\\kelvane-setup-test\\next\\disk_monitor.exe\" service";
    // A second install on the same name must update the existing service rather than fail.
    ASSERT_TRUE(platform::install_service(want, &error, &unsupported)) << "an existing service is updated: " << error;
    const auto held = platform::read_service(want.name, &error);
    ASSERT_TRUE(held) << error;
    std::string read;
    // The parts that were read and the settings the system did not keep are printed only for
    // diagnosis. They do not decide the result.
    for (const auto& r : held->read) read += r + " ";
    std::cout << "read back: " << read << "\n";
    for (const auto& u : unsupported) std::cout << "not kept by this system: " << u << "\n";
    ASSERT_NE(std::find(held->read.begin(), held->read.end(), "config"), held->read.end());
    EXPECT_EQ(held->setup.command_line, want.command_line);
    // gtest evaluates the streamed message only on failure, so front() is reached only when the
    // vector is not empty.
    EXPECT_TRUE(setup_differences(want, *held).empty()) << setup_differences(want, *held).front();
    ASSERT_TRUE(platform::remove_service(want.name, &error)) << error;
    EXPECT_FALSE(platform::read_service(want.name, &error));
    // Removing a service that is already gone counts as success.
    EXPECT_TRUE(platform::remove_service(want.name, &error)) << "a service already gone: " << error;
}

// The service (system account) and a user's windows meet in one folder, the
// one the system names, also where the service's environment names another.
TEST(ServiceSetup, TheDataFolderIsTheSystemsKnownFolder) {
    const auto known = platform::known_program_data_folder();
    ASSERT_TRUE(known);
    EXPECT_FALSE(known->empty());
    {
        // With ProgramData empty, program_data_dir must fall back to the system's known folder
        // plus "Kelvane".
        test::ScopedEnv unset("ProgramData", "");
        EXPECT_EQ(program_data_dir(), *known / "Kelvane") << "no environment: the known folder";
    }
    const auto env = platform::get_env("ProgramData");
    if (env && !env->empty()) {
        std::error_code ec;
        // When equivalent hits an error it returns false, so an unreadable path also fails this
        // expectation.
        EXPECT_TRUE(fs::equivalent(platform::utf8_path(*env), *known, ec))
            << "a user's ProgramData " << *env << " and the known folder " << known->string();
    }
}

TEST(ServiceSetup, EventSourceIsRegisteredAndRemoved) {
    const std::string source = "KelvaneSetupTest" + std::to_string(GetCurrentProcessId());
    const fs::path file = platform::executable_path();
    std::string error;
    ASSERT_TRUE(platform::register_event_source(source, file, &error)) << error;
    EXPECT_EQ(platform::event_source_file(source), file);
    // The result of this call is not checked. The test only needs it not to throw or abort.
    platform::event_log_error(source, "Kelvane test: ignored by a system without an event log");
    ASSERT_TRUE(platform::remove_event_source(source, &error)) << error;
    // Once the source is removed, the lookup gives an empty optional.
    EXPECT_FALSE(platform::event_source_file(source));
}
#endif
