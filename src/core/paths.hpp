// Where the shared files live: one per-machine data directory, resolved
// and created once per program run.
#pragma once

#include <filesystem>
#include <string_view>

namespace kelvane {

// The product name in texts, and the name of its folders.
inline constexpr std::string_view APP_NAME = "Kelvane";

struct DataPaths {
    std::filesystem::path data_dir;
    std::filesystem::path config_path;     // config.json
    std::filesystem::path state_path;      // state.json
    std::filesystem::path log_path;        // disk_monitor.log
    std::filesystem::path smart_path;      // smart_data.json
    std::filesystem::path check_now_flag;  // check_now.flag: the windows ask the service for a pass now
    std::filesystem::path reports_dir;     // reports: where the raport command writes

    std::filesystem::path file(std::string_view name) const { return data_dir / std::filesystem::path(name); }
};

// KELVANE_DATA_DIR overrides the system location (tests, non-root runs).
// When the directory cannot be created, the program's own folder is used.
const DataPaths& paths();

// Resolves the directory again (tests that change KELVANE_DATA_DIR).
void reload_paths();

// The Windows data directory, %ProgramData%\Kelvane, whatever the override:
// the windows' error reports always go there.
std::filesystem::path program_data_dir();

}  // namespace kelvane
