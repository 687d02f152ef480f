// The runner on POSIX: the folders come from the same environment variables
// as on Windows, and shell scripts stand in for CrystalDiskInfo.
#include "cdi_reader/cdi.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/stat.h>
#include <thread>

using namespace kelvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path data(const std::string& name) { return test::source_dir() / "tests" / "data" / "cdi_reader" / name; }

// Each folder variable points at a folder dir() creates during member initialisation; root is
// declared first, so it already exists then. The quick options keep every run short: a 10-second
// bound per start and three search turns 20 ms apart.
class Runner : public ::testing::Test {
protected:
    test::TempDir root;
    const fs::path pf = dir("pf"), pf86 = dir("pf86"), pd = dir("pd"), appdata = dir("appdata"), windows = dir("windows");
    const fs::path calls_log = root.file("calls.log");
    test::ScopedEnv env_pf{"ProgramFiles", pf.string()};
    test::ScopedEnv env_pf86{"ProgramFiles(x86)", pf86.string()};
    test::ScopedEnv env_pd{"ProgramData", pd.string()};
    test::ScopedEnv env_appdata{"APPDATA", appdata.string()};
    test::ScopedEnv env_root{"SystemRoot", windows.string()};
    test::ScopedEnv env_log{"CDI_STANDIN_LOG", calls_log.string()};
    test::ScopedEnv env_export{"CDI_STANDIN_EXPORT", data("two_disks.txt").string()};
    const std::string prepared = test::read_text(data("two_disks.txt"));
    cdi::RunOptions quick{.timeout = 10s, .search_turns = 3, .search_pause = 20ms};

    fs::path dir(const std::string& name) {
        const fs::path p = root.path() / name;
        fs::create_directories(p);
        return p;
    }
    // Puts a stand-in script in place under an executable's name.
    fs::path install(const std::string& script, const fs::path& folder, const std::string& name = "DiskInfo64.exe") {
        // Overwrites an earlier copy, so a test may install a different script under the same
        // name; mode 0755 lets it run.
        fs::create_directories(folder);
        const fs::path exe = folder / name;
        fs::copy_file(data(script), exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms(0755));
        return exe;
    }
    // "argument count, first argument, working folder" per start.
    std::vector<std::string> calls() const {
        // Empty lines, the trailing one included, are dropped, so a run that started nothing gives
        // an empty list.
        std::vector<std::string> out;
        for (auto& line : split(test::read_text(calls_log), '\n'))
            if (!line.empty()) out.push_back(line);
        return out;
    }
    // The expected log line for a start with one argument: count 1, the switch, then the working
    // folder in canonical form, so a temporary root reached through a link still compares equal.
    static std::string call(const std::string& option, const fs::path& cwd) {
        return "1 " + option + " " + fs::canonical(cwd).string();
    }
    // Moves the modification time an hour back, so the file predates any run that follows.
    static void make_old(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - 1h); }
};

// ---- finding the program ---------------------------------------------------------

TEST_F(Runner, CandidatesFollowTheFolderThenTheNameOrder) {
    // 24 entries: five folders times four names, folder varying slowest so entry f*4+n holds
    // folder f and name n, then four places beside the running executable.
    const auto list = cdi::cdi_executable_candidates();
    ASSERT_EQ(list.size(), 24u);
    const fs::path folders[] = {pf / "Kelvane" / "CrystalDiskInfo", pf / "CrystalDiskInfo", pf86 / "CrystalDiskInfo",
                                fs::path("C:\\CrystalDiskInfo"), fs::path("C:\\Tools\\CrystalDiskInfo")};
    const char* names[] = {"DiskInfo64.exe", "DiskInfo.exe", "DiskInfoA64.exe", "DiskInfo32.exe"};
    for (size_t f = 0; f < 5; ++f)
        for (size_t n = 0; n < 4; ++n) EXPECT_EQ(list[f * 4 + n], folders[f] / names[n]);
    const fs::path own = platform::executable_dir();
    EXPECT_EQ(list[20], own / "DiskInfo64.exe");
    EXPECT_EQ(list[21], own / "DiskInfo.exe");
    EXPECT_EQ(list[22], own / "CrystalDiskInfo" / "DiskInfo64.exe");
    EXPECT_EQ(list[23], own / "CrystalDiskInfo" / "DiskInfo.exe");
}

