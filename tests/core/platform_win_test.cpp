// The Windows side of the portable layer, run under Windows or Wine. The
// test program doubles as its own child process: KELVANE_TEST_CHILD selects
// what the child does before the tests would start.
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_desktop.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>

#include <cstdio>
#include <thread>

using namespace kelvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each write is flushed at once, so the parent sees it even when the child is killed mid-flood and
// nothing is left in the C stream's buffer.
void put(FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

// The mode picked by KELVANE_TEST_CHILD decides what the child does; the return value becomes its
// exit code, with 99 for any mode it does not know.
int child_main(const std::string& mode) {
    if (mode == "echo") {  // the arguments as the program itself reads them, in UTF-8
        json args = json::array();
        // The arguments come from the process itself rather than from argv, and a JSON array keeps
        // empty arguments, quotes and newlines exact for the parent's comparison.
        for (const auto& a : platform::utf8_arguments(0, nullptr)) args.push_back(a);
        put(stdout, json_dump(args, JsonStyle::OneLine));
        return 0;
    }
    if (mode.rfind("exit:", 0) == 0) {
        put(stdout, "out");
        put(stderr, "err");
        // "exit:4" writes both streams, then exits with the number after the colon.
        return std::stoi(mode.substr(5));
    }
    if (mode == "big") {  // both pipes fill up while the other is read
        // Ten 1 MiB writes of 'a' to stdout with a 1 MiB write of 'b' to stderr in the first three
        // rounds give 10 MiB and 3 MiB, interleaved so that both pipes fill up.
        const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
        for (int i = 0; i < 10; ++i) {
            put(stdout, a);
            if (i < 3) put(stderr, b);
        }
        return 0;
    }
    if (mode == "cwd") {
        put(stdout, fs::current_path().string());
        return 0;
    }
    if (mode == "console") {
        put(stdout, GetConsoleWindow() ? "window" : "none");
        return 0;
    }
    if (mode == "readline") {
        const auto line = platform::read_line_no_echo("Haslo: ");
        put(stdout, line ? "got:" + *line : "none");
        return 0;
    }
    if (mode == "flood" || mode == "flood-err") {  // output that never ends
        const std::string chunk(64 << 10, 'x');
        FILE* f = mode == "flood" ? stdout : stderr;
        // This loop never ends on its own; only the parent's kill stops it.
        for (;;) put(f, chunk);
    }
    if (mode.rfind("flood-tree:", 0) == 0) {  // a grandchild that would write the marker late, and a flood
        // The variable is changed before start_detached, so the grandchild, a copy of this
        // program, picks up the "late:" mode in its static initializer.
        SetEnvironmentVariableW(L"KELVANE_TEST_CHILD", platform::utf8_path("late:" + mode.substr(11)).c_str());
        platform::start_detached({platform::executable_path().string()});
        const std::string chunk(64 << 10, 'y');
        for (;;) put(stdout, chunk);
    }
    if (mode == "sleep") {
        Sleep(30000);
        return 0;
    }
    if (mode.rfind("tree:", 0) == 0) {  // a grandchild that would write the marker late
        SetEnvironmentVariableW(L"KELVANE_TEST_CHILD", platform::utf8_path("late:" + mode.substr(5)).c_str());
        platform::start_detached({platform::executable_path().string()});
        Sleep(30000);
        return 0;
    }
    if (mode.rfind("late:", 0) == 0) {
        // The 2 s delay lets the parent's kill land first; the marker appears only if this
        // grandchild survives it.
        Sleep(2000);
        test::write_text(platform::utf8_path(mode.substr(5)), "late");
        return 0;
    }
    return 99;
}

// The static initializer runs before main, so a child started with KELVANE_TEST_CHILD runs its
// mode and ends through ExitProcess before any test starts; in the parent the variable is unset
// and nothing happens.
[[maybe_unused]] const bool g_child_mode = [] {
    if (auto mode = platform::get_env("KELVANE_TEST_CHILD")) ExitProcess(static_cast<UINT>(child_main(*mode)));
    return false;
}();

// The variable is set only for this call, and this very program is put first in the argument list,
// so the child runs child_main with the given mode.
platform::ProcessResult run_child(const std::string& mode, std::vector<std::string> args = {},
                                  platform::ProcessOptions options = {}) {
    test::ScopedEnv env("KELVANE_TEST_CHILD", mode);
    args.insert(args.begin(), platform::executable_path().string());
    return platform::run_process(args, options);
}

}  // namespace

