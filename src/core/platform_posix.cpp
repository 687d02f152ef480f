// POSIX implementation of the portable layer.
#include "core/platform.hpp"
#include "core/platform_detail.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so children get this process's environment.
extern char** environ;

namespace kelvane::platform {

namespace fs = std::filesystem;

namespace {

// The SIGTERM/SIGINT handler sets the flag and writes a byte to the pipe; run_process and
// sleep_for poll the read end, so a stop wakes them before their timeout.
std::atomic<bool> g_stop{false};
int g_stop_pipe[2] = {-1, -1};

// Runs once; close-on-exec keeps both ends out of children, and non-blocking ends mean the
// handler's write never blocks and a drain loop stops on an empty pipe.
void ensure_stop_pipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (pipe(g_stop_pipe) == 0) {
            for (int fd : g_stop_pipe) {
                fcntl(fd, F_SETFD, FD_CLOEXEC);
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        }
    });
}

// Only an atomic store and write(), both usable inside a signal handler.
void signal_stop() {
    g_stop = true;
    if (g_stop_pipe[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] auto n = write(g_stop_pipe[1], &b, 1);
    }
}

// Saves and restores errno so the interrupted code does not see a value left by write().
extern "C" void on_stop_signal(int) {
    const int saved = errno;
    signal_stop();
    errno = saved;
}

std::string errno_text(int err) { return std::strerror(err); }


// setpgroup(0) makes the child's group id equal its pid, so killpg reaches the whole group and
// kill reaches the child itself; waitpid then reaps it, retrying on EINTR, so no zombie is left.
void kill_group(pid_t pid) {
    killpg(pid, SIGKILL);
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// ---- child processes ------------------------------------------------------

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    // An empty argv returns only an error text; nothing is started.
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }
    // The stop pipe's read end must exist before the poll below watches it.
    ensure_stop_pipe();

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // O_CLOEXEC keeps the read ends out of the child, while the dup2 copies on 1 and 2 do not
    // carry the flag; on failure, whichever ends were opened are closed.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.error = errno_text(errno);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) close(fd);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin is /dev/null, so it can never wait on this terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    } else {
        // Without capture the pipes still exist; once the parent closes their write ends, both
        // reads see end-of-file and the loop passes straight to waiting for the exit.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // An empty cwd leaves the child in this process's directory.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no blocked signals, and SIGTERM, SIGINT and SIGPIPE at their default
    // actions, so a blocked or ignored state here is not carried into it.
    sigset_t empty_mask, default_sigs;
    sigemptyset(&empty_mask);
    sigemptyset(&default_sigs);
    sigaddset(&default_sigs, SIGTERM);
    sigaddset(&default_sigs, SIGINT);
    sigaddset(&default_sigs, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &empty_mask);
    posix_spawnattr_setsigdefault(&attr, &default_sigs);
    posix_spawnattr_setpgroup(&attr, 0);  // own group, so a time-out kills its children too
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // A name containing a slash is run as given; otherwise posix_spawnp searches PATH.
    const bool has_dir = argv[0].find('/') != std::string::npos;
    const int rc = has_dir ? posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ)
                           : posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // With the parent's write ends closed, reads see end-of-file once the child and anything it
    // passed them to have closed theirs.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        // ENOENT or ENOTDIR mean the program was not found; every other spawn error is Failed.
        result.status = (rc == ENOENT || rc == ENOTDIR) ? ProcessStatus::NotFound : ProcessStatus::Failed;
        result.error = errno_text(rc);
        return result;
    }

    // One deadline covers both reading output and waiting for the exit.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast truncates: with a 5000 ms timeout and 4999.6 ms spent, left is 0 and the child
        // is killed now.
        if (left.count() <= 0) {
            kill_group(pid);
            close(out_pipe[0]);
            close(err_pipe[0]);
            result.status = ProcessStatus::TimedOut;
            result.error = "timeout";
            return result;
        }
        // A closed stream gets fd -1, which poll ignores; the third entry wakes the loop on a
        // stop.
        pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0},
                         {g_stop_pipe[0], POLLIN, 0}};
        const int n = poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        // EINTR retries; any other poll error leaves the loop and goes on to wait for the exit.
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop kills the group and throws StopRequested instead of returning a result.
        if (g_stop) {
            kill_group(pid);
            close(out_pipe[0]);
            close(err_pipe[0]);
            throw StopRequested();
        }
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            const int fd = i == 0 ? out_pipe[0] : err_pipe[0];
            // Each pass reads up to 64 KiB from each ready stream; end-of-file or a real error
            // closes that stream, and EINTR or EAGAIN just tries again next pass.
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);

    // Output is closed; wait for the exit within what is left of the limit.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // Closes the pidfd on every return and on the throw; it is -1 when pidfd_open fails, and is
    // then left alone.
    struct PidfdCloser {
        int fd;
        ~PidfdCloser() {
            if (fd >= 0) close(fd);
        }
    } closer{pidfd};
    int status = 0;
    for (;;) {
        // WNOHANG lets the loop check the stop flag and the deadline between tries.
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        // A waitpid error returns the error text with no exit status.
        if (w < 0 && errno != EINTR) {
            result.error = errno_text(errno);
            return result;
        }
        if (g_stop) {
            kill_group(pid);
            throw StopRequested();
        }
        // A time-out while waiting for the exit also drops the output already read.
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_group(pid);
            result.status = ProcessStatus::TimedOut;
            result.error = "timeout";
            result.out.clear();
            result.err.clear();
            return result;
        }
        // A pidfd wakes us the moment the child exits; without one, short naps.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfds[2] = {{g_stop_pipe[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
        // With a pidfd, poll sleeps until the exit, a stop or the deadline (at least 1 ms);
        // without one it naps 1 ms per pass.
        poll(pfds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? static_cast<int>(std::max<long long>(1, left.count())) : 1);
    }
    result.status = ProcessStatus::Exited;
    // exit(3) gives 3; death by SIGKILL (9) gives -9; any other end gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    return result;
}

