/*
 * Checks the Prometheus text the monitor exports. prometheus_text turns disk records, pass figures
 * and, when given, the state record into metric families; write_prometheus_textfile stores that
 * text on disk; and check_once writes the file during a pass when extras.prometheus_textfile is
 * set. Several tests pass the written file to the Python prometheus_client parser through
 * parse_with_prometheus_client, read samples back with value_of, and skip when Python or the
 * module is absent. Other tests compare the raw text, check the file's bytes and how it is
 * replaced, and tie the rule kinds from alarm_rule and standing_problems to the texts that
 * analyze, record_problems and the state hold. Records come from odd_records or from fake smartctl
 * fixtures, and CheckHooks replace gathering, the reports and sending.
 */
#include "core/history.hpp"
#include "core/json_text.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "monitor/alert_rules.hpp"
#include "monitor/analyze.hpp"
#include "monitor/check.hpp"
#include "monitor/metrics.hpp"
#include "monitor/self_test.hpp"
#include "tools/fake_smartctl.hpp"
#include "tools/testkit.hpp"

#include <filesystem>
#include <set>

using namespace kelvane;
using namespace kelvane::monitor;

namespace {

// Prints every sample the Prometheus client's parser reads, as JSON; 77 when
// the module is missing. A malformed text makes the parser raise.
constexpr const char* PARSE = R"(
import json, sys
try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    sys.exit(77)
text = open(sys.argv[1], encoding="utf-8").read()
out = []
for family in text_string_to_metric_families(text):
    for s in family.samples:
        out.append({"family": family.name, "type": family.type, "help": family.documentation,
                    "name": s.name, "labels": s.labels, "value": s.value})
print(json.dumps(out))
)";

// Result of one parser run: skipped plus a reason when the parser cannot run at all, otherwise the
// JSON array the script printed.
struct Parsed {
    bool skipped = false;
    std::string why;
    json samples;
};

// Runs the PARSE script on one file and returns its samples. Exit code 77 turns into a skip, not a
// failure. Any other nonzero exit, or a process that did not exit normally, is recorded as a
// failure through EXPECT, but the function still returns with skipped false, so callers go on to
// check the samples.
Parsed parse_with_prometheus_client(const std::filesystem::path& file) {
    // Debian's own Python, where install-deps puts the module (another
    // python3 may come first on the search path).
#ifdef _WIN32
    // Only a Windows Python on the search path: under Wine /usr/bin/python3
    // is a Linux program, which a Windows process cannot start.
    std::optional<std::filesystem::path> python = platform::find_in_path("python3");
    // Falls back to the plain name python, because a Windows install may provide only that name
    // without the 3 suffix.
    if (!python) python = platform::find_in_path("python");
    if (!python) return {true, "no Windows python3 on the search path (under Wine there is none)", {}};
#else
    std::optional<std::filesystem::path> python = std::filesystem::path("/usr/bin/python3");
    // The fixed path is tried first, and the search path is used only when that file does not
    // exist.
    if (!std::filesystem::exists(*python)) python = platform::find_in_path("python3");
    if (!python) return {true, "python3 not found", {}};
#endif
    // The script goes in with -c, and the file becomes its first argument, which the script reads
    // as sys.argv[1]; the 30-second option bounds how long one run may take.
    const auto r = platform::run_process({platform::path_text(*python), "-c", PARSE, platform::path_text(file)},
                                         {std::chrono::seconds(30)});
    // Only a clean exit with exactly 77 counts as a missing module; a crash or an overrun falls
    // through to the expectations below.
    if (r.status == platform::ProcessStatus::Exited && r.exit_code == 77)
        return {true, "python3-prometheus-client is not installed (scripts/install-deps.sh --test)", {}};
    EXPECT_EQ(r.status, platform::ProcessStatus::Exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Output that is not JSON yields a default json value, which the callers' is_array assertions
    // then reject and report along with the text.
    return {false, "", json_try_parse(r.out).value_or(json())};
}

// The value of one sample, by name and serial label.
std::optional<double> value_of(const json& samples, const std::string& name, const std::string& serial = "") {
    // Returns the value of the first matching sample. An empty serial matches any labels, which is
    // how the unlabelled pass-level families such as kelvane_disks are looked up. A missing sample
    // gives nullopt, so tests can tell an absent series from a zero one.
    for (const auto& s : samples)
        if (s["name"] == name && (serial.empty() || s["labels"].value("serial", "") == serial))
            return s["value"].get<double>();
    return std::nullopt;
}

// Model holding a quote, a backslash, a line break and non-ASCII letters, which covers each
// character the label escaping must escape or pass through unchanged.
const char* ODD_MODEL = "Dysk \"Zażółć\" \\ gęślą\njaźń";
// Serial with a backslash and a quote, so the serial label that tests search by has to survive
// escaping too.
const char* ODD_SERIAL = "A\\B\"C";

// Three records of different shapes. The first is an ATA disk with an empty model and serial,
// failed SMART, and raw counters stored as strings. The second is an NVMe disk with a null
// temperature and a wear attribute whose id, value, worst and thresh are empty strings while raw
// is a number. The third is a record under a Windows device path that has health_status and
// health_percent but no attributes.
json odd_records() {
    return json::parse(R"J([
      {"device": "/dev/sda", "model": "", "serial": "", "temperature": 47, "power_hours": 10, "smart_passed": false,
       "attributes": [{"id": 5, "name": "Reallocated_Sector_Ct", "value": 90, "worst": 90, "thresh": 10, "raw": "12"},
                      {"id": 197, "name": "Current_Pending_Sector", "value": 100, "worst": 100, "thresh": 0, "raw": "3"}]},
      {"device": "/dev/nvme0", "model": "NVMe", "serial": "N1", "temperature": null, "power_hours": 2, "smart_passed": true,
       "attributes": [{"id": "", "name": "Zuzycie (%)", "value": "", "worst": "", "thresh": "", "raw": 7}]},
      {"device": "\\\\.\\PhysicalDrive1", "model": "CDI", "serial": "C1", "health_status": "Good", "health_percent": 64,
       "attributes": []}
    ])J");
}

}  // namespace

