// What the drivers of the Win32 windows under Wine share: the harness's
// environment, files replaced whole as the monitor replaces them, waiting
// for a condition, and screenshots asked of the harness (files are read
// with the testkit's read_text).
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include "tools/testkit.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace kelvane::wintest {

namespace fs = std::filesystem;
using test::read_text;

// An environment variable, empty when unset.
std::wstring env_w(const wchar_t* name);
std::string utf8(const std::wstring& wide);

// Replaces the file whole, as the monitor does, so a window never reads half of it.
void write_file(const fs::path& p, const std::string& text);

// The windows' own folders under the run folder, made empty and handed to
// the programs started from here on: data (KELVANE_DATA_DIR) and programdata
// (ProgramData, and LOCALAPPDATA for the windows' own error logs).
struct Sandbox {
    fs::path data, programdata;
};
Sandbox fresh_sandbox(const fs::path& run);

// Polls `done` every 100 ms until it holds or `ms` have passed; its last answer.
bool wait_for(const std::function<bool()>& done, int ms);

// Asks the harness for a picture of the virtual display as `shots`/NAME.png
// (by dropping NAME.want there) and waits for it; nothing without a folder.
void screenshot(const fs::path& shots, const std::string& name);

}  // namespace kelvane::wintest
