// The monitor's log: one logger, INFO/WARNING/ERROR, lines in the format
// "2025-01-31 14:05:09,123 [INFO] message" to disk_monitor.log and standard
// output once set up; before that, warnings and errors go to standard error
// as bare text and INFO is dropped (commands whose output is data).
#pragma once

#include "core/json_text.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvane {

enum class LogLevel { Info, Warning, Error };

// One value for a %s or %d of a message pattern.
class LogArg {
public:
    LogArg(std::string_view s) : text_(s) {}
    LogArg(const std::string& s) : text_(s) {}
    LogArg(const char* s) : text_(s ? s : "") {}
    LogArg(const std::filesystem::path& p);
    LogArg(const std::vector<std::string>& items);
    LogArg(const json& v);
    LogArg(const std::exception& e) : text_(e.what()) {}
    template <class T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
    LogArg(T v) : text_(number_text(v)) {}
    const std::string& text() const { return text_; }

private:
    template <class T>
    static std::string number_text(T v) {
        if constexpr (std::is_floating_point_v<T>) return value_text(json(static_cast<double>(v)));
        else return std::to_string(v);
    }
    std::string text_;
};

// Replaces each %s or %d in turn; %% is a percent sign.
std::string format_message(std::string_view pattern, std::initializer_list<LogArg> args);

// Rotates a log over 2 MiB to disk_monitor.log.old, then writes every line to
// the log file (appending) and to standard output.
void setup_logging();

void log_message(LogLevel level, const std::string& message);

template <class... A>
void log_info(std::string_view pattern, const A&... args) {
    log_message(LogLevel::Info, format_message(pattern, {LogArg(args)...}));
}
template <class... A>
void log_warning(std::string_view pattern, const A&... args) {
    log_message(LogLevel::Warning, format_message(pattern, {LogArg(args)...}));
}
template <class... A>
void log_error(std::string_view pattern, const A&... args) {
    log_message(LogLevel::Error, format_message(pattern, {LogArg(args)...}));
}
// An ERROR line followed by the failure's details (its kind and message).
void log_failure(std::string_view pattern, const std::exception& e);
std::string failure_details(const std::exception& e);

// Tests: receive every message (level and text) in addition to the outputs.
void set_log_listener(std::function<void(LogLevel, const std::string&)> listener);
// Tests: forget the set-up outputs.
void reset_logging();

inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 2'097'152;

}  // namespace kelvane
