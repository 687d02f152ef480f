// The tray's decisions: the overall word of a state file, tooltips, the
// watcher's steps over sequences of states, the icon lookup and the error log.
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "desktop/model/tray_view.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

using namespace kelvane;
using namespace kelvane::desktop;
namespace fs = std::filesystem;

namespace {

json parse(const std::string& text) { return json::parse(text); }

}  // namespace

// Runs overall() over documents of every top-level shape. Anything that is not an object, and the
// empty object, gives "none". A non-empty problems array under any entry gives "bad". Every other
// object gives "ok", including entries with no problems member, a problems value that is not an
// array, or a null entry.
TEST(TrayOverall, WordOfTheStateDocument) {
    // Each case pairs the text of a state document with the word overall() is expected to give for
    // it.
    const struct {
        const char* state;
        const char* word;
    } cases[] = {
        {R"({})", "none"},
        {R"([])", "none"},
        {R"("text")", "none"},
        {R"({"/dev/sda": {"problems": [], "last_check": "x"}})", "ok"},
        {R"({"/dev/sda": {"problems": ["Temperatura 61°C"]}})", "bad"},
        {R"({"/dev/sda": {"problems": []}, "/dev/sdb": {"problems": ["x"]}})", "bad"},
        // free-space records carry no problem list: ok, never bad
        {R"({"space_C": {"low": true, "last_check": "2025-01-01T00:00:00+00:00"}})", "ok"},
        {R"({"space_D": {"low": true}, "/dev/sda": {"problems": []}})", "ok"},
        // odd shapes are read as no problems
        {R"({"/dev/sda": {"problems": "x"}})", "ok"},
        {R"({"/dev/sda": ["problems"]})", "ok"},
        {R"({"/dev/sda": null})", "ok"},
    };
    // Streaming the state text names the failing document in the gtest output.
    for (const auto& c : cases) EXPECT_EQ(overall(parse(c.state)), c.word) << c.state;
}

// The same decision read through overall_now() from state.json in a temporary data folder. A
// missing file and a file cut off mid-write both give "none" rather than failing. Each rewrite
// shows on the next call, so the result is read fresh every time.
TEST(TrayOverall, FromTheStateFile) {
    test::TempDataDir data;
    // The paths are reloaded after the temporary data folder exists, so that state.json resolves
    // inside it and not in the real data folder.
    reload_paths();
    EXPECT_EQ(overall_now(), "none");   // missing
    test::write_text(data.file("state.json"), R"({"/dev/sda": {"problems": ["Pending 3"]}})");
    EXPECT_EQ(overall_now(), "bad");
    test::write_text(data.file("state.json"), R"({"/dev/sda": {"problems": ["Pen)");   // half-written
    EXPECT_EQ(overall_now(), "none");
    test::write_text(data.file("state.json"), R"({"/dev/sda": {"problems": []}})");
    EXPECT_EQ(overall_now(), "ok");
}

// tip_for knows only the three exact lowercase words. Any other word, such as "OK" in capitals or
// the empty string, falls back to the bare program name.
TEST(TrayTip, EveryWord) {
    EXPECT_EQ(tip_for("ok"), "Kelvane: dyski OK");
    EXPECT_EQ(tip_for("bad"), "Kelvane: PROBLEM z dyskiem!");
    EXPECT_EQ(tip_for("none"), "Kelvane: brak danych");
    EXPECT_EQ(tip_for("OK"), "Kelvane");
    EXPECT_EQ(tip_for(""), "Kelvane");
    // The limit is counted in decoded code points, not bytes, so the non-ASCII letters in a tip
    // count once each.
    for (const char* w : {"ok", "bad", "none"}) EXPECT_LT(utf8_decode(tip_for(w)).size(), 128u);
}