TEST(Metrics, TheRealParserReadsEveryDiskWithOddLabels) {
    test::TempDir dir;
    json records = odd_records();
    // The odd strings replace the first record's empty model and serial, so escaping is tested on
    // the same record whose SMART figures are checked below.
    records[0]["model"] = ODD_MODEL;
    records[0]["serial"] = ODD_SERIAL;
    // Figures are given positionally as timestamp, duration and smartctl runs: 1767225600, 2.5 and
    // 9, which come back below as the three pass-level samples.
    const std::string text = prometheus_text(records, {1767225600, 2.5, 9});
    const auto file = dir.file("kelvane.prom");
    std::string error;
    ASSERT_TRUE(write_prometheus_textfile(file, text, &error)) << error;

    // From here on the test needs the real parser; without it the test is skipped rather than
    // failed, after the writer has already succeeded.
    const Parsed p = parse_with_prometheus_client(file);
    if (p.skipped) GTEST_SKIP() << p.why;
    ASSERT_TRUE(p.samples.is_array()) << text;

    // Every sample that carries the odd serial must also carry the odd model exactly, proving that
    // the parser unescaped both labels; odd_seen fails the test if the loop matched nothing.
    bool odd_seen = false;
    for (const auto& s : p.samples) {
        if (s["labels"].value("serial", "") != ODD_SERIAL) continue;
        odd_seen = true;
        EXPECT_EQ(s["labels"]["model"], ODD_MODEL) << "quotes, backslash, line break and Polish letters survive";
        EXPECT_EQ(s["labels"]["device"], "/dev/sda");
    }
    EXPECT_TRUE(odd_seen) << text;

    // smart_passed is 0 for smart_passed false and 1 for true, and it is also 1 for the record
    // that has only health_status Good.
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_smart_passed", ODD_SERIAL), 0.0);
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_smart_passed", "N1"), 1.0);
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_smart_passed", "C1"), 1.0) << "health_status Good";
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_temperature_celsius", ODD_SERIAL), 47.0);
    // A null temperature produces no sample at all, rather than a zero.
    EXPECT_FALSE(value_of(p.samples, "kelvane_disk_temperature_celsius", "N1")) << "no value, no sample";
    // The raw strings "12" and "3" are read as the numbers 12 and 3 for the reallocated and
    // pending series.
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_reallocated_sectors", ODD_SERIAL), 12.0);
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_pending_sectors", ODD_SERIAL), 3.0);
    // N1's ratio 0.93 agrees with its wear attribute raw 7, since (100 - 7) / 100 = 0.93; C1's
    // 0.64 is its health_percent 64 divided by 100.
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_health_ratio", "N1"), 0.93);
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_health_ratio", "C1"), 0.64);
    // Power-on hours become seconds: 10 hours times 3600 gives 36000.
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_power_on_seconds_total", ODD_SERIAL), 36000.0);
    // kelvane_disks counts all three records, including the one without attributes.
    EXPECT_EQ(value_of(p.samples, "kelvane_disks"), 3.0);
    EXPECT_EQ(value_of(p.samples, "kelvane_pass_timestamp_seconds"), 1767225600.0);
    EXPECT_EQ(value_of(p.samples, "kelvane_pass_duration_seconds"), 2.5);
    EXPECT_EQ(value_of(p.samples, "kelvane_smartctl_runs"), 9.0);
    // Every family must have HELP text and a TYPE line; prometheus_client reports the type unknown
    // for a family that has no TYPE.
    for (const auto& s : p.samples) {
        EXPECT_FALSE(s["help"].get<std::string>().empty()) << s["name"];
        EXPECT_NE(s["type"], "unknown") << s["name"];
    }
}

