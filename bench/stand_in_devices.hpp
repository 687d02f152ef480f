// The stand-in devices the `once` benchmarks measure: a data directory with
// a config.json that points at the stand-in smartctl, its scenario (one
// scan listing every device, one answer file per device) and the
// environment that sends disk_monitor there.
#pragma once

#include "core/json_text.hpp"
#include "core/platform.hpp"
#include "tools/trusted_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kelvane::bench {

inline void put_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A real hard disk's answer (about 19 KB) when the samples are next to the
// repository, so parsing costs what it costs on a real machine.
inline std::optional<json> sample_answer() {
    const auto sample =
        platform::utf8_path(KELVANE_SOURCE_DIR) / ".." / "shared" / "fixtures" / "smartctl" / "smart-ata.json";
    auto text = platform::read_file(sample);
    if (!text) return std::nullopt;
    return json_try_parse(*text);
}

// A healthy ATA disk's answer: the real sample when `real` and present,
// else a small generated one (20 attributes).
inline json ata_answer(int i, bool real) {
    static const std::optional<json> sample = sample_answer();
    if (real && sample) {
        json answer = *sample;
        answer["serial_number"] = "SN" + std::to_string(i);
        return answer;
    }
    json table = json::array();
    for (int id = 1; id <= 20; ++id)
        table.push_back({{"id", id}, {"name", "Attribute_" + std::to_string(id)}, {"value", 100}, {"worst", 100},
                         {"thresh", 6}, {"raw", {{"value", id == 5 ? 0 : id}, {"string", std::to_string(id)}}}});
    return {{"model_name", "Bench Disk"}, {"serial_number", "SN" + std::to_string(i)},
            {"smart_status", {{"passed", true}}}, {"temperature", {{"current", 40}}},
            {"rotation_rate", 7200}, {"user_capacity", {{"bytes", 1000204886016LL}}},
            {"ata_smart_attributes", {{"table", table}}}};
}

// The name smartctl gives the i-th disk: /dev/sda to /dev/sdz, then
// /dev/sdaa and on, as Linux counts them (and as smartctl names disks on
// Windows, where the letter picks the physical drive the attempts begin with).
inline std::string disk_name(int i) {
    std::string letters;
    for (int n = i + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('a' + (n - 1) % 26));
    return "/dev/sd" + letters;
}

struct StandInDevices {
    std::filesystem::path dir;

    StandInDevices(std::filesystem::path folder, int devices, bool real_answers) : dir(std::move(folder)) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "answers");
        // Answers by device name from a folder, so what one stand-in call
        // costs does not grow with the number of devices.
        json list = json::array();
        for (int i = 0; i < devices; ++i) {
            const std::string name = disk_name(i);
            list.push_back({{"name", name}, {"type", "sat"}});
            write_file(dir / "answers" / (name.substr(5) + ".json"),
                       json_dump(ata_answer(i, real_answers), JsonStyle::OneLine));
        }
        const json responses = json::array(
            {{{"args", {"--scan", "-j"}}, {"stdout", json_dump(json{{"devices", list}}, JsonStyle::OneLine)}}});
        write_file(dir / "scenario.json",
                   json_dump(json{{"calls_log", platform::path_text(dir / "calls.log")},
                                  {"answers_dir", platform::path_text(dir / "answers")},
                                  {"responses", responses},
                                  {"default", {{"exit", 1}}}},
                             JsonStyle::OneLine));
        write_file(dir / "config.json",
                   json_dump(json{{"smartctl_path", test::trusted_fake_smartctl(platform::utf8_path(KELVANE_FAKE_SMARTCTL))}, {"email", {{"enabled", false}}}},
                             JsonStyle::Indent));
        put_env("KELVANE_DATA_DIR", platform::path_text(dir));
        put_env("FAKE_SMARTCTL_SCENARIO", platform::path_text(dir / "scenario.json"));
    }
    ~StandInDevices() {
        std::error_code ec;
        if (!std::getenv("KELVANE_BENCH_KEEP")) std::filesystem::remove_all(dir, ec);
    }
    StandInDevices(const StandInDevices&) = delete;
    StandInDevices& operator=(const StandInDevices&) = delete;

    // smartctl runs so far (every call the stand-in answered).
    int smartctl_runs() const {
        std::ifstream in(dir / "calls.log");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
};

}  // namespace kelvane::bench
