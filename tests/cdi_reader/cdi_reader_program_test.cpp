// The cdi_reader program as a user runs it.
#include "cdi_reader/cdi.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace kelvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Inputs live under tests/data/cdi_reader in the source tree.
fs::path data(const std::string& name) { return test::source_dir() / "tests" / "data" / "cdi_reader" / name; }

// Starts the built program as its own process, its path first and the given arguments after it,
// bounded at 60 seconds; the result gives the exit code and both output streams.
platform::ProcessResult cdi_reader(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KELVANE_CDI_READER};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::run_process(argv, {.timeout = 60s});
}

// Every folder the program looks at points into a fresh temporary tree.
class Program : public ::testing::Test {
protected:
    test::TempDir root;
    const fs::path pf = root.file("pf"), home = root.file("home");
    test::ScopedEnv env_pf{"ProgramFiles", pf.string()};
    test::ScopedEnv env_pf86{"ProgramFiles(x86)", root.file("pf86").string()};
    test::ScopedEnv env_pd{"ProgramData", root.file("pd").string()};
    test::ScopedEnv env_appdata{"APPDATA", root.file("appdata").string()};
    test::ScopedEnv env_root{"SystemRoot", root.file("windows").string()};
    test::ScopedEnv env_home{"USERPROFILE", home.string()};
    test::ScopedEnv env_log{"CDI_STANDIN_LOG", root.file("calls.log").string()};
    test::ScopedEnv env_export{"CDI_STANDIN_EXPORT", data("two_disks.txt").string()};
};

}  // namespace

// The expected output is the parser's own result dumped the same way plus a line feed, so the
// program adds nothing of its own; the substring checks pin the two-space indent and the Polish
// model name.
TEST_F(Program, ParsePrintsTheRecordsOfASavedExport) {
    const auto r = cdi_reader({"parse", data("pl_cp1250.txt").string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, json_dump(cdi::parse_diskinfo(data("pl_cp1250.txt")), JsonStyle::Indent) + "\n");
    EXPECT_TRUE(contains(r.out, "\n  {\n    \"device\": \"Dysk testowy"));
    EXPECT_TRUE(contains(r.out, "b\xC5\x82\xC4\x99" "d\xC3\xB3w"));  // non-ASCII as itself
    EXPECT_EQ(r.err, "");
}

// An unreadable file gives exit code 1 and a message naming it on standard error; a missing file
// argument gives 2 and the usage text.
TEST_F(Program, ParseOfAnUnreadableFileSaysSoAndFails) {
    const auto missing = cdi_reader({"parse", root.file("nope.txt").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Nie mozna odczytac pliku: " + root.file("nope.txt").string() + "\n");
    const auto no_file = cdi_reader({"parse"});
    EXPECT_EQ(no_file.exit_code, 2);
    EXPECT_TRUE(starts_with(no_file.err, "Uzycie: cdi_reader [diag | parse PLIK]\n"));
}

#ifndef _WIN32
// On Windows these would run the real CrystalDiskInfo search and open the report.
TEST_F(Program, ListingOutsideWindowsIsEmpty) {
    // A CrystalDiskInfo folder is present, yet the listing is still an empty array and a line
    // feed.
    fs::create_directories(pf / "CrystalDiskInfo");
    const auto r = cdi_reader({});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "[]\n");
}

// The output is the report, a blank line, the saved path, another blank line and the prompt with
// no line feed; the file holds only the report line, without a line feed of its own.
TEST_F(Program, DiagWithoutCrystalDiskInfo) {
    fs::create_directories(home / "Desktop");
    const fs::path report = home / "Desktop" / "cdi_diag.txt";
    const auto r = cdi_reader({"diag"});  // standard input is closed: the final wait ends at once
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "CDI znaleziony: (brak)\n\n>>> Zapisano: " + report.string() + "\n\nEnter aby zamknac...");
    EXPECT_EQ(test::read_text(report), "CDI znaleziony: (brak)");

    // Without a Desktop folder nothing is written and nothing claims it was.
    fs::remove_all(home / "Desktop");
    // With Desktop gone the "Zapisano" line drops out entirely and the folder is not made again.
    const auto again = cdi_reader({"diag"});
    EXPECT_EQ(again.out, "CDI znaleziony: (brak)\n\nEnter aby zamknac...");
    EXPECT_FALSE(fs::exists(home / "Desktop"));
}

TEST_F(Program, DiagRunsCrystalDiskInfoAndReportsEachStep) {
    const fs::path folder = pf / "CrystalDiskInfo";
    fs::create_directories(folder);
    const fs::path exe = folder / "DiskInfo64.exe";
    fs::copy_file(data("writes_export.sh"), exe);
    fs::permissions(exe, fs::perms(0755));
    test::write_text(folder / "readme.txt", "x");
    fs::create_directories(home / "Desktop");

    const auto r = cdi_reader({"diag"});
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = split(r.out, '\n');
    ASSERT_GE(lines.size(), 56u) << r.out;
    EXPECT_EQ(lines[0], "CDI znaleziony: " + exe.string());
    EXPECT_EQ(lines[1], "Folder CDI: " + folder.string());
    EXPECT_EQ(lines[2], "Zawartosc folderu:");
    // The folder listing order is not fixed, so the two entries are compared as a set.
    EXPECT_EQ((std::set<std::string>{lines[3], lines[4]}), (std::set<std::string>{"    DiskInfo64.exe", "    readme.txt"}));
    const std::string prepared = test::read_text(data("two_disks.txt"));
    const std::vector<std::string> rest = {
        "",
        "Uruchamiam /CopyExit...",
        "Znaleziony DiskInfo.txt: " + (folder / "DiskInfo.txt").string(),
        "Rozmiar: " + std::to_string(prepared.size()) + " bajtow",
        "Sparsowano: 2 dyskow, 13 atrybutow",
        "",
        "=== PIERWSZE 40 LINII DiskInfo.txt ===",
    };
    for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(lines[5 + i], rest[i]) << i;
    const auto export_lines = split(prepared, '\n');
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(lines[12 + i], export_lines[i]) << i;
    const fs::path report = home / "Desktop" / "cdi_diag.txt";
    EXPECT_EQ(lines[52], "");
    EXPECT_EQ(lines[53], ">>> Zapisano: " + report.string());
    EXPECT_EQ(lines[54], "");
    EXPECT_EQ(lines[55], "Enter aby zamknac...");
    EXPECT_EQ(lines.size(), 56u);
    // The report holds exactly what was shown before it.
    EXPECT_EQ(test::read_text(report), r.out.substr(0, r.out.find("\n\n>>> Zapisano")));
}
#endif
