// Windows environment and calendar primitives.
#include "core/platform.hpp"
#include "core/platform/win32.hpp"
#include "core/platform/clock_detail.hpp"

#include <ctime>

namespace kelvane::platform {

namespace fs = std::filesystem;
using namespace win32;

// When the value does not fit, n is the size needed including the terminator, so the buffer grows
// to n and the read repeats; a fitting read returns the length without it.
std::optional<std::string> get_env(const std::string& name) {
    const std::wstring wname = widen(name);
    std::wstring buf(256, L'\0');
    for (;;) {
        // Cleared first so that a zero return for a variable set to an empty value is told apart
        // from a missing one.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
        buf.resize(n);
    }
}

std::string host_name() {
    DWORD size = 0;
    // The sizing call reports the length including the terminator; the second call sets size to
    // the characters written without it.
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    std::wstring buf(size ? size : 1, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &size) || size == 0) return "localhost";
    return narrow(std::wstring_view(buf.data(), size));
}

namespace detail {

struct tm local_tm(std::time_t t) {
    struct tm tm {};
    const __time64_t t64 = t;
    _localtime64_s(&tm, &t64);
    return tm;
}

struct tm utc_tm(std::time_t t) {
    struct tm tm {};
    const __time64_t t64 = t;
    _gmtime64_s(&tm, &t64);
    return tm;
}

long utc_offset_minutes(std::time_t t, const struct tm& local) {
    // The local wall clock read as if it were UTC, minus the instant.
    struct tm as_utc = local;
    // For local 14:00 at instant 12:00 UTC, the wall clock read as UTC is two hours past the
    // instant: 7200 s / 60 = 120. The copy is needed because _mkgmtime64 may normalise its
    // argument.
    return static_cast<long>((_mkgmtime64(&as_utc) - static_cast<__time64_t>(t)) / 60);
}

}  // namespace detail

}  // namespace kelvane::platform