TEST(Metrics, LabelValuesAreEscaped) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"plain", "plain"}, {"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"}, {"a\nb", "a\\nb"}, {"żółw", "żółw"}, {"", ""}};
    // Quote, backslash and newline each gain a backslash, and a newline becomes the two characters
    // backslash n; Polish letters and the empty string pass through unchanged.
    for (const auto& c : cases) EXPECT_EQ(prometheus_label_value(c.in), c.out) << c.in;
    // With no records, no name starting with kelvane_disk_ appears anywhere, so not even HELP or
    // TYPE lines are written for the disk families.
    EXPECT_EQ(prometheus_text(json::array(), {5, 0.25, 0}).find("kelvane_disk_"), std::string::npos)
        << "no disks, no disk families";
    // Two records with the same device, model and serial: only the first record's temperature 30
    // is written, so each label set yields one series.
    const json twice = json::parse(R"([{"device": "/dev/sda", "model": "M", "serial": "S", "temperature": 30},
                                       {"device": "/dev/sda", "model": "M", "serial": "S", "temperature": 31}])");
    const std::string text = prometheus_text(twice, {5, 0.25, 0});
    EXPECT_NE(text.find("} 30\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("} 31\n"), std::string::npos) << "one series per label set: " << text;
}

// Each machine's alerting compares with its own settings, as its pass does.
TEST(Metrics, TheLimitsOfThePassAreWrittenBesideTheValues) {
    // Each case pairs a config with the expected limits in the order temperature, reallocated,
    // pending, health ratio and interval seconds. An empty config gives 55, 0, 0, 0 and 3600. A
    // 15-minute interval becomes 900 seconds, and health_min_percent 90 becomes the ratio 0.9. The
    // fractional temperature 49.5 is kept as it is, and a health minimum of 0 gives 0.
    const struct {
        const char* config;
        MetricLimits want;
    } cases[] = {
        {R"({})", {55, 0, 0, 0, 3600}},
        {R"({"check_interval_minutes": 15, "thresholds": {"temperature_warn_c": 48, "reallocated_sectors_max": 5,
             "pending_sectors_max": 2, "health_min_percent": 90}})",
         {48, 5, 2, 0.9, 900}},
        {R"({"thresholds": {"temperature_warn_c": 49.5, "health_min_percent": 0}})", {49.5, 0, 0, 0, 3600}},
    };
    for (const auto& c : cases) {
        const MetricLimits l = metric_limits(json::parse(c.config));
        EXPECT_EQ(l.temperature_celsius, c.want.temperature_celsius) << c.config;
        EXPECT_EQ(l.reallocated_sectors, c.want.reallocated_sectors) << c.config;
        EXPECT_EQ(l.pending_sectors, c.want.pending_sectors) << c.config;
        EXPECT_EQ(l.health_ratio, c.want.health_ratio) << c.config;
        EXPECT_EQ(l.interval_seconds, c.want.interval_seconds) << c.config;
    }
    PassFigures figures{1767225600, 1.5, 4};
    // The limits travel in PassFigures beside the timestamp, duration and runs, and come from the
    // same config as the second case.
    figures.limits = metric_limits(json::parse(cases[1].config));
    const std::string text = prometheus_text(odd_records(), figures);
    // Whole lines, trailing newline included, are searched, so a value printed as 48.0 or 0.90
    // would not match. The last line also checks that disk_info carries the three identity labels
    // with the value 1.
    for (const char* line : {"kelvane_limit_temperature_celsius 48\n", "kelvane_limit_reallocated_sectors 5\n",
                             "kelvane_limit_pending_sectors 2\n", "kelvane_limit_health_ratio 0.9\n",
                             "kelvane_check_interval_seconds 900\n",
                             "kelvane_disk_info{device=\"/dev/nvme0\",model=\"NVMe\",serial=\"N1\"} 1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// The Windows exporter's textfile collector reads only files named *.prom,
// and only UTF-8 without a byte-order mark with \n line ends; the file the
// writer leaves is that on every system.
TEST(Metrics, TheFileIsWhatATextfileCollectorReads) {
    test::TempDir dir;
    json records = odd_records();
    records[0]["model"] = "Dysk żółty °C";
    const auto file = dir.file("kelvane.prom");
    std::string error;
    // Written twice with different timestamps, so the listing below also covers a replacing write
    // leaving nothing else behind.
    ASSERT_TRUE(write_prometheus_textfile(file, prometheus_text(records, {1767225600, 2.5, 9}), &error)) << error;
    ASSERT_TRUE(write_prometheus_textfile(file, prometheus_text(records, {1767229200, 2.5, 9}), &error)) << error;

    std::vector<std::string> names;
    // The folder is listed after both writes; a leftover temporary name would show up here and
    // fail the comparison.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(platform::path_text(e.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"kelvane.prom"}) << "nothing else the collector would read";

    const std::string bytes = test::read_text(file);
    // At least three bytes are required, so the byte-order-mark comparison has a full prefix to
    // look at.
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
    EXPECT_EQ(bytes.find('\r'), std::string::npos) << "\\n line ends, not \\r\\n";
    EXPECT_EQ(bytes.back(), '\n');
    // utf8_sanitize returning the text unchanged is taken as proof that the bytes are valid UTF-8.
    EXPECT_EQ(kelvane::utf8_sanitize(bytes), bytes) << "valid UTF-8";
    // The expected bytes are the UTF-8 encoding of the model set above. The literal is split
    // before C because the hex escape would otherwise swallow that letter into \xB0C.
    EXPECT_NE(bytes.find("model=\"Dysk \xC5\xBC\xC3\xB3\xC5\x82ty \xC2\xB0" "C\""), std::string::npos)
        << "Polish letters as UTF-8 bytes, not a code page";
    // Only the second timestamp is present, which shows the second write replaced the file rather
    // than appending to it.
    EXPECT_NE(bytes.find("kelvane_pass_timestamp_seconds 1767229200\n"), std::string::npos);
}

#ifndef _WIN32
TEST(Metrics, TheFileIsReplacedWholeAndNeverThroughALink) {
    test::TempDir dir;
    const auto file = dir.file("kelvane.prom");
    std::string error;
    // Two writes in a row: the second replaces the first whole, and the count below proves no
    // temporary file survives.
    ASSERT_TRUE(write_prometheus_textfile(file, "kelvane_disks 1\n", &error)) << error;
    ASSERT_TRUE(write_prometheus_textfile(file, "kelvane_disks 2\n", &error)) << error;
    EXPECT_EQ(test::read_text(file), "kelvane_disks 2\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";

    // A link named like a metrics file points at an unrelated file. The writer must refuse,
    // mention symbolic link in its error, leave the target's contents alone and leave the link
    // itself in place.
    const auto target = dir.file("target");
    test::write_text(target, "precious\n");
    const auto link = dir.file("link.prom");
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(write_prometheus_textfile(link, "kelvane_disks 3\n", &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_EQ(test::read_text(target), "precious\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}
#endif

TEST(Metrics, APassWritesTheFileOnlyWhenAPathIsSet) {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    // The scan lists no devices, because gather_records below supplies the records.
    smartctl.scan({});
    json config = smartctl.config();
    config["email"] = {{"enabled", false}};
    // The hooks replace gathering with odd_records, make both reports empty and accept every send,
    // so the pass runs without real disks or mail.
    CheckHooks hooks;
    hooks.gather_records = [](const json&) { return odd_records(); };
    hooks.text_report = [](const json&) { return std::string(); };
    hooks.html_report = [](const json&) { return std::string(); };
    hooks.send = [](const json&, const std::string&, const std::string&, const std::string&) {
            return email::SendOutcome{email::SendStatus::Accepted, ""};
        };
    json state = json::object();

    // First pass without extras: no .prom file may appear anywhere under the data folder, yet all
    // three records still reach the history.
    check_once(config, state, hooks);
    for (const auto& e : std::filesystem::recursive_directory_iterator(data.path()))
        EXPECT_NE(e.path().extension(), ".prom") << "written without a path set: " << e.path();
    EXPECT_EQ(read_history().size(), 3u) << "the history is kept whatever the extras say";

    const auto file = data.file("node") / "kelvane.prom";
    // The folder node under the data directory does not exist yet.
    config["extras"] = {{"prometheus_textfile", platform::path_text(file)}};
    // LogCapture collects the pass's log texts, and the warning is matched by a fixed phrase.
    test::LogCapture log;
    check_once(config, state, hooks);
    // The pass must end with only a warning, and the file stays absent.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(log.texts().empty());
    bool warned = false;
    for (const auto& t : log.texts()) warned = warned || t.find("Nie zapisano pliku metryk") != std::string::npos;
    EXPECT_TRUE(warned) << "a folder that is missing is a warning, not a failed pass";

    // Once the folder exists, the third pass writes the file. The threshold 44 set just before it
    // must come out as the limit line, which shows the limits are taken from that pass's config.
    std::filesystem::create_directory(data.file("node"));
    config["thresholds"] = {{"temperature_warn_c", 44}};
    check_once(config, state, hooks);
    const std::string text = test::read_text(file);
    // The ATA record's empty model and serial still appear as empty labels, and its temperature 47
    // is written.
    EXPECT_NE(text.find("kelvane_disk_temperature_celsius{device=\"/dev/sda\",model=\"\",serial=\"\"} 47\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("kelvane_smartctl_runs "), std::string::npos);
    EXPECT_NE(text.find("kelvane_limit_temperature_celsius 44\n"), std::string::npos) << "the pass's own settings";
}

TEST(Metrics, SelfTestAndErrorLogFiguresReadBackAndAreAbsentWhenUnknown) {
    test::TempDir dir;
    json records = odd_records();
    // A failed test with three logged errors, a passed one, a disk read
    // without smartctl (null), and one whose log holds no completed test.
    records[0]["self_test"] = {{"type", "Extended offline"}, {"status", "Completed: read failure"}, {"passed", false}};
    records[0]["error_log_count"] = 3;
    records[1]["self_test"] = {{"type", "Short"}, {"status", "Completed without error"}, {"passed", true}};
    records[2]["self_test"] = nullptr;
    // A fourth record whose self_test is an empty object; its error_log_count of 0 must still be
    // written as 0.
    records.push_back({{"device", "/dev/sdb"}, {"model", "Empty log"}, {"serial", "E1"}, {"self_test", json::object()},
                       {"error_log_count", 0}});
    const std::string text = prometheus_text(records, {1767225600, 1, 4});
    // Both families must have gauge TYPE lines in the raw text, which is checked before the parser
    // is tried.
    EXPECT_NE(text.find("# TYPE kelvane_disk_error_log_entries gauge\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# TYPE kelvane_disk_self_test_passed gauge\n"), std::string::npos) << text;
    const auto file = dir.file("kelvane.prom");
    std::string error;
    ASSERT_TRUE(write_prometheus_textfile(file, text, &error)) << error;

    const Parsed p = parse_with_prometheus_client(file);
    if (p.skipped) GTEST_SKIP() << p.why;
    ASSERT_TRUE(p.samples.is_array()) << text;
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_self_test_passed", "N1"), 1.0);
    // A null self_test and an empty one both give no sample rather than a 0.
    EXPECT_FALSE(value_of(p.samples, "kelvane_disk_self_test_passed", "C1")) << "read without smartctl: unknown";
    EXPECT_FALSE(value_of(p.samples, "kelvane_disk_self_test_passed", "E1")) << "no completed test: unknown";
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_error_log_entries", "E1"), 0.0);
    // N1 has no error_log_count, so it gets no error-log sample.
    EXPECT_FALSE(value_of(p.samples, "kelvane_disk_error_log_entries", "N1"));
    // The failed disk has an empty serial: find it by its model label.
    std::optional<double> failed, errors;
    // value_of cannot find the failed disk by its serial, because its serial is empty and an empty
    // serial matches every sample; the loop keys on the device label instead.
    for (const auto& s : p.samples) {
        if (s["labels"].value("device", "") != "/dev/sda") continue;
        if (s["name"] == "kelvane_disk_self_test_passed") failed = s["value"].get<double>();
        if (s["name"] == "kelvane_disk_error_log_entries") errors = s["value"].get<double>();
    }
    EXPECT_EQ(failed, 0.0);
    EXPECT_EQ(errors, 3.0);

    // Switched off, the records carry neither member and the file neither family.
    const std::string off = prometheus_text(odd_records(), {1767225600, 1, 4});
    // The search is for the bare family name, so a HELP or TYPE line alone would also fail these
    // checks.
    EXPECT_EQ(off.find("kelvane_disk_self_test_passed"), std::string::npos);
    EXPECT_EQ(off.find("kelvane_disk_error_log_entries"), std::string::npos);
}

TEST(Metrics, EveryTextTheAlarmRulesWriteHasItsKind) {
    // One answer that breaks every device rule, ATA and NVMe.
    const json answer = json::parse(R"J({
      "model_name": "Disk", "serial_number": "S1", "smart_status": {"passed": false}, "temperature": {"current": 60},
      "ata_smart_attributes": {"table": [
        {"id": 5, "name": "Reallocated_Sector_Ct", "value": 90, "raw": {"value": 5}},
        {"id": 197, "name": "Current_Pending_Sector", "value": 100, "raw": {"value": 2}},
        {"id": 198, "name": "Offline_Uncorrectable", "value": 100, "raw": {"value": 1}},
        {"id": 231, "name": "SSD_Life_Left", "value": 5, "raw": {"value": 5}}]},
      "nvme_smart_health_information_log": {"percentage_used": 95, "media_errors": 3, "critical_warning": 1}
    })J");
    // health_min_percent 90 is the only limit set here; every other limit comes from what
    // read_pass_settings gives for a config without it.
    const json config = {{"thresholds", {{"health_min_percent", 90}}}};
    const PassSettings settings = read_pass_settings(config);
    std::vector<std::pair<std::string, std::string_view>> texts;
    // The expected kinds follow the order of analyze's problem list for this answer. wear is
    // listed twice, because two of the texts fall under that kind.
    const std::vector<std::string_view> device_kinds = {"smart_failed", "temperature",  "reallocated",
                                                        "pending",      "uncorrectable", "wear",
                                                        "wear",         "media_errors", "critical_warning"};
    const auto device = analyze(answer, settings).problems;
    // A size mismatch stops the test before the pairing below could misalign, and prints the texts
    // so they can be inspected.
    ASSERT_EQ(device.size(), device_kinds.size()) << json(device).dump();
    for (size_t i = 0; i < device.size(); ++i) texts.emplace_back(device[i], device_kinds[i]);
    // The NVMe log's own temperature, when smartctl gives no current one.
    const auto nvme = analyze(json{{"nvme_smart_health_information_log", {{"temperature", 70}}}}, settings).problems;
    ASSERT_EQ(nvme.size(), 1u);
    texts.emplace_back(nvme[0], "temperature");
    const json record = {{"model", "CDI"}, {"serial", "C1"}, {"health_status", "Bad"}, {"health_percent", 40},
                         {"temperature", 58}};
    // record_problems judges a record without smartctl data by its health_status, health_percent
    // and temperature; Bad, 40 and 58 give three texts, in that order.
    const auto records = record_problems(record, settings.health_min_percent, settings.temperature_warn_c);
    ASSERT_EQ(records.size(), 3u);
    texts.emplace_back(records[0], "smart_failed");
    texts.emplace_back(records[1], "health");
    texts.emplace_back(records[2], "temperature");
    const json failed_test = json::parse(R"J({"ata_smart_self_test_log": {"standard": {"table": [
      {"type": {"string": "Short offline"}, "status": {"string": "Completed: read failure", "passed": false}}]}}})J");
    const auto self_test = self_test_failure_text(failed_test);
    // self_test_failure_text returns an optional, which is asserted present before it is
    // dereferenced.
    ASSERT_TRUE(self_test);
    texts.emplace_back(*self_test, "self_test");
    // The error-log text and the two texts built from MISSING_PREFIX and SILENT_PREFIX complete
    // the list, and both prefixes map to the absent kind.
    texts.emplace_back(error_log_text(5, 3), "error_log");
    texts.emplace_back(std::string(MISSING_PREFIX) + "Disk (SN S1)", "absent");
    texts.emplace_back(std::string(SILENT_PREFIX) + "Disk (SN S1), /dev/sda", "absent");

    // Every collected text must map to its kind, and a text outside the disk rules maps to other.
    // Every kind used must also appear in alarm_rules, the list the exporter writes one series per
    // disk for.
    for (const auto& [text, kind] : texts) EXPECT_EQ(alarm_rule(text), kind) << text;
    EXPECT_EQ(alarm_rule("Malo miejsca na dysku C: zostalo 1.0 GB (prog 5 GB)"), "other");
    for (const auto& [text, kind] : texts)
        EXPECT_NE(std::find(alarm_rules().begin(), alarm_rules().end(), kind), alarm_rules().end()) << kind;
}

TEST(Metrics, TheVerdictOfADiskIsWhatItsStateRecordsStandBy) {
    const json state = json::parse(R"J({
      "S1": {"problems": ["Wysoka temperatura: 60\u00b0C (prog 55\u00b0C)", "Realokowane sektory (bad sectory): 8 (prog 0)"]},
      "cdi_S1": {"problems": ["Wysoka temperatura: 60\u00b0C (prog 55\u00b0C) - Disk"]},
      "TWIN": {"problems": ["Nienaprawialne sektory: 1"], "device": "/dev/sdc"},
      "TWIN (/dev/sdd)": {"problems": []},
      "/dev/sde": {"problems": ["Status SMART: FAILED (dysk zglasza awarie!)"]},
      "cdi_Nameless": {"problems": []}
    })J");
    // Each case pairs a pass record with the problem texts standing_problems must find for it in
    // the state above.
    const struct {
        json record;
        std::vector<std::string> problems;
    } cases[] = {
        // A text and its cdi_ twin are one problem, listed as the twin.
        {{{"device", "/dev/sda"}, {"model", "Disk"}, {"serial", "S1"}},
         {"Realokowane sektory (bad sectory): 8 (prog 0)", "Wysoka temperatura: 60\u00b0C (prog 55\u00b0C) - Disk"}},
        // Two disks sharing a serial: each has its own record, never the other's.
        {{{"device", "/dev/sdc"}, {"model", "Raid"}, {"serial", "TWIN"}}, {"Nienaprawialne sektory: 1"}},
        {{{"device", "/dev/sdd"}, {"model", "Raid"}, {"serial", "TWIN"}}, {}},
        // No serial: the device record is under the scanned name.
        {{{"device", "/dev/sde"}, {"model", "Nameless"}, {"serial", ""}}, {"Status SMART: FAILED (dysk zglasza awarie!)"}},
        {{{"device", "/dev/sdf"}, {"model", "New"}, {"serial", "N1"}}, {}},
    };
    // The whole vector is compared, so order matters. In the first case, the device text without a
    // cdi_ twin comes first, followed by the cdi_ record's text with the model appended. The
    // shared serial TWIN resolves to the entry whose device field or key names that disk, and a
    // serial with no entry gives an empty list.
    for (const auto& c : cases) EXPECT_EQ(standing_problems(state, c.record), c.problems) << c.record.dump();
}

TEST(Metrics, TheVerdictReadsBackPerDiskAndRuleWithTheDisksThatAreAway) {
    test::TempDir dir;
    json records = odd_records();
    records[0]["serial"] = "A1";
    json state = json::parse(R"J({
      "A1": {"problems": ["Status SMART: FAILED (dysk zglasza awarie!)", "Realokowane sektory (bad sectory): 12 (prog 0)"]},
      "cdi_A1": {"problems": ["Stan dysku: ZAGROZONY ()"]},
      "N1": {"problems": []},
      "GONE": {"problems": ["Dysk zniknal: Old (SN GONE)", "Oczekujace sektory (uszkadzajace sie): 4 (prog 0)"]},
      "known_disks": {
        "A1": {"model": "", "serial": "A1", "device": "/dev/sda"},
        "GONE": {"model": "Old", "serial": "GONE", "device": "/dev/sdz"},
        "BACK": {"model": "Back", "serial": "BACK", "device": "/dev/sdy"}
      }
    })J");
    PassFigures figures{1767225600, 1, 4};
    // disks_read is set on its own field, and the matching sample below shows where that value
    // comes from.
    figures.disks_read = 3;
    // Passing the state makes prometheus_text add the verdict families: a problem count per disk
    // and one alarm series per rule.
    const std::string text = prometheus_text(records, figures, state);
    const auto file = dir.file("kelvane.prom");
    std::string error;
    ASSERT_TRUE(write_prometheus_textfile(file, text, &error)) << error;
    const Parsed p = parse_with_prometheus_client(file);
    if (p.skipped) GTEST_SKIP() << p.why;
    ASSERT_TRUE(p.samples.is_array()) << text;

    auto alarm = [&](const std::string& serial, const std::string& rule) -> std::optional<double> {
        for (const auto& s : p.samples)
            if (s["name"] == "kelvane_disk_alarm" && s["labels"].value("serial", "") == serial &&
                s["labels"].value("rule", "") == rule)
                return s["value"].get<double>();
        return std::nullopt;
    };
    // A1 counts three: two texts from its own record and one from cdi_A1.
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_problems", "A1"), 3.0);
    EXPECT_EQ(alarm("A1", "smart_failed"), 1.0);
    EXPECT_EQ(alarm("A1", "reallocated"), 1.0);
    EXPECT_EQ(alarm("A1", "temperature"), 0.0) << "every kind is written, 0 when it holds nothing";
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_problems", "N1"), 0.0);
    EXPECT_EQ(alarm("N1", "wear"), 0.0) << "93 % health, and the monitor calls it OK";
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_problems", "C1"), 0.0) << "no state record yet: nothing stands";
    // C1 has no state record, yet it still gets exactly one alarm series for every rule.
    size_t kinds = 0;
    for (const auto& s : p.samples) kinds += s["name"] == "kelvane_disk_alarm" && s["labels"].value("serial", "") == "C1";
    EXPECT_EQ(kinds, alarm_rules().size());

    // Away: in the verdict with its last address, not among the disks of the pass.
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_problems", "GONE"), 2.0);
    // GONE is known only through known_disks and its state texts. It gets problems 2 and alarms
    // from those texts under its last device /dev/sdz, but no info sample, and it does not add to
    // kelvane_disks.
    EXPECT_EQ(alarm("GONE", "absent"), 1.0);
    EXPECT_EQ(alarm("GONE", "pending"), 1.0);
    EXPECT_FALSE(value_of(p.samples, "kelvane_disk_info", "GONE"));
    for (const auto& s : p.samples)
        if (s["labels"].value("serial", "") == "GONE") {
            EXPECT_EQ(s["labels"]["device"], "/dev/sdz");
        }
    EXPECT_FALSE(value_of(p.samples, "kelvane_disk_problems", "BACK")) << "known, but no absence text stands";
    EXPECT_EQ(value_of(p.samples, "kelvane_disks"), 3.0);
    EXPECT_EQ(value_of(p.samples, "kelvane_pass_disks_read"), 3.0);
}

TEST(Metrics, APassThatReadsNoDiskSaysSo) {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    smartctl.scan({});
    json config = smartctl.config();
    config["email"] = {{"enabled", false}};
    const auto file = data.file("kelvane.prom");
    config["extras"] = {{"prometheus_textfile", platform::path_text(file)}};
    CheckHooks hooks;
    json gathered = odd_records();
    // gathered is captured by reference, so reassigning it between passes changes what the next
    // pass reads.
    hooks.gather_records = [&](const json&) { return gathered; };
    hooks.text_report = [](const json&) { return std::string(); };
    hooks.html_report = [](const json&) { return std::string(); };
    hooks.send = [](const json&, const std::string&, const std::string&, const std::string&) {
        return email::SendOutcome{email::SendStatus::Accepted, ""};
    };
    json state = json::object();
    // A threshold of 44 puts the ATA record at 47 above the temperature limit; the assertions
    // below expect two standing texts for that disk, one of them of the temperature kind.
    config["thresholds"] = {{"temperature_warn_c", 44}};

    check_once(config, state, hooks);
    std::string text = test::read_text(file);
    EXPECT_NE(text.find("kelvane_pass_disks_read 3\n"), std::string::npos) << text;
    // The pass's own verdict on the hot, failing disk, as state.json has it.
    EXPECT_NE(text.find("kelvane_disk_problems{device=\"/dev/sda\",model=\"\",serial=\"\"} 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("kelvane_disk_alarm{device=\"/dev/sda\",model=\"\",serial=\"\",rule=\"temperature\"} 1\n"),
              std::string::npos)
        << text;

    gathered = json::array();  // smartctl broken: nothing from any source
    check_once(config, state, hooks);
    text = test::read_text(file);
    // After a pass that reads nothing, both the disks-read figure and kelvane_disks must drop to 0
    // rather than keep the earlier values.
    EXPECT_NE(text.find("kelvane_pass_disks_read 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("kelvane_disks 0\n"), std::string::npos) << text;
}

TEST(Metrics, RealDisksReadBackWithTheVerdictTheirPassGave) {
    KELVANE_REQUIRE_FIXTURES();
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    // An SSD at 81 % wear, which the monitor calls OK under a health limit
    // of 90 % (that limit judges Windows and CrystalDiskInfo figures), and a failing disk.
    smartctl.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}});
    // Each device answers from its own fixture file; the failing disk's entry differs in its final
    // argument, 4 instead of 0.
    smartctl.on_file({"-d", "sat", "-a", "-j", "/dev/sda"}, test::fixtures_dir() / "smartctl" / "smart-ata-full.json", 0);
    smartctl.on_file({"-d", "sat", "-a", "-j", "/dev/sdb"}, test::fixtures_dir() / "smartctl" / "smart-fail2.json", 4);
    json config = smartctl.config();
    config["email"] = {{"enabled", false}};
    config["thresholds"] = {{"health_min_percent", 90}};
    const auto file = data.file("kelvane.prom");
    config["extras"] = {{"prometheus_textfile", platform::path_text(file)}};
    json state = json::object();
    // No hooks are passed, so the pass gathers through the fake smartctl from start to finish.
    check_once(config, state);

    const Parsed p = parse_with_prometheus_client(file);
    if (p.skipped) GTEST_SKIP() << p.why;
    ASSERT_TRUE(p.samples.is_array());
    // Collects, for one serial, the rules whose alarm sample has the value 1.
    auto alarms_of = [&](const std::string& serial) {
        std::set<std::string> fired;
        for (const auto& s : p.samples)
            if (s["name"] == "kelvane_disk_alarm" && s["labels"].value("serial", "") == serial && s["value"] == 1.0)
                fired.insert(s["labels"]["rule"].get<std::string>());
        return fired;
    };
    const std::string ssd = "S3YZNB0KB00864E", failing = "MSK423Y20S3HBC";
    // The SSD reports a ratio of 0.81, yet it has no problems and no firing alarm despite the
    // health limit of 90.
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_health_ratio", ssd), 0.81);
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_problems", ssd), 0.0);
    EXPECT_TRUE(alarms_of(ssd).empty());
    EXPECT_EQ(alarms_of(failing), (std::set<std::string>{"smart_failed", "reallocated", "pending"}));
    // The count is what state.json stands by: the device's texts and its cdi_ record's.
    const size_t texts = state[failing]["problems"].size() + state["cdi_" + failing]["problems"].size();
    EXPECT_EQ(texts, 4u) << state.dump();
    // The exported problem count must equal the texts the pass itself stored in the state, four
    // here.
    EXPECT_EQ(value_of(p.samples, "kelvane_disk_problems", failing), static_cast<double>(texts));
    EXPECT_EQ(value_of(p.samples, "kelvane_pass_disks_read"), 2.0);
}

TEST(Metrics, ADiskThePassCallsGoneStaysInTheVerdictUntilItIsBack) {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    smartctl.scan({});
    json config = smartctl.config();
    config["email"] = {{"enabled", false}};
    const auto file = data.file("kelvane.prom");
    // alert_missing_disk makes the pass keep an absence text for a disk that drops out of the
    // gathered records.
    config["extras"] = {{"prometheus_textfile", platform::path_text(file)}, {"alert_missing_disk", true}};
    const json both = json::parse(R"J([
      {"device": "/dev/sda", "model": "Stays", "serial": "S1", "temperature": 30},
      {"device": "/dev/sdb", "model": "Leaves", "serial": "L1", "temperature": 30}])J");
    json gathered = both;
    CheckHooks hooks;
    hooks.gather_records = [&](const json&) { return gathered; };
    hooks.text_report = [](const json&) { return std::string(); };
    hooks.html_report = [](const json&) { return std::string(); };
    hooks.send = [](const json&, const std::string&, const std::string&, const std::string&) {
        return email::SendOutcome{email::SendStatus::Accepted, ""};
    };
    json state = json::object();
    // Start of the absent alarm line for the leaving disk; each check appends the expected value
    // and a newline.
    const std::string gone = "kelvane_disk_alarm{device=\"/dev/sdb\",model=\"Leaves\",serial=\"L1\",rule=\"absent\"} ";

    check_once(config, state, hooks);
    // While both disks are read, the absent alarm for L1 is written and holds 0.
    EXPECT_NE(test::read_text(file).find(gone + "0\n"), std::string::npos) << test::read_text(file);
    // From here on only the first disk is gathered.
    gathered = json::array({both[0]});
    for (int pass = 0; pass < 2; ++pass) {  // it stands as long as the disk is away
        check_once(config, state, hooks);
        const std::string text = test::read_text(file);
        // In each of the two passes without L1, its absent alarm is 1 and its problem count is 1.
        // It has no info line, and kelvane_disks counts only the one disk that was read.
        EXPECT_NE(text.find(gone + "1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("kelvane_disk_problems{device=\"/dev/sdb\",model=\"Leaves\",serial=\"L1\"} 1\n"),
                  std::string::npos);
        EXPECT_EQ(text.find("kelvane_disk_info{device=\"/dev/sdb\""), std::string::npos) << "not a disk of the pass";
        EXPECT_NE(text.find("kelvane_disks 1\n"), std::string::npos);
    }
    // With both disks gathered again, the next pass must write the absent alarm back as 0.
    gathered = both;
    check_once(config, state, hooks);
    EXPECT_NE(test::read_text(file).find(gone + "0\n"), std::string::npos) << test::read_text(file);
}
