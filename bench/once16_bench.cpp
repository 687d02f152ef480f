// One `disk_monitor once` over 16 stand-in devices, on any system: wall time
// and smartctl runs, as one line. scripts/test-windows.sh runs it natively
// and under Wine and prints both. Portable on purpose: once_bench measures
// more, through /proc.
#include "core/json_text.hpp"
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

void put_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

json answer(int i) {
    json table = json::array();
    for (int id = 1; id <= 20; ++id)
        table.push_back({{"id", id}, {"name", "Attribute_" + std::to_string(id)}, {"value", 100}, {"worst", 100},
                         {"thresh", 6}, {"raw", {{"value", id == 5 ? 0 : id}, {"string", std::to_string(id)}}}});
    return {{"model_name", "Bench Disk"}, {"serial_number", "SN" + std::to_string(i)},
            {"smart_status", {{"passed", true}}}, {"temperature", {{"current", 40}}},
            {"rotation_rate", 7200}, {"user_capacity", {{"bytes", 1000204886016LL}}},
            {"ata_smart_attributes", {{"table", table}}}};
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "kelvane-once16-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    json list = json::array(), responses = json::array();
    for (int i = 0; i < DEVICES; ++i) {
        const std::string name = "/dev/sd" + std::string(1, static_cast<char>('a' + i));
        list.push_back({{"name", name}, {"type", "sat"}});
        const fs::path file = dir / ("dev" + std::to_string(i) + ".json");
        write(file, json_dump(answer(i), JsonStyle::OneLine));
        responses.push_back({{"args", {"-d", "sat", "-a", "-j", name}}, {"stdout_file", platform::path_text(file)}});
    }
    responses.push_back({{"args", {"--scan", "-j"}}, {"stdout", json_dump(json{{"devices", list}}, JsonStyle::OneLine)}});
    const fs::path calls = dir / "calls.log";
    write(dir / "scenario.json", json_dump(json{{"calls_log", platform::path_text(calls)}, {"responses", responses},
                                                {"default", {{"exit", 1}}}},
                                           JsonStyle::OneLine));
    write(dir / "config.json", json_dump(json{{"smartctl_path", KELVANE_FAKE_SMARTCTL}, {"email", {{"enabled", false}}}},
                                         JsonStyle::Indent));
    put_env("KELVANE_DATA_DIR", platform::path_text(dir));
    put_env("FAKE_SMARTCTL_SCENARIO", platform::path_text(dir / "scenario.json"));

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
    std::ifstream in(calls);
    int runs = 0;
    for (std::string line; std::getline(in, line);) ++runs;
    std::sort(walls.begin(), walls.end());
    std::printf("once, %d devices: %.2f s wall (median of %d), %d smartctl runs\n", DEVICES, walls[REPEATS / 2],
                REPEATS, runs / REPEATS);
    if (!std::getenv("KELVANE_BENCH_KEEP")) fs::remove_all(dir);
    return 0;
}