// The second argument is unused; SETSID puts the child in a new session, apart from this terminal
// and process group.
bool start_detached(const std::vector<std::string>& argv, bool) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdin is redirected; stdout and stderr stay shared with this process.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // Reap it in the background so it leaves no zombie behind.
    std::thread([pid] {
        int status;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

// A name containing a slash is only checked for execute rights; otherwise PATH is searched in
// order, an empty entry meaning the current folder ("a::b" tries a, then ".", then b), with a
// fixed list when PATH is unset.
std::optional<fs::path> find_in_path(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (access(name.c_str(), X_OK) == 0) return fs::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::stringstream ss(p);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) dir = ".";
        const fs::path cand = fs::path(dir) / name;
        std::error_code ec;
        if (fs::is_regular_file(cand, ec) && access(cand.c_str(), X_OK) == 0) return cand;
    }
    return std::nullopt;
}

fs::path executable_path() {
    std::error_code ec;
    // The /proc/self/exe link names the running program; an empty path results when it cannot be
    // read.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path executable_dir() {
    auto p = executable_path();
    // Falls back to the current folder when the program path is unknown.
    return p.empty() ? fs::current_path() : p.parent_path();
}

namespace {

// Every entry the path passes through, from the root down to the path
// itself: owned by root or by us, and writable by no group or other account.
// A folder above the path may be world-writable with the sticky bit (/tmp):
// others can then add entries but not rename or replace ours. A symbolic link
// is judged by its owner; what it points to is checked on the resolved path.
bool entries_trusted(const fs::path& path) {
    // "/var/lib/x" gives the chain "/", "/var", "/var/lib", "/var/lib/x", each checked with lstat
    // so no link is followed.
    const uid_t me = geteuid();
    std::vector<fs::path> chain;
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        chain.push_back(prefix);
    }
    for (size_t i = 0; i < chain.size(); ++i) {
        struct stat st {};
        if (lstat(chain[i].c_str(), &st) != 0) return false;
        if (st.st_uid != 0 && st.st_uid != me) return false;
        // A link's own mode bits grant nothing, so only its owner counts; an entry that no group
        // or other account can write passes.
        if (S_ISLNK(st.st_mode) || !(st.st_mode & (S_IWGRP | S_IWOTH))) continue;
        const bool last = i + 1 == chain.size();
        // A group- or other-writable entry passes only when it is a folder above the path with the
        // sticky bit.
        if (last || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX)) return false;
    }
    // An empty path yields no chain and is refused.
    return !chain.empty();
}

}  // namespace

