/*
 * Shared helpers for the Win32 drivers under Wine. write_file replaces a file through a ".tmp"
 * sibling and a rename. fresh_sandbox empties the data and programdata folders and points this
 * process's environment at them, so every child started afterwards inherits those folders.
 * wait_for polls a condition. screenshot uses write_file to drop a NAME.want marker and waits for
 * the harness to answer with NAME.png and remove the marker.
 */
#include "win_driver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace kelvane::wintest {

std::wstring env_w(const wchar_t* name) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    // GetEnvironmentVariableW returns 0 when the variable is unset or empty, and the needed size
    // when the value does not fit, so both cases give an empty string.
    return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

void write_file(const fs::path& p, const std::string& text) {
    // concat appends to the full name, so "state.json" becomes "state.json.tmp" in the same
    // folder.
    const fs::path tmp = fs::path(p).concat(L".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // The block above has closed and flushed the stream, so the rename moves a complete file.
    MoveFileExW(tmp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING);
}

Sandbox fresh_sandbox(const fs::path& run) {
    const Sandbox box{run / "data", run / "programdata"};
    for (const fs::path& dir : {box.data, box.programdata}) {
        // Removing first drops anything an earlier run left behind.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    SetEnvironmentVariableW(L"KELVANE_DATA_DIR", box.data.c_str());
    SetEnvironmentVariableW(L"ProgramData", box.programdata.c_str());
    SetEnvironmentVariableW(L"LOCALAPPDATA", box.programdata.c_str());
    return box;
}

bool wait_for(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        Sleep(100);
    }
    // One last check after the deadline, so a condition that turned true during the final sleep
    // still counts; with ms of 0 or less this is the only check.
    return done();
}

void screenshot(const fs::path& shots, const std::string& name) {
    if (shots.empty()) return;
    Sleep(700);   // let the last paint settle
    const fs::path png = shots / (name + ".png");
    // Removing an old picture keeps a stale file from satisfying the wait below.
    fs::remove(png);
    write_file(shots / (name + ".want"), name);
    EXPECT_TRUE(wait_for([&] { return fs::exists(png) && !fs::exists(shots / (name + ".want")); }, 60000))
        << "no screenshot " << name;
}

}  // namespace kelvane::wintest
