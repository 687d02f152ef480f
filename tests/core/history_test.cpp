#include "core/history.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "tools/testkit.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>

using namespace kelvane;

namespace {

constexpr long long DAY = 86400, HOUR = 3600;
constexpr long long T0 = 1767225600;  // 2026-01-01 00:00 UTC

json row(json id, const std::string& name, json value, json raw) {
    return {{"id", std::move(id)}, {"name", name}, {"value", std::move(value)}, {"worst", ""}, {"thresh", ""},
            {"raw", std::move(raw)}};
}

HistorySample sample(const std::string& disk, long long time, long long temperature) {
    HistorySample s;
    s.time = time;
    s.disk = disk;
    s.serial = disk;
    s.model = "Model " + disk;
    s.temperature = temperature;
    return s;
}

}  // namespace

TEST(HistorySamples, ValuesComeFromEveryKindOfRecord) {
    const json records = json::parse(R"([
      {"device": "/dev/sda", "model": "ATA SSD", "serial": "  S1  ", "temperature": 41, "power_hours": 1200,
       "attributes": []},
      {"device": "/dev/nvme0", "model": "NVMe", "serial": "N1", "temperature": 38.6, "power_hours": 99, "attributes": []},
      {"device": "\\\\.\\PhysicalDrive2", "model": "CDI disk", "serial": "", "temperature": "hot", "health_percent": 87,
       "attributes": []},
      {"device": "", "model": "", "serial": "   ", "attributes": []},
      "not a record"
    ])");
    json r = records;
    // smartctl: integer ids, raw texts; the name decides, else the number when the named row reads zero.
    r[0]["attributes"] = {row(5, "Reallocated_Sector_Ct", 100, "0"), row(5, "Retired_Block_Count", 100, "7"),
                          row(197, "Current_Pending_Sector", 100, "2"), row(198, "Offline_Uncorrectable", 100, "1"),
                          row(177, "Wear_Leveling_Count", 93, "120"), row(241, "Total_LBAs_Written", 99, "2000")};
    r[1]["attributes"] = {row("", "Zuzycie (%)", "", 4), row("", "Bledy nosnika", "", 0),
                          row("", "Zapisane jednostki (x512KB)", "", 10)};
    // CrystalDiskInfo: hexadecimal ids; its NVMe rows count 01, 02, ... and are no ATA numbers.
    r[2]["attributes"] = {row("05", "Percentage Used", "", "9"), row("C5", "Current Pending Sector Count", "064", "3")};
    json worn = records[1];
    // json::array: a one-element brace list is the element itself under clang, an array under gcc.
    worn["attributes"] = json::array({row("", "Zuzycie (%)", "", 130)});
    r.push_back(worn);

    const auto s = samples_of_records(r, T0);
    ASSERT_EQ(s.size(), 4u) << "a record without serial, model or device has no disk to file it under";

    EXPECT_EQ(s[0].disk, "S1");
    EXPECT_EQ(s[0].serial, "S1");
    EXPECT_EQ(s[0].time, T0);
    EXPECT_EQ(s[0].temperature, 41);
    EXPECT_EQ(s[0].reallocated, 7);
    EXPECT_EQ(s[0].pending, 2);
    EXPECT_EQ(s[0].uncorrectable, 1);
    EXPECT_EQ(s[0].health_percent, 93);
    EXPECT_EQ(s[0].power_hours, 1200);
    EXPECT_EQ(s[0].written_bytes, 2000ULL * 512);

    EXPECT_EQ(s[1].temperature, 39);
    EXPECT_EQ(s[1].health_percent, 96);
    EXPECT_EQ(s[1].uncorrectable, 0);
    EXPECT_FALSE(s[1].reallocated);
    EXPECT_EQ(s[1].written_bytes, 10ULL * 512000);

    EXPECT_EQ(s[2].disk, "CDI disk");
    EXPECT_FALSE(s[2].temperature) << "a temperature that is no number is absent";
    EXPECT_FALSE(s[2].reallocated) << "NVMe row 05 is not attribute 5";
    EXPECT_EQ(s[2].pending, 3);
    EXPECT_EQ(s[2].health_percent, 87);
    EXPECT_EQ(s[3].health_percent, 0) << "130 % used leaves nothing, not -30";
}

