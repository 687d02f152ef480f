// What the disk history costs a pass when it is full: a year of samples for
// N disks (about 1 056 lines each), then one append, one thinning rewrite and
// one full read, each the median of the repetitions.
//   bench_history [disks] [repetitions]
#include "core/history.hpp"
#include "core/platform.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace kelvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fills every field of one sample; the device letter wraps every 26 disks, so disk 27 gets
// /dev/sdb, and power_hours rises by one for each hour of time.
HistorySample sample(int disk, long long time) {
    HistorySample s;
    s.time = time;
    s.disk = "BENCH" + std::to_string(disk);
    s.serial = s.disk;
    s.model = "Bench Disk " + std::to_string(disk);
    s.device = "/dev/sd" + std::string(1, static_cast<char>('a' + disk % 26));
    s.temperature = 30 + disk % 10, s.reallocated = 0, s.pending = 0, s.uncorrectable = 0;
    s.health_percent = 97, s.power_hours = 10000 + time / 3600, s.written_bytes = 123456789012345ULL;
    return s;
}

// Sorts a copy and takes the element at size/2, which is the upper middle for an even count (4
// values give index 2); every vector passed here holds reps values and reps is at least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max lifts that (or a negative value) to 1
    // disk.
    const int disks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    // A fixed time rather than the clock, so thinning keeps the same lines on every run.
    const long long now = 1767225600LL + 400 * 86400;
    std::vector<HistorySample> year;
    // Hourly from one hour after 366 days back to one hour before now: 366*24-1 = 8783 samples per
    // disk before thinning.
    for (long long t = now - 366 * 86400 + 3600; t <= now - 3600; t += 3600)
        for (int d = 0; d < disks; ++d) year.push_back(sample(d, t));
    // Thinned first, so the body has the size a full file really has after the monitor keeps it.
    year = thin_history(year, now);
    std::string body;
    for (const auto& s : year) body += history_line(s) + "\n";

    // The clock count in the name keeps two runs at once from sharing a folder.
    const fs::path dir = fs::temp_directory_path() / ("kelvane_bench_history_" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const fs::path file = dir / "history.jsonl";
    std::vector<HistorySample> pass;
    for (int d = 0; d < disks; ++d) pass.push_back(sample(d, now));

    std::vector<double> append_ms, rewrite_ms, read_ms;
    std::string error;
    for (int r = 0; r < reps; ++r) {
        // Rewritten at the start of each repetition, so lines appended by earlier repetitions do
        // not pile up and every repetition starts from the same year.
        platform::write_file_atomic(file, body, platform::FileMode::Shared, &error);
        auto t0 = Clock::now();
        // Failures only land in error, which is checked once after all repetitions.
        append_history(file, pass, now, &error);
        append_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // A day later a day's hourly samples have aged past the dense window: one rewrite.
        t0 = Clock::now();
        append_history(file, pass, now + 86400, &error);
        rewrite_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        const auto all = read_history(file);
        read_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // An empty read means the timings measured nothing, so the run exits 1 before printing.
        if (all.empty()) return 1;
    }
    std::printf("disks %d, lines %zu, file %zu bytes\n", disks, year.size(), body.size());
    std::printf("append (no rewrite)  %.2f ms\n", median(append_ms));
    std::printf("append with thinning %.2f ms\n", median(rewrite_ms));
    std::printf("read_history         %.2f ms\n", median(read_ms));
    fs::remove_all(dir);
    // An error from any repetition makes the exit code 1, after the folder is already removed.
    return error.empty() ? 0 : 1;
}