TEST(RunProcessWin, EveryArgumentReachesTheChildExactlyAsGiven) {
    // The list covers the Windows command-line quoting cases: empty arguments, quotes, backslashes
    // before quotes and at the end, UNC-style runs of backslashes, shell characters, a newline,
    // non-ASCII text and a leading dash.
    const std::vector<std::string> args = {
        "plain", "", "two words", "tab\there", "quote\"inside", "\"", "trailing\\", "trailing space \\",
        "\\\\server\\share\\", "a\\\\\"b", "\\\"", "zażółć gęślą jaźń", "%PATH%", "&|<>^!", "line\nbreak", "-d",
    };
    auto r = run_child("echo", args);
    ASSERT_EQ(r.status, platform::ProcessStatus::Exited) << r.error;
    EXPECT_EQ(json_parse(r.out), json(args));
}

TEST(RunProcessWin, ProgramInAFolderWithANonAsciiName) {
    test::TempDir dir;
    // Copying the program under a non-ASCII folder shows the program path, not just the arguments,
    // survives conversion to wide characters.
    const fs::path copy = dir.path() / platform::utf8_path("zażółć gęślą") / "kopia.exe";
    fs::create_directories(copy.parent_path());
    fs::copy_file(platform::executable_path(), copy);
    test::ScopedEnv env("KELVANE_TEST_CHILD", "echo");
    auto r = platform::run_process({copy.string(), "ą"});
    ASSERT_EQ(r.status, platform::ProcessStatus::Exited) << r.error;
    // Only "ą" comes back, as in the echo test above, where the program path is not part of the
    // arguments the child reads.
    EXPECT_EQ(r.out, "[\"ą\"]");
}

TEST(RunProcessWin, CapturesBothOutputsAndTheExitCode) {
    auto r = run_child("exit:4");
    EXPECT_EQ(r.status, platform::ProcessStatus::Exited);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
}

TEST(RunProcessWin, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto r = run_child("big", {}, {.timeout = 60s});
    ASSERT_EQ(r.status, platform::ProcessStatus::Exited) << r.error;
    EXPECT_EQ(r.out.size(), 10u << 20);
    EXPECT_EQ(r.err.size(), 3u << 20);
    // No 'b' in stdout shows the two streams are kept apart despite being read together.
    EXPECT_EQ(r.out.find('b'), std::string::npos);
}

TEST(RunProcessWin, OutputBeyondTheCapKillsTheChildAndItsChildren) {
    // Endless output on either stream, counted together; the whole job goes with it.
    test::TempDir dir;
    const fs::path marker = dir.file("late");
    for (const std::string& mode : std::vector<std::string>{"flood", "flood-err", "flood-tree:" + marker.string()}) {
        const auto t0 = std::chrono::steady_clock::now();
        // The cap is 1 MiB and the flood writes 64 KiB chunks, so 16 chunks reach the cap exactly
        // and the 17th passes it.
        auto r = run_child(mode, {}, {.timeout = 60s, .max_output = 1u << 20});
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << mode;
        EXPECT_EQ(r.status, platform::ProcessStatus::OutputLimit) << mode << ": " << r.error;
        EXPECT_EQ(r.out, "") << mode;
        EXPECT_EQ(r.err, "") << mode;
    }
    // Waiting 3 s outlasts the grandchild's 2 s delay, so a survivor of any of the three kills
    // would have written the marker.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(fs::exists(marker)) << "a grandchild survived the output cap";

    // "big" writes 13 MiB on both streams together: at the cap it is whole, one byte less is too much.
    const std::size_t total = 13u << 20;
    // With the cap at exactly 13 MiB, the 10 MiB plus 3 MiB run completes; at 13 MiB minus one
    // byte it must be cut off.
    auto exact = run_child("big", {}, {.timeout = 60s, .max_output = total});
    ASSERT_EQ(exact.status, platform::ProcessStatus::Exited) << exact.error;
    EXPECT_EQ(exact.out.size() + exact.err.size(), total);
    EXPECT_EQ(run_child("big", {}, {.timeout = 60s, .max_output = total - 1}).status,
              platform::ProcessStatus::OutputLimit);
}

