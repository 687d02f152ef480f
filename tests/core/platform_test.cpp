/*
 * Exercises the POSIX side of the platform layer: run_process with its captured streams, exit
 * code, time-out, output cap, working folder and stop request; atomic whole-file writes with
 * owner-only or umask-following modes; the bounded reader and the log opener that refuse links and
 * special files; and the test clock behind the time texts. Most tests drive sh, printf, head and
 * tr and are built only outside Windows, while the link-replacement and clock tests at the end run
 * on both. The stop request is process-wide state, so the stop test clears it before it ends, and
 * the clock test resets its override with nullptr so later tests see the real clock.
 */
#include "core/platform.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>
#include <regex>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kelvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// These use POSIX tools and file modes; platform_win_test.cpp covers Windows.
#ifndef _WIN32

TEST(RunProcess, CapturesBothOutputsAndTheExitCode) {
    // Neither printf writes a newline, so out and err compare exactly, and exit 4 shows the
    // child's own code is passed through rather than a success flag.
    auto r = platform::run_process({"sh", "-c", "printf 'out'; printf 'err' >&2; exit 4"});
    EXPECT_EQ(r.status, platform::ProcessStatus::Exited);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
}

TEST(RunProcess, ArgumentsAreNeverInterpretedByAShell) {
    // The format "%s|" repeats once per argument, so three untouched arguments give exactly three
    // "|"-ended fields.
    auto r = platform::run_process({"printf", "%s|", "$(id)", "a b", ";ls"});
    EXPECT_EQ(r.out, "$(id)|a b|;ls|");
}

TEST(RunProcess, MissingProgramIsReportedAsNotFound) {
    // An absolute path that does not exist and a bare name missing from PATH both map to NotFound,
    // not to Failed or an exit code.
    EXPECT_EQ(platform::run_process({"/nonexistent/smartctl"}).status, platform::ProcessStatus::NotFound);
    EXPECT_EQ(platform::run_process({"kelvane-no-such-program"}).status, platform::ProcessStatus::NotFound);
}

TEST(RunProcess, TimeOutKillsTheChildAndItsChildren) {
    test::TempDir dir;
    const auto marker = dir.file("late");
    const auto start = std::chrono::steady_clock::now();
    // The grandchild would touch the marker well after the time-out and well
    // before the look, so a survivor cannot hide behind a slow machine.
    auto r = platform::run_process({"sh", "-c", "(sleep 1; touch '" + marker.string() + "') & sleep 30"},
                                   {.timeout = 200ms});
    EXPECT_EQ(r.status, platform::ProcessStatus::TimedOut);
    // The 5 s bound shows the wait ended near the 200 ms time-out rather than after the child's 30
    // s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Waiting until 2 s after the start passes the grandchild's 1 s delay, so a survivor would
    // have made the marker by now.
    std::this_thread::sleep_until(start + 2s);
    EXPECT_FALSE(fs::exists(marker)) << "a grandchild survived the time-out";
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto r = platform::run_process(
        {"sh", "-c", "head -c 10485760 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | tr '\\0' b >&2"});
    EXPECT_EQ(r.status, platform::ProcessStatus::Exited);
    EXPECT_EQ(r.out.size(), 10485760u);
    EXPECT_EQ(r.err.size(), 3000000u);
}

