#include "tools/testkit.hpp"
#include "tools/slowdown.hpp"

#include "core/paths.hpp"
#include "core/platform.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace kelvane::test {

namespace {

// setenv/unsetenv where they exist; the C runtime's wide form on Windows,
// which also updates what GetEnvironmentVariableW reads.
void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    const fs::path n = platform::utf8_path(name), v = platform::utf8_path(value);
    _wputenv_s(n.c_str(), v.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_env(const std::string& name) {
#ifdef _WIN32
    _wputenv_s(platform::utf8_path(name).c_str(), L"");
#else
    unsetenv(name.c_str());
#endif
}

// Ends the test with the reason, also where no test framework catches it.
[[noreturn]] void temp_dir_failed(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    throw std::runtime_error(why);
}

// Only a name taken by chance is tried again: a folder that cannot be made
// (TMPDIR missing or not writable) ends the test with the reason.
fs::path make_temp_dir() {
    static std::mt19937_64 rng{std::random_device{}()};
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) temp_dir_failed("no temporary folder: " + ec.message());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = base / ("kelvane-test-" + std::to_string(rng()));
        if (fs::create_directory(p, ec)) return p;
        if (ec) temp_dir_failed("cannot make a temporary folder " + platform::path_text(p) + ": " + ec.message());
    }
    temp_dir_failed("cannot make a temporary folder in " + platform::path_text(base) + ": every name is taken");
}

}  // namespace

TempDataDir::TempDataDir() : dir_(make_temp_dir()) {
    if (auto old = platform::get_env("KELVANE_DATA_DIR")) {
        had_env_ = true;
        old_env_ = *old;
    }
    set_env("KELVANE_DATA_DIR", dir_.string());
    reload_paths();
}

TempDataDir::~TempDataDir() {
    reset_logging();
    if (had_env_) set_env("KELVANE_DATA_DIR", old_env_);
    else unset_env("KELVANE_DATA_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
    reload_paths();
}

TempDir::TempDir() : dir_(make_temp_dir()) {}
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// The build's paths are UTF-8 text; Windows would read a narrow path in
// the ANSI code page, so a clone under "Zażółć" would not be found.
fs::path source_dir() { return platform::utf8_path(KELVANE_SOURCE_DIR); }
fs::path binary_dir() { return platform::utf8_path(KELVANE_BINARY_DIR); }
fs::path fake_smartctl_program() { return platform::utf8_path(KELVANE_FAKE_SMARTCTL); }

bool under_wine() {
#ifdef _WIN32
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
#else
    return false;
#endif
}

fs::path fixtures_dir() {
    if (const char* env = std::getenv("KELVANE_FIXTURES"); env && *env) return env;
    return fs::weakly_canonical(source_dir() / ".." / "shared" / "fixtures");
}

bool fixtures_available() {
    std::error_code ec;
    return fs::is_directory(fixtures_dir() / "smartctl", ec);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

json read_json(const fs::path& path) { return json_parse(read_text(path)); }

LogCapture::LogCapture() {
    set_log_listener([this](LogLevel level, const std::string& text) { lines_.emplace_back(level, text); });
}
LogCapture::~LogCapture() { set_log_listener(nullptr); }

bool LogCapture::has(LogLevel level, const std::string& text) const {
    for (const auto& [l, t] : lines_)
        if (l == level && t == text) return true;
    return false;
}

std::vector<std::string> LogCapture::texts() const {
    std::vector<std::string> out;
    for (const auto& [l, t] : lines_) out.push_back(t);
    return out;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (auto old = platform::get_env(name_)) {
        had_ = true;
        old_ = *old;
    }
    set_env(name_, value);
}
ScopedEnv::~ScopedEnv() {
    if (had_) set_env(name_, old_);
    else unset_env(name_);
}

}  // namespace kelvane::test
