// Windows console: UTF-8 output, wide arguments, a password read without echo.
#include "core/platform.hpp"
#include "core/platform/win32.hpp"

#include <shellapi.h>

#include <iostream>

namespace kelvane::platform {

namespace fs = std::filesystem;
using namespace win32;

void init_console_output() {
    SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}

namespace {

HANDLE g_quiet_console = nullptr;
DWORD g_saved_console_mode = 0;

// Puts echo back when Ctrl+C ends the program during the prompt; the
// console keeps its mode after we are gone.
BOOL WINAPI restore_echo_on_event(DWORD) {
    if (g_quiet_console) SetConsoleMode(g_quiet_console, g_saved_console_mode);
    return FALSE;
}

}  // namespace

std::optional<std::string> read_line_no_echo(std::string_view prompt) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
        std::cout << prompt << std::flush;
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    g_saved_console_mode = mode;
    g_quiet_console = in;
    SetConsoleCtrlHandler(restore_echo_on_event, TRUE);
    SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    std::cout << prompt << std::flush;
    // Wide reads give the typed characters whatever the console's code page.
    std::wstring line;
    bool ended = false, any = false;
    wchar_t buf[256];
    while (!ended) {
        DWORD got = 0;
        if (!ReadConsoleW(in, buf, 256, &got, nullptr) || got == 0) break;
        any = true;
        for (DWORD i = 0; i < got; ++i) {
            if (buf[i] == L'\n') {
                ended = true;
                break;
            }
            line.push_back(buf[i]);
        }
    }
    SetConsoleMode(in, mode);
    g_quiet_console = nullptr;
    SetConsoleCtrlHandler(restore_echo_on_event, FALSE);
    std::cout << '\n' << std::flush;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    // Ctrl+Z at the start of a line is the console's end of input.
    if (!any || (!line.empty() && line.front() == 0x1A)) return std::nullopt;
    return narrow(line);
}

}  // namespace kelvane::platform