TEST(RunProcess, OutputBeyondTheCapKillsTheChildAndItsChildren) {
    // Endless output on either stream, counted together; the group goes with it.
    for (const char* script : {"yes", "yes >&2", "echo x; sleep 30 & yes"}) {
        const auto t0 = std::chrono::steady_clock::now();
        // The cap is 1048576 bytes, and the 20 s time-out lies well above the 5 s bound, so only
        // the output limit can end these runs in time.
        auto r = platform::run_process({"sh", "-c", script}, {.timeout = 20s, .max_output = 1u << 20});
        // In the third script a background sleep 30 keeps the pipes open, so returning within 5 s
        // needs that sleep to be gone too, not just the shell.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << script;
        EXPECT_EQ(r.status, platform::ProcessStatus::OutputLimit) << script;
        // Once the cap is passed, no partial text from either stream is returned.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // Exactly 1048576 bytes equals the cap, so the limit is inclusive: only output beyond it
    // fails.
    auto exact = platform::run_process({"sh", "-c", "head -c 1048576 /dev/zero"}, {.max_output = 1u << 20});
    EXPECT_EQ(exact.status, platform::ProcessStatus::Exited) << "at the cap is still fine";
    EXPECT_EQ(exact.out.size(), 1u << 20);
}

TEST(RunProcess, WorkingDirectoryAndDiscardedOutput) {
    test::TempDir dir;
    auto r = platform::run_process({"sh", "-c", "pwd; echo x > made"}, {.cwd = dir.path()});
    // pwd prints the physical folder, so the expected text is canonicalized in case the temporary
    // path runs through a link.
    EXPECT_EQ(r.out, fs::canonical(dir.path()).string() + "\n");
    EXPECT_TRUE(fs::exists(dir.file("made")));
    // With capture off, echo's output is not collected, so out stays empty even though the child
    // wrote a line.
    auto quiet = platform::run_process({"echo", "hidden"}, {.capture = false});
    EXPECT_EQ(quiet.status, platform::ProcessStatus::Exited);
    EXPECT_EQ(quiet.out, "");
}

TEST(RunProcess, StopRequestEndsTheWaitAndKillsTheChild) {
    std::thread stopper([] {
        std::this_thread::sleep_for(200ms);
        // The stop is requested from another thread 200 ms into the wait, which makes run_process
        // kill the child and throw StopRequested.
        platform::request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(platform::run_process({"sleep", "30"}), platform::StopRequested);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The stop stays pending after the throw, so sleep_for returns false at once;
    // clear_stop_request must come before anything later can sleep normally.
    EXPECT_FALSE(platform::sleep_for(10s));  // a pending stop ends sleeps at once
    platform::clear_stop_request();
    EXPECT_TRUE(platform::sleep_for(10ms));
}

TEST(AtomicWrite, SecretFileIsOwnerOnlyAndReplacedWhole) {
    test::TempDir dir;
    const auto path = dir.file("config.json");
    test::write_text(path, "old");
    // Starting from 0644 shows Secret mode does not inherit the old file's mode: the result is
    // 0600 regardless.
    chmod(path.c_str(), 0644);
    std::string error;
    ASSERT_TRUE(platform::write_file_atomic(path, "new content", platform::FileMode::Secret, &error)) << error;
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::read_text(path), "new content");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, SharedFileFollowsTheUmaskAndFailuresAreReported) {
    test::TempDir dir;
    std::string error;
    ASSERT_TRUE(platform::write_file_atomic(dir.file("s.json"), "[]", platform::FileMode::Shared, &error));
    struct stat st {};
    stat(dir.file("s.json").c_str(), &st);
    // umask has no read-only call, so the lambda sets it to 0 and puts the old value back; with
    // umask 022, for example, the expected mode is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~[] { auto m = umask(0); umask(m); return m; }());
    EXPECT_FALSE(platform::write_file_atomic(dir.file("missing/x.json"), "x", platform::FileMode::Shared, &error));
    // The error text names the failing path, so a caller's message can tell which write went
    // wrong.
    EXPECT_NE(error.find("missing/x.json"), std::string::npos);
}

// A service's reader never waits on a FIFO, never reads a device, never
// follows a link at the name, and takes no more than its cap; each says why.
TEST(SafeRead, SpecialFilesLinksAndOversizedFilesAreRefusedAtOnce) {
    test::TempDir dir;
    const fs::path regular = dir.file("state.json"), fifo = dir.file("fifo"), zero = dir.file("zero"),
                   folder = dir.file("folder"), big = dir.file("big"), missing = dir.file("missing");
    test::write_text(regular, "{}");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // With follow off, the link itself is refused; with follow on, the reader reaches /dev/zero
    // and must refuse it as a character device instead of reading endlessly.
    fs::create_symlink("/dev/zero", zero);
    fs::create_directory(folder);
    test::write_text(big, std::string(2000, 'x'));
    struct Case {
        fs::path path;
        bool follow;
        std::string why;  // empty: read
    };
    const Case cases[] = {
        {regular, false, ""},
        {fifo, false, "nie jest zwyklym plikiem (potok FIFO)"},
        {fifo, true, "nie jest zwyklym plikiem (potok FIFO)"},
        {zero, false, "dowiazanie symboliczne - nie otwieram"},
        {zero, true, "nie jest zwyklym plikiem (urzadzenie znakowe)"},
        {"/dev/null", true, "nie jest zwyklym plikiem (urzadzenie znakowe)"},
        {folder, false, "nie jest zwyklym plikiem (folder)"},
        {big, false, "plik wiekszy niz 1000 bajtow - nie wczytuje go"},
    };
    for (const auto& c : cases) {
        // Presetting why to "unchanged" shows read_file writes it in every case, clearing it on a
        // successful read.
        std::string why = "unchanged";
        const auto t0 = std::chrono::steady_clock::now();
        const auto text = platform::read_file(c.path, &why, 1000, c.follow);
        // Opening a FIFO with no writer could block, so finishing within 2 s shows the reader
        // never waits on one.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_EQ(text.has_value(), c.why.empty()) << c.path;
    }
    std::string why = "unchanged";
    EXPECT_FALSE(platform::read_file(missing, &why));
    // A missing file gives no value and an empty reason, so callers can tell absence apart from a
    // refusal.
    EXPECT_EQ(why, "") << "a file that is not there is no refusal";

    // The log: a FIFO, with or without a reader, is not written to, and the open does not wait.
    std::string error;
    EXPECT_EQ(platform::open_append_no_follow(fifo, &error), nullptr);
    // With O_NONBLOCK the read end opens without waiting for a writer, so the second attempt below
    // has a reader present and must be refused by the type check alone.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    error.clear();
    EXPECT_EQ(platform::open_append_no_follow(fifo, &error), nullptr);
    EXPECT_NE(error.find("nie jest zwyklym plikiem (potok FIFO)"), std::string::npos) << error;
    close(reader);
    std::FILE* ok = platform::open_append_no_follow(regular, &error);
    ASSERT_NE(ok, nullptr);
    // The test requires O_NONBLOCK to be clear on the stream it gets back, so appends to a regular
    // file behave as ordinary blocking writes.
    EXPECT_EQ(fcntl(fileno(ok), F_GETFL) & O_NONBLOCK, 0) << "a regular file is written blocking, as usual";
    std::fclose(ok);
}

TEST(AtomicWrite, AStreamedFileIsWholeOrNotThereAtAll) {
    test::TempDir dir;
    const fs::path target = dir.file("history.jsonl");
    test::write_text(target, "old\n");
    std::string error;
    // The lambda's result decides the outcome: it stops and returns false once put reports a
    // failed write, and true after all 1000 lines.
    ASSERT_TRUE(platform::write_file_atomic_with(target, platform::FileMode::Shared, [](const auto& put) {
        for (int i = 0; i < 1000; ++i)
            if (!put("line " + std::to_string(i) + "\n")) return false;
        return true;
    }, &error)) << error;
    EXPECT_EQ(test::read_text(target).substr(0, 14), "line 0\nline 1\n");
    const std::string whole = test::read_text(target);
    // Given up half-way: the target stays as it was and no temporary file is left.
    EXPECT_FALSE(platform::write_file_atomic_with(target, platform::FileMode::Shared, [](const auto& put) {
        put("half");
        return false;
    }, &error));
    // The target still holds the full 1000-line content, and the single remaining folder entry
    // shows the temporary file was removed.
    EXPECT_EQ(test::read_text(target), whole);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

#endif  // !_WIN32

TEST(AtomicWrite, ALinkAtTheTargetIsReplacedNotFollowed) {
    test::TempDir dir, outside;
    const fs::path victim = outside.file("victim");
    test::write_text(victim, "keep me");
    for (const auto mode : {platform::FileMode::Shared, platform::FileMode::Secret}) {
        const fs::path target = dir.file(mode == platform::FileMode::Shared ? "state.json" : "config.json");
        std::error_code ec;
        // Making a link can need a privilege on Windows, so a failure skips the test instead of
        // failing it.
        fs::create_symlink(victim, target, ec);
        if (ec) GTEST_SKIP() << "no symbolic link can be made here (" << ec.message() << ")";
        std::string error;
        ASSERT_TRUE(platform::write_file_atomic(target, "{}", mode, &error)) << error;
        // The write replaced the link itself with a regular file; the victim it pointed to keeps
        // its text for both modes.
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(test::read_text(target), "{}");
        EXPECT_EQ(test::read_text(victim), "keep me");
    }
}

TEST(Clock, TimeTextsHaveTheirExactShapes) {
    using namespace std::chrono;
    // Fixed instant with 123456 microseconds: the UTC text shows all six digits, the log text
    // shows milliseconds as ",123", and the RFC 5322 date only whole seconds; local fields depend
    // on the time zone, so only their shape is matched, with three weekdays allowed around the UTC
    // date.
    platform::set_clock_for_tests([] { return system_clock::time_point(seconds(1738328709) + microseconds(123456)); });
    EXPECT_EQ(platform::utc_iso_now(), "2025-01-31T13:05:09.123456+00:00");
    EXPECT_TRUE(std::regex_match(platform::local_time_log_text(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,123)")));
    EXPECT_TRUE(std::regex_match(platform::rfc5322_date_now(),
                                 std::regex(R"((Thu|Fri|Sat), \d\d Jan 2025 \d\d:\d\d:09 [+-]\d{4})")));
    platform::set_clock_for_tests([] { return system_clock::time_point(seconds(1738328709)); });
    // With no fraction the UTC text drops the fractional part instead of printing zeros.
    EXPECT_EQ(platform::utc_iso_now(), "2025-01-31T13:05:09+00:00");
    // nullptr restores the real clock so later tests are unaffected.
    platform::set_clock_for_tests(nullptr);
}
