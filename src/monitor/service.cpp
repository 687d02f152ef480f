#include "monitor/service.hpp"

#include "core/access_rules.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_acl.hpp"
#include "core/state.hpp"
#include "monitor/commands.hpp"
#include "monitor/problem_report.hpp"
#include "monitor/smartctl.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <iostream>

namespace kelvane::monitor {

namespace fs = std::filesystem;

namespace {

bool sleep_seconds(const ServiceTiming& timing, long long seconds) {
    return platform::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(timing.second * seconds));
}

// Waits until config.json exists; false when stopped meanwhile.
bool wait_for_config(const ServiceTiming& timing) {
    const fs::path path = paths().config_path;
    long long waited = 0;
    std::error_code ec;
    while (!fs::exists(path, ec)) {
        if (waited == 0) log_warning("Brak %s - czekam na konfiguracje (uruchom kreator e-mail)...", path);
        if (!sleep_seconds(timing, timing.config_step)) return false;
        waited += timing.config_step;
        if (waited > timing.nag_after) {
            log_warning("Nadal brak konfiguracji: %s", path);
            waited = 1;  // not 0: that would repeat the first warning too; the next nag comes an hour on
        }
    }
    return true;
}

// The system's data directory gets its access lists at every start, so a
// damaged list is repaired: only SYSTEM and the administrators may change
// anything, users may read and add the check-now flag, and config.json is
// theirs alone. A folder given by KELVANE_DATA_DIR keeps its own.
void secure_data_dir() {
    if constexpr (!platform::is_windows) return;
    const DataPaths& p = paths();
    std::error_code ec;
    if (!fs::equivalent(p.data_dir, program_data_dir(), ec)) return;
    std::string error;
    if (!platform::apply_access_list(p.data_dir, access::to_sddl(access::data_dir_list()), &error))
        log_warning("Nie ustawiono uprawnien folderu danych: %s", error);
    if (fs::exists(p.config_path, ec) &&
        !platform::apply_access_list(p.config_path, access::to_sddl(access::secret_file_list()), &error))
        log_warning("Nie ustawiono uprawnien pliku konfiguracji: %s", error);
}

}  // namespace

long long interval_seconds(const json& config) {
    const long long minutes = config_interval_minutes(config);
    if (minutes <= 0) return 0;
    // Minutes whose seconds would not fit wait the longest time that does
    // (for ever, in practice), with room left for the wait's own counting.
    constexpr long long most = (std::numeric_limits<long long>::max() - 3600) / 60;
    return std::min(minutes, most) * 60;
}

int run_service_loop(const ServiceTiming& timing, const CheckHooks& hooks) {
    setup_logging();
    secure_data_dir();
    if (!wait_for_config(timing)) return 0;
    json config = load_config();
    long long interval = interval_seconds(config);
    log_info("%s start. Interwal: %s min", APP_NAME, config_interval_minutes(config));
    json state = load_monitor_state();
    const fs::path flag = paths().check_now_flag;

    try {
        for (;;) {
            try {
                std::error_code ec;
                if (fs::exists(paths().config_path, ec)) {
                    json fresh = load_config();
                    interval = interval_seconds(fresh);
                    config = std::move(fresh);
                }
                check_once(config, state, hooks);
            } catch (const std::exception& e) {
                log_failure("Blad w cyklu sprawdzania: %s", e);
            }
            for (long long waited = 0; waited < interval;) {
                if (!sleep_seconds(timing, timing.wait_step)) throw platform::StopRequested();
                waited += timing.wait_step;
                std::error_code ec;
                if (fs::exists(flag, ec)) {
                    fs::remove(flag, ec);
                    log_info("Wymuszono sprawdzenie (check_now).");
                    break;
                }
            }
        }
    } catch (const platform::StopRequested&) {
        log_info("%s stop.", APP_NAME);
    }
    return 0;
}

int run_service() {
    platform::install_stop_handlers();
    return run_service_loop(ServiceTiming{}, default_check_hooks());
}

int run_once_command() {
    setup_logging();
    const json config = load_config();
    json state = load_monitor_state();
    const auto results = check_once(config, state);
    std::cout << "\n" << build_report(platform::host_name(), results) << std::endl;
    return 0;
}

int run_diag_command() {
    const json config = load_config_if_exists();
    const std::string program = smartctl_bin(config);
    std::cout << "smartctl: " << program << "\n";
    const auto dump = smartctl_diag(program);
    std::cout << "=== --scan ===\n" << dump.at("scan") << "\n";
    std::cout << "=== --scan-open ===\n" << dump.at("scan_open") << "\n";
    std::cout << "=== TESTY ADRESOW (ktory daje SMART=TAK) ===\n" << dump.at("tests") << "\n";
    const auto devices = scan_devices(program);
    if (!devices.empty()) {
        const auto answer = get_device_info(program, devices.front());
        std::cout << "\n=== get_device_info: atrybuty=" << (answer && has_smart_attributes(*answer) ? "SA" : "BRAK")
                  << " ===\n";
    }
    std::cout.flush();
    return 0;
}

}  // namespace kelvane::monitor
