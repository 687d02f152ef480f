// Windows calls only the desktop windows make: the single-instance mutex
// and elevation.
#include "core/platform_desktop.hpp"
#include "core/platform/win32.hpp"

#include <shellapi.h>

namespace kelvane::platform {

namespace {
HANDLE g_instance_mutex = nullptr;   // never closed: released when the process ends
}

// Returns false only when a mutex of that name already existed. If CreateMutexW returns no handle
// for another reason, the result is still true and nothing is kept.
bool take_single_instance(std::string_view name) {
    const std::wstring wide = win32::widen(name);
    // CreateMutexW reports an existing mutex by succeeding and setting ERROR_ALREADY_EXISTS, so a
    // stale error code must be cleared before the call.
    SetLastError(0);
    HANDLE h = CreateMutexW(nullptr, FALSE, wide.c_str());
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
        // The handle to the other instance's mutex is closed, so this process holds no reference
        // to it.
        if (h) CloseHandle(h);
        return false;
    }
    // Keeping the handle keeps the name taken for the life of the process; closing it would let a
    // second instance take it.
    if (h) g_instance_mutex = h;
    return true;
}

bool running_elevated() {
    HANDLE token = nullptr;
    // If the token cannot be opened, the process counts as not elevated.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return ok && elevation.TokenIsElevated;
}

// Returns true only when creating the probe failed with access denied. Other errors, such as a
// missing folder or a full disk, give false.
bool write_refused(const std::filesystem::path& dir) {
    const std::filesystem::path probe = dir / L".kelvane-write-probe";
    // The probe is never shared and is deleted when the handle closes, so a successful check
    // leaves no file behind.
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

bool may_read_and_replace(const std::filesystem::path& file) {
    // The file is opened with read, write-data and delete rights to test whether it could be read
    // and replaced. A reparse point is opened itself, not its target. Only success matters, so the
    // handle is closed at once.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | FILE_WRITE_DATA | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

ElevatedStart start_elevated(const std::vector<std::string>& argv) {
    if (argv.empty()) return ElevatedStart::Failed;
    const std::wstring program = win32::widen(argv[0]);
    std::wstring params;
    // The arguments after argv[0] are each passed through append_quoted and separated by single
    // spaces.
    for (size_t i = 1; i < argv.size(); ++i) {
        if (i > 1) params.push_back(L' ');
        win32::append_quoted(params, win32::widen(argv[i]));
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // SEE_MASK_NOASYNC makes the call finish before returning, and SEE_MASK_FLAG_NO_UI suppresses
    // the shell's error dialogs.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) return ElevatedStart::Started;
    // ERROR_CANCELLED comes back when the user declines the elevation prompt, so it maps to
    // Refused; any other error maps to Failed.
    return GetLastError() == ERROR_CANCELLED ? ElevatedStart::Refused : ElevatedStart::Failed;
}

}  // namespace kelvane::platform
