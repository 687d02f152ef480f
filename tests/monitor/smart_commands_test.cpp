// smartdump and raport as the windows run them: the built program, a data
// directory of the test's own and the stand-in smartctl.
#include "core/platform.hpp"
#include "core/text.hpp"
#include "smart/aggregate.hpp"
#include "monitor/commands.hpp"
#include "smart/smart_records.hpp"
#include "smart/smart_records_detail.hpp"
#include "smart/smart_report.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::monitor;
namespace fs = std::filesystem;

namespace {

// Standard output is text: a line break is CR LF on Windows.
const std::string EOL = platform::is_windows ? "\r\n" : "\n";

platform::ProcessResult run_monitor(const std::string& command) {
    const auto exe = test::binary_dir() / "src" / "monitor" / (platform::is_windows ? "disk_monitor.exe" : "disk_monitor");
    return platform::run_process({exe.string(), command}, {.timeout = std::chrono::seconds(60)});
}

// Two disks, one with a degree sign in a row name and a 128-bit counter.
void two_disks(test::FakeSmartctl& fake) {
    fake.scan({{"/dev/sda", "sat"}, {"/dev/nvme0", "nvme"}});
    fake.on({"-d", "sat", "-a", "-j", "/dev/sda"},
            {{"stdout", R"J({"model_name": "Disk One", "serial_number": "S1", "rotation_rate": 0,
                            "smart_status": {"passed": true}, "temperature": {"current": 33},
                            "ata_smart_attributes": {"table": [{"id": 9, "name": "Power_On_Hours", "value": 99,
                            "worst": 99, "thresh": 0, "raw": {"value": 100, "string": "100"}}]}})J"}});
    fake.on({"-d", "nvme", "-a", "-j", "/dev/nvme0"},
            {{"stdout", R"J({"model_name": "Zażółć NVMe", "nvme_smart_health_information_log": {"temperature": 40,
                            "data_units_written": 340282366920938463463374607431768211455}})J"}});
}

struct CommandSetup {
    test::TempDataDir data;
    test::FakeSmartctl fake;
    CommandSetup() { test::write_text(data.file("config.json"), json_dump(fake.config(), JsonStyle::Indent)); }
};

}  // namespace

TEST(SmartdumpCommand, ExactlyOneLineOfJson) {
    CommandSetup s;
    two_disks(s.fake);
    const auto r = run_monitor("smartdump");
    ASSERT_EQ(r.status, platform::ProcessStatus::Exited) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // On Windows the storage stack's records of this machine (Wine's one
    // drive) join the stand-in's, in the child as here.
    const json expected = smart::build_smart_data(s.fake.config());
    if (!platform::is_windows) {
        ASSERT_EQ(expected.size(), 2u);
    }
    EXPECT_EQ(r.out, json_dump(expected, JsonStyle::OneLine) + EOL);
    EXPECT_NE(r.out.find("\"Temperatura (°C)\""), std::string::npos);
    EXPECT_NE(r.out.find("Zażółć"), std::string::npos);
    EXPECT_NE(r.out.find("\"raw\": 340282366920938463463374607431768211455}"), std::string::npos);
    EXPECT_FALSE(fs::exists(s.data.file("disk_monitor.log")));
}

TEST(SmartdumpCommand, NoDisks) {
    CommandSetup s;
    s.fake.scan({});
    const auto r = run_monitor("smartdump");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, json_dump(smart::build_smart_data(s.fake.config()), JsonStyle::OneLine) + EOL);
    if (!platform::is_windows) {
        EXPECT_EQ(r.out, "[]" + EOL);
    }
}

// An answer with a wrongly typed member still gives its disk a record, built
// without that member; the warning names the member on standard error.
TEST(SmartCommands, OddMemberIsLeftOutWithAWarning) {
    CommandSetup s;
    s.fake.scan({{"/dev/sda", "sat"}});
    s.fake.on({"-d", "sat", "-a", "-j", "/dev/sda"},
              {{"stdout", R"J({"model_name": "X", "ata_smart_attributes": {"table": "broken"}})J"}});
    for (const char* command : {"smartdump", "raport"}) {
        const auto r = run_monitor(command);
        EXPECT_EQ(r.exit_code, 0) << command;
        EXPECT_NE(r.err.find("ata_smart_attributes.table"), std::string::npos) << command << ": " << r.err;
    }
    const auto dump = run_monitor("smartdump");
    const json records = json_parse(dump.out);
    const json* x = nullptr;
    for (const auto& rec : records)
        if (rec.value("model", "") == "X") x = &rec;
    ASSERT_NE(x, nullptr) << dump.out;
    EXPECT_EQ((*x)["attributes"], json::array());
    if (!platform::is_windows) {   // Windows adds the machine's drives
        EXPECT_EQ(records.size(), 1u) << dump.out;
    }
}

TEST(SmartCommands, MalformedConfigurationEndsWithStatusOne) {
    for (const char* command : {"smartdump", "raport"}) {
        test::TempDataDir data;
        test::write_text(data.file("config.json"), "{\"smartctl_path\": ");
        const auto r = run_monitor(command);
        EXPECT_EQ(r.exit_code, 1) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_FALSE(trim(r.err).empty()) << command;
        EXPECT_FALSE(fs::exists(data.file("reports"))) << command;
    }
}

TEST(ReportCommand, WritesTheTextReportAndPrintsItsPathLast) {
    CommandSetup s;
    two_disks(s.fake);
    for (const char* command : {"raport", "report"}) {
        const auto r = run_monitor(command);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(ends_with(r.out, EOL));
        const auto lines = split(trim(r.out), '\n');
        const fs::path report = trim(lines.back());
        EXPECT_TRUE(report.is_absolute());
        EXPECT_TRUE(fs::equivalent(report.parent_path(), s.data.path() / "reports")) << report;
        EXPECT_TRUE(starts_with(report.filename().string(), "raport_smart_"));
        EXPECT_EQ(report.extension(), ".txt");
        ASSERT_TRUE(fs::is_regular_file(report));

        const std::string text = test::read_text(report);
        const auto data_line = text.find("\n  Data:     ");
        ASSERT_NE(data_line, std::string::npos);
        const std::string time = text.substr(data_line + std::string("\n  Data:     ").size(), 19);
        EXPECT_EQ(text, smart::render_smart_report_text(smart::build_smart_data(s.fake.config()), platform::host_name(), time));
        EXPECT_NE(text.find("Zażółć NVMe"), std::string::npos);  // UTF-8 as is
    }
    // Reports made within the same second keep each other.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(s.data.path() / "reports")) files.push_back(e.path());
    EXPECT_EQ(files.size(), 2u);
}

TEST(ReportCommand, CannotWriteSaysWhyAndFails) {
    CommandSetup s;
    s.fake.scan({});
    test::write_text(s.data.file("reports"), "a file where the folder should be");
    const auto r = run_monitor("raport");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Nie udalo sie zapisac raportu"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("reports"), std::string::npos) << r.err;
    EXPECT_EQ(test::read_text(s.data.file("reports")), "a file where the folder should be");
}

// A stop while smartdump gathers unwinds out of the command: no records and
// no failure text are printed, so a reader cannot take a cut list for the disks.
TEST(SmartdumpCommand, StopWhileGatheringPrintsNothing) {
    CommandSetup s;
    two_disks(s.fake);
    platform::request_stop();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(run_smartdump_command(), platform::StopRequested);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    platform::clear_stop_request();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}
