/*
 * Formats and writes log messages. format_message fills each %s or %d with the next LogArg's text;
 * log_message hands every message to the optional listener, then, until setup_logging has run,
 * writes only warnings and errors to standard error, and afterwards writes a timestamped line to
 * the log file and standard output. setup_logging rotates an oversized log before opening it for
 * appending; reset_logging closes it again. One mutex guards the file, the set-up flag and the
 * listener.
 */
#include "core/log.hpp"

#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

#include <cstdio>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace kelvane {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
bool g_set_up = false;
std::FILE* g_file = nullptr;
std::function<void(LogLevel, const std::string&)> g_listener;

// The final return covers values outside the three enumerators.
const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
    }
    return "INFO";
}

// Demangles the dynamic type's name, falling back to the raw name when demangling fails; the
// buffer is released with std::free.
std::string type_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace

LogArg::LogArg(const fs::path& p) : text_(platform::path_text(p)) {}
LogArg::LogArg(const std::vector<std::string>& items) : text_(quote_list(items)) {}
LogArg::LogArg(const json& v) : text_(value_text(v)) {}

// Example: "%d%% of %s" with (5, "x") gives "5% of x". A placeholder with no argument left, and a
// trailing lone '%', are copied as written; surplus arguments are ignored.
std::string format_message(std::string_view pattern, std::initializer_list<LogArg> args) {
    std::string out;
    auto it = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            const char c = pattern[i + 1];
            if (c == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
            if ((c == 's' || c == 'd') && it != args.end()) {
                out += (it++)->text();
                ++i;
                continue;
            }
        }
        out.push_back(pattern[i]);
    }
    return out;
}

void setup_logging() {
    const fs::path log_path = paths().log_path;
    std::error_code ec;
    // On error file_size returns the largest uintmax_t, which exceeds the limit, so the trailing
    // !ec check is what keeps a failed size from rotating.
    if (fs::exists(log_path, ec) && fs::file_size(log_path, ec) > LOG_ROTATE_BYTES && !ec) {
        fs::path old = log_path;
        old += ".old";
        if (fs::copy_file(log_path, old, fs::copy_options::overwrite_existing, ec) && !ec) {
            // Truncation happens only after a successful copy, so a failed copy leaves the log
            // intact.
            if (std::FILE* f = std::fopen(log_path.string().c_str(), "wb")) std::fclose(f);
        }
    }
    std::lock_guard lock(g_mutex);
    if (g_file) std::fclose(g_file);
    // A failed open leaves g_file null; lines then go to standard output only.
    g_file = std::fopen(log_path.string().c_str(), "ab");
    g_set_up = true;
}

bool logging_is_set_up() {
    std::lock_guard lock(g_mutex);
    return g_set_up;
}

void log_message(LogLevel level, const std::string& message) {
    std::lock_guard lock(g_mutex);
    if (g_listener) g_listener(level, message);
    if (!g_set_up) {
        if (level != LogLevel::Info) {
            std::fputs((message + "\n").c_str(), stderr);
            std::fflush(stderr);
        }
        return;
    }
    const std::string line = platform::local_time_log_text() + " [" + level_name(level) + "] " + message + "\n";
    if (g_file) {
        std::fwrite(line.data(), 1, line.size(), g_file);
        std::fflush(g_file);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string failure_details(const std::exception& e) { return type_name(e) + ": " + e.what(); }

void log_failure(std::string_view pattern, const std::exception& e) {
    // The exception's message fills the pattern's first placeholder.
    log_message(LogLevel::Error, format_message(pattern, {LogArg(e)}) + "\n" + failure_details(e));
}

void set_log_listener(std::function<void(LogLevel, const std::string&)> listener) {
    std::lock_guard lock(g_mutex);
    g_listener = std::move(listener);
}

void reset_logging() {
    std::lock_guard lock(g_mutex);
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    g_set_up = false;
}

}  // namespace kelvane
