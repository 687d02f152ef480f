/*
 * Tests history_command, which takes a list of HistorySample values and the words after "history"
 * and returns an exit code with the text for standard output and standard error. two_disks gives
 * two disks whose samples are interleaved, and each test feeds it to history_command directly:
 * with no disk word for the table of latest values, or with a key, serial or model for one disk's
 * samples, each in plain and --json form. Unknown disks and unknown words must leave standard
 * output empty. The last test writes the same samples through history_line into the data
 * directory's history file and runs the built program on it.
 */
#include "core/json_text.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "monitor/history_command.hpp"
#include "tools/testkit.hpp"

using namespace kelvane;
using namespace kelvane::monitor;

namespace {

constexpr long long T0 = 1767225600;  // 2026-01-01 00:00 UTC

// The disk key is the serial, or the model when the serial is empty. Fields not set here stay
// unset, which the JSON output leaves absent.
HistorySample sample(const std::string& serial, const std::string& model, long long time, long long temperature) {
    HistorySample s;
    s.time = time;
    s.disk = serial.empty() ? model : serial;
    s.serial = serial;
    s.model = model;
    s.device = "/dev/sda";
    s.temperature = temperature;
    return s;
}

// Disk S3Z1 has two samples an hour apart, and the second raises temperature to 41 and reallocated
// to 8. The serial-less disk goes by its model. The list order a1, b, a2 interleaves disks, so
// grouping cannot rely on order.
std::vector<HistorySample> two_disks() {
    auto a1 = sample("S3Z1", "Samsung SSD 860 EVO 500GB", T0, 35);
    // The comma operator chains the assignments; 1500000000000 bytes is what the table shows as
    // "1.50 TB".
    a1.reallocated = 0, a1.pending = 0, a1.health_percent = 99, a1.power_hours = 100, a1.written_bytes = 1500000000000ULL;
    auto a2 = a1;
    a2.time = T0 + 3600, a2.temperature = 41, a2.reallocated = 8, a2.power_hours = 101;
    const auto b = sample("", "Dysk łączony", T0 + 60, 30);
    return {a1, b, a2};
}

std::vector<std::string> lines_of(const std::string& text) {
    auto lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

TEST(HistoryCommand, WithoutADiskEveryDiskShowsItsLatestValues) {
    const auto r = history_command(two_disks(), {});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.empty());
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], "Historia dyskow - ostatnie wartosci:");
    EXPECT_TRUE(starts_with(lines[1], "Dysk ")) << lines[1];
    EXPECT_NE(lines[1].find("Nr seryjny"), std::string::npos);
    // The S3Z1 row shows its latest values: sample count 2, time 01:00, 41, 8 and power hours 101.
    // A "-" stands for a field no sample set.
    EXPECT_EQ(split_ws(lines[2]),
              (std::vector<std::string>{"Samsung", "SSD", "860", "EVO", "500GB", "S3Z1", "2", "2026-01-01", "01:00", "41", "8",
                                        "0", "-", "99", "101", "1.50", "TB"}));
    // The row starts with the model "Dysk łączony", so index 2 is the first word of the key
    // column, which repeats the model.
    EXPECT_EQ(split_ws(lines[3])[2], "Dysk") << "a disk without serial goes by its model";
    // Columns line up by letters, not bytes, when a model has Polish ones.
    EXPECT_EQ(utf8_decode(lines[2]).find(U"S3Z1"), utf8_decode(lines[3]).find(U"Dysk łączony", 5));

    const auto j = history_command(two_disks(), {"--json"});
    EXPECT_EQ(j.code, 0);
    const json doc = json_parse(j.out);
    ASSERT_EQ(doc["disks"].size(), 2u);
    EXPECT_EQ(doc["disks"][0]["disk"], "S3Z1");
    EXPECT_EQ(doc["disks"][0]["samples"], 2);
    EXPECT_EQ(doc["disks"][0]["latest"]["reallocated"], 8);
    EXPECT_EQ(doc["disks"][0]["latest"]["written_bytes"], 1500000000000ULL);
    EXPECT_EQ(doc["disks"][1]["disk"], "Dysk łączony");
    EXPECT_FALSE(doc["disks"][1]["latest"].contains("pending")) << "absent values stay absent";
}