// The watcher over a sequence: the first word is the state at start-up (never
// a balloon); each further word is one period's reading.
TEST(TrayWatcher, SequencesOfStates) {
    // In each case, balloons and modifies have one entry per reading after the first. Entry i - 1
    // belongs to the step into words[i].
    const struct {
        std::vector<std::string> words;
        std::vector<bool> balloons;   // one per reading after the first
        std::vector<bool> modifies;
    } cases[] = {
        {{"ok", "bad"}, {true}, {true}},
        {{"none", "bad"}, {true}, {true}},
        {{"bad", "ok"}, {false}, {true}},
        {{"bad", "none"}, {false}, {true}},
        {{"bad", "bad", "bad"}, {false, false}, {false, false}},
        {{"bad", "none", "bad"}, {false, true}, {true, true}},
        {{"ok", "ok", "none", "ok"}, {false, false, false}, {false, true, true}},
        {{"ok", "bad", "bad", "ok", "bad"}, {true, false, false, true}, {true, false, true, true}},
    };
    for (const auto& c : cases) {
        // last starts as the start-up word, which is never compared for a balloon itself.
        std::string last = c.words.front();
        for (size_t i = 1; i < c.words.size(); ++i) {
            // watch_step compares the last word the icon took with the new reading.
            const WatchStep step = watch_step(last, c.words[i]);
            SCOPED_TRACE(last + " -> " + c.words[i]);
            EXPECT_EQ(step.parts.balloon, c.balloons[i - 1]);
            EXPECT_EQ(step.modify, c.modifies[i - 1]);
            // A modify tells the icon and the tip; it never sets the callback again.
            const bool m = c.modifies[i - 1];
            EXPECT_EQ(step.parts, (TrayParts{false, m, m, c.balloons[i - 1]}));
            // last moves only on a modify, so a repeat is compared with the word already shown.
            // For ok, bad, bad, ok, bad: the first bad modifies and balloons, the second meets
            // last = bad and does nothing, ok modifies without a balloon, and the final bad
            // balloons again.
            if (step.modify) last = c.words[i];
        }
    }
}

