// What the windows do outside themselves: read the shared files, query the
// service, write the check-now flag, run the monitor program and open files.
// Blocking calls; the front-ends run the slow ones on worker threads.
#pragma once

#include "core/history.hpp"
#include "core/json_doc.hpp"
#include "core/json_text.hpp"
#include "desktop/model/details_view.hpp"
#include "desktop/model/service_query.hpp"
#include "desktop/model/status_view.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

namespace kelvane::desktop {

inline constexpr std::chrono::milliseconds ONCE_TIMEOUT{180000};
inline constexpr std::chrono::milliseconds SMARTDUMP_TIMEOUT{120000};
inline constexpr std::chrono::milliseconds RAPORT_TIMEOUT{180000};

// %ProgramFiles%\Kelvane ("C:\Program Files" when the variable is unset).
std::filesystem::path install_dir();
// The monitor program beside this program's executable.
std::filesystem::path monitor_program();
// KelvaneGUI.exe beside this program, else in the install folder, else this
// program (Linux: kelvane-gui beside this program, else this program).
std::filesystem::path launcher_program();
// disk_icon.ico beside this program, else in the install folder.
std::optional<std::filesystem::path> find_window_icon();

// Runs the query with its 10-second limit and reads the answer by the
// rules of this system (sc on Windows, systemctl elsewhere).
ServiceStatus service_status();

// Rereads both files and decides the view.
StatusView load_status_view();

// Writes check_now.flag ("1"); when that fails, runs the monitor's `once`
// (output thrown away, 180 s) and ignores how that ends.
void request_check(const std::filesystem::path& monitor = monitor_program(),
                   std::chrono::milliseconds once_timeout = ONCE_TIMEOUT);
std::filesystem::path check_now_flag_path();

// The log in the user's viewer; the info line to show when there is no log.
std::optional<InfoLine> open_log();
// Starts the launcher with `config`, not waited for.
bool open_settings();

// The records for the details window: smart_data.json, else `smartdump`.
json load_details_records(const std::filesystem::path& monitor = monitor_program(),
                          std::chrono::milliseconds timeout = SMARTDUMP_TIMEOUT);
// What the details window loads before it shows the tabs.
struct DetailsData {
    json records;
    std::vector<HistorySample> history;
    double temperature_limit = DEFAULT_TEMPERATURE_LIMIT;  // config.json's, when this user may read it
    json state = json::object();  // when each disk's next self-test is due
};
// The records as above and the disk history file (empty when unreadable).
DetailsData load_details_data(const std::filesystem::path& monitor = monitor_program(),
                              std::chrono::milliseconds timeout = SMARTDUMP_TIMEOUT);
// Runs `raport` and reads its last line as the report's path.
ExportOutcome run_export(const std::filesystem::path& monitor = monitor_program(),
                         std::chrono::milliseconds timeout = RAPORT_TIMEOUT);
// Opens the folder of a saved report (Windows only); failures are ignored.
void open_report_folder(const ExportOutcome& outcome);

}  // namespace kelvane::desktop
