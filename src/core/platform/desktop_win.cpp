// Windows calls only the desktop windows make: the single-instance mutex.
#include "core/platform_desktop.hpp"
#include "core/platform/win32.hpp"

namespace kelvane::platform {

namespace {
HANDLE g_instance_mutex = nullptr;   // never closed: released when the process ends
}

bool take_single_instance(std::string_view name) {
    const std::wstring wide = win32::widen(name);
    SetLastError(0);
    HANDLE h = CreateMutexW(nullptr, FALSE, wide.c_str());
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
        if (h) CloseHandle(h);
        return false;
    }
    if (h) g_instance_mutex = h;
    return true;
}

}  // namespace kelvane::platform