// find_tray_icon checks for files through the lambda it is given, so no file is touched. The cases
// fix the order: the state's own icon in own, then in inst, then disk_icon.ico in own before inst.
// An icon for a different state, such as tray_ok for "bad", never counts, and with nothing present
// the result is empty.
TEST(TrayIcon, LookupOrder) {
    const fs::path own = "own", inst = "inst";
    const struct {
        std::set<std::string> present;
        const char* state;
        std::optional<std::string> found;
    } cases[] = {
        {{"own/tray_bad.ico", "inst/tray_bad.ico", "own/disk_icon.ico"}, "bad", "own/tray_bad.ico"},
        {{"inst/tray_bad.ico", "own/disk_icon.ico"}, "bad", "inst/tray_bad.ico"},
        {{"own/tray_ok.ico", "own/disk_icon.ico", "inst/disk_icon.ico"}, "bad", "own/disk_icon.ico"},
        {{"inst/disk_icon.ico"}, "none", "inst/disk_icon.ico"},
        {{"own/tray_ok.ico"}, "bad", std::nullopt},
        {{}, "ok", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = find_tray_icon(c.state, own, inst, [&](const fs::path& p) {
            // The path is compared by its generic string, so separators are '/' on every platform,
            // matching how the set spells them.
            return c.present.count(p.generic_string()) > 0;
        });
        // ASSERT stops the case here, so an empty result is never dereferenced below.
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.state;
        if (found) {
            EXPECT_EQ(found->generic_string(), *c.found);
        }
    }
}

TEST(TrayMenu, EntriesAndActions) {
    std::vector<std::string> labels;
    // A separator entry has no label worth comparing, so it is written as "-" in the list.
    for (const auto& e : TRAY_MENU) labels.push_back(e.separator ? "-" : std::string(e.label));
    EXPECT_EQ(labels, (std::vector<std::string>{"Pokaz status", "Sprawdz teraz", "Ustawienia", "Otworz log", "-",
                                                "Zakoncz"}));
    // Command ids 1001 to 1005 each give one action. Ids outside that range, such as 0 and 1006,
    // give None.
    EXPECT_EQ(tray_action(1001), TrayAction::OpenStatus);
    EXPECT_EQ(tray_action(1002), TrayAction::CheckNow);
    EXPECT_EQ(tray_action(1003), TrayAction::OpenSettings);
    EXPECT_EQ(tray_action(1004), TrayAction::OpenLog);
    EXPECT_EQ(tray_action(1005), TrayAction::Exit);
    EXPECT_EQ(tray_action(0), TrayAction::None);
    EXPECT_EQ(tray_action(1006), TrayAction::None);
    // A left-button release opens the status window, a right-button release shows the menu, and
    // any other mouse event gives None.
    EXPECT_EQ(tray_mouse_action(TrayMouse::LeftUp), TrayAction::OpenStatus);
    EXPECT_EQ(tray_mouse_action(TrayMouse::RightUp), TrayAction::ShowMenu);
    EXPECT_EQ(tray_mouse_action(TrayMouse::Other), TrayAction::None);
    // Unlike any watcher step, adding the icon sets the first part too, the one a modify never
    // sets, and shows no balloon.
    EXPECT_EQ(TRAY_ADD, (TrayParts{true, true, true, false}));
}

// watcher_period takes the test setting as whole milliseconds. An absent setting, an empty one,
// zero, a negative number, trailing junk and letters all fall back to 30000 ms.
TEST(TrayPeriod, TestSettingOrThirtySeconds) {
    using ms = std::chrono::milliseconds;
    EXPECT_EQ(watcher_period(std::nullopt), ms(30000));
    EXPECT_EQ(watcher_period("500"), ms(500));
    for (const char* bad : {"", "0", "-5", "5x", "abc"}) EXPECT_EQ(watcher_period(std::string(bad)), ms(30000)) << bad;
}

TEST(TrayErrLog, OverwrittenNeverAppended) {
    test::TempDir dir;
    // The log folder comes from LOCALAPPDATA on Windows and ProgramData elsewhere. Pointing that
    // variable at a temporary folder keeps the write out of the real one.
    test::ScopedEnv program_data(platform::is_windows ? "LOCALAPPDATA" : "ProgramData", dir.path().string());
    write_tray_err("pierwszy", "runtime_error: pierwszy\n");
    write_tray_err("okno", "  run_win32_tray\nruntime_error: okno\n");
    const fs::path log = dir.file("Kelvane") / "tray_err.log";
    // Only the second write survives. The file holds the header line with the cause, a blank line,
    // then the trace exactly as given.
    EXPECT_EQ(test::read_text(log), "Tray blad: okno\n\n  run_win32_tray\nruntime_error: okno\n");
    // The fallback line wraps the same cause; the test pins its exact text.
    EXPECT_EQ(tray_fallback_line("okno"), "Tray Win32 blad (okno); otwieram okno statusu.");
}

// "Sprawdz teraz" asks the service through the flag (the user cannot read
// config.json, so a `once` of the user's own would read nothing).
TEST(TrayCheckNow, WritesTheFlagTheServiceWaitsFor) {
    test::TempDataDir data;
    reload_paths();
    std::promise<void> done;
    // The callback may run later or on another thread. The promise lets the test wait for it, up
    // to 60 s, instead of sleeping.
    tray_check_now([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The flag holds just "1", with no newline, once the callback has run.
    EXPECT_EQ(test::read_text(data.file("check_now.flag")), "1");
}

// While a problem mail waits the tooltip says so, within what the
// notification area holds, and the watcher tells the icon when only the
// tooltip changed.
TEST(TrayTip, AWaitingNotification) {
    const json waits = parse(R"j({"S1": {"problems": ["Wysoka temperatura: 60\u00b0C (prog 55\u00b0C)"]},
        "mail_outbox": {"waiting": [{"key": "S1", "text": "Wysoka temperatura: 60\u00b0C (prog 55\u00b0C)"}],
                        "error": "Couldn't connect to server"}})j");
    EXPECT_EQ(tray_tip(waits), "Kelvane: PROBLEM z dyskiem! Nie wyslano powiadomienia: 1 \u2014 Couldn't connect to server");
    EXPECT_EQ(overall(waits), "bad");
    json long_error = waits;
    long_error["mail_outbox"]["error"] = std::string(200, 'x') + "\u2014";
    const std::string cut = tray_tip(long_error);
    EXPECT_EQ(utf8_decode(cut).size(), TRAY_TIP_MAX);
    EXPECT_TRUE(starts_with(cut, "Kelvane: PROBLEM z dyskiem! Nie wyslano powiadomienia: 1 \u2014 xxx"));
    const json delivered = parse(R"j({"S1": {"problems": ["Wysoka temperatura: 60\u00b0C (prog 55\u00b0C)"]},
        "mail_outbox": {"waiting": [], "failed_sends": 1}})j");
    EXPECT_EQ(tray_tip(delivered), "Kelvane: PROBLEM z dyskiem!");

    const WatchStep same_word = watch_step("bad", "bad", tray_tip(waits), tray_tip(delivered));
    EXPECT_TRUE(same_word.modify);
    EXPECT_EQ(same_word.parts, (TrayParts{false, false, true, false}));
    EXPECT_FALSE(watch_step("bad", "bad", tray_tip(waits), tray_tip(waits)).modify);
    EXPECT_EQ(watch_step("ok", "bad", "a", "b").parts, (TrayParts{false, true, true, true})) << "the word's step stands";
}
