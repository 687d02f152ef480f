// config.json and state.json holding any bytes: the monitor's loaders, the
// settings window's merge, every typed read with its fallback, and a state
// document that must survive its own save and load unchanged.
#include "core/config.hpp"
#include "core/extras.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "monitor/analyze.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace kelvane;
namespace fs = std::filesystem;

// Runs once before any input. It makes a temporary data directory named after the process id, so
// parallel fuzzing processes never share files. It points KELVANE_DATA_DIR at that directory and
// only then calls reload_paths.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static std::string dir = (fs::temp_directory_path() / ("kelvane-fuzz-" + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    setenv("KELVANE_DATA_DIR", dir.c_str(), 1);
    reload_paths();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    // Both files get the same bytes. A failed write aborts the run, because every check below
    // would otherwise read something other than the input.
    if (!platform::write_file_atomic(paths().config_path, bytes, platform::FileMode::Secret, &error) ||
        !platform::write_file_atomic(paths().state_path, bytes, platform::FileMode::Shared, &error))
        std::abort();

    (void)load_config_merged();
    // A ConfigError from any typed read skips only the rest of these reads, and the state round
    // trip below still runs; any other exception escapes as a crash.
    try {
        const json config = load_config_if_exists();
        (void)config_interval_minutes(config);
        for (const Setting& s : SETTINGS)
            if (s.kind == SettingKind::Threshold) (void)json_number_value(config_threshold(config, s));
        (void)read_extras(config);
        (void)config_password(config_section(config, "email"));
        (void)config_section(config, "notify");
        // A fixed, well-formed device answer, so the outcome of analyze varies only with the
        // fuzzed config.
        static const json answer = {{"model_name", "X"}, {"smart_status", {{"passed", true}}},
                                    {"temperature", {{"current", 60}}}};
        (void)monitor::analyze(answer, config);
    } catch (const ConfigError&) {
    }

    // For any bytes, load_state must give an object that save_state writes and a second load_state
    // reads back equal; any break aborts.
    const json state = load_state();
    if (!state.is_object()) std::abort();
    if (!save_state(state)) std::abort();
    if (load_state() != state) std::abort();
    return 0;
}