TEST(HistoryCommand, OneDiskByKeySerialOrModel) {
    // Exact serial, lower-case serial and full model all select the same disk. The output is a
    // title line, a header, then its two samples oldest first.
    for (const char* word : {"S3Z1", "s3z1", "Samsung SSD 860 EVO 500GB"}) {
        const auto r = history_command(two_disks(), {word});
        EXPECT_EQ(r.code, 0) << word;
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 4u) << r.out;
        EXPECT_EQ(lines[0], "Historia dysku: Samsung SSD 860 EVO 500GB (SN S3Z1), /dev/sda, probek: 2");
        EXPECT_TRUE(starts_with(lines[1], "Czas (UTC)"));
        EXPECT_TRUE(starts_with(lines[2], "2026-01-01 00:00  35 ")) << lines[2];
        EXPECT_TRUE(starts_with(lines[3], "2026-01-01 01:00  41 ")) << lines[3];
    }
    auto odd = two_disks();
    odd[1].disk = "-x";
    // After "--" the next word is a disk key even if it starts with "-". Without "--", "-x" is an
    // unknown argument with status 2.
    EXPECT_EQ(history_command(odd, {"--", "-x"}).code, 0) << "after -- a word is a disk, whatever it starts with";
    EXPECT_EQ(history_command(odd, {"-x"}).code, 2);
    // Key and model both have blanks around them, and the plain word still finds the disk.
    odd[1].disk = odd[1].model = " Dysk łączony ";
    EXPECT_EQ(history_command(odd, {"Dysk łączony"}).code, 0) << "a model key with blanks around it is found";
    const auto j = history_command(two_disks(), {"--json", "S3Z1"});
    const json doc = json_parse(j.out);
    ASSERT_EQ(doc["samples"].size(), 2u);
    EXPECT_EQ(doc["samples"][1]["time"], T0 + 3600);
    EXPECT_EQ(doc["serial"], "S3Z1");
}

TEST(HistoryCommand, UnknownDisksAndWordsAreClearErrors) {
    const struct {
        std::vector<HistorySample> history;
        std::vector<std::string> args;
        int code;
        const char* err;
    } cases[] = {
        {two_disks(), {"XYZ"}, 1, "Brak dysku \"XYZ\" w historii. Znane dyski: S3Z1, Dysk łączony\n"},
        {{}, {"XYZ"}, 1, "Brak dysku \"XYZ\" w historii. Historia jest pusta.\n"},
        {two_disks(), {"--csv"}, 2, "Nieznany argument: --csv\nUzycie: disk_monitor history [numer seryjny] [--json]\n"},
        {two_disks(), {"S3Z1", "B"}, 2, "Nieznany argument: B\nUzycie: disk_monitor history [numer seryjny] [--json]\n"},
    };
    for (const auto& c : cases) {
        const auto r = history_command(c.history, c.args);
        EXPECT_EQ(r.code, c.code) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out.empty());
    }
    // An empty history with no disk word is not an error: status 0 with a message, and --json
    // gives an empty disks array.
    const auto empty = history_command({}, {});
    EXPECT_EQ(empty.code, 0);
    EXPECT_NE(empty.out.find("Brak historii"), std::string::npos);
    EXPECT_EQ(json_parse(history_command({}, {"--json"}).out), json::parse(R"({"disks": []})"));
}

TEST(HistoryCommand, TheProgramReadsTheFileOfTheDataDirectory) {
    test::TempDataDir data;
    std::string file;
    for (const auto& s : two_disks()) file += history_line(s) + "\n";
    // A torn last line follows the valid ones; the program must still return both S3Z1 samples.
    test::write_text(history_path(), file + "{\"torn\": ");
    const auto exe = test::binary_dir() / "src" / "monitor" / "disk_monitor";
    const auto ok = platform::run_process({platform::path_text(exe), "history", "S3Z1", "--json"});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(json_parse(ok.out)["samples"].size(), 2u);
    const auto bad = platform::run_process({platform::path_text(exe), "history", "nope"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(starts_with(bad.err, "Brak dysku \"nope\" w historii.")) << bad.err;
    // Run against the data directory of the test, the command must not create a log file.
    EXPECT_FALSE(std::filesystem::exists(paths().log_path)) << "reading the history logs nothing";
}
