// One `disk_monitor once` over 16 stand-in devices, on any system: wall time
// and smartctl runs, as one line. scripts/test-windows.sh runs it natively
// and under Wine and prints both. Portable on purpose: once_bench measures
// more, through /proc.
#include "stand_in_devices.hpp"
#include "core/platform.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

constexpr int DEVICES = 16;
constexpr int REPEATS = 3;

}  // namespace

int main() {
    // Generated answers on every system: the real samples are out of reach under Wine.
    const bench::StandInDevices devices(fs::temp_directory_path() / "kelvane-once16-bench", DEVICES, false);
    std::vector<double> walls;
    for (int i = 0; i < REPEATS; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = platform::run_process({KELVANE_DISK_MONITOR, "once"}, {.timeout = std::chrono::seconds(180)});
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (r.status != platform::ProcessStatus::Exited || r.exit_code != 0) {
            std::fprintf(stderr, "disk_monitor once failed: %s%s\n", r.error.c_str(), r.err.c_str());
            return 1;
        }
    }
    const int runs = devices.smartctl_runs();
    // A pass reads every device at least once; fewer runs mean the stand-in
    // was refused or found nothing, and the time measured no disk at all.
    if (runs / REPEATS < DEVICES) {
        std::fprintf(stderr, "only %d smartctl runs per pass for %d devices: nothing was measured\n", runs / REPEATS,
                     DEVICES);
        return 1;
    }
    std::sort(walls.begin(), walls.end());
    std::printf("once, %d devices: %.2f s wall (median of %d), %d smartctl runs per pass\n", DEVICES, walls[REPEATS / 2],
                REPEATS, runs / REPEATS);
    return 0;
}
