// What the platform layer does the same on every system: the clock and
// the time texts, the folder of the program.
#include "core/platform.hpp"
#include "core/platform/clock_detail.hpp"
#include "core/utc_time.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kelvane::platform {

namespace {

// Guards g_clock; while g_clock is empty now() reads the system clock.
std::mutex g_clock_mutex;
std::function<std::chrono::system_clock::time_point()> g_clock;

// strftime returns 0 when the text does not fit in 256 bytes, which gives an empty string.
std::string format_tm(const char* pattern, const struct tm& tm) {
    char buf[256];
    const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

}  // namespace

// The opening is each system's (what counts as a regular file); the reading
// and the cap are the same everywhere.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* why, std::size_t cap,
                                     bool follow_links) {
    // A short fread marks the end; ferror then tells a read error from end of file.
    std::FILE* f = open_read_regular(path, why, follow_links);
    if (!f) return std::nullopt;
    std::string out;
    char buf[65536];
    bool failed = false;
    for (;;) {
        const std::size_t got = std::fread(buf, 1, sizeof buf, f);
        out.append(buf, got);
        // Stops as soon as the cap is passed, so at most cap plus one 64 KiB block is held before
        // the file is rejected; exactly cap bytes is accepted.
        if (out.size() > cap) break;
        if (got < sizeof buf) {
            failed = std::ferror(f) != 0;
            break;
        }
    }
    // Saved before fclose, which may change errno.
    const int err = errno;
    std::fclose(f);
    if (out.size() > cap) {
        if (why) *why = "plik wiekszy niz " + std::to_string(cap) + " bajtow - nie wczytuje go";
        return std::nullopt;
    }
    if (failed) {
        if (why) *why = is_windows ? std::string("blad odczytu") : std::string(std::strerror(err));
        return std::nullopt;
    }
    return out;
}

void set_clock_for_tests(std::function<std::chrono::system_clock::time_point()> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

std::chrono::system_clock::time_point now() {
    {
        std::lock_guard lock(g_clock_mutex);
        // The test clock runs with the mutex held, so it must not call now() itself or it would
        // lock the same mutex again.
        if (g_clock) return g_clock();
    }
    return std::chrono::system_clock::now();
}

std::string local_time_text(const char* pattern) {
    return format_tm(pattern, detail::local_tm(std::chrono::system_clock::to_time_t(now())));
}

std::string local_time_log_text() {
    const auto tp = now();
    // floor keeps ms within 0 to 999; 12:00:05.042 becomes "2024-style date 12:00:05" followed by
    // ",042".
    const auto secs = std::chrono::floor<std::chrono::seconds>(tp);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp - secs).count();
    char frac[16];
    std::snprintf(frac, sizeof frac, ",%03d", static_cast<int>(ms));
    return format_tm("%Y-%m-%d %H:%M:%S", detail::local_tm(std::chrono::system_clock::to_time_t(secs))) + frac;
}

std::string utc_iso_now() { return utc_iso_text(now()); }

std::string rfc5322_date_now() {
    // English names whatever the locale: the format demands them.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::chrono::system_clock::to_time_t(now());
    const struct tm tm = detail::local_tm(t);
    // Minutes east of UTC; -330 gives sign '-' and the digits "0530".
    long off = detail::utc_offset_minutes(t, tm);
    const char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
    return buf;
}

int utc_offset_seconds() {
    const std::time_t t = std::chrono::system_clock::to_time_t(now());
    // Always a whole number of minutes, since the offset is computed in minutes first.
    return static_cast<int>(detail::utc_offset_minutes(t, detail::local_tm(t)) * 60);
}

std::tm local_calendar(std::time_t t) { return detail::local_tm(t); }

std::filesystem::path executable_dir() {
    auto p = executable_path();
    // With no known executable path, the current working directory stands in.
    return p.empty() ? std::filesystem::current_path() : p.parent_path();
}

}  // namespace kelvane::platform
