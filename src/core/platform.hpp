// The portable layer: every call into the operating system that differs
// between POSIX and Windows (child processes, atomic file replacement, host
// name, clocks, free space, secrets, stop signals). The files of
// core/platform/ implement it, one per concern and system. Apart from the
// Win32 windows, only the drive reader's device layer (src/winsmart/device.cpp)
// calls the system besides them, through the internal core/platform/win32.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::platform {

#ifdef _WIN32
inline constexpr bool is_windows = true;
#else
inline constexpr bool is_windows = false;
#endif

// ---- child processes ------------------------------------------------------

struct ProcessOptions {
    std::chrono::milliseconds timeout{60000};
    bool no_console = true;          // Windows: CREATE_NO_WINDOW
    std::filesystem::path cwd;       // empty: inherit
    bool capture = true;             // false: output discarded
    std::size_t max_output = 0;      // both outputs together; beyond it the child is killed (0: no cap)
};

enum class ProcessStatus { Exited, NotFound, TimedOut, OutputLimit, Failed };

struct ProcessResult {
    ProcessStatus status = ProcessStatus::Failed;
    int exit_code = -1;              // meaningful when status == Exited
    std::string out;                 // raw bytes as the child wrote them
    std::string err;
    std::string error;               // why it did not run to its end
};

// Runs argv[0] (looked up on the search path when it has no directory part)
// with the arguments as given, never through a shell. On time-out, or output
// beyond max_output, the child and its process group are killed and no
// output is returned. Throws StopRequested when a stop signal
// arrives while waiting (the child is killed first).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts a program without waiting for it.
bool start_detached(const std::vector<std::string>& argv, bool no_console = true);

// Full path of a program found on the search path (Windows: with PATHEXT).
std::optional<std::filesystem::path> find_in_path(const std::string& name);
// Every match on the search path, in search order (a caller that must judge
// each one before running it).
std::vector<std::filesystem::path> find_all_in_path(const std::string& name);

// The system's own program folder (Windows: System32, whatever PATH says);
// empty elsewhere.
std::filesystem::path system_dir();

std::filesystem::path executable_path();
std::filesystem::path executable_dir();

// True when the file or folder at `path` can be changed only by the system's
// administrators (POSIX: root; Windows: Administrators, SYSTEM and
// TrustedInstaller) or by the account running this program, so what it holds
// may be started with this program's rights. False when that cannot be
// established (missing path, unreadable security information).
bool only_admins_can_write(const std::filesystem::path& path);

// ---- process set-up -----------------------------------------------------------

// The first call of every program: on Windows, libraries loaded at run time
// come from the system folder and the program's own folder only, never from
// the current folder or the search path. Nothing elsewhere.
void harden_process();

// ---- environment and clocks ------------------------------------------------

std::optional<std::string> get_env(const std::string& name);
std::string host_name();

// Local time, strftime pattern (no fraction).
std::string local_time_text(const char* pattern = "%Y-%m-%d %H:%M:%S");
// "2025-01-31 14:05:09,123" as the log lines carry it.
std::string local_time_log_text();
// "2025-01-31T13:05:09.123456+00:00"; the fraction is left out when zero.
std::string utc_iso_now();
// "Fri, 31 Jan 2025 14:05:09 +0100"
std::string rfc5322_date_now();
// Seconds east of UTC of the local time now (the charts' date labels).
int utc_offset_seconds();
// The calendar fields of an instant in local time.
std::tm local_calendar(std::time_t t);

// Replaces the clock used by the functions above (tests); nullptr restores it.
void set_clock_for_tests(std::function<std::chrono::system_clock::time_point()> clock);
std::chrono::system_clock::time_point now();

// ---- files ------------------------------------------------------------------

enum class FileMode { Shared, Secret };

// Writes the whole file through a temporary file in the same folder that is
// flushed and then renamed over the target. Secret: readable by the owner
// only from the first byte (POSIX mode 0600). Returns false with a message.
bool write_file_atomic(const std::filesystem::path& path, std::string_view data, FileMode mode, std::string* error);

// Streams a whole file through a temporary file the same way: `fill` hands
// its pieces to `put` (which returns false once writing failed) and returns
// false to abandon the file, leaving the target as it was.
bool write_file_atomic_with(const std::filesystem::path& path, FileMode mode,
                            const std::function<bool(const std::function<bool(std::string_view)>& put)>& fill,
                            std::string* error);