TEST(HistoryFile, LinesReadBackAndBrokenOnesAreSkipped) {
    HistorySample full = sample("S1", T0, 40);
    full.reallocated = 1, full.pending = 2, full.uncorrectable = 3, full.health_percent = 98, full.power_hours = 5;
    full.written_bytes = 18446744073709551615ULL;
    full.model = "Dysk \"ż\\";
    const HistorySample bare = sample("S2", T0 + 1, 0);
    HistorySample none = bare;
    none.temperature.reset();

    const std::string text = history_line(full) + "\n" + history_line(none) + "\r\n" +
                             "\n"
                             "garbage\n"
                             "{\"time\": \"soon\", \"disk\": \"X\"}\n"
                             "{\"time\": 5}\n"
                             "{\"time\": 7, \"disk\": \"Y\", \"temperature\": \"hot\"}\n"
                             "[1, 2]\n" +
                             history_line(bare).substr(0, 30);  // torn by a crash
    const auto got = parse_history(text);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], full);
    EXPECT_EQ(got[1], none);
    EXPECT_EQ(got[2].disk, "Y");
    EXPECT_FALSE(got[2].temperature);
    EXPECT_TRUE(parse_history("").empty());
}

TEST(HistoryFile, ThinningKeepsHourlyThenDailyThenNothing) {
    const long long now = T0 + 400 * DAY;
    std::vector<HistorySample> all;
    for (long long t = T0; t <= now; t += 20 * 60) all.push_back(sample("A", t, 30));
    const auto kept = thin_history(all, now);
    std::map<long long, int> per_hour, per_day;
    for (const auto& s : kept) {
        EXPECT_LT(now - s.time, 366 * DAY);
        if (now - s.time < 30 * DAY) ++per_hour[s.time / HOUR];
        else ++per_day[s.time / DAY];
    }
    for (const auto& [h, n] : per_hour) EXPECT_EQ(n, 1) << "hour " << h;
    for (const auto& [d, n] : per_day) EXPECT_EQ(n, 1) << "day " << d;
    EXPECT_GE(per_hour.size(), 30u * 24u);
    EXPECT_LE(per_hour.size(), 30u * 24u + 1);  // the window's first hour may be cut
    EXPECT_GE(per_day.size(), 335u);
    EXPECT_LE(per_day.size(), 337u);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.time < b.time; }));
}

TEST(HistoryFile, ManyPassesStayBoundedAndReadable) {
    test::TempDir dir;
    const auto path = dir.file("history.jsonl");
    std::string error;
    // Two disks, the second one leaving after 100 days; a pass a day for 369
    // days, then one an hour (the default interval) for a month.
    long long now = T0;
    std::size_t largest = 0;
    for (; now <= T0 + 400 * DAY; now += now < T0 + 369 * DAY ? DAY : HOUR) {
        std::vector<HistorySample> pass = {sample("A", now, 30 + static_cast<long long>(now / HOUR % 10))};
        if (now < T0 + 100 * DAY) pass.push_back(sample("B", now, 50));
        ASSERT_TRUE(append_history(path, pass, now, &error)) << error;
        if (now % DAY == 0) largest = std::max(largest, test::read_text(path).size());
    }
    now -= HOUR;
    const auto all = read_history(path);
    const auto a = disk_history(all, "A", 0);
    const auto b = disk_history(all, "B", 0);
    // 720 hourly + about 336 daily, plus at most a day's slack before the next rewrite.
    EXPECT_GE(a.size(), 720u + 330u);
    EXPECT_LE(a.size(), 720u + 337u + 24u);
    ASSERT_FALSE(b.empty());
    EXPECT_LE(b.size(), 80u) << "an old disk keeps one sample a day until a year has passed";
    for (const auto& s : all) EXPECT_LT(now - s.time, 366 * DAY + 2 * DAY);
    EXPECT_EQ(disk_history(all, "A", now - 2 * HOUR).size(), 3u) << "hourly at the recent end";
    EXPECT_EQ(a.back().time, now - now % HOUR) << "the first sample of the hour is the one kept";
    EXPECT_LT(largest, 400u * 1024u);
    EXPECT_EQ(history_disks(all), (std::vector<std::string>{"A", "B"}));
}

