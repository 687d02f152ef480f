// Elsewhere the desktop calls have little to do.
#include "core/platform_desktop.hpp"

#include <cerrno>
#include <unistd.h>

namespace kelvane::platform {

bool take_single_instance(std::string_view) { return true; }

bool running_elevated() { return geteuid() == 0; }

bool write_refused(const std::filesystem::path& dir) { return access(dir.c_str(), W_OK) != 0 && errno == EACCES; }

bool may_read_and_replace(const std::filesystem::path& file) {
    return access(file.c_str(), R_OK | W_OK) == 0 && access(file.parent_path().c_str(), W_OK) == 0;
}

ElevatedStart start_elevated(const std::vector<std::string>&) { return ElevatedStart::Failed; }

}  // namespace kelvane::platform
