// Access lists on Windows files and folders (the lists themselves are built
// in core/access_rules). Elsewhere file modes do this work and nothing here
// is called.
#pragma once

#include <filesystem>
#include <string>

namespace kelvane::platform {

// Replaces the access list of the file or folder at `path` by `sddl` (a
// list in the system's descriptor language), leaving the owner as it is;
// what the list hands down reaches the entries below at once. False with a
// message when it could not (no right to, missing path).
#ifdef _WIN32
bool apply_access_list(const std::filesystem::path& path, const std::string& sddl, std::string* error);
#else
inline bool apply_access_list(const std::filesystem::path&, const std::string&, std::string* error) {
    if (error) *error = "access lists are a Windows facility";
    return false;
}
#endif

}  // namespace kelvane::platform