TEST(HistoryFile, ATornLastLineLosesOnlyItselfAndTheNextAppendStartsClean) {
    test::TempDir dir;
    const auto path = dir.file("history.jsonl");
    std::string error;
    ASSERT_TRUE(append_history(path, {sample("A", T0, 30), sample("B", T0, 31)}, T0, &error)) << error;
    ASSERT_TRUE(append_history(path, {sample("A", T0 + HOUR, 32)}, T0 + HOUR, &error)) << error;
    const std::string before = test::read_text(path);
    // The machine went down in the middle of the next append.
    const std::string torn = history_line(sample("B", T0 + HOUR, 33));
    test::write_text(path, before + torn.substr(0, torn.size() / 2));

    ASSERT_TRUE(append_history(path, {sample("B", T0 + 2 * HOUR, 34)}, T0 + 2 * HOUR, &error)) << error;
    const std::string after = test::read_text(path);
    EXPECT_EQ(after.substr(0, before.size()), before) << "earlier samples are never rewritten by an append";
    const auto all = read_history(path);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3], sample("B", T0 + 2 * HOUR, 34));
    EXPECT_EQ(after.back(), '\n');
}

TEST(HistoryFile, ASecondPassInTheSameHourAddsNothing) {
    test::TempDir dir;
    const auto path = dir.file("history.jsonl");
    std::string error;
    ASSERT_TRUE(append_history(path, {sample("A", T0 + 60, 30)}, T0 + 60, &error));
    ASSERT_TRUE(append_history(path, {sample("A", T0 + 1800, 45), sample("B", T0 + 1800, 20)}, T0 + 1800, &error));
    const auto all = read_history(path);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].temperature, 30);
    EXPECT_EQ(all[1].disk, "B");
}

TEST(HistoryFile, AMissingFileReadsEmptyAndIsCreatedReadable) {
    test::TempDataDir data;
    reload_paths();
    EXPECT_TRUE(read_history().empty());
    std::string error;
    ASSERT_TRUE(append_history(history_path(), {sample("A", T0, 30)}, T0, &error)) << error;
    EXPECT_EQ(history_path(), data.file("history.jsonl"));
    EXPECT_EQ(read_history().size(), 1u);
#ifndef _WIN32
    const auto perms = std::filesystem::status(history_path()).permissions();
    EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none)
        << "the windows and the tray read the history";
#endif
}

#ifndef _WIN32
TEST(HistoryFile, ALinkAtTheNameIsNotWrittenThrough) {
    test::TempDir dir;
    const auto target = dir.file("elsewhere");
    test::write_text(target, "precious\n");
    const auto path = dir.file("history.jsonl");
    std::filesystem::create_symlink(target, path);
    std::string error;
    EXPECT_FALSE(append_history(path, {sample("A", T0, 30)}, T0, &error));
    EXPECT_NE(error.find("dowiazanie symboliczne"), std::string::npos) << error;
    EXPECT_EQ(test::read_text(target), "precious\n");
}
#endif