// What a reader takes whole unless it names its own cap.
inline constexpr std::size_t READ_CAP = 16u << 20;

// Opens an existing file for reading the way a service must open a file
// that others may have put in its place: a symbolic link at the name
// (Windows: any reparse point) is not followed, the open never waits (a
// FIFO, a device: POSIX O_NONBLOCK, cleared once the file is known to be
// regular), and anything but a regular file is refused (Windows: a pipe or
// device name). `follow_links` lets a path the user typed be a link. nullptr
// when it cannot be read; *why is then empty for a file that does not exist
// and says what was refused otherwise ("nie jest zwyklym plikiem", ...).
std::FILE* open_read_regular(const std::filesystem::path& path, std::string* why = nullptr, bool follow_links = false);

// The whole file, opened by open_read_regular; a file larger than `cap` is
// refused as well. nullopt with *why as above.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* why = nullptr,
                                     std::size_t cap = READ_CAP, bool follow_links = false);

// True when the path itself is a symbolic link or (Windows) a junction or
// another reparse point: a folder walk must not pass through it.
bool is_link(const std::filesystem::path& path);

// Opens a file for appending, creating it when missing, without following a
// symbolic link (Windows: any reparse point) at its name: a service must not
// write through a link someone else planted. The open never waits, and a
// FIFO or device at the name is refused. nullptr with a message otherwise.
std::FILE* open_append_no_follow(const std::filesystem::path& path, std::string* error);

// The machine's shared program-data folder as the system itself knows it
// (Windows: the known folder FOLDERID_ProgramData, the same for the system
// account and every user); nullopt elsewhere or when it cannot be read.
#ifdef _WIN32
std::optional<std::filesystem::path> known_program_data_folder();
#else
inline std::optional<std::filesystem::path> known_program_data_folder() { return std::nullopt; }
#endif

// Free bytes of a drive root such as "C:\\" (Windows); nullopt on failure.
std::optional<std::uint64_t> free_bytes(const std::string& root);

// A path from UTF-8 text. On Windows fs::path(std::string) reads the bytes in
// the narrow system encoding and garbles every non-ASCII name.
inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
// The UTF-8 text of a path (path::string() would throw or garble on Windows).
inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// Opens a file with the program the desktop associates with it (Windows: the
// shell's open action; elsewhere xdg-open). Does not wait for it. False
// with a message when nothing could be started.
bool open_with_default_app(const std::filesystem::path& file, std::string* error = nullptr);

// ---- secrets ----------------------------------------------------------------

// Windows: data protection in machine scope behind a prefix. Elsewhere the
// file mode protects the password and the text is stored as it is.
std::string protect_secret(const std::string& plain);
// A value without the prefix is taken as plain text; nullopt when a
// protected value cannot be unprotected.
std::optional<std::string> unprotect_secret(const std::string& stored);

// ---- stop signals -------------------------------------------------------------

// Deliberately outside the std::exception hierarchy: a broad
// catch (const std::exception&) cannot swallow a stop, so it always unwinds
// to the service loop or the program's entry. Nothing catches (...).
struct StopRequested {};

// SIGTERM/SIGINT (Windows: console control events) set the stop flag.
void install_stop_handlers();
bool stop_requested();
void request_stop();   // as a signal would (tests, service control handler)
void clear_stop_request();
// Sleeps, waking early on a stop request. Returns false when woken by it.
bool sleep_for(std::chrono::milliseconds duration);

// ---- console ------------------------------------------------------------------

// The program's arguments after its name, as UTF-8 (Windows: from the wide
// command line, since argv holds them in the narrow code page).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes standard output and error carry UTF-8 text where the system needs to
// be told (Windows consoles); no effect elsewhere.
void init_console_output();

// Writes the prompt to standard output and reads one line from standard
// input without echoing it (a password). On a terminal, echo is switched off
// before the prompt appears and restored afterwards, also when a signal ends
// the program, and the line break the user's Enter no longer shows is
// written. When standard input is not a terminal, the line is read as it
// comes. The line ending (\n or \r\n) is removed. nullopt when the input is
// closed before any character.
std::optional<std::string> read_line_no_echo(std::string_view prompt);

}  // namespace kelvane::platform
