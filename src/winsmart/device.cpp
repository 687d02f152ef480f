/*
 * Builds the one process-wide DeviceLayer and hands it out by reference from system_device_layer,
 * built on first use and kept in a function-local static. On Windows each function object wraps
 * the matching Win32 call and copies GetLastError into a per-thread slot straight after it, and
 * get_last_error returns that slot. Elsewhere every call fails at once, so the same callers run
 * unchanged.
 */
#include "winsmart/device.hpp"

#ifdef _WIN32
#include "core/platform/win32.hpp"
#endif

#include <cstdint>

namespace kelvane::winsmart {

#ifdef _WIN32

namespace {

// Kept right after each call, before any other code can overwrite it.
thread_local DWORD t_last_error = 0;

using platform::win32::narrow;
using platform::win32::widen;

DeviceLayer make_system_layer() {
    DeviceLayer io;
    io.create_file = [](const std::string& path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                        std::uint32_t flags) -> Handle {
        // CreateFileW takes a wide path, so the UTF-8 path is converted first.
        const std::wstring wpath = widen(path);
        const HANDLE h = CreateFileW(wpath.c_str(), access, share, nullptr, disposition, flags, nullptr);
        t_last_error = GetLastError();
        // INVALID_HANDLE_VALUE is all ones at pointer width, so it arrives here as INVALID_HANDLE
        // and callers can compare against that constant.
        return reinterpret_cast<Handle>(h);
    };
    io.device_io_control = [](Handle h, std::uint32_t code, const void* in, std::uint32_t in_size, void* out,
                              std::uint32_t out_size, std::uint32_t* returned) {
        DWORD got = 0;
        // DeviceIoControl declares its input pointer non-const, hence the cast; with no overlapped
        // structure the call completes before it returns.
        const BOOL ok = DeviceIoControl(reinterpret_cast<HANDLE>(h), code, const_cast<void*>(in), in_size, out,
                                        out_size, &got, nullptr);
        t_last_error = GetLastError();
        // The byte count is passed on even when the call fails; a null `returned` is allowed and
        // simply skipped.
        if (returned) *returned = got;
        return ok != FALSE;
    };
    io.close_handle = [](Handle h) {
        const BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(h));
        t_last_error = GetLastError();
        return ok != FALSE;
    };
    // Reads only the calling thread's slot, so a failure on another thread never shows up here.
    io.get_last_error = [] { return static_cast<std::uint32_t>(t_last_error); };
    io.run_process = [](const std::vector<std::string>& argv, const platform::ProcessOptions& options) {
        auto r = platform::run_process(argv, options);
        // PowerShell writes in the system's default code page.
        r.out = narrow(widen(r.out, CP_ACP));
        r.err = narrow(widen(r.err, CP_ACP));
        return r;
    };
    return io;
}

}  // namespace

const DeviceLayer& system_device_layer() {
    // Function-local static initialisation runs once even if several threads reach it together.
    static const DeviceLayer io = make_system_layer();
    return io;
}

#else

const DeviceLayer& system_device_layer() {
    static const DeviceLayer io = [] {
        DeviceLayer d;
        d.create_file = [](const std::string&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
            return INVALID_HANDLE;
        };
        d.device_io_control = [](Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                                 std::uint32_t*) { return false; };
        d.close_handle = [](Handle) { return false; };
        // Reporting "file not found" gives every failed open on this layer a plausible error code
        // for the diagnostic lines.
        d.get_last_error = [] { return std::uint32_t{2}; };  // ERROR_FILE_NOT_FOUND
        d.run_process = [](const std::vector<std::string>&, const platform::ProcessOptions&) {
            platform::ProcessResult r;
            r.status = platform::ProcessStatus::NotFound;
            r.error = "not Windows";
            return r;
        };
        return d;
    }();
    return io;
}

#endif

}  // namespace kelvane::winsmart
