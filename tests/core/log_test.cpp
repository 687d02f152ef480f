#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>
#include <regex>

using namespace kelvane;
namespace fs = std::filesystem;

TEST(Log, MessagePatterns) {
    EXPECT_EQ(format_message("NOWE problemy %s: %s", {"/dev/sda", std::vector<std::string>{"a", "b"}}),
              "NOWE problemy /dev/sda: ['a', 'b']");
    EXPECT_EQ(format_message("Zapisano smart_data.json: %d dyskow, %d atrybutow lacznie.", {2, 57}),
              "Zapisano smart_data.json: 2 dyskow, 57 atrybutow lacznie.");
    EXPECT_EQ(format_message("100%% %s", {"x"}), "100% x");
    EXPECT_EQ(format_message("%s start. Interwal: %s min", {APP_NAME, 60}), "Kelvane start. Interwal: 60 min");
}

TEST(Log, LinesGoToTheFileInTheExactFormat) {
    test::TempDataDir data;
    setup_logging();
    log_info("Dysk %s OK", "/dev/sda");
    log_warning("Brak danych SMART dla %s", "/dev/sdb");
    log_failure("Blad w cyklu sprawdzania: %s", std::runtime_error("boom"));
    reset_logging();
    const std::string text = test::read_text(paths().log_path);
    const std::regex re(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] Dysk /dev/sda OK
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[WARNING\] Brak danych SMART dla /dev/sdb
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[ERROR\] Blad w cyklu sprawdzania: boom
std::runtime_error: boom
)");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST(Log, RotationOnlyAboveTwoMebibytes) {
    test::TempDataDir data;
    const fs::path old = paths().data_dir / "disk_monitor.log.old";
    test::write_text(paths().log_path, std::string(LOG_ROTATE_BYTES, 'x'));
    setup_logging();
    reset_logging();
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(fs::file_size(paths().log_path), LOG_ROTATE_BYTES);

    test::write_text(paths().log_path, std::string(LOG_ROTATE_BYTES + 1, 'y'));
    setup_logging();
    log_info("po rotacji");
    reset_logging();
    EXPECT_EQ(fs::file_size(old), LOG_ROTATE_BYTES + 1);
    EXPECT_NE(test::read_text(paths().log_path).find("[INFO] po rotacji"), std::string::npos);
    EXPECT_LT(fs::file_size(paths().log_path), 200u);
}

TEST(Log, WithoutSetUpOnlyWarningsAndErrorsReachStandardErrorBare) {
    test::TempDataDir data;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    log_info("ukryte");
    log_warning("ostrzezenie %s", "x");
    log_error("blad");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "ostrzezenie x\nblad\n");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(paths().log_path));
}

#ifndef _WIN32  // making links needs a privilege on Windows
// A data directory another account could write to: whatever it links the
// log names to, the files behind the links stay as they were.
TEST(Log, LinksPlantedUnderTheLogNamesAreNeverWrittenThrough) {
    test::TempDataDir data;
    test::TempDir outside;
    const fs::path victim = outside.file("victim");
    const fs::path old = paths().data_dir / "disk_monitor.log.old";

    // The log itself a link: not opened, lines still reach standard output.
    test::write_text(victim, "keep me");
    fs::create_symlink(victim, paths().log_path);
    {
        test::LogCapture capture;
        testing::internal::CaptureStdout();
        setup_logging();
        log_info("wpis");
        reset_logging();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[INFO] wpis"), std::string::npos) << out;
        EXPECT_NE(out.find("[WARNING] Nie otwarto pliku logu (symbolic link: "), std::string::npos) << out;
    }
    EXPECT_EQ(test::read_text(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(paths().log_path));

    // A link to a large file is not rotated (the size is the link target's).
    test::write_text(victim, std::string(LOG_ROTATE_BYTES + 10, 'v'));
    testing::internal::CaptureStdout();
    setup_logging();
    reset_logging();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
    EXPECT_EQ(fs::file_size(victim), LOG_ROTATE_BYTES + 10);

    // log.old a link: rotation renames the log over the link itself.
    fs::remove(paths().log_path);
    test::write_text(victim, "keep me too");
    fs::create_symlink(victim, old);
    test::write_text(paths().log_path, std::string(LOG_ROTATE_BYTES + 1, 'y'));
    setup_logging();
    log_info("po rotacji");
    reset_logging();
    EXPECT_EQ(test::read_text(victim), "keep me too");
    EXPECT_FALSE(fs::is_symlink(old));
    EXPECT_EQ(fs::file_size(old), LOG_ROTATE_BYTES + 1);
    EXPECT_NE(test::read_text(paths().log_path).find("[INFO] po rotacji"), std::string::npos);
}
#endif

// The log of a data folder whose name the system's narrow code page cannot
// spell (on Windows a narrow open would lose it): every line still arrives.
TEST(Log, DataFolderWithPolishLetters) {
    test::TempDir base;
    const fs::path dir = base.path() / platform::utf8_path("Dane-zażółć-ĘŚ");
    test::ScopedEnv env("KELVANE_DATA_DIR", platform::path_text(dir));
    reload_paths();
    ASSERT_EQ(paths().data_dir, dir);
    setup_logging();
    log_info("Dysk %s OK", "C:");
    reset_logging();
    const auto text = platform::read_file(dir / "disk_monitor.log");
    ASSERT_TRUE(text.has_value()) << platform::path_text(dir);
    EXPECT_NE(text->find("[INFO] Dysk C: OK"), std::string::npos) << *text;
}
