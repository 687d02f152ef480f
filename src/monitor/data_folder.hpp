// The system's data folder on Windows made safe before the service (or the
// installer, through the secure-data-dir command) uses it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::monitor {

struct FolderGuard {
    bool usable = true;                 // false: the folder must not be used at all
    std::vector<std::string> warnings;  // log lines, WARNING
};

// A link at the folder's name, or a folder whose owner is not trusted, is
// moved aside and the folder made again with its list; otherwise owner and
// list are put in place (a damaged list is repaired). config.json gets its
// admin-only list. Nothing on other systems.
FolderGuard guard_data_folder(const std::filesystem::path& dir);

int run_secure_data_dir_command();  // secure-data-dir

}  // namespace kelvane::monitor