bool only_admins_can_write(const fs::path& path) {
    std::error_code ec;
    // Both the path as written and its fully resolved form must pass, so a link along the way is
    // judged by its own owner and by where it leads.
    const fs::path absolute = fs::absolute(path, ec);
    if (ec || path.empty()) return false;
    const fs::path resolved = fs::canonical(absolute, ec);
    if (ec) return false;
    return entries_trusted(absolute) && entries_trusted(resolved);
}

// ---- environment and clocks ------------------------------------------------

std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string host_name() {
    char buf[256] = {};
    // Passing size - 1 keeps the last byte zero, so a cut-off name is still terminated; on failure
    // the answer is "localhost".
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

// tm_gmtoff counts seconds east of UTC: 19800 gives 330 minutes; the time_t argument is not needed
// here.
long utc_offset_minutes(std::time_t, const struct tm& local) { return local.tm_gmtoff / 60; }

}  // namespace detail

// ---- files ------------------------------------------------------------------

bool write_file_atomic(const fs::path& path, std::string_view data, FileMode mode, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + path.string();
        return false;
    };
    // The temporary file sits in the same folder so the rename stays within one filesystem;
    // "conf/app.json" uses "conf/.app.json.tmp-XXXXXX".
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkstemp creates the file with mode 0600, so a secret is never readable by others.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return fail(errno_text(errno));
    auto abandon = [&](int err) {
        close(fd);
        unlink(tmpl.c_str());
        return fail(errno_text(err));
    };
    // The umask can only be read by setting it, so it is set and put straight back; a mask of 022
    // gives 0644, while Private keeps mkstemp's 0600.
    if (mode == FileMode::Shared) {
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) return abandon(errno);
    }
    size_t done = 0;
    // write() may store only part of the data, so the loop continues from the offset; EINTR
    // retries.
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<size_t>(n);
    }
    // Data reaches the disk before the rename, so after a crash the name never refers to an
    // unwritten file.
    if (fsync(fd) != 0) return abandon(errno);
    if (close(fd) != 0) {
        const int err = errno;
        unlink(tmpl.c_str());
        return fail(errno_text(err));
    }
    // The rename replaces any old file in one step: readers see either the old contents or the
    // new.
    if (rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(tmpl.c_str());
        return fail(errno_text(err));
    }
    // Syncing the folder makes the rename itself durable; if the folder cannot be opened, this
    // step is skipped.
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Read as binary; nullopt when the file cannot be opened or a read fails.
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

bool is_link(const fs::path& path) {
    struct stat st {};
    // lstat reports the link itself, not its target; a missing path answers false.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::uint64_t> free_bytes(const std::string& root) {
    struct statvfs st {};
    if (statvfs(root.c_str(), &st) != 0) return std::nullopt;
    // Blocks available to unprivileged users times the fragment size: 1000 blocks of 4096 bytes
    // give 4096000.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool open_with_default_app(const fs::path& file, std::string* error) {
    // True only means xdg-open started, not that the file was opened.
    if (start_detached({"xdg-open", file.string()})) return true;
    if (error) *error = "xdg-open: " + file.string();
    return false;
}

