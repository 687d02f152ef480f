// Linux: the settings window's start with administrator rights goes through
// pkexec; a stand-in pkexec on the search path records how it was called.
#include "core/platform.hpp"
#include "core/platform_desktop.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <cstdlib>

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

struct StandIn {
    test::TempDir dir;
    test::ScopedEnv path{"PATH", dir.path().string() + ":/usr/bin:/bin"};
    fs::path record = dir.file("called");
    explicit StandIn(int exit_code) {
        test::write_text(dir.file("pkexec"), "#!/bin/sh\n{ printf '%s|' \"$0\" \"$@\"; echo; } >\"" + record.string() +
                                                 "\"\necho \"XAUTHORITY=$XAUTHORITY\" >>\"" + record.string() +
                                                 "\"\nexit " + std::to_string(exit_code) + "\n");
        fs::permissions(dir.file("pkexec"), fs::perms(0755));
    }
};

}  // namespace

// pkexec's own statuses: 126 the user declined or may not, 127 it could not ask.
TEST(StartElevated, PkexecRunsTheProgramAndItsStatusTellsTheOutcome) {
    const struct {
        int exit_code;
        platform::ElevatedStart want;
    } cases[] = {
        {0, platform::ElevatedStart::Started},
        {1, platform::ElevatedStart::Started},   // the window ran and failed on its own
        {126, platform::ElevatedStart::Refused},
        {127, platform::ElevatedStart::Failed},
    };
    for (const auto& c : cases) {
        StandIn pkexec(c.exit_code);
        EXPECT_EQ(platform::start_elevated({"/usr/bin/kelvane-gui", "config", "--elevated"}), c.want) << c.exit_code;
        const std::string called = test::read_text(pkexec.record);
        EXPECT_EQ(called.substr(0, called.find('\n')),
                  (pkexec.dir.file("pkexec").string() + "|/usr/bin/kelvane-gui|config|--elevated|"))
            << "the program by its full path, then its arguments, nothing else";
    }
}

TEST(StartElevated, WithoutPkexecItFails) {
    test::TempDir empty;
    test::ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(platform::start_elevated({"/usr/bin/kelvane-gui", "config"}), platform::ElevatedStart::Failed);
}

// An X session without XAUTHORITY keeps its cookie in ~/.Xauthority, where
// the program run as root would not look.
TEST(StartElevated, TheUsersXauthorityIsPassedOn) {
    StandIn pkexec(0);
    test::TempDir home;
    test::write_text(home.file(".Xauthority"), "cookie");
    test::ScopedEnv home_env("HOME", home.path().string());
    const char* before = std::getenv("XAUTHORITY");
    const std::string saved = before ? before : "";
    unsetenv("XAUTHORITY");
    EXPECT_EQ(platform::start_elevated({"/usr/bin/kelvane-gui", "config"}), platform::ElevatedStart::Started);
    const std::string called = test::read_text(pkexec.record);
    EXPECT_NE(called.find("XAUTHORITY=" + home.file(".Xauthority").string() + "\n"), std::string::npos) << called;
    if (before) setenv("XAUTHORITY", saved.c_str(), 1);
    else unsetenv("XAUTHORITY");
}

#endif
