// disk_monitor: the service and the one-off commands.
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/platform_service.hpp"
#include "monitor/commands.hpp"
#include "monitor/data_folder.hpp"
#include "monitor/service_setup.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace kelvane;

namespace {

bool is_one_off(const std::string& command) {
    for (const char* word :
         {"once", "test-email", "testmail", "smartdump", "raport", "report", "diag", "history", "setup", "secure-data-dir"})
        if (command == word) return true;
    return false;
}

int run_command(const std::string& command, const std::vector<std::string>& args) {
    try {
        if (command == "history") return monitor::run_history_command(args);
        if (command == "setup") return monitor::run_setup_command(args);
        if (command == "once") return monitor::run_once_command();
        if (command == "test-email") return monitor::run_test_email_command();
        if (command == "testmail") return monitor::run_testmail_command();
        if (command == "smartdump") return monitor::run_smartdump_command();
        if (command == "raport" || command == "report") return monitor::run_report_command();
        if (command == "diag") return monitor::run_diag_command();
        if (command == "secure-data-dir") return monitor::run_secure_data_dir_command();
        return monitor::run_service();
    } catch (const ConfigMissing&) {
        return 1;  // already logged
    } catch (const platform::StopRequested&) {
        return 0;
    } catch (const std::exception& e) {
        if (platform::under_service_manager()) {
            // A service has no standard error: the reason goes where an
            // administrator looks, and the error status has the manager restart it.
            const std::string text = format_message("Usluga zatrzymana przez blad: %s", {e});
            log_failure("Usluga zatrzymana przez blad: %s", e);
            platform::event_log_error(std::string(monitor::SVCNAME), text);
        } else {
            std::fprintf(stderr, "%s\n", e.what());
        }
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::harden_process();
    platform::init_console_output();
    const std::string command = argc > 1 ? argv[1] : "";
    const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
    if (!is_one_off(command)) {
        // Under the Windows service manager the loop runs as its service;
        // from a console (and on Linux) it runs right here.
        if (auto code = platform::run_as_service(std::string(monitor::SVCNAME),
                                                 [&] { return run_command(command, args); }))
            return *code;
    }
    return run_command(command, args);
}
