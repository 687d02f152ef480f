// The device layer the Windows storage reader goes through: the four file
// and device calls and the PowerShell run, as function objects, so tests can
// put a simulated set of drives behind them. Nothing here includes
// <windows.h>; the real layer lives in device.cpp.
#pragma once

#include "core/platform.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvane::winsmart {

// A Windows file handle, held and compared at its full width.
using Handle = std::uintptr_t;
inline constexpr Handle INVALID_HANDLE = ~Handle{0};  // INVALID_HANDLE_VALUE

struct DeviceLayer {
    // CreateFileW(path, access, share, no security attributes, disposition, flags, no template)
    std::function<Handle(const std::string& path, std::uint32_t access, std::uint32_t share,
                         std::uint32_t disposition, std::uint32_t flags)>
        create_file;
    // DeviceIoControl without an overlapped structure; false when the call fails.
    std::function<bool(Handle handle, std::uint32_t code, const void* in, std::uint32_t in_size, void* out,
                       std::uint32_t out_size, std::uint32_t* returned)>
        device_io_control;
    std::function<bool(Handle handle)> close_handle;
    // GetLastError of the latest call above on this thread.
    std::function<std::uint32_t()> get_last_error;
    // Runs a program; its output comes back as UTF-8 text.
    std::function<platform::ProcessResult(const std::vector<std::string>& argv, const platform::ProcessOptions& options)>
        run_process;
};

// The operating system's calls on Windows; elsewhere a layer on which no
// drive opens and no program runs.
const DeviceLayer& system_device_layer();

}  // namespace kelvane::winsmart
