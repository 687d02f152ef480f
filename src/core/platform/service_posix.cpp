// Systems without a Windows service manager: systemd starts and stops the
// program itself, and the registration is the unit file's.
#include "core/platform_service.hpp"

namespace kelvane::platform {

namespace {
// The shared failure path: writes the message only when the caller gave somewhere to put it, and
// always returns false so each caller can return it directly.
bool windows_only(std::string* error) {
    if (error) *error = "only on Windows";
    return false;
}
}  // namespace

// No process here is started by a service manager, so this is always false.
bool under_service_manager() { return false; }

bool install_service(const ServiceSetup&, std::string* error, std::vector<std::string>*) {
    return windows_only(error);
}
bool remove_service(const std::string&, std::string* error) { return windows_only(error); }
// Fills the error like the others but signals failure with an empty result instead of false.
std::optional<ServiceReadBack> read_service(const std::string&, std::string* error) {
    windows_only(error);
    return std::nullopt;
}
bool register_event_source(const std::string&, const std::filesystem::path&, std::string* error) {
    return windows_only(error);
}
bool remove_event_source(const std::string&, std::string* error) { return windows_only(error); }
// The queries below find nothing on these systems, and logging an error does nothing.
std::optional<std::filesystem::path> event_source_file(const std::string&) { return std::nullopt; }
void event_log_error(const std::string&, const std::string&) {}
bool desktop_shell_present() { return false; }
bool running_as_system() { return false; }
bool start_as_shell_user(const std::vector<std::string>&, std::string* error) { return windows_only(error); }

}  // namespace kelvane::platform
