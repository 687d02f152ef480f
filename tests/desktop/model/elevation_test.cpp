/*
 * Checks the two rules that decide how the settings window starts and whether it can elevate
 * itself. settings_start takes the arguments, whether the data folder refused access, whether the
 * process is already root, and three environment facts. It returns Relaunch, Open or ViewOnly, and
 * a reason only when view-only. policy_names_program checks that a polkit policy names this exact
 * program. elevation_unavailable_text builds the message shown when elevation cannot happen.
 */
#include "desktop/model/elevation.hpp"

#include <gtest/gtest.h>

using namespace kelvane::desktop;

namespace {
// All three facts present. In the cases below, a false first, second or third flag yields a reason
// that mentions pkexec, polkit or DISPLAY respectively.
constexpr ElevationFacts ALL{true, true, true};
}

// Only `config` of an ordinary user refused by the data folder asks, once;
// with anything pkexec needs missing, the window opens to view and says why.
TEST(Elevation, WhenTheSettingsWindowOpensItselfAgainThroughPkexec) {
    struct Case {
        std::vector<std::string> args;
        bool refused, root;
        ElevationFacts facts;
        SettingsStart start;
        const char* why_has;
    };
    // Only "config" as the first argument, refused access and not root lead to Relaunch. Extra
    // arguments after "config" do not change this.
    const Case cases[] = {
        {{"config"}, true, false, ALL, SettingsStart::Relaunch, ""},
        {{"config", "extra"}, true, false, ALL, SettingsStart::Relaunch, ""},
        {{"config"}, false, false, ALL, SettingsStart::Open, ""},              // KELVANE_DATA_DIR of its own
        {{"config"}, true, true, ALL, SettingsStart::Open, ""},                // root already
        {{"config", "--elevated"}, true, false, ALL, SettingsStart::Open, ""}, // asked once: no loop
        {{"status"}, true, false, ALL, SettingsStart::Open, ""},               // the status window stays unprivileged
        {{}, true, false, ALL, SettingsStart::Open, ""},
        {{"tray"}, true, false, ALL, SettingsStart::Open, ""},
        {{"config"}, true, false, {false, true, true}, SettingsStart::ViewOnly, "pkexec"},
        {{"config"}, true, false, {true, false, true}, SettingsStart::ViewOnly, "polkit"},
        {{"config"}, true, false, {true, true, false}, SettingsStart::ViewOnly, "DISPLAY"},
        {{"config"}, true, false, {false, false, false}, SettingsStart::ViewOnly, "pkexec"},
        {{"config"}, false, false, {false, false, false}, SettingsStart::Open, ""},
        {{"status"}, true, false, {false, false, false}, SettingsStart::Open, ""},
    };
    for (const Case& c : cases) {
        const SettingsDecision d = settings_start(c.args, c.refused, c.root, c.facts);
        const std::string what = (c.args.empty() ? std::string("(none)") : c.args[0]) + " refused=" +
                                 std::to_string(c.refused) + " root=" + std::to_string(c.root);
        EXPECT_EQ(d.start, c.start) << what;
        // Only ViewOnly carries a reason, and it is checked by substring so its wording can
        // change. Every other start must leave why empty.
        if (c.start == SettingsStart::ViewOnly)
            EXPECT_NE(std::string(d.why).find(c.why_has), std::string::npos) << what << ": " << d.why;
        else
            EXPECT_TRUE(d.why.empty()) << what;
    }
}

TEST(Elevation, ThePolicyMustNameThisVeryProgram) {
    const std::string policy =
        "<action id=\"org.kelvane.kelvane-gui.settings\">\n"
        "  <annotate key=\"org.freedesktop.policykit.exec.path\">/usr/bin/kelvane-gui</annotate>\n"
        "  <annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>\n</action>\n";
    EXPECT_TRUE(policy_names_program(policy, "/usr/bin/kelvane-gui"));
    // The exec.path must match exactly. Another install location of the same file name does not
    // count.
    EXPECT_FALSE(policy_names_program(policy, "/usr/local/bin/kelvane-gui")) << "a build of its own is not the packaged one";
    EXPECT_FALSE(policy_names_program(policy, "/usr/bin/kelvane"));
    EXPECT_FALSE(policy_names_program(policy, ""));
    // An empty program or an empty policy is never a match.
    EXPECT_FALSE(policy_names_program("", "/usr/bin/kelvane-gui"));
    // The reason passed in appears in parentheses, and the text always suggests running the
    // settings window through sudo.
    EXPECT_NE(elevation_unavailable_text("brak programu pkexec").find("(brak programu pkexec)"), std::string::npos);
    EXPECT_NE(elevation_unavailable_text("x").find("sudo kelvane-gui config"), std::string::npos);
}
