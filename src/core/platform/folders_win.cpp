// Folders Windows knows by identity rather than by an environment variable.
#include "core/platform.hpp"
#include "core/platform/win32.hpp"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace kelvane::platform {

std::optional<std::filesystem::path> known_program_data_folder() {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && path && *path) out = std::filesystem::path(path);
    CoTaskMemFree(path);
    return out;
}

}  // namespace kelvane::platform