TEST_F(Runner, FindTakesTheFirstCandidateThatOnlyAdministratorsCanChange) {
    // With nothing installed no candidate exists. The three files then go in the first three
    // folders, each under a name other than that folder's first choice, so the search must walk
    // the names too.
    EXPECT_EQ(cdi::find_cdi(), std::nullopt);
    const fs::path kelvane_dir = pf / "Kelvane" / "CrystalDiskInfo";
    const fs::path first = install("writes_nothing.sh", kelvane_dir, "DiskInfoA64.exe");
    const fs::path second = install("writes_nothing.sh", pf / "CrystalDiskInfo", "DiskInfo32.exe");
    const fs::path third = install("writes_nothing.sh", pf86 / "CrystalDiskInfo", "DiskInfo.exe");
    EXPECT_EQ(cdi::find_cdi(), first);

    test::LogCapture log;
    // After the two permission changes the first two files are each passed over with one warning
    // and the third is returned; finding only checks files, it starts none of them.
    fs::permissions(kelvane_dir, fs::perms::group_write, fs::perm_options::add);   // any member may drop files in
    fs::permissions(second, fs::perms::others_write, fs::perm_options::add);       // anyone may replace it
    EXPECT_EQ(cdi::find_cdi(), third);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.has(LogLevel::Warning, "CDI: pomijam " + first.string() +
                                               " - plik lub jego folder moga zmieniac konta inne niz administratorzy i SYSTEM."));
    EXPECT_TRUE(contains(log.lines()[1].second, second.string()));
    EXPECT_EQ(calls(), std::vector<std::string>{});  // nothing was started
}

// ---- running it -----------------------------------------------------------------------

TEST_F(Runner, ExportWrittenOnTheFirstStartReplacesAStaleOne) {
    // Both stale files are over 50 bytes and so would count as exports; the run must return the
    // fresh one in the program folder after one start and remove the stale profile copy.
    const fs::path folder = pf / "CrystalDiskInfo";
    const fs::path exe = install("writes_export.sh", folder);
    test::write_text(folder / "DiskInfo.txt", "stale export of an earlier run, long enough to count as one......");
    test::write_text(appdata / "CrystalDiskInfo" / "DiskInfo.txt", "stale export in the profile, long enough to count as one.....");
    const auto found = cdi::run_cdi_with(exe, quick);
    ASSERT_EQ(found, folder / "DiskInfo.txt");
    EXPECT_EQ(test::read_text(*found), prepared);
    EXPECT_EQ(calls(), std::vector<std::string>{call("/CopyExit", folder)});
    EXPECT_FALSE(fs::exists(appdata / "CrystalDiskInfo" / "DiskInfo.txt"));
}

TEST_F(Runner, ExportFoundInEveryPlaceCrystalDiskInfoWritesTo) {
    const fs::path folder = pf / "CrystalDiskInfo";
    const fs::path exe = install("writes_export.sh", folder);
    const fs::path roaming = fs::path("config") / "systemprofile" / "AppData" / "Roaming" / "CrystalDiskInfo" / "DiskInfo.txt";
    // The system profile folders under System32 and SysWOW64, the user profile, a dated name and
    // an upper-case extension in the program folder are each found.
    const fs::path targets[] = {
        windows / "System32" / roaming,
        windows / "SysWOW64" / roaming,
        appdata / "CrystalDiskInfo" / "DiskInfo.txt",
        folder / "DiskInfo_2024.txt",
        folder / "diskinfo-export.TXT",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        test::ScopedEnv where("CDI_STANDIN_TARGET", target.string());
        EXPECT_EQ(cdi::run_cdi_with(exe, quick), target);
        fs::remove(target);
    }
}

// At 50 bytes the named file is not taken even after all three starts; at 51 it is, so the rule is
// strictly more than 50 bytes.
TEST_F(Runner, NamedExportInTheProgramFolderMustBeLargerThan50Bytes) {
    const fs::path folder = pf / "CrystalDiskInfo";
    const fs::path exe = install("writes_nothing.sh", folder);
    test::write_text(folder / "DiskInfo_2024.txt", std::string(50, 'x'));
    EXPECT_EQ(cdi::run_cdi_with(exe, quick), std::nullopt);
    EXPECT_EQ(calls().size(), 3u);  // both starts and the copy's
    test::write_text(folder / "DiskInfo_2024.txt", std::string(51, 'x'));
    EXPECT_EQ(cdi::run_cdi_with(exe, quick), folder / "DiskInfo_2024.txt");
}

// An old export below APPDATA that no run wrote is neither returned nor deleted when the program
// writes nothing; once the run writes that very path, it is returned with the new text.
TEST_F(Runner, ExportsBelowAppDataAreKeptAndCountOnlyWhenWrittenDuringTheRun) {
    const fs::path folder = pf / "CrystalDiskInfo";
    const fs::path other = appdata / "SomeTool" / "reports" / "DiskInfo.txt";
    const std::string kept = "an export another program keeps here, not ours to delete or to read";
    test::write_text(other, kept);
    make_old(other);

    const fs::path silent = install("writes_nothing.sh", folder);
    EXPECT_EQ(cdi::run_cdi_with(silent, quick), std::nullopt);
    EXPECT_EQ(test::read_text(other), kept);

    const fs::path writer = install("writes_export.sh", folder);
    test::ScopedEnv where("CDI_STANDIN_TARGET", other.string());
    EXPECT_EQ(cdi::run_cdi_with(writer, quick), other);
    EXPECT_EQ(test::read_text(other), prepared);
}