// An append reads the file's first line and its end, never the whole file:
// of a 1 GiB history (sparse, so the test costs no disk) it reads no more
// than of a small one, and its bytes are left as they were.
#ifndef _WIN32
TEST(HistoryFile, AnAppendReadsOnlyTheFirstLineAndTheEnd) {
    test::TempDir dir;
    const auto path = dir.file("history.jsonl");
    std::string error;
    ASSERT_TRUE(append_history(path, {sample("A", T0, 30)}, T0, &error)) << error;
    const std::string head = test::read_text(path);
    ASSERT_EQ(head.substr(0, head.find('\n')), "{\"thinned\": " + std::to_string(T0) + "}") << "a new file starts its clock";
    const std::uintmax_t big = 1ULL << 30;
    std::filesystem::resize_file(path, big);  // a gigabyte of zero bytes: no sample, no line break
    {
        std::FILE* f = std::fopen(path.c_str(), "ab");
        const std::string last = "\n" + history_line(sample("B", T0 + 5 * HOUR, 31)) + "\n";
        std::fwrite(last.data(), 1, last.size(), f);
        std::fclose(f);
    }
    const auto size = std::filesystem::file_size(path);
    const auto read_before = history_bytes_read();
    // B sampled in this hour already (found in the end), A not.
    ASSERT_TRUE(append_history(path, {sample("A", T0 + 5 * HOUR + 60, 32), sample("B", T0 + 5 * HOUR + 60, 33)},
                               T0 + 5 * HOUR + 60, &error))
        << error;
    const auto read = history_bytes_read() - read_before;
    EXPECT_GE(read, HISTORY_TAIL_BYTES) << "the end was not read";
    EXPECT_LE(read, HISTORY_TAIL_BYTES + 256) << "more than the first line and the end was read";
    const std::string added = history_line(sample("A", T0 + 5 * HOUR + 60, 32)) + "\n";
    EXPECT_EQ(std::filesystem::file_size(path), size + added.size()) << "one line added, nothing rewritten";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, static_cast<long>(size), SEEK_SET);
    std::string tail(added.size(), '\0');
    EXPECT_EQ(std::fread(tail.data(), 1, tail.size(), f), tail.size());
    std::fclose(f);
    EXPECT_EQ(tail, added);
}
#endif

// Thinning streams the file about once a day: not before a day has passed
// since the mark in its first line, at once for a file without a mark, and
// with the result thin_history gives for the same samples.
TEST(HistoryFile, ThinningStreamsAboutOnceADayAndKeepsWhatThinHistoryKeeps) {
    test::TempDir dir;
    const auto path = dir.file("history.jsonl");
    // A year and a half of a sample every 20 minutes for two disks, in time
    // order, as an older monitor left it: no mark, nothing thinned.
    std::vector<HistorySample> all;
    std::string body;
    for (long long t = T0; t < T0 + 540 * DAY; t += 20 * 60)
        for (const char* disk : {"A", "B"}) {
            all.push_back(sample(disk, t, 30 + t / HOUR % 7));
            body += history_line(all.back()) + "\n";
        }
    body += "garbage\n";
    test::write_text(path, body);
    const long long now = T0 + 540 * DAY;
    std::string error;
    const std::vector<HistorySample> fresh = {sample("A", now, 40)};
    ASSERT_TRUE(append_history(path, fresh, now, &error)) << error;
    std::vector<HistorySample> expected = all;
    expected.push_back(fresh.front());
    expected = thin_history(expected, now);
    EXPECT_EQ(read_history(path), expected) << "a file without a mark is thinned at once";
    const std::string thinned = test::read_text(path);
    EXPECT_EQ(thinned.substr(0, thinned.find('\n')), "{\"thinned\": " + std::to_string(now) + "}");
    EXPECT_EQ(thinned.find("garbage"), std::string::npos);

    // Within the day: appends only.
    for (long long t = now + HOUR; t < now + DAY; t += HOUR) {
        ASSERT_TRUE(append_history(path, {sample("A", t, 41)}, t, &error)) << error;
        const std::string text = test::read_text(path);
        EXPECT_EQ(text.substr(0, thinned.size()), thinned) << "rewritten " << (t - now) / HOUR << " h after thinning";
    }
    // A day on: thinned again, the mark moves.
    ASSERT_TRUE(append_history(path, {sample("A", now + DAY, 42)}, now + DAY, &error)) << error;
    const std::string again = test::read_text(path);
    EXPECT_EQ(again.substr(0, again.find('\n')), "{\"thinned\": " + std::to_string(now + DAY) + "}");
    EXPECT_EQ(read_history(path), thin_history(read_history(path), now + DAY));

    // Every reader passes over the mark; the windows' reader of a window of time too.
    for (const auto& s : read_history(path)) EXPECT_FALSE(s.disk.empty());
    EXPECT_EQ(read_history(path, now).size(), 25u);
}

