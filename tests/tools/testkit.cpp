#include "tools/testkit.hpp"

#include "core/paths.hpp"
#include "core/platform.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace kelvane::test {

namespace {

fs::path make_temp_dir() {
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        fs::path p = fs::temp_directory_path() / ("kelvane-test-" + std::to_string(rng()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) return p;
    }
}

}  // namespace

TempDataDir::TempDataDir() : dir_(make_temp_dir()) {
    if (const char* old = std::getenv("KELVANE_DATA_DIR")) {
        had_env_ = true;
        old_env_ = old;
    }
    setenv("KELVANE_DATA_DIR", dir_.c_str(), 1);
    reload_paths();
}

TempDataDir::~TempDataDir() {
    reset_logging();
    if (had_env_) setenv("KELVANE_DATA_DIR", old_env_.c_str(), 1);
    else unsetenv("KELVANE_DATA_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
    reload_paths();
}

TempDir::TempDir() : dir_(make_temp_dir()) {}
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

fs::path source_dir() { return KELVANE_SOURCE_DIR; }
fs::path binary_dir() { return KELVANE_BINARY_DIR; }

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
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = old;
    }
    setenv(name_.c_str(), value.c_str(), 1);
}
ScopedEnv::~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
}

}  // namespace kelvane::test