TEST(RunProcessWin, WorkingDirectoryAndDiscardedOutput) {
    test::TempDir dir;
    auto r = run_child("cwd", {}, {.cwd = dir.path()});
    ASSERT_EQ(r.status, platform::ProcessStatus::Exited) << r.error;
    // Paths are compared with equivalent, since the child may spell the same folder differently
    // from the temporary path.
    EXPECT_TRUE(fs::equivalent(platform::utf8_path(r.out), dir.path())) << r.out;
    auto quiet = run_child("exit:0", {}, {.capture = false});
    EXPECT_EQ(quiet.status, platform::ProcessStatus::Exited);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST(RunProcessWin, NoConsoleFlagLeavesTheChildWithoutAConsoleWindow) {
    // AllocConsole gives this process a console if it has none, because only then could a child
    // share or show a window to compare against.
    if (!GetConsoleWindow()) AllocConsole();
    if (!GetConsoleWindow()) GTEST_SKIP() << "no console window here (headless), so a child cannot show one either";
    auto r = run_child("console", {}, {.no_console = true});
    ASSERT_EQ(r.status, platform::ProcessStatus::Exited) << r.error;
    EXPECT_EQ(r.out, "none");
    // Without no_console the same child sees a console window, so the "none" above is due to the
    // flag.
    EXPECT_EQ(run_child("console", {}, {.no_console = false}).out, "window");
}

TEST(ConsoleWin, PasswordPromptWithoutAConsoleSeesClosedInput) {
    auto r = run_child("readline");  // the child's input is the NUL device
    ASSERT_EQ(r.status, platform::ProcessStatus::Exited) << r.error;
    // The prompt still reaches stdout, and "none" shows read_line_no_echo returned no value on
    // closed input rather than an empty line.
    EXPECT_EQ(r.out, "Haslo: none");
}

TEST(RunProcessWin, TimeOutKillsTheChildAndItsChildren) {
    test::TempDir dir;
    const fs::path marker = dir.file("late");
    const auto start = std::chrono::steady_clock::now();
    // The time-out is 500 ms, while the grandchild would write the marker after 2 s; the check
    // after a further 3 s covers that delay.
    auto r = run_child("tree:" + marker.string(), {}, {.timeout = 500ms});
    EXPECT_EQ(r.status, platform::ProcessStatus::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(fs::exists(marker)) << "a grandchild survived the time-out";
}

TEST(RunProcessWin, StopRequestEndsTheWaitAndKillsTheChild) {
    std::thread stopper([] {
        std::this_thread::sleep_for(300ms);
        platform::request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(run_child("sleep"), platform::StopRequested);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(platform::sleep_for(10s));
    platform::clear_stop_request();
    // Twenty short sleeps each must last at least 7 ms, so no rounding of the wait may wake one
    // early.
    for (int i = 0; i < 20; ++i) {  // never wakes before its time
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(platform::sleep_for(7ms));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 7ms);
    }
}

TEST(RunProcessWin, MissingProgramsAndBatchFiles) {
    EXPECT_EQ(platform::run_process({"kelvane-no-such-program"}).status, platform::ProcessStatus::NotFound);
    EXPECT_EQ(platform::run_process({"C:\\nonexistent\\smartctl.exe"}).status, platform::ProcessStatus::NotFound);
    // A batch file would go through cmd.exe, which re-reads the arguments as
    // a command line; it is refused before anything runs.
    test::TempDir dir;
    const fs::path bat = dir.file("tool.bat");
    test::write_text(bat, "@echo off\r\necho ran > \"" + dir.file("ran").string() + "\"\r\n");
    // If cmd.exe read this, "& echo injected" would become a second command; the result is Failed
    // rather than NotFound because the file exists.
    auto r = platform::run_process({bat.string(), "x & echo injected"});
    EXPECT_EQ(r.status, platform::ProcessStatus::Failed);
    // The short pause would let any started process create the marker before the check.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(dir.file("ran")));
}

TEST(FindInPathWin, SearchPathWithExecutableExtensions) {
    test::TempDir dir;
    test::write_text(dir.file("tool.exe"), "");
    test::write_text(dir.file("tool.bat"), "");
    test::write_text(dir.file("other.txt"), "");
    // The first PATH entry does not exist and the second is quoted, so the search must skip
    // missing entries and strip the quotes.
    test::ScopedEnv path("PATH", "C:\\kelvane-missing;\"" + dir.path().string() + "\"");
    test::ScopedEnv ext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
    const struct {
        const char* name;
        const char* found;  // file name, or nullptr
    } cases[] = {{"tool", "tool.exe"}, {"tool.bat", "tool.bat"}, {"TOOL.EXE", "TOOL.EXE"}, {"other", nullptr},
                 {"other.txt", nullptr}, {"missing", nullptr}};
    for (const auto& c : cases) {
        auto p = platform::find_in_path(c.name);
        if (!c.found) {
            EXPECT_FALSE(p) << c.name;
            continue;
        }
        ASSERT_TRUE(p) << c.name;
        EXPECT_TRUE(fs::equivalent(*p, dir.file(c.found))) << c.name << " -> " << p->string();
    }
}

TEST(AtomicWriteWin, ReplacesWholeFilesAlsoWhileAReaderHoldsThem) {
    test::TempDir dir;
    const fs::path path = dir.file("config.json");
    test::write_text(path, "old content that is longer");
    std::string error;
    ASSERT_TRUE(platform::write_file_atomic(path, "new", platform::FileMode::Secret, &error)) << error;
    EXPECT_EQ(platform::read_file(path), "new");
    // A reader without delete sharing (as the C runtime opens files) holds the
    // target; the replacement waits for it instead of failing.
    FILE* reader = _wfopen(path.c_str(), L"rb");
    ASSERT_NE(reader, nullptr);
    std::thread closer([&] {
        std::this_thread::sleep_for(200ms);
        std::fclose(reader);
    });
    const bool ok = platform::write_file_atomic(path, "newer", platform::FileMode::Shared, &error);
    closer.join();
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(platform::read_file(path), "newer");
    // Exactly one entry remains: the replaced file, with no temporary left after the wait.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "temporary file left";

    EXPECT_FALSE(platform::write_file_atomic(dir.file("missing/x.json"), "x", platform::FileMode::Shared, &error));
    EXPECT_NE(error.find("x.json"), std::string::npos) << error;
    EXPECT_FALSE(platform::read_file(dir.file("absent.json")));
}

TEST(Utf8Win, PathsAndEnvironmentKeepNonAsciiNames) {
    test::TempDir dir;
    // The name holds Polish letters, a space and a euro sign.
    const std::string name = "żółw ĄĘ €.json";
    const fs::path path = dir.path() / platform::utf8_path(name);
    std::string error;
    ASSERT_TRUE(platform::write_file_atomic(path, "ą", platform::FileMode::Shared, &error)) << error;
    // The name on disk is compared as UTF-16 against escaped code points, so the file carries the
    // real characters rather than UTF-8 bytes read in another code page.
    EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename().wstring(), L"\u017c\u00f3\u0142w \u0104\u0118 \u20ac.json");
    EXPECT_EQ(platform::read_file(path), "ą");
    // The test expects path::string to give the same UTF-8 text back.
    EXPECT_EQ(path.filename().string(), name);

    // Both the variable's name and its value are non-ASCII; an unset variable gives nullopt, not
    // an empty string.
    test::ScopedEnv env("KELVANE_ZAŻÓŁĆ", "gęś");
    EXPECT_EQ(platform::get_env("KELVANE_ZAŻÓŁĆ"), "gęś");
    EXPECT_EQ(platform::get_env("KELVANE_SURELY_UNSET"), std::nullopt);
}

namespace {

// A data folder named in Polish holds the log; the paths are read again
// once the folder and its variable are gone.
struct PolishDataDir {
    struct Reload {
        // Declared first, this member is destroyed last, after the variable and the temporary
        // folder are gone, so reload_paths then reads the restored environment.
        ~Reload() { reload_paths(); }
    } reload_at_end;
    test::TempDir base;
    fs::path dir = base.path() / platform::utf8_path("Dane-zażółć-ĘŚ");
    // path_text turns the path into text for the variable, keeping the non-ASCII folder name.
    test::ScopedEnv env{"KELVANE_DATA_DIR", platform::path_text(dir)};
    PolishDataDir() {
        fs::create_directories(dir);
        // The folder is created before reload_paths, so paths() at once points into it.
        reload_paths();
    }
};

// Lines logged while the log cannot be opened: they reach standard output.
std::string log_one_line() {
    test::LogCapture capture;
    testing::internal::CaptureStdout();
    setup_logging();
    log_info("wpis");
    // Logging is reset before the captured output is taken, so everything set-up wrote, including
    // its fallback warning, is in the text.
    reset_logging();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(LogWin, OpenedForAppendingUnderAPolishDataFolder) {
    PolishDataDir data;
    const fs::path log = paths().log_path;
    std::string error;
    for (const char* text : {"a", "b"}) {
        std::FILE* f = platform::open_append_no_follow(log, &error);
        ASSERT_NE(f, nullptr) << error;
        put(f, text);
        std::fclose(f);
    }
    // Two separate opens give "ab", so the file is appended to, not truncated on the second open.
    EXPECT_EQ(platform::read_file(log), "ab");
}

// Whatever another account put at the log's name is never opened through.
TEST(LogWin, AFolderAtTheLogNameIsRefused) {
    PolishDataDir data;
    const fs::path log = paths().log_path;
    fs::create_directory(log);
    std::string error;
    EXPECT_EQ(platform::open_append_no_follow(log, &error), nullptr);
    // Only the ASCII start of the folder name is looked for, so the check does not depend on how
    // the rest is encoded in the message.
    EXPECT_NE(error.find("Dane-za"), std::string::npos) << error;
    const std::string out = log_one_line();
    EXPECT_NE(out.find("[INFO] wpis"), std::string::npos) << out;
    // When the log cannot be opened, set-up warns and the entry still reaches standard output.
    EXPECT_NE(out.find("[WARNING] Nie otwarto pliku logu ("), std::string::npos) << out;
    EXPECT_TRUE(fs::is_directory(log));
}

TEST(LogWin, ALinkAtTheLogNameIsRefused) {
    PolishDataDir data;
    const fs::path log = paths().log_path;
    const fs::path victim = data.base.path() / "victim.txt";
    test::write_text(victim, "keep me");
    // A file link needs a privilege or developer mode on Windows, and Wine
    // may report success without making one: only a real reparse point counts.
    const bool made = CreateSymbolicLinkW(log.c_str(), victim.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesW(log.c_str());
    // CreateSymbolicLinkW's result alone is not trusted: the name must also carry the
    // reparse-point attribute before the refusal is tested.
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no symbolic link can be made here";
    std::string error;
    EXPECT_EQ(platform::open_append_no_follow(log, &error), nullptr);
    EXPECT_NE(error.find("reparse point"), std::string::npos) << error;
    EXPECT_NE(log_one_line().find("[WARNING] Nie otwarto pliku logu (reparse point"), std::string::npos);
    // The victim keeps its text, so nothing was written through the link.
    EXPECT_EQ(test::read_text(victim), "keep me");
}

// A reader refuses a device or a pipe at the name without waiting, and says so.
TEST(SafeReadWin, DevicesAndPipesAreRefused) {
    std::string why;
    EXPECT_FALSE(platform::read_file("NUL", &why));
    EXPECT_NE(why.find("nie jest zwyklym plikiem"), std::string::npos) << why;
    // The pipe name includes this process's id, so test runs in parallel do not clash.
    const std::wstring pipe_name = L"\\\\.\\pipe\\kelvane_test_" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 2, 4096, 4096, 0,
                                   nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    why.clear();
    const auto t0 = std::chrono::steady_clock::now();
    // The server end is open and never writes, so a client that opened and read it would block;
    // the 5 s bound shows the reader refuses before reading.
    EXPECT_FALSE(platform::read_file(fs::path(pipe_name), &why));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_NE(why.find("nie jest zwyklym plikiem (potok)"), std::string::npos) << why;
    std::string error;
    EXPECT_EQ(platform::open_append_no_follow(fs::path(pipe_name), &error), nullptr);
    CloseHandle(pipe);
    test::TempDir dir;
    test::write_text(dir.file("big"), std::string(2000, 'x'));
    // A 2000-byte file is refused under a cap of 1000 but read whole under a cap of 2000, so a
    // size equal to the cap is allowed.
    EXPECT_FALSE(platform::read_file(dir.file("big"), &why, 1000));
    EXPECT_NE(why.find("wiekszy niz 1000 bajtow"), std::string::npos) << why;
    EXPECT_EQ(platform::read_file(dir.file("big"), &why, 2000).value_or(""), std::string(2000, 'x'));
}

TEST(PathsWin, DataDirectoryComesFromProgramData) {
    test::TempDir dir;
    const std::string base = (dir.path() / platform::utf8_path("Dane programów")).string();
    {
        test::TempDataDir data;  // restores KELVANE_DATA_DIR and the paths at the end
        test::ScopedEnv program_data("ProgramData", base);
        // KELVANE_DATA_DIR is set to an empty value, and the data folder still comes from
        // ProgramData, so an empty override counts as none.
        test::ScopedEnv no_override("KELVANE_DATA_DIR", "");
        reload_paths();
        EXPECT_EQ(paths().data_dir, platform::utf8_path(base) / "Kelvane");
        // Reloading the paths also creates the data folder.
        EXPECT_TRUE(fs::is_directory(platform::utf8_path(base) / "Kelvane"));
        EXPECT_EQ(paths().config_path, platform::utf8_path(base) / "Kelvane" / "config.json");
    }
}

TEST(SecretWin, PasswordIsProtectedInMachineScopeAndReadBack) {
    // The empty password is included to show it is still stored under the "dpapi:" prefix and
    // comes back empty.
    for (const std::string plain : {"sekret", "hasło z ąę i \"cudzysłowem\"", ""}) {
        const std::string stored = platform::protect_secret(plain);
        EXPECT_EQ(stored.rfind("dpapi:", 0), 0u) << stored;
        if (!plain.empty()) {
            // find on an empty needle always matches, so the leak check runs only for non-empty
            // passwords.
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        EXPECT_EQ(platform::unprotect_secret(stored), plain);
    }
    // Text without the prefix is returned unchanged, so a password stored in the clear still
    // loads.
    EXPECT_EQ(platform::unprotect_secret("old plain password"), "old plain password");
    const std::string good = platform::protect_secret("sekret");
    std::string damaged = good;
    // A character of the encrypted part near the end (before the padding).
    const size_t at = damaged.find_last_not_of('=') - 4;
    // find_last_not_of('=') skips the base64 padding, and four characters before it lies inside
    // the encrypted data; swapping A and B there leaves valid base64 that no longer decrypts.
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    for (const std::string& bad : {std::string("dpapi:"), std::string("dpapi:!!!not base64!!!"),
                                   std::string("dpapi:AAAA"), damaged})
        EXPECT_EQ(platform::unprotect_secret(bad), std::nullopt) << bad;
}

TEST(SecretWin, ConfigFileNeverHoldsThePasswordInClear) {
    test::TempDataDir data;
    json doc = DEFAULT_CONFIG();
    doc["email"]["password"] = "sekret-ąę";
    std::string error;
    ASSERT_TRUE(save_config(doc, &error)) << error;
    const std::string text = test::read_text(paths().config_path);
    // Saving encrypts the password, so no part of its plain text appears anywhere in the file.
    EXPECT_EQ(text.find("sekret"), std::string::npos);
    EXPECT_NE(text.find("\"password\": \"dpapi:"), std::string::npos);
    // Both loaders return the decrypted password.
    EXPECT_EQ(config_password(load_config()["email"]), "sekret-ąę");
    EXPECT_EQ(load_config_merged()["email"]["password"], "sekret-ąę");
}

TEST(FreeSpaceWin, DriveRootsAsTheCheckPassAsksForThem) {
    auto c = platform::free_bytes("C:\\");
    ASSERT_TRUE(c);
    EXPECT_GT(*c, 0u);
    bool saw_missing = false;
    // Every drive letter is tried and the first one that does not exist is checked, so free_bytes
    // is shown to give no value for a missing drive; the test needs at least one unused letter.
    for (char x = 'A'; x <= 'Z'; ++x) {
        const std::string root = std::string(1, x) + ":\\";
        std::error_code ec;
        // The error_code overload keeps a missing or not-ready drive from throwing.
        const bool exists = fs::exists(root, ec);  // must not throw or ask the user
        if (!exists && !saw_missing) {
            saw_missing = true;
            EXPECT_EQ(platform::free_bytes(root), std::nullopt) << root;
        }
    }
    EXPECT_TRUE(saw_missing);
}

TEST(HostWin, HostNameAndRfc5322Offset) {
    EXPECT_FALSE(platform::host_name().empty());
    EXPECT_NE(platform::host_name(), "localhost");
    const std::string date = platform::rfc5322_date_now();
    ASSERT_GE(date.size(), 5u);
    const std::string off = date.substr(date.size() - 5);
    TIME_ZONE_INFORMATION tz{};
    const DWORD kind = GetTimeZoneInformation(&tz);
    // Windows stores Bias as minutes to add to local time to reach UTC, with the daylight or
    // standard bias added as the current kind says; the offset is its negation, so a bias of -60
    // gives "+0100".
    long bias = tz.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias : kind == TIME_ZONE_ID_STANDARD ? tz.StandardBias : 0);
    long minutes = -bias;
    char expected[8];
    std::snprintf(expected, sizeof expected, "%c%02ld%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                  std::labs(minutes) % 60);
    EXPECT_EQ(off, expected) << date;
}

namespace {

std::vector<BYTE> well_known_sid(WELL_KNOWN_SID_TYPE type) {
    // The buffer starts at the largest SID size and is trimmed to what CreateWellKnownSid wrote;
    // an empty vector means it failed.
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

// Gives a group more rights on the entry alone (not inherited), on top of
// what it had.
bool grant(const fs::path& p, WELL_KNOWN_SID_TYPE group, DWORD rights) {
    std::vector<BYTE> sid = well_known_sid(group);
    PACL old_dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The old list points into sd, which is why only sd is freed below, while the merged list from
    // SetEntriesInAclW is a separate allocation freed on its own.
    if (sid.empty() || GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                             &old_dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    EXPLICIT_ACCESSW ea{};
    ea.grfAccessPermissions = rights;
    ea.grfAccessMode = GRANT_ACCESS;
    // NO_INHERITANCE keeps the grant on this entry alone, so files created in a granted folder do
    // not pick it up.
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
    ea.Trustee.ptstrName = reinterpret_cast<wchar_t*>(sid.data());
    PACL new_dacl = nullptr;
    const bool ok = SetEntriesInAclW(1, &ea, old_dacl, &new_dacl) == ERROR_SUCCESS &&
                    SetNamedSecurityInfoW(const_cast<wchar_t*>(p.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, new_dacl, nullptr) == ERROR_SUCCESS;
    if (new_dacl) LocalFree(new_dacl);
    LocalFree(sd);
    return ok;
}

// Whether the entry's access list names the group (Wine keeps only what
// POSIX file modes can express, so a grant to Guests is dropped there).
bool names_group(const fs::path& p, WELL_KNOWN_SID_TYPE group) {
    std::vector<BYTE> sid = well_known_sid(group);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS)
        return false;
    bool found = false;
    // A null list has no entries, so the loop is guarded and reports the group as absent.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) && EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, sid.data())) found = true;
    }
    LocalFree(sd);
    return found;
}

struct Tool {
    fs::path folder, exe;
    Tool(const fs::path& root, const char* name) : folder(root / name), exe(folder / "run.exe") {
        fs::create_directories(folder);
        // The content is just the first two bytes of an executable image; the file is only judged,
        // never started.
        test::write_text(exe, "MZ");
    }
};

}  // namespace

TEST(RightsWin, OnlyTrustedAccountsMayChangeWhatIsStarted) {
    test::TempDir dir;
    const Tool own(dir.path(), "own");
    // ASSERT here because every later case needs this untouched tree to pass first.
    ASSERT_TRUE(platform::only_admins_can_write(own.exe)) << "a file of our own in our own folders";
    EXPECT_TRUE(platform::only_admins_can_write(own.folder));
    EXPECT_FALSE(platform::only_admins_can_write(own.folder / "missing.exe"));
    EXPECT_FALSE(platform::only_admins_can_write(""));

    // Everyone may write the file: refused.
    const Tool open_file(dir.path(), "open-file");
    ASSERT_TRUE(grant(open_file.exe, WinWorldSid, FILE_GENERIC_WRITE));
    EXPECT_FALSE(platform::only_admins_can_write(open_file.exe));
    // Opening the file alone leaves its folder acceptable; only the file is refused.
    EXPECT_TRUE(platform::only_admins_can_write(open_file.folder));

    // Everyone may delete or rename what the folder holds: its files can be swapped.
    const Tool swappable(dir.path(), "swappable");
    // FILE_DELETE_CHILD lets everyone delete entries in the folder whatever the entries' own
    // rights are, so both the file and the folder are refused.
    ASSERT_TRUE(grant(swappable.folder, WinWorldSid, FILE_GENERIC_WRITE | FILE_DELETE_CHILD));
    EXPECT_FALSE(platform::only_admins_can_write(swappable.exe));
    EXPECT_FALSE(platform::only_admins_can_write(swappable.folder));

    // Guests may only add files to the folder: the file in it stays safe (as
    // under a sticky folder), the folder itself does not.
    const Tool addable(dir.path(), "addable");
    ASSERT_TRUE(grant(addable.folder, WinBuiltinGuestsSid, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY));
    // Without a kept grant to Guests alone, the two expectations below would prove nothing, so the
    // test is skipped.
    if (!names_group(addable.folder, WinBuiltinGuestsSid))
        GTEST_SKIP() << "access lists are emulated from file modes here (Wine): no grant to one group alone";
    EXPECT_TRUE(platform::only_admins_can_write(addable.exe));
    EXPECT_FALSE(platform::only_admins_can_write(addable.folder));
}

// Elevation goes through the consent prompt; under Wine, or for an account
// that is already elevated, the program simply starts.
TEST(ElevationWin, StartElevatedRunsTheProgramWithItsArguments) {
    // ntdll exports wine_get_version only under Wine, where start_elevated runs the program
    // without a consent prompt.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (!platform::running_elevated() && !wine)
        GTEST_SKIP() << "would wait for a person to answer the consent prompt";
    test::TempDir dir;
    const fs::path marker = dir.file("elevated marker.txt");
    // The elevated process is this program, so it runs the "late:" mode from its static
    // initializer and writes the marker after 2 s; its own arguments are never parsed.
    test::ScopedEnv env("KELVANE_TEST_CHILD", "late:" + marker.string());
    ASSERT_EQ(platform::start_elevated({platform::executable_path().string(), "config", "--elevated"}),
              platform::ElevatedStart::Started);
    // Polling 300 times every 100 ms allows up to 30 s for the elevated copy to write.
    for (int i = 0; i < 300 && !fs::exists(marker); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(test::read_text(marker), "late");
    // A missing program gives Failed rather than Refused.
    EXPECT_EQ(platform::start_elevated({(dir.path() / "missing.exe").string()}), platform::ElevatedStart::Failed);
}

TEST(ElevationWin, WriteRefusedOnlyForWantOfRights) {
    test::TempDir dir;
    // Neither a folder of our own nor a missing path counts as refused for want of rights.
    EXPECT_FALSE(platform::write_refused(dir.path())) << "our own folder";
    EXPECT_FALSE(platform::write_refused(dir.path() / "missing")) << "missing is not refused";
}

// After the set-up every program makes first, a library is looked for in
// the system folder and beside the program, never in the current folder.
TEST(HardenWin, LibrariesAreNotLoadedFromTheCurrentFolder) {
    test::TempDir dir;
    test::write_text(dir.file("kelvane_planted.dll"), "not a library");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // The last error is cleared before each load, so the value read afterwards belongs to that
    // call.
    SetLastError(0);
    HMODULE unhardened = LoadLibraryW(L"kelvane_planted.dll");
    const DWORD found_error = GetLastError();
    // harden_process changes the library search for the rest of the process, so the second load no
    // longer looks in the current folder.
    platform::harden_process();
    SetLastError(0);
    HMODULE hardened = LoadLibraryW(L"kelvane_planted.dll");
    const DWORD hardened_error = GetLastError();
    // The current folder is restored before the assertions, so a failed expectation does not leave
    // the process inside the temporary folder.
    fs::current_path(before);
    EXPECT_EQ(unhardened, nullptr);
    EXPECT_EQ(hardened, nullptr);
    // The first load found the planted file and failed only because it is no image, so its error
    // differs from ERROR_MOD_NOT_FOUND.
    EXPECT_NE(found_error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << "found in the current folder, then refused as no image";
    EXPECT_EQ(hardened_error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << "no longer looked for there";
}

// The service appends only to a file of its own: a second name of another
// file (a hard link a user made first in the data folder) is refused, and
// the file it names is left as it was.
TEST(LogWin, AHardLinkAtTheLogNameIsRefused) {
    test::TempDir dir;
    const fs::path victim = dir.file("victim.txt");
    test::write_text(victim, "keep me");
    const fs::path log = dir.file("disk_monitor.log");
    // A hard link needs a file system that supports it, so the test is skipped where none can be
    // made.
    if (!CreateHardLinkW(log.c_str(), victim.c_str(), nullptr)) GTEST_SKIP() << "no hard link can be made here";
    std::string error;
    EXPECT_EQ(platform::open_append_no_follow(log, &error), nullptr);
    // The refusal names the hard-link count, and the victim keeps its text, so nothing was
    // appended through the second name.
    EXPECT_NE(error.find("more than one hard link"), std::string::npos) << error;
    EXPECT_EQ(test::read_text(victim), "keep me");
    // A file of our own with one name is appended to.
    const fs::path own = dir.file("own.log");
    std::FILE* f = platform::open_append_no_follow(own, &error);
    ASSERT_NE(f, nullptr) << error;
    std::fputs("line\n", f);
    std::fclose(f);
    EXPECT_EQ(test::read_text(own), "line\n");
}

TEST(AtomicWriteWin, TemporaryNamesAreNotPredictable) {
    test::TempDir dir;
    // Names a writer counting from zero would take: none of them blocks a write.
    for (unsigned i = 0; i < 4; ++i)
        test::write_text(dir.file(".state.json.tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i)), "x");
    std::string error;
    // Four writes in a row must each succeed, even though names made from the process id and a
    // counter from zero are already taken.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(platform::write_file_atomic(dir.file("state.json"), "{}", platform::FileMode::Shared, &error)) << error;
    EXPECT_EQ(test::read_text(dir.file("state.json")), "{}");
    size_t left = 0;
    // Entries with the temporary prefix are counted; only the four planted files may remain.
    for (const auto& e : fs::directory_iterator(dir.path())) left += e.path().filename().string().rfind(".state.json.tmp-", 0) == 0;
    EXPECT_EQ(left, 4u) << "only the planted ones; ours were renamed into place";
}