// Three links lead out of or back into the tree; none of their files appears in any result, and
// the loop does not make the walk run forever. The files sit at depths 1, 5 and 6 below APPDATA.
TEST_F(Runner, SearchBelowAppDataIsBoundedAndNeverPassesThroughLinks) {
    const fs::path outside = dir("outside");
    const std::string text(60, 'x');
    const fs::path level1 = appdata / "CrystalDiskInfo" / "DiskInfo.txt";
    const fs::path level5 = appdata / "a" / "b" / "c" / "d" / "e" / "DiskInfo.txt";
    const fs::path level6 = appdata / "a" / "b" / "c" / "d" / "e" / "f" / "DiskInfo.txt";
    for (const auto& p : {level1, level5, level6, outside / "DiskInfo.txt"}) test::write_text(p, text);
    fs::create_directory_symlink(outside, appdata / "linked");       // a folder elsewhere
    fs::create_directory_symlink(appdata, appdata / "a" / "loop");   // back up the tree
    fs::create_directories(appdata / "files");
    fs::create_symlink(outside / "DiskInfo.txt", appdata / "files" / "DiskInfo.txt");

    const std::string cut_depth = "CDI: szukanie DiskInfo.txt w " + appdata.string() + " pominelo foldery glebsze niz ";
    const std::string cut_time = "CDI: szukanie DiskInfo.txt w " + appdata.string() + " przerwane po 0 ms (limit czasu)";
    struct Case {
        int depth;
        std::chrono::milliseconds time;
        std::vector<fs::path> found;
        std::string logged;  // start of the one line logged
    } cases[] = {
        {5, 10s, {level1, level5}, cut_depth + "5 poziomow."},
        {6, 10s, {level1, level5, level6}, ""},
        {1, 10s, {level1}, cut_depth + "1 poziomow."},
        {6, 0ms, {}, cut_time},
    };
    // Each case expects exactly these files in this order, and either no log line or one line
    // beginning with the given text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        test::LogCapture log;
        EXPECT_EQ(cdi::exports_below(appdata, c.depth, c.time), c.found);
        if (c.logged.empty()) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            ASSERT_EQ(log.lines().size(), 1u);
            // rfind with position 0 tests whether the line begins with the expected text, as the
            // line may go on after it.
            EXPECT_EQ(log.lines()[0].second.rfind(c.logged, 0), 0u) << log.lines()[0].second;
        }
    }
}

TEST_F(Runner, SecondStartWithCopy) {
    const fs::path folder = pf / "CrystalDiskInfo";
    const fs::path exe = install("writes_export.sh", folder);
    test::ScopedEnv second("CDI_STANDIN_SWITCH", "/Copy");
    EXPECT_EQ(cdi::run_cdi_with(exe, quick), folder / "DiskInfo.txt");
    EXPECT_EQ(calls(), (std::vector<std::string>{call("/CopyExit", folder), call("/Copy", folder)}));
}

TEST_F(Runner, FallbackCopyInTheDataDirectory) {
    const fs::path folder = pf / "CrystalDiskInfo";
    const fs::path exe = install("writes_export.sh", folder, "DiskInfo.exe");
    test::write_text(folder / "Language" / "Polish.lang", "jezyk");
    const fs::path run_dir = pd / "Kelvane" / "cdi_run";
    test::write_text(run_dir / "left_over.txt", "from an earlier fallback");
    test::ScopedEnv only_there("CDI_STANDIN_ONLY_IN", "cdi_run");

    EXPECT_EQ(cdi::run_cdi_with(exe, quick), run_dir / "DiskInfo.txt");
    EXPECT_EQ(calls(), (std::vector<std::string>{call("/CopyExit", folder), call("/Copy", folder),
                                                 call("/CopyExit", run_dir)}));
    EXPECT_EQ(test::read_text(run_dir / "Language" / "Polish.lang"), "jezyk");
    EXPECT_FALSE(fs::exists(run_dir / "left_over.txt"));
}

// A group-writable base folder (0775) stops the copy: two starts only, no cdi_run created, and a
// warning naming the cdi_run path.
TEST_F(Runner, NoFallbackCopyInAFolderOthersCanWrite) {
    const fs::path folder = pf / "CrystalDiskInfo";
    const fs::path exe = install("writes_export.sh", folder);
    const fs::path base = dir("pd/Kelvane");
    fs::permissions(base, fs::perms(0775));
    test::ScopedEnv only_there("CDI_STANDIN_ONLY_IN", "cdi_run");
    test::LogCapture log;

    EXPECT_EQ(cdi::run_cdi_with(exe, quick), std::nullopt);
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_FALSE(fs::exists(base / "cdi_run"));
    EXPECT_TRUE(log.has(LogLevel::Warning, "CDI: nie kopiuje CrystalDiskInfo do " + (base / "cdi_run").string() +
                                               " - folder moga zmieniac konta inne niz administratorzy i SYSTEM."));
}

