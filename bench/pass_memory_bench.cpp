// The peak memory (VmHWM) of one `disk_monitor once` pass, the monitor's own
// apart from its children, against what it is handed: an empty history and
// a year of history, each with 8 and with 64 disks as the monitor keeps it (hourly for
// 30 days, daily before), a hand-made 120 MB history (55 disks, every hour of
// a year, never thinned), and one disk whose smartctl answer is 60 MiB (the
// monitor refuses answers over its cap). A pass's memory should not follow
// the history's size.
//   pass_memory_bench [case...]   cases: empty year8 empty64 year64 handmade120 answer60 (default: all)
// KELVANE_BENCH_MONITOR names another disk_monitor to measure (an older build).
#include "stand_in_devices.hpp"
#include "core/history.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvane;
namespace fs = std::filesystem;
extern char** environ;

namespace {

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

std::string monitor_program() {
    const char* other = std::getenv("KELVANE_BENCH_MONITOR");
    return other && *other ? other : KELVANE_DISK_MONITOR;
}

// Peak resident memory of one pass in MiB, sampled while it runs (the
// high-water mark only grows, so the last sample before the exit is it).
double pass_peak_mib(int& exit_code) {
    const pid_t pid = spawn({monitor_program(), "once"});
    long hwm = -1;
    siginfo_t info{};
    for (;;) {
        if (const long h = vm_hwm_kib(pid); h > hwm) hwm = h;
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return hwm / 1024.0;
}

HistorySample sample(int disk, long long time) {
    HistorySample s;
    s.time = time;
    s.disk = "SN" + std::to_string(disk);
    s.serial = s.disk;
    s.model = "Bench Disk";
    s.device = bench::disk_name(disk);
    s.temperature = 30 + disk % 10, s.reallocated = 0, s.pending = 0, s.uncorrectable = 0;
    s.health_percent = 97, s.power_hours = 10000 + time / 3600, s.written_bytes = 123456789012345ULL;
    return s;
}

// A year of hourly samples of `disks` disks up to `now`; thinned as the
// monitor keeps them, or all of them (a hand-made file).
long long write_history(const fs::path& file, int disks, long long now, bool thinned) {
    std::ofstream out(file, std::ios::binary);
    long long bytes = 0;
    for (long long t = now - 366 * 86400LL + 3600; t <= now - 3600; t += 3600) {
        for (int d = 0; d < disks; ++d) {
            // Thinned: hourly in the last 30 days, the first sample of each day before.
            if (thinned && now - t >= 30 * 86400LL && t % 86400 >= 3600) continue;
            const std::string line = history_line(sample(d, t)) + "\n";
            out << line;
            bytes += static_cast<long long>(line.size());
        }
    }
    return bytes;
}

// One disk whose answer is `bytes` of valid JSON: an attribute table of that size.
void write_large_answer(const fs::path& file, std::size_t bytes) {
    std::ofstream out(file, std::ios::binary);
    out << R"({"model_name": "Huge Answer", "serial_number": "SN0", "smart_status": {"passed": true},)"
        << R"( "ata_smart_attributes": {"table": [)";
    std::size_t written = 0;
    for (int i = 0; written < bytes; ++i) {
        const std::string row = std::string(i ? ", " : "") + R"({"id": )" + std::to_string(i % 255 + 1) +
                                R"(, "name": "Attribute_)" + std::to_string(i) +
                                R"(", "value": 100, "worst": 100, "thresh": 6, "raw": {"value": 0, "string": "0"}})";
        out << row;
        written += row.size();
    }
    out << "]}}";
}

struct Case {
    std::string name;
    std::string what;
    int disks;
    enum { None, Year, HandMade, HugeAnswer } kind;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Case> all = {
        {"empty", "pusta historia, 8 dyskow", 8, Case::None},
        {"year8", "rok historii, 8 dyskow", 8, Case::Year},
        {"empty64", "pusta historia, 64 dyski", 64, Case::None},
        {"year64", "rok historii, 64 dyski", 64, Case::Year},
        {"handmade120", "historia 120 MB (55 dyskow, co godzine przez rok)", 55, Case::HandMade},
        {"answer60", "jedna odpowiedz smartctl 60 MiB", 1, Case::HugeAnswer},
    };
    std::vector<std::string> wanted(argv + 1, argv + argc);
    std::printf("monitor: %s\n", monitor_program().c_str());
    std::printf("%-12s %-50s %12s %14s %5s\n", "case", "what", "history [MB]", "peak RSS [MiB]", "exit");
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& c : all) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) continue;
        bench::StandInDevices setup(fs::temp_directory_path() / ("kelvane-pass-memory-" + std::to_string(getpid()) + "-" + c.name),
                                    c.disks, true);
        long long history = 0;
        if (c.kind == Case::Year) history = write_history(setup.dir / "history.jsonl", c.disks, now, true);
        if (c.kind == Case::HandMade) history = write_history(setup.dir / "history.jsonl", c.disks, now, false);
        if (c.kind == Case::HugeAnswer) write_large_answer(setup.dir / "answers" / "sda.json", 60u << 20);
        int code = 0;
        const double peak = pass_peak_mib(code);
        std::printf("%-12s %-50s %12.1f %14.1f %5d\n", c.name.c_str(), c.what.c_str(), history / 1e6, peak, code);
        std::fflush(stdout);
        if (setup.smartctl_runs() == 0) {
            std::fprintf(stderr, "%s: the stand-in smartctl never ran: nothing was measured\n", c.name.c_str());
            return 1;
        }
    }
    return 0;
}
