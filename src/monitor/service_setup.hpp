// The service's registration on Windows, which the installer and the
// uninstaller ask the monitor for (`disk_monitor setup ...`): the same
// service-control calls on Windows and under Wine, whose sc.exe cannot
// change a service.
#pragma once

#include "core/platform_service.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::monitor {

// What the service Kelvane is registered with when `program` is the monitor:
// "\"<program>\" service", delayed automatic start, the system account, a
// Polish description, restart after 1 min, 1 min and 5 min (the count reset
// after a day), also after an exit with an error status.
platform::ServiceSetup service_setup_for(const std::filesystem::path& program);

// The settings that differ between what was asked and what the manager
// holds, over those it could read; one "name: wanted / held" text each.
std::vector<std::string> setup_differences(const platform::ServiceSetup& wanted, const platform::ServiceReadBack& held);

// The uninstaller removes the data directory (config.json with the SMTP
// password, state, history, log) only when a person asked for it: a silent
// uninstall keeps it whatever it is told.
bool uninstall_removes_data(bool silent, bool remove_box_ticked);

// How the installer starts the tray again after it closed it for the copy.
enum class TrayStart { No, AsShellUser, AsThisProcess };
TrayStart tray_start_way(bool shell_present, bool running_as_system);

// Removes a folder and everything in it without following a link or
// junction inside it (the link itself goes). False with a message.
bool remove_tree(const std::filesystem::path& dir, std::string* error);

// disk_monitor setup install | remove [--silent] [--remove-data] | check | start-tray
int run_setup_command(const std::vector<std::string>& args);

}  // namespace kelvane::monitor