// A data directory where anyone may add files but only change their own (the
// check-now flag) still takes the copy; a cdi_run others may change does not.
TEST_F(Runner, FallbackCopyJudgesCdiRunItself) {
    const fs::path folder = pf / "CrystalDiskInfo";
    const fs::path exe = install("writes_export.sh", folder);
    const fs::path base = dir("pd/Kelvane");
    const fs::path run_dir = base / "cdi_run";
    // 01777 is world-writable with the sticky bit; the copy is still made and no refusal is
    // logged.
    fs::permissions(base, fs::perms(01777));
    test::ScopedEnv only_there("CDI_STANDIN_ONLY_IN", "cdi_run");
    {
        test::LogCapture log;
        EXPECT_EQ(cdi::run_cdi_with(exe, quick), run_dir / "DiskInfo.txt");
        for (const auto& text : log.texts()) EXPECT_EQ(text.find("CDI: nie kopiuje"), std::string::npos) << text;
    }
    fs::remove_all(run_dir);
    // The second half makes cdi_run itself ahead of time, writable by anyone, with a file inside;
    // that refuses the copy and keeps the file.
    fs::create_directory(run_dir);
    fs::permissions(run_dir, fs::perms(0777));
    test::write_text(run_dir / "planted.txt", "x");
    test::LogCapture log;
    EXPECT_EQ(cdi::run_cdi_with(exe, quick), std::nullopt);
    EXPECT_TRUE(log.has(LogLevel::Warning, "CDI: nie kopiuje CrystalDiskInfo do " + run_dir.string() +
                                               " - folder moga zmieniac konta inne niz administratorzy i SYSTEM."));
    EXPECT_TRUE(fs::exists(run_dir / "planted.txt")) << "a folder it did not make is left alone";
}

// Each start is cut at 300 ms; all three still happen, and the whole run ends well within 10
// seconds.
TEST_F(Runner, HangingProgramIsBoundedByTheTimeOut) {
    const fs::path folder = pf / "CrystalDiskInfo";
    const fs::path exe = install("hangs.sh", folder);
    cdi::RunOptions limits = quick;
    limits.timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cdi::run_cdi_with(exe, limits), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(calls().size(), 3u);
}

TEST_F(Runner, ProgramOthersCanChangeIsNeverStarted) {
    const fs::path folder = pf / "CrystalDiskInfo";
    const fs::path exe = install("writes_export.sh", folder);
    // A program folder others may write is refused before any start; a path that does not exist
    // also gives no result and starts nothing.
    fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
    test::LogCapture log;
    EXPECT_EQ(cdi::run_cdi_with(exe, quick), std::nullopt);
    EXPECT_TRUE(contains(log.lines().at(0).second, "CDI: pomijam " + exe.string()));
    EXPECT_EQ(calls(), std::vector<std::string>{});

    EXPECT_EQ(cdi::run_cdi_with(pf / "Missing" / "DiskInfo64.exe", quick), std::nullopt);
    EXPECT_EQ(calls(), std::vector<std::string>{});
}

// 1000 turns of 20 ms is about 20 s of searching, so only the stop request made after 300 ms by
// the other thread can end it; the request is cleared afterwards so later tests do not see it.
TEST_F(Runner, StopRequestEndsTheSearch) {
    const fs::path exe = install("writes_nothing.sh", pf / "CrystalDiskInfo");
    cdi::RunOptions long_search = quick;
    long_search.search_turns = 1000;
    std::thread stopper([] {
        std::this_thread::sleep_for(300ms);
        platform::request_stop();
    });
    EXPECT_THROW(cdi::run_cdi_with(exe, long_search), platform::StopRequested);
    stopper.join();
    platform::clear_stop_request();
}

TEST_F(Runner, WholeChainGivesTheRecordsOfTheExport) {
    install("writes_export.sh", pf / "CrystalDiskInfo");
    const json records = cdi::build_smart_data_cdi_with(quick);
    EXPECT_EQ(records, cdi::parse_diskinfo(data("two_disks.txt")));
    EXPECT_EQ(records.size(), 2u);
    // Outside Windows the product chain does not run CrystalDiskInfo at all.
    fs::remove(calls_log);
    EXPECT_EQ(cdi::build_smart_data_cdi(), json::array());
    EXPECT_EQ(calls(), std::vector<std::string>{});
}

}  // namespace

#endif
