/*
 * Desktop-side actions: finding the monitor, the launcher, the icon and the install folder, asking
 * for the service status, and loading data for the status and details windows. Child processes
 * start through run_monitor with a timeout and no console. Exceptions thrown while starting them
 * are caught and turned into empty or default results instead of reaching the windows. A check
 * request first tries to write the flag file and runs the monitor's once command only when that
 * write fails.
 */
#include "desktop/model/actions.hpp"
#include "core/json_text.hpp"

#include "core/config.hpp"
#include "core/disk_record.hpp"
#include "core/palette.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"

namespace kelvane::desktop {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    // The error_code overload makes a missing path or a permission error give false instead of
    // throwing.
    return fs::is_regular_file(p, ec);
}

std::string exe_name(std::string_view stem) {
    return std::string(stem) + (platform::is_windows ? ".exe" : "");
}

platform::ProcessResult run_monitor(const fs::path& monitor, const char* command, std::chrono::milliseconds timeout,
                                    bool capture) {
    platform::ProcessOptions options;
    options.timeout = timeout;
    options.no_console = true;
    options.capture = capture;
    // The argument list is the monitor's path followed by a single command word.
    return platform::run_process({platform::path_text(monitor), command}, options);
}

}  // namespace

fs::path install_dir() {
    // An unset or empty ProgramFiles falls back to the fixed folder.
    auto base = platform::get_env("ProgramFiles");
    return platform::utf8_path(base && !base->empty() ? *base : std::string("C:\\Program Files")) / fs::path(APP_NAME);
}

fs::path monitor_program() { return platform::executable_dir() / exe_name("disk_monitor"); }

fs::path launcher_program() {
    // if constexpr leaves the loop below to Windows alone; elsewhere a missing kelvane-gui falls
    // back to the running program itself.
    if constexpr (!platform::is_windows) {
        // kelvane-gui lies beside the monitor program; there is no install folder to fall back on.
        const fs::path beside = platform::executable_dir() / "kelvane-gui";
        return is_file(beside) ? beside : platform::executable_path();
    }
    // Beside the running program first, then the install folder; when neither has the file, the
    // running program's own path is used.
    for (const fs::path& p : {platform::executable_dir() / "KelvaneGUI.exe", install_dir() / "KelvaneGUI.exe"})
        if (is_file(p)) return p;
    return platform::executable_path();
}

std::optional<fs::path> find_window_icon() {
    for (const fs::path& p : {platform::executable_dir() / "disk_icon.ico", install_dir() / "disk_icon.ico"})
        if (is_file(p)) return p;
    return std::nullopt;
}

ServiceStatus service_status() {
    QueryRun run;
    try {
        platform::ProcessOptions options;
        options.timeout = std::chrono::milliseconds(SERVICE_QUERY_TIMEOUT_MS);
        const auto r = platform::run_process(service_query_command(platform::is_windows), options);
        // Only a normal exit counts as ran; the exit code and output are copied either way and
        // left to the status functions.
        run.ran = r.status == platform::ProcessStatus::Exited;
        run.exit_code = r.exit_code;
        run.out = r.out;
    } catch (...) {
        run.ran = false;
    }
    return platform::is_windows ? windows_service_status(run) : linux_service_status(run);
}

// Uses the quiet load_state, so opening a window never renames a bad state file or logs a warning.
StatusView load_status_view() { return build_status_view(load_state(), read_smart_data()); }

fs::path check_now_flag_path() { return paths().check_now_flag; }

void request_check(const fs::path& monitor, std::chrono::milliseconds once_timeout) {
    std::string error;
    // A written flag returns at once; the monitor is run directly, waiting up to once_timeout,
    // only when the write fails.
    if (platform::write_file_atomic(check_now_flag_path(), "1", platform::FileMode::Shared, &error)) return;
    try {
        run_monitor(monitor, "once", once_timeout, false);
    } catch (...) {
        // The refreshes follow whatever happened.
    }
}

std::optional<InfoLine> open_log() {
    const fs::path log = paths().log_path;
    // A missing log gives a gray info line instead of an attempt to open it.
    if (!is_file(log)) return InfoLine{std::string(NO_LOG_TEXT), palette::GRAY};
    platform::open_with_default_app(log);
    return std::nullopt;
}

bool open_settings() { return platform::start_detached({platform::path_text(launcher_program()), "config"}, true); }

json load_details_records(const fs::path& monitor, std::chrono::milliseconds timeout) {
    json records = read_smart_data();
    // Stored SMART data wins; only an empty result runs smartdump and reads its captured output.
    if (!records.empty()) return records;
    try {
        const auto r = run_monitor(monitor, "smartdump", timeout, true);
        // A timeout or any other end besides a normal exit gives an empty array.
        if (r.status != platform::ProcessStatus::Exited) return json::array();
        return parse_smartdump_output(r.out);
    } catch (...) {
        return json::array();
    }
}

DetailsData load_details_data(const fs::path& monitor, std::chrono::milliseconds timeout) {
    // If reading the configuration throws, temperature_limit keeps the value it was first given.
    DetailsData data{load_details_records(monitor, timeout), {}};
    data.history = read_history();
    data.state = load_state();
    try {
        data.temperature_limit = temperature_limit_of(load_config_if_exists());
    } catch (const std::exception&) {
        // Unreadable (root's file, a user's window) or broken: the default line.
    }
    return data;
}

ExportOutcome run_export(const fs::path& monitor, std::chrono::milliseconds timeout) {
    std::optional<std::string> path;
    try {
        const auto r = run_monitor(monitor, "raport", timeout, true);
        // The report path is read from the output only after a normal exit; otherwise it stays
        // empty.
        if (r.status == platform::ProcessStatus::Exited) path = report_path_from_output(r.out);
    } catch (...) {
        path.reset();
    }
    // export_outcome is given a check that the path it names is a regular file.
    return export_outcome(path, [](const std::string& p) { return is_file(platform::utf8_path(p)); });
}

void open_report_folder(const ExportOutcome& outcome) {
    // Opening the folder happens only on Windows, and only when the outcome names one.
    if (!platform::is_windows || !outcome.folder) return;
    platform::open_with_default_app(platform::utf8_path(*outcome.folder));
}

}  // namespace kelvane::desktop
