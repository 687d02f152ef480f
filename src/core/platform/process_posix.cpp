// POSIX child processes in three steps: spawn the child with an argument
// list in a process group of its own, pump its output until both pipes
// close, reap it within what is left of the time limit.
#include "core/platform.hpp"
#include "core/platform/posix.hpp"

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelvane::platform {

namespace fs = std::filesystem;
using posix::errno_text;
using posix::g_stop;

namespace {

using Clock = std::chrono::steady_clock;

void kill_group(pid_t pid) {
    killpg(pid, SIGKILL);
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The read and write ends of the child's standard output and error.
struct Pipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    ~Pipes() {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    }
};

// The file actions and attributes of the child: standard input from
// /dev/null, output into the pipes (or /dev/null), its own process group,
// no blocked signals and the stop signals at their defaults. Any failure
// here would start the child with our terminal or signal mask, so each call
// is checked; the first error number is returned.
int prepare_spawn(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attr, const ProcessOptions& options,
                  const Pipes& pipes) {
    int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture) {
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
    } else {
        if (!rc) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (!rc) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!rc && !options.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    sigset_t empty_mask, default_sigs;
    sigemptyset(&empty_mask);
    sigemptyset(&default_sigs);
    sigaddset(&default_sigs, SIGTERM);
    sigaddset(&default_sigs, SIGINT);
    sigaddset(&default_sigs, SIGPIPE);
    if (!rc) rc = posix_spawnattr_setsigmask(&attr, &empty_mask);
    if (!rc) rc = posix_spawnattr_setsigdefault(&attr, &default_sigs);
    if (!rc) rc = posix_spawnattr_setpgroup(&attr, 0);  // own group, so a time-out kills its children too
    if (!rc) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return rc;
}

// Starts the child; false with result.status and result.error set when it
// could not be started.
bool spawn(const std::vector<std::string>& argv, const ProcessOptions& options, const Pipes& pipes, pid_t& pid,
           ProcessResult& result) {
    posix_spawn_file_actions_t actions;
    if (const int rc = posix_spawn_file_actions_init(&actions)) {
        result.error = errno_text(rc);
        return false;
    }
    posix_spawnattr_t attr;
    if (const int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        result.error = errno_text(rc);
        return false;
    }
    int rc = prepare_spawn(actions, attr, options, pipes);
    const bool prepared = rc == 0;
    if (prepared) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const bool has_dir = argv[0].find('/') != std::string::npos;
        rc = has_dir ? posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ)
                     : posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc == 0) return true;
    result.status = prepared && (rc == ENOENT || rc == ENOTDIR) ? ProcessStatus::NotFound : ProcessStatus::Failed;
    result.error = errno_text(rc);
    return false;
}

// Reads both pipes until they close. False when the run ended otherwise: the
// time limit passed or the output went beyond its cap (the child is killed,
// the result says which). Throws StopRequested, the child killed, on a stop.
bool pump(pid_t pid, Pipes& pipes, Clock::time_point deadline, std::size_t max_output, ProcessResult& result) {
    const int stop_fd = posix::stop_wait_fd();
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            kill_group(pid);
            result.status = ProcessStatus::TimedOut;
            result.error = "timeout";
            return false;
        }
        pollfd fds[3] = {{out_open ? pipes.out[0] : -1, POLLIN, 0},
                         {err_open ? pipes.err[0] : -1, POLLIN, 0},
                         {stop_fd, POLLIN, 0}};
        const int n = poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (g_stop) {
            kill_group(pid);
            throw StopRequested();
        }
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            const int fd = i == 0 ? pipes.out[0] : pipes.err[0];
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
                if (max_output && result.out.size() + result.err.size() > max_output) {
                    kill_group(pid);
                    result = {};
                    result.status = ProcessStatus::OutputLimit;
                    result.error = "output limit";
                    return false;
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    return true;
}

// Output is closed; waits for the exit within what is left of the limit
// and fills in the status. Throws StopRequested, the child killed, on a stop.
void reap(pid_t pid, Clock::time_point deadline, ProcessResult& result) {
    const int stop_fd = posix::stop_wait_fd();
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    struct PidfdCloser {
        int fd;
        ~PidfdCloser() {
            if (fd >= 0) close(fd);
        }
    } closer{pidfd};
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            result.error = errno_text(errno);
            return;
        }
        if (g_stop) {
            kill_group(pid);
            throw StopRequested();
        }
        if (Clock::now() >= deadline) {
            kill_group(pid);
            result.status = ProcessStatus::TimedOut;
            result.error = "timeout";
            result.out.clear();
            result.err.clear();
            return;
        }
        // A pidfd wakes us the moment the child exits; without one, short naps.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfds[2] = {{stop_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        poll(pfds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? static_cast<int>(std::max<long long>(1, left.count())) : 1);
    }
    result.status = ProcessStatus::Exited;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }
    Pipes pipes;
    if (pipe2(pipes.out, O_CLOEXEC) != 0 || pipe2(pipes.err, O_CLOEXEC) != 0) {
        result.error = errno_text(errno);
        return result;
    }
    pid_t pid = -1;
    const bool started = spawn(argv, options, pipes, pid, result);
    close_fd(pipes.out[1]);  // the child's ends: our reads see the end of its output
    close_fd(pipes.err[1]);
    if (!started) return result;

    const auto deadline = Clock::now() + options.timeout;
    if (!pump(pid, pipes, deadline, options.max_output, result)) return result;
    close_fd(pipes.out[0]);
    close_fd(pipes.err[0]);
    reap(pid, deadline, result);
    return result;
}

bool start_detached(const std::vector<std::string>& argv, bool) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attr);
        return false;
    }
    pid_t pid;
    int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    if (!rc) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!rc) rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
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

std::vector<fs::path> find_all_in_path(const std::string& name) {
    std::vector<fs::path> found;
    if (name.empty()) return found;
    if (name.find('/') != std::string::npos) {
        if (access(name.c_str(), X_OK) == 0) found.emplace_back(name);
        return found;
    }
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::stringstream ss(p);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) dir = ".";
        const fs::path cand = fs::path(dir) / name;
        std::error_code ec;
        if (fs::is_regular_file(cand, ec) && access(cand.c_str(), X_OK) == 0) found.push_back(cand);
    }
    return found;
}

std::optional<fs::path> find_in_path(const std::string& name) {
    auto found = find_all_in_path(name);
    if (found.empty()) return std::nullopt;
    return found.front();
}

fs::path system_dir() { return {}; }

fs::path executable_path() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

}  // namespace kelvane::platform

namespace kelvane::platform {

void harden_process() {}

}  // namespace kelvane::platform
