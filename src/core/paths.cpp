#include "core/paths.hpp"

#include "core/platform.hpp"
#include "core/platform_service.hpp"

#include <mutex>

namespace kelvane {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
DataPaths g_paths;
bool g_ready = false;

fs::path system_data_dir() {
    if (auto over = platform::get_env("KELVANE_DATA_DIR"); over && !over->empty()) return platform::utf8_path(*over);
    if constexpr (platform::is_windows) return program_data_dir();
    return fs::path("/etc/disk-monitor");
}

DataPaths resolve() {
    fs::path dir = system_data_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) dir = platform::executable_dir();
    DataPaths p;
    p.data_dir = dir;
    p.config_path = dir / "config.json";
    p.state_path = dir / "state.json";
    p.log_path = dir / "disk_monitor.log";
    p.smart_path = dir / "smart_data.json";
    p.check_now_flag = dir / "check_now.flag";
    p.reports_dir = dir / "reports";
    return p;
}

}  // namespace

fs::path program_data_dir() {
    // The service asks the system: under Wine its environment names another
    // folder (C:\users\Public) than the users' windows see. Other programs
    // honour ProgramData, which names the same folder on Windows and lets
    // tests point elsewhere.
    if (!platform::under_service_manager())
        if (auto base = platform::get_env("ProgramData"); base && !base->empty())
            return platform::utf8_path(*base) / fs::path(APP_NAME);
    if (auto known = platform::known_program_data_folder()) return *known / fs::path(APP_NAME);
    return platform::utf8_path("C:\\ProgramData") / fs::path(APP_NAME);
}

const DataPaths& paths() {
    std::lock_guard lock(g_mutex);
    if (!g_ready) {
        g_paths = resolve();
        g_ready = true;
    }
    return g_paths;
}

void reload_paths() {
    std::lock_guard lock(g_mutex);
    g_paths = resolve();
    g_ready = true;
}

}  // namespace kelvane
