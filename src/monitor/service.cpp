#include "monitor/service.hpp"

#include "core/config.hpp"
#include "core/history.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_service.hpp"
#include "core/state.hpp"
#include "monitor/commands.hpp"
#include "monitor/data_folder.hpp"
#include "monitor/problem_report.hpp"
#include "smart/smartctl.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <iostream>
#include <optional>

namespace kelvane::monitor {

namespace fs = std::filesystem;

namespace {

// A write the monitor was killed in leaves its temporary beside the file; an
// hour old, no write of another process still owns it.
void remove_stale_writes() {
    const DataPaths& p = paths();
    const std::vector<std::string> own = {std::string(HISTORY_FILE), platform::path_text(p.state_path.filename()),
                                          platform::path_text(p.smart_path.filename())};
    for (const auto& name : remove_stale_temporaries(p.data_dir, own, 3600))
        log_info("Usunieto pozostalosc przerwanego zapisu: %s", name);
}

bool sleep_seconds(const ServiceTiming& timing, long long seconds) {
    if (!platform::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(timing.second * seconds)))
        return false;
    if (timing.slept) timing.slept(seconds);
    return true;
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

// The system's data folder is made safe at every start, before the log is
// opened in it: only SYSTEM and the administrators own and change it, users
// read and may add the check-now flag, and config.json is theirs alone; a
// link or a folder someone else owns is never used. A folder given by
// KELVANE_DATA_DIR keeps its own lists.
FolderGuard secure_data_dir() {
    const DataPaths& p = paths();
    if (p.data_dir.lexically_normal() != program_data_dir().lexically_normal()) return {};
    return guard_data_folder(p.data_dir);
}

// Loads config.json once it exists and parses; nullopt when stopped meanwhile.
// A malformed file is fatal unless the timing says to wait: then its reason
// goes to the log and the event log once per distinct error, and the file is
// read again every config step.
std::optional<json> load_config_when_valid(const ServiceTiming& timing) {
    std::string last_error;
    for (;;) {
        if (!wait_for_config(timing)) return std::nullopt;
        try {
            return load_config();
        } catch (const ConfigMissing&) {
            continue;  // removed in between: wait for it again
        } catch (const std::exception& e) {
            if (!timing.wait_for_valid_config) throw;
            if (e.what() != last_error) {
                last_error = e.what();
                const std::string text =
                    format_message("Blad konfiguracji przy starcie: %s - czekam na poprawiony plik", {e});
                log_error("%s", text);
                platform::event_log_error(std::string(SVCNAME), text);
            }
        }
        if (!sleep_seconds(timing, timing.config_step)) return std::nullopt;
    }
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
    const FolderGuard guard = secure_data_dir();
    if (!guard.usable) {
        for (const auto& w : guard.warnings) std::fprintf(stderr, "%s\n", w.c_str());
        return 1;
    }
    setup_logging();
    for (const auto& w : guard.warnings) log_warning("%s", w);
    std::optional<json> loaded = load_config_when_valid(timing);
    if (!loaded) return 0;
    json config = std::move(*loaded);
    long long interval = interval_seconds(config);
    log_info("%s start. Interwal: %s min", APP_NAME, config_interval_minutes(config));
    remove_stale_writes();
    json state = load_monitor_state();
    const fs::path flag = paths().check_now_flag;
    PassLeftovers left;

    try {
        for (;;) {
            try {
                std::error_code ec;
                if (fs::exists(paths().config_path, ec)) {
                    json fresh = load_config();
                    interval = interval_seconds(fresh);
                    config = std::move(fresh);
                }
                check_once(config, state, hooks, &left);
            } catch (const std::exception& e) {
                log_failure("Blad w cyklu sprawdzania: %s", e);
            }
            // A problem mail that failed for a reason that may pass is
            // retried sooner than the next pass; a permanent refusal waits for it.
            long long since_try = 0;
            for (long long waited = 0; waited < interval;) {
                if (!sleep_seconds(timing, timing.wait_step)) throw platform::StopRequested();
                waited += timing.wait_step;
                since_try += timing.wait_step;
                if (const Outbox outbox = read_outbox(state); !outbox.waiting.empty() && !outbox.permanent &&
                                                              since_try >= retry_delay_minutes(outbox.attempts) * 60) {
                    since_try = 0;
                    try {
                        retry_waiting_mail(config, state, hooks, left);
                    } catch (const std::exception& e) {
                        log_failure("Blad ponownej wysylki powiadomienia: %s", e);
                    }
                }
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
    ServiceTiming timing;
    timing.wait_for_valid_config = platform::under_service_manager();
    return run_service_loop(timing, default_check_hooks());
}

int run_once_command() {
    setup_logging();
    const json config = load_config();
    remove_stale_writes();
    json state = load_monitor_state();
    const auto results = check_once(config, state);
    std::cout << "\n" << build_report(platform::host_name(), results) << std::endl;
    return 0;
}

int run_diag_command() {
    const json config = load_config_if_exists();
    const std::string program = smart::smartctl_bin(config);
    std::cout << "smartctl: " << program << "\n";
    const auto dump = smart::smartctl_diag(program);
    std::cout << "=== --scan ===\n" << dump.at("scan") << "\n";
    std::cout << "=== --scan-open ===\n" << dump.at("scan_open") << "\n";
    std::cout << "=== TESTY ADRESOW (ktory daje SMART=TAK) ===\n" << dump.at("tests") << "\n";
    const auto devices = smart::scan_devices(program);
    if (!devices.empty()) {
        const auto answer = smart::get_device_info(program, devices.front());
        std::cout << "\n=== get_device_info: atrybuty=" << (answer && smart::has_smart_attributes(*answer) ? "SA" : "BRAK")
                  << " ===\n";
    }
    std::cout.flush();
    return 0;
}

}  // namespace kelvane::monitor