TEST(HistoryFile, TheAtaErrorCountIsKeptReadBackAndSurvivesThinning) {
    // From the record's member (present while the error-log switches are on).
    const json records = json::array({{{"device", "/dev/sda"}, {"serial", "E1"}, {"error_log_count", 3}},
                                      {{"device", "/dev/sdb"}, {"serial", "E2"}, {"error_log_count", "3"}},
                                      {{"device", "/dev/sdc"}, {"serial", "E3"}, {"error_log_count", -1}},
                                      {{"device", "/dev/sdd"}, {"serial", "E4"}}});
    const auto samples = samples_of_records(records, T0);
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0].error_log_count, 3);
    EXPECT_FALSE(samples[1].error_log_count) << "not a number";
    EXPECT_FALSE(samples[2].error_log_count) << "negative";
    EXPECT_FALSE(samples[3].error_log_count);
    EXPECT_NE(history_line(samples[0]).find("\"error_log_count\": 3"), std::string::npos);
    EXPECT_EQ(history_line(samples[3]).find("error_log_count"), std::string::npos) << "absent, left out";
    EXPECT_EQ(parse_history_line(history_line(samples[0])), samples[0]);
    // A line of an older monitor has no such member and still reads.
    const auto old = parse_history_line(
        R"({"time": 1767225600, "disk": "E1", "device": "/dev/sda", "model": "M", "serial": "E1", "temperature": 30})");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->temperature, 30);
    EXPECT_FALSE(old->error_log_count);

    // Forty days of passes every 20 minutes; the count grows at day 5 12:00
    // and at day 35 12:00. Thinned, the growth shows at the next sample kept
    // (the next day, the next hour), and the file's rewrite keeps the member.
    test::TempDir dir;
    const auto path = dir.file("history.jsonl");
    std::string body;
    for (long long t = T0; t < T0 + 40 * DAY; t += 20 * 60) {
        HistorySample s = sample("E1", t, 30);
        s.error_log_count = t < T0 + 5 * DAY + 12 * HOUR ? 3 : t < T0 + 35 * DAY + 12 * HOUR ? 5 : 8;
        body += history_line(s) + "\n";
    }
    test::write_text(path, body);
    const long long now = T0 + 40 * DAY;
    std::string error;
    ASSERT_TRUE(thin_history_file(path, {}, now, &error)) << error;
    const auto kept = read_history(path);
    ASSERT_FALSE(kept.empty());
    long long previous = 0;
    for (const auto& s : kept) {
        ASSERT_TRUE(s.error_log_count) << s.time;
        EXPECT_GE(*s.error_log_count, previous) << "a count never seems to fall";
        previous = *s.error_log_count;
        const long long day = (s.time - T0) / DAY;
        if (day <= 5) {
            EXPECT_EQ(*s.error_log_count, 3) << "day " << day;
        } else if (day == 6) {
            EXPECT_EQ(*s.error_log_count, 5) << "the day after the growth";
        }
    }
    EXPECT_EQ(kept.back().error_log_count, 8);
}