// ---- secrets ----------------------------------------------------------------

std::string protect_secret(const std::string& plain) { return plain; }
std::optional<std::string> unprotect_secret(const std::string& stored) { return stored; }

// ---- stop signals -------------------------------------------------------------

void install_stop_handlers() {
    ensure_stop_pipe();
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

bool stop_requested() { return g_stop; }

void request_stop() {
    ensure_stop_pipe();
    signal_stop();
}

// Bytes left in the pipe would wake later waits at once; the drain ends when the empty
// non-blocking pipe makes read return -1.
void clear_stop_request() {
    ensure_stop_pipe();
    g_stop = false;
    char buf[64];
    while (read(g_stop_pipe[0], buf, sizeof buf) > 0) {
    }
}

bool sleep_for(std::chrono::milliseconds duration) {
    ensure_stop_pipe();
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // A stop already set returns false at once; true means the whole duration passed without a
        // stop.
        if (g_stop) return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        // Round up: a wait cut down to 0 ms would return before its time.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd pfd{g_stop_pipe[0], POLLIN, 0};
        poll(&pfd, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    }
}

void init_console_output() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // Leaves out the program name in argv[0].
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

namespace {

// The terminal settings to put back when a signal ends the program while a
// password is being typed; otherwise the shell would be left without echo.
termios g_saved_tty{};
// volatile sig_atomic_t, so the handler reads the value the main code last stored.
volatile sig_atomic_t g_tty_quiet = 0;
constexpr int kTtySignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Holds each signal's previous action, at the same index as in kTtySignals.
struct sigaction g_tty_prev_actions[std::size(kTtySignals)];

// Restores the terminal if echo is off, puts back the previous action and raises the signal again,
// so it ends or is handled as it would have been.
extern "C" void on_signal_restore_tty(int sig) {
    if (g_tty_quiet) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
    g_tty_quiet = 0;
    for (size_t i = 0; i < std::size(kTtySignals); ++i)
        if (kTtySignals[i] == sig) sigaction(sig, &g_tty_prev_actions[i], nullptr);
    raise(sig);  // delivered with the previous action once this handler returns
}

void restore_tty_signal_actions() {
    for (size_t i = 0; i < std::size(kTtySignals); ++i) sigaction(kTtySignals[i], &g_tty_prev_actions[i], nullptr);
}

}  // namespace

std::optional<std::string> read_line_no_echo(std::string_view prompt) {
    bool quiet = false;
    termios old{};
    // Only a terminal has echo to turn off; piped input is read unchanged.
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0) {
        g_saved_tty = old;
        struct sigaction sa {};
        sa.sa_handler = on_signal_restore_tty;
        sigemptyset(&sa.sa_mask);
        // Handlers go in before echo is turned off, so a signal in between still finds the
        // settings to restore.
        for (size_t i = 0; i < std::size(kTtySignals); ++i) sigaction(kTtySignals[i], &sa, &g_tty_prev_actions[i]);
        termios silent = old;
        // ECHONL is cleared too, so the Enter key echoes nothing; a newline is printed after the
        // read instead.
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        g_tty_quiet = 1;
        // Flushing drops anything typed ahead, which the terminal has already echoed.
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0) {
            quiet = true;
        } else {
            // If echo cannot be turned off, the handlers are removed and the line is read with
            // echo on.
            g_tty_quiet = 0;
            restore_tty_signal_actions();
        }
    }
    std::cout << prompt << std::flush;
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (quiet) {
        // The saved settings come back before the handlers are removed, so a signal in between
        // still restores the terminal.
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        g_tty_quiet = 0;
        restore_tty_signal_actions();
        std::cout << '\n' << std::flush;
    }
    // End of input or a read error gives nullopt.
    if (!got) return std::nullopt;
    // A trailing carriage return is dropped, so CRLF input gives the same line as LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace kelvane::platform
