// POSIX environment and calendar primitives.
#include "core/platform.hpp"
#include "core/platform/clock_detail.hpp"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace kelvane::platform {

namespace fs = std::filesystem;

// nullopt only when the variable is unset; one set to an empty value gives an empty string.
std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string host_name() {
    char buf[256] = {};
    // One byte is held back so buf stays NUL-terminated even if a long name is truncated.
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

namespace detail {

struct tm local_tm(std::time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm;
}

struct tm utc_tm(std::time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    return tm;
}

// tm_gmtoff is seconds east of UTC, so UTC+2 gives 7200 / 60 = 120; the instant is not needed
// here.
long utc_offset_minutes(std::time_t, const struct tm& local) { return local.tm_gmtoff / 60; }

}  // namespace detail

}  // namespace kelvane::platform
