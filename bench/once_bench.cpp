// `disk_monitor once` over 1 to 1024 stand-in devices: wall time, the
// number of smartctl runs, and the monitor's own CPU time and peak memory
// apart from its children, each also per device, with the ratio of the
// per-device costs at 1024 and at 64 devices (near 1 when the cost of a
// device does not grow with their number); then the service's CPU use at rest.
//   once_bench [largest device count, default 1024]
// KELVANE_BENCH_MONITOR names another disk_monitor to measure (an older build).
#include "stand_in_devices.hpp"
#include "core/json_text.hpp"
#include "core/platform.hpp"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kelvane;
namespace fs = std::filesystem;
extern char** environ;

namespace {


// Own CPU seconds of a process (nanosecond counter of its main thread).
double own_cpu_precise(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return ns / 1e9;
}

// Own (utime+stime) CPU seconds and children's, read from /proc/<pid>/stat.
std::pair<double, double> cpu_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    const auto close = s.rfind(')');
    std::istringstream rest(s.substr(close + 2));
    std::string f;
    long v[20] = {};
    for (int i = 3; i <= 17; ++i) {
        rest >> f;
        if (i >= 14) v[i] = std::stol(f);
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {(v[14] + v[15]) / tick, (v[16] + v[17]) / tick};
}

long vm_hwm_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Each size in its own folder, so one run's leftovers never meet another's.
struct Setup : bench::StandInDevices {
    explicit Setup(int devices)
        : StandInDevices(fs::temp_directory_path() / ("kelvane-bench-" + std::to_string(getpid()) + "-" +
                                                      std::to_string(devices)),
                         devices, true) {}
};

std::string monitor_program() {
    const char* other = std::getenv("KELVANE_BENCH_MONITOR");
    return other && *other ? other : KELVANE_DISK_MONITOR;
}

struct Run {
    double wall_ms, own_ms, peak_mib;
};

Run run_once() {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawn({monitor_program(), "once"});
    long hwm = -1;
    siginfo_t info{};
    // Sample the high-water mark while it runs; wait without reaping so
    // /proc still holds the exited monitor's own CPU counters.
    for (;;) {
        if (const long h = vm_hwm_kib(pid); h > hwm) hwm = h;
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Run r{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
          own_cpu_precise(pid) * 1000, hwm / 1024.0};
    waitpid(pid, nullptr, 0);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    std::printf("answers: %s; median of several runs each\n\n",
                bench::sample_answer() ? "real hard disk sample (19 KB each)" : "small generated answers");
    std::printf("%8s %10s %14s %13s %16s %18s %15s %18s\n", "devices", "wall [ms]", "smartctl runs", "wall/dev [ms]",
                "own CPU [ms]", "own CPU/dev [ms]", "own peak [MiB]", "peak/dev [KiB]");
    struct Row {
        int devices;
        double wall, own, peak;
    };
    std::vector<Row> rows;
    for (int devices : {1, 16, 64, 256, 1024}) {
        if (devices > largest) break;
        // CPU time on a shared VM wanders; the median is what it costs.
        const int repeats = devices >= 256 ? 3 : 7;
        Setup setup(devices);
        std::vector<Run> runs;
        for (int i = 0; i < repeats; ++i) runs.push_back(run_once());
        const int smartctl_runs = setup.smartctl_runs() / repeats;
        if (smartctl_runs < devices) {
            std::fprintf(stderr, "only %d smartctl runs per pass for %d devices: nothing was measured\n",
                         smartctl_runs, devices);
            return 1;
        }
        auto median = [&](double Run::*field) {
            std::vector<double> v;
            for (const auto& r : runs) v.push_back(r.*field);
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const Row row{devices, median(&Run::wall_ms), median(&Run::own_ms), median(&Run::peak_mib)};
        rows.push_back(row);
        std::printf("%8d %10.1f %14d %13.2f %16.1f %18.3f %15.1f %18.1f\n", devices, row.wall, smartctl_runs,
                    row.wall / devices, row.own, row.own / devices, row.peak, row.peak * 1024 / devices);
    }
    auto find = [&](int devices) -> const Row* {
        for (const auto& r : rows)
            if (r.devices == devices) return &r;
        return nullptr;
    };
    if (const Row *a = find(64), *b = find(1024); a && b) {
        // Memory per device above what one device costs, so the fixed part
        // of the program does not hide growth.
        const Row* one = find(1);
        auto marginal = [&](const Row* r) { return (r->peak - one->peak) / (r->devices - one->devices); };
        std::printf("\nper device, 1024 against 64 devices: wall %.2f, own CPU %.2f, peak memory above one device %.2f\n",
                    (b->wall / 1024) / (a->wall / 64), (b->own / 1024) / (a->own / 64), marginal(b) / marginal(a));
    }

    // The service at rest: CPU used between passes (two 5-second checks).
    Setup setup(4);
    const pid_t pid = spawn({monitor_program(), "service"});
    // From the end of the first pass (its state.json), which is not the rest measured.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(setup.dir / "state.json") && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(setup.dir / "state.json")) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "the service ended no pass in 120 s: nothing was measured\n");
        return 1;
    }
    const double before = cpu_of(pid).first;
    std::this_thread::sleep_for(std::chrono::seconds(11));
    const double after = cpu_of(pid).first;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::printf("\nservice at rest: %.3f s CPU over 11 s between passes (clock tick %ld Hz)\n", after - before,
                sysconf(_SC_CLK_TCK));
    return 0;
}
