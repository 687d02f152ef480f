// What the Windows sources share (the platform layer and the drive reader's
// device layer): UTF-8 and UTF-16 conversions, system error texts, a kernel
// handle that closes itself and the stop event. Internal: only Windows
// sources include it; everything else goes through core/platform.hpp.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::platform::win32 {

// Text in the given code page (UTF-8 unless told) as UTF-16.
std::wstring widen(std::string_view s, UINT codepage = CP_UTF8);
// UTF-16 as UTF-8.
std::string narrow(std::wstring_view s);
// The system's message for an error code, without the closing full stop.
std::string error_text(DWORD code);
// Appends one argument as the C runtime's parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg);

// Owns one kernel handle.
class Owned {
public:
    Owned() = default;
    explicit Owned(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Owned() { reset(); }
    Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// The stop flag and the manual-reset event every wait also waits on.
extern std::atomic<bool> g_stop;
HANDLE stop_event();

}  // namespace kelvane::platform::win32
