/*
 * Tests for logging. They cover printf-like message patterns, the exact line format written to the
 * log file, rotation once the file exceeds LOG_ROTATE_BYTES, and where messages go before
 * setup_logging has run.
 */
#include "core/log.hpp"
#include "core/paths.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>
#include <regex>

using namespace kelvane;
namespace fs = std::filesystem;

TEST(Log, MessagePatterns) {
    // A vector argument is rendered as a bracketed list of single-quoted strings.
    EXPECT_EQ(format_message("NOWE problemy %s: %s", {"/dev/sda", std::vector<std::string>{"a", "b"}}),
              "NOWE problemy /dev/sda: ['a', 'b']");
    EXPECT_EQ(format_message("Zapisano smart_data.json: %d dyskow, %d atrybutow lacznie.", {2, 57}),
              "Zapisano smart_data.json: 2 dyskow, 57 atrybutow lacznie.");
    // "%%" yields a literal percent sign, and a number given for %s is printed as its digits.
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
    // Each line starts with a date, a time with comma-separated milliseconds, and the level in
    // brackets. log_failure adds a second line with the exception's type and message.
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
    // A file of exactly LOG_ROTATE_BYTES is left alone, so rotation starts only one byte above the
    // limit.
    test::write_text(paths().log_path, std::string(LOG_ROTATE_BYTES, 'x'));
    setup_logging();
    reset_logging();
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(fs::file_size(paths().log_path), LOG_ROTATE_BYTES);

    test::write_text(paths().log_path, std::string(LOG_ROTATE_BYTES + 1, 'y'));
    setup_logging();
    log_info("po rotacji");
    reset_logging();
    // The oversized file is moved whole to disk_monitor.log.old, and logging continues in a fresh
    // file.
    EXPECT_EQ(fs::file_size(old), LOG_ROTATE_BYTES + 1);
    EXPECT_NE(test::read_text(paths().log_path).find("[INFO] po rotacji"), std::string::npos);
    // The fresh file holds only the one new line, so it stays under 200 bytes.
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
    // Without setup, info messages are dropped, warnings and errors reach stderr with no timestamp
    // or level, stdout stays empty, and no log file is created.
    EXPECT_EQ(err, "ostrzezenie x\nblad\n");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(paths().log_path));
}
