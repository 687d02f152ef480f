// How many smartctl runs a check pass costs with and without an e-mail, and
// how long the two SMART reports take to build.
//   bench_smart_records [report repetitions]
#include "core/json_text.hpp"
#include "core/platform.hpp"
#include "smart/aggregate.hpp"
#include "smart/smart_report.hpp"
#include "smart/smartctl.hpp"
#include "tools/trusted_folder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

using namespace kelvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds an ATA answer in smartctl's JSON form with `attributes` rows; row 9 is named
// Power_On_Hours, and row i has a raw value of i*1000 (row 3 gives 3000 and "3000 (Min/Max 1/2)").
json ata_answer(int index, int attributes) {
    json table = json::array();
    for (int i = 1; i <= attributes; ++i) {
        const bool hours = i == 9;
        table.push_back({{"id", i},
                         {"name", hours ? "Power_On_Hours" : "Attribute_Number_" + std::to_string(i)},
                         {"value", 100},
                         {"worst", 100},
                         {"thresh", 10},
                         {"raw", {{"value", i * 1000}, {"string", std::to_string(i * 1000) + " (Min/Max 1/2)"}}}});
    }
    return {{"model_name", "Bench Disk " + std::to_string(index)},
            {"serial_number", "BENCH" + std::to_string(index)},
            {"firmware_version", "1.0"},
            {"user_capacity", {{"bytes", 2000398934016LL}}},
            {"rotation_rate", 7200},
            {"smart_status", {{"passed", true}}},
            {"temperature", {{"current", 30 + index % 40}}},
            {"power_on_time", {{"hours", 1000 + index}}},
            {"power_cycle_count", 50},
            {"ata_smart_attributes", {{"table", table}}}};
}

#ifdef KELVANE_FAKE_SMARTCTL

// The last argument of setenv is 1, so an earlier value of the variable is replaced.
void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// Counts the lines of the smartctl call log, one line per call; a missing log reads as 0.
size_t count_lines(const fs::path& p) {
    std::ifstream in(p);
    size_t n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
}

// The smartctl calls and milliseconds of one measure run; probes, gather and reports are the call
// counts of its three phases.
struct Runs {
    size_t probes = 0, gather = 0, reports = 0;
    double pass_ms = 0, mail_ms = 0;
};

// A stand-in machine of `devices` disks; `answering` false gives disks that
// answer no probe attempt at all. `one_pass`: the consumers share one
// SmartctlPass, as check_once does; otherwise each asks smartctl itself, as
// every pass did before.
Runs measure(const fs::path& dir, int devices, bool answering, bool one_pass) {
    const fs::path log = dir / "calls.log";
    const fs::path answer_file = dir / "answer.json";
    json responses = json::array();
    json listing = json::array();
    for (int i = 0; i < devices; ++i) {
        const std::string name = "/dev/bench" + std::to_string(i);
        listing.push_back({{"name", name}, {"type", "sat"}});
        if (answering) {
            // Only answering disks get an answer file and a response matching their exact argument
            // list; the others fall through to the default response.
            const fs::path file = dir / ("answer" + std::to_string(i) + ".json");
            std::ofstream(file) << json_dump(ata_answer(i, 30), JsonStyle::OneLine);
            responses.push_back({{"args", {"-d", "sat", "-a", "-j", name}}, {"stdout_file", file.string()}});
        }
    }
    // The scan response lists every device whether or not they answer, so the probe phase still
    // tries each one.
    responses.push_back({{"args", {"--scan", "-j"}}, {"stdout", json_dump(json{{"devices", listing}}, JsonStyle::OneLine)}});
    // Any call that matches no response exits with 1 and prints nothing.
    const json scenario = {{"calls_log", log.string()}, {"responses", responses}, {"default", {{"exit", 1}}}};
    std::ofstream(dir / "scenario.json") << json_dump(scenario, JsonStyle::Indent);
    // Set before any smartctl call in this process, because the fake smartctl reads its scenario
    // path from this variable.
    set_env("FAKE_SMARTCTL_SCENARIO", (dir / "scenario.json").string());
    const json config = {{"smartctl_path", test::trusted_fake_smartctl(platform::utf8_path(KELVANE_FAKE_SMARTCTL))}};

    std::optional<smart::SmartctlPass> pass;
    if (one_pass) pass.emplace();
    Runs runs;
    std::error_code ec;
    // Removes the log first, so each phase counts only its own calls; ec swallows the error when
    // no log exists yet. It returns the call count and the elapsed milliseconds.
    auto phase = [&](auto&& work) {
        fs::remove(log, ec);
        const auto start = Clock::now();
        work();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return std::make_pair(count_lines(log), ms);
    };
    // A pass probes every scanned device for the alarm rules, then gathers the
    // records; with an e-mail each of the two reports gathers them again.
    auto [probes, probe_ms] = phase([&] {
        const std::string program = smart::smartctl_bin(config);
        for (const auto& device : smart::scan_devices(program)) smart::get_device_info(program, device);
    });
    // The gathering phase reads the records once through build_smart_data.
    auto [gather, gather_ms] = phase([&] { smart::build_smart_data(config); });
    // Both reports run in one phase, so reports counts the calls of the text and the HTML report
    // together.
    auto [reports, report_ms] = phase([&] {
        smart::build_smart_report_text(&config);
        smart::build_smart_report_html(&config);
    });
    runs.probes = probes;
    runs.gather = gather;
    runs.reports = reports;
    // pass_ms is the cost without an e-mail; mail_ms adds both reports on top.
    runs.pass_ms = probe_ms + gather_ms;
    runs.mail_ms = runs.pass_ms + report_ms;
    return runs;
}

