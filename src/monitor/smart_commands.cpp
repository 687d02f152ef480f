// smartdump and raport/report: one-off commands whose standard output is
// read by the desktop windows, so neither sets up logging.
#include "core/config.hpp"
#include "core/disk_record.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "smart/aggregate.hpp"
#include "monitor/commands.hpp"
#include "smart/smart_report.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace kelvane::monitor {

namespace fs = std::filesystem;

namespace {

void print_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_err(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// reports/raport_smart_YYYYMMDD_HHMMSS.txt; a second report within the same
// second gets a counter instead of replacing the first.
fs::path free_report_path(const fs::path& folder) {
    const std::string stem = "raport_smart_" + platform::local_time_text("%Y%m%d_%H%M%S");
    fs::path candidate = folder / (stem + ".txt");
    std::error_code ec;
    for (int n = 2; fs::exists(candidate, ec) && n < 1000; ++n)
        candidate = folder / (stem + "_" + std::to_string(n) + ".txt");
    return candidate;
}

}  // namespace

// The details window parses the whole output as JSON and takes an empty one
// as no records, so a failed build prints nothing on standard output: the
// window shows its no-data state and the reason goes to standard error with
// a non-zero status, instead of an "[]" that would pass for "no disks".
int run_smartdump_command() {
    const json config = load_config_if_exists();  // a malformed file ends the program (status 1)
    json records;
    try {
        records = smart::build_smart_data(config);
    } catch (const ConfigError&) {
        throw;
    } catch (const std::exception& e) {
        print_err(std::string("Nie udalo sie zebrac danych SMART: ") + e.what() + "\n");
        return 1;
    }
    print_out(smart_data_text(records) + "\n");
    return 0;
}

int run_report_command() {
    const json config = load_config_if_exists();
    const std::string report = smart::build_smart_report_text(&config);  // a failed build ends the program (status 1)
    const fs::path folder = paths().reports_dir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        print_err("Nie udalo sie zapisac raportu: " + platform::path_text(folder) + ": " + ec.message() + "\n");
        return 1;
    }
    const fs::path target = free_report_path(folder);
    std::string error;
    if (!platform::write_file_atomic(target, report, platform::FileMode::Shared, &error)) {
        print_err("Nie udalo sie zapisac raportu: " + platform::path_text(target) + ": " + error + "\n");
        return 1;
    }
    fs::path full = fs::absolute(target, ec);
    if (ec) full = target;
    print_out(platform::path_text(full) + "\n");
    return 0;
}

}  // namespace kelvane::monitor