// One pass on a wrong clock, then the clock set right: no sample the file
// had is lost, whichever way the clock went.
TEST(HistoryFile, AWrongClockNeverErasesTheHistory) {
    struct Case {
        const char* what;
        long long jump;
    };
    const Case cases[] = {{"ahead 1 h", HOUR},          {"ahead 1 day", DAY},         {"ahead 2 years", 730 * DAY},
                          {"back 1 day", -DAY},          {"back 2 years", -730 * DAY}};
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto path = dir.file("history.jsonl");
        // 52 samples over three days, last thinned a day before the right clock.
        const long long right = T0 + 3 * DAY;
        std::string body = "{\"thinned\": " + std::to_string(right - DAY) + "}\n";
        std::vector<HistorySample> had;
        for (int i = 0; i < 52; ++i) {
            had.push_back(sample("A", T0 + i * 4980, 30 + i % 5));
            body += history_line(had.back()) + "\n";
        }
        test::write_text(path, body);
        std::string error;
        test::LogCapture log;
        ASSERT_TRUE(append_history(path, {sample("A", right + c.jump, 50)}, right + c.jump, &error)) << c.what << error;
        ASSERT_TRUE(append_history(path, {sample("A", right + HOUR, 40)}, right + HOUR, &error)) << c.what << error;
        // A day on, the usual thinning again.
        ASSERT_TRUE(append_history(path, {sample("A", right + DAY + HOUR, 41)}, right + DAY + HOUR, &error)) << c.what;
        const auto kept = read_history(path);
        for (const auto& s : had)
            EXPECT_NE(std::find(kept.begin(), kept.end(), s), kept.end()) << c.what << ": sample at " << s.time - T0;
        EXPECT_EQ(std::any_of(log.lines().begin(), log.lines().end(), [](const auto& l) {
                      return l.first == LogLevel::Warning && l.second.starts_with("Historia dyskow: zegar");
                  }), c.jump > 2 * DAY) << c.what;
    }
    // The reference itself: the clock, unless it is more than two days past the newest sample.
    EXPECT_EQ(history_age_reference(T0, std::nullopt), T0);
    EXPECT_EQ(history_age_reference(T0, T0 - 2 * DAY), T0);
    EXPECT_EQ(history_age_reference(T0, T0 - 2 * DAY - 1), T0 - 2 * DAY - 1);
    EXPECT_EQ(history_age_reference(T0, T0 + 730 * DAY), T0);
    EXPECT_EQ(history_age_reference(std::numeric_limits<long long>::max(), std::numeric_limits<long long>::min()),
              std::numeric_limits<long long>::min());
}

// A thinning killed halfway leaves its temporary: the next start removes
// the monitor's own once they are old, and nothing else.
TEST(HistoryFile, StaleTemporariesOfOurOwnFilesAreRemoved) {
    test::TempDir dir;
    const std::vector<std::string> own = {"history.jsonl", "state.json"};
    for (const char* name : {".history.jsonl.tmp-Ab12Cd", ".state.json.tmp-00ff00ff00ff00ff", ".history.jsonl.tmp-new",
                             ".config.json.tmp-Ab12Cd", "history.jsonl", ".history.jsonl.tmp-"})
        test::write_text(dir.file(name), "x");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    for (const char* name : {".history.jsonl.tmp-Ab12Cd", ".state.json.tmp-00ff00ff00ff00ff", ".config.json.tmp-Ab12Cd",
                             "history.jsonl", ".history.jsonl.tmp-"})
        std::filesystem::last_write_time(dir.file(name), old);
    auto removed = remove_stale_temporaries(dir.path(), own, 3600);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{".history.jsonl.tmp-Ab12Cd", ".state.json.tmp-00ff00ff00ff00ff"}));
    for (const char* name : {".history.jsonl.tmp-new", ".config.json.tmp-Ab12Cd", "history.jsonl", ".history.jsonl.tmp-"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_TRUE(remove_stale_temporaries(dir.path() / "none", own, 3600).empty());
}