// False when some pass ran no smartctl at all: then nothing was measured.
bool smartctl_runs() {
    // One folder path for the whole table; it is created before each measure call and removed
    // after it, so no log or answer file carries over.
    const fs::path dir = fs::temp_directory_path() / ("kelvane-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::printf("smartctl runs of one check pass (stand-in smartctl): each consumer asking smartctl itself\n"
                "(before) against one set of answers per pass (now)\n");
    std::printf("%-14s | %-49s | %s\n", "", "before", "now");
    std::printf("%-6s %-7s | %7s %7s %8s %9s %9s | %7s %7s %8s %9s %9s %9s %9s\n", "disks", "answer", "probes",
                "gather", "reports", "no mail", "w/ mail", "probes", "gather", "reports", "no mail", "w/ mail",
                "ms no", "ms w/");
    // Rows with answering disks come first, then rows with silent disks, each at 1, 16 and 64
    // devices.
    for (bool answering : {true, false}) {
        for (int devices : {1, 16, 64}) {
            // Indexed by the bool one_pass: r[0] is the before column and r[1] the now column.
            Runs r[2];
            for (bool one_pass : {false, true}) {
                fs::create_directories(dir);
                r[one_pass] = measure(dir, devices, answering, one_pass);
                std::error_code ec;
                fs::remove_all(dir, ec);
            }
            // "no mail" is probes plus gather and "w/ mail" adds reports; the two millisecond
            // columns come from the now run only.
            std::printf("%-6d %-7s | %7zu %7zu %8zu %9zu %9zu | %7zu %7zu %8zu %9zu %9zu %9.0f %9.0f\n", devices,
                        answering ? "first" : "never", r[0].probes, r[0].gather, r[0].reports,
                        r[0].probes + r[0].gather, r[0].probes + r[0].gather + r[0].reports, r[1].probes, r[1].gather,
                        r[1].reports, r[1].probes + r[1].gather, r[1].probes + r[1].gather + r[1].reports,
                        r[1].pass_ms, r[1].mail_ms);
            for (const Runs& runs : r) {
                // A run with no probe or no gathering call means the fake smartctl never ran, so
                // the whole table is discarded.
                if (runs.probes == 0 || runs.gather == 0) {
                    std::fprintf(stderr, "the stand-in smartctl never ran (%zu probes, %zu gathering runs): "
                                         "nothing was measured\n", runs.probes, runs.gather);
                    return false;
                }
            }
        }
    }
    return true;
}

#endif

// Builds 64 records by hand from ata_answer, so only rendering is timed and no smartctl runs;
// smart_passed is false for i = 0, 7, …, 63, which is 10 records.
void report_timing(int repetitions) {
    json records = json::array();
    for (int i = 0; i < 64; ++i) {
        json answer = ata_answer(i, 30);
        json rows = json::array();
        for (const auto& e : answer["ata_smart_attributes"]["table"])
            rows.push_back({{"id", e["id"]}, {"name", e["name"]}, {"value", e["value"]}, {"worst", e["worst"]},
                            {"thresh", e["thresh"]}, {"raw", e["raw"]["string"]}});
        records.push_back({{"device", "/dev/sd" + std::to_string(i)}, {"model", answer["model_name"]},
                           {"serial", answer["serial_number"]}, {"firmware", "1.0"}, {"capacity", "2.00 TB"},
                           {"disk_type", "HDD 7200 obr/min"}, {"temperature", answer["temperature"]["current"]},
                           {"power_hours", 1000 + i}, {"power_str", "1000 h (41 dni 16 godz)"}, {"power_cycles", 50},
                           {"smart_passed", i % 7 != 0}, {"attributes", rows}});
    }
    std::vector<double> times;
    size_t bytes = 0;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        // A fixed host name and timestamp make every repetition render the same input.
        const std::string text = smart::render_smart_report_text(records, "bench-host", "2025-01-31 14:05:09");
        const std::string html = smart::render_smart_report_html(records, "bench-host", "2025-01-31 14:05:09");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Holds the size from the last repetition only; every repetition renders the same text.
        bytes = text.size() + html.size();
    }
    std::sort(times.begin(), times.end());
    std::printf("\nboth reports, 64 records x 30 attributes (%zu bytes), %d runs:\n", bytes, repetitions);
    // With 200 runs the median is index 100 and p90 is index 180; with 1 run both are index 0. The
    // OK/OVER verdict looks only at the median.
    std::printf("  median %.3f ms, p90 %.3f ms, max %.3f ms (target below 5 ms): %s\n", times[times.size() / 2],
                times[times.size() * 9 / 10], times.back(), times[times.size() / 2] < 5.0 ? "OK" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a non-number, and max lifts that to 1 repetition.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
#ifdef KELVANE_FAKE_SMARTCTL
    // When nothing was measured the program exits 1 and skips the report timing.
    if (!smartctl_runs()) return 1;
#else
    std::printf("stand-in smartctl not built (tests off): smartctl runs not measured\n");
#endif
    report_timing(repetitions);
    return 0;
}
