#include "core/platform_desktop.hpp"

#include "core/text.hpp"

#include <windows.h>

namespace kelvane::platform {

namespace {
HANDLE g_instance_mutex = nullptr;   // never closed: released when the process ends
}

bool take_single_instance(std::string_view name) {
    const std::u32string cps = utf8_decode(name);
    std::wstring wide;
    for (char32_t c : cps) wide.push_back(static_cast<wchar_t>(c));   // the names used are ASCII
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
