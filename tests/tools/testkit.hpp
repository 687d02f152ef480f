// Helpers for every test: a private data directory, the real-world sample
// files (skipped when absent), file helpers and a log capture.
#pragma once

#include "core/json_text.hpp"
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::test {

namespace fs = std::filesystem;

// A fresh temporary directory, set as KELVANE_DATA_DIR for its lifetime.
class TempDataDir {
public:
    TempDataDir();
    ~TempDataDir();
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;
    const fs::path& path() const { return dir_; }
    fs::path file(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
    std::string old_env_;
    bool had_env_ = false;
};

// A fresh empty temporary directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return dir_; }
    fs::path file(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
};

// ../shared/fixtures next to the repository (or $KELVANE_FIXTURES).
fs::path fixtures_dir();
bool fixtures_available();
#define KELVANE_REQUIRE_FIXTURES()                                                         \
    do {                                                                                   \
        if (!::kelvane::test::fixtures_available())                                         \
            GTEST_SKIP() << "real-world samples not found at " << ::kelvane::test::fixtures_dir(); \
    } while (0)

fs::path source_dir();
fs::path binary_dir();
// The stand-in smartctl program (tests/tools/fake_smartctl.cpp) as built.
fs::path fake_smartctl_program();

std::string read_text(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);
json read_json(const fs::path& path);

// Collects every log message while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<std::pair<LogLevel, std::string>>& lines() const { return lines_; }
    bool has(LogLevel level, const std::string& text) const;
    std::vector<std::string> texts() const;

private:
    std::vector<std::pair<LogLevel, std::string>> lines_;
};

// Sets an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace kelvane::test
