// Access lists on Windows files and folders (the lists themselves are built
// in core/access_rules). Elsewhere file modes do this work and nothing here
// is called.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvane::platform {

// What a file or folder is, read without following a link at its name.
struct EntrySecurity {
    bool reparse_point = false;  // a junction, mount point or symbolic link
    std::string owner;           // "S-1-5-32-544"; empty when it could not be read
};

#ifdef _WIN32
// Replaces the owner (when `sddl` names one) and the access list of the file
// or folder at `path` by those of `sddl` (the system's descriptor language),
// through a handle opened on the entry itself: a link at the name is refused,
// never followed. What the list hands down reaches the entries below at
// once. False with a message when it could not (no right to, missing path).
bool apply_access_list(const std::filesystem::path& path, const std::string& sddl, std::string* error);
// nullopt with a message when the entry is missing or cannot be opened.
std::optional<EntrySecurity> entry_security(const std::filesystem::path& path, std::string* error);
// The account this process runs as ("S-1-5-18" for the service).
std::string own_account_sid();
// Creates the folder with the owner and list of `sddl` from its first moment.
bool create_folder_with_list(const std::filesystem::path& path, const std::string& sddl, std::string* error);
#else
inline bool apply_access_list(const std::filesystem::path&, const std::string&, std::string* error) {
    if (error) *error = "access lists are a Windows facility";
    return false;
}
inline std::optional<EntrySecurity> entry_security(const std::filesystem::path&, std::string* error) {
    if (error) *error = "access lists are a Windows facility";
    return std::nullopt;
}
inline std::string own_account_sid() { return {}; }
inline bool create_folder_with_list(const std::filesystem::path&, const std::string&, std::string* error) {
    if (error) *error = "access lists are a Windows facility";
    return false;
}
#endif

}  // namespace kelvane::platform
