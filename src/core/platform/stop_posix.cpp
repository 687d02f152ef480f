// POSIX stop signals: SIGTERM and SIGINT set the stop flag and wake every
// wait through a self-pipe.
#include "core/platform.hpp"
#include "core/platform/posix.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace kelvane::platform {

namespace fs = std::filesystem;

namespace posix {

// Set by the signal handler and read by every wait; being atomic, the handler's store is seen by
// other threads without a lock.
std::atomic<bool> g_stop{false};

namespace {

// Waits poll the read end [0], and each stop writes one byte to the write end [1]; if pipe() fails
// both stay -1, and waits then notice the flag only when their timeout ends.
int g_stop_pipe[2] = {-1, -1};

void ensure_stop_pipe() {
    static std::once_flag once;
    // call_once makes the pipe once even when several threads ask first; non-blocking ends keep a
    // full pipe from blocking the handler's write and let a drain loop stop when the pipe is
    // empty.
    std::call_once(once, [] {
        if (pipe(g_stop_pipe) == 0) {
            for (int fd : g_stop_pipe) {
                fcntl(fd, F_SETFD, FD_CLOEXEC);
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        }
    });
}

}  // namespace

int stop_wait_fd() {
    ensure_stop_pipe();
    return g_stop_pipe[0];
}

}  // namespace posix

namespace {

using posix::g_stop;

void signal_stop() {
    g_stop = true;
    if (posix::g_stop_pipe[1] >= 0) {
        const char b = 1;
        // The result is ignored: when the pipe is full, it already holds a wake-up byte.
        [[maybe_unused]] auto n = write(posix::g_stop_pipe[1], &b, 1);
    }
}

extern "C" void on_stop_signal(int) {
    // The interrupted code must see its own errno, not one left by write().
    const int saved = errno;
    signal_stop();
    errno = saved;
}

}  // namespace

void install_stop_handlers() {
    posix::ensure_stop_pipe();
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

bool stop_requested() { return g_stop; }

void request_stop() {
    posix::ensure_stop_pipe();
    signal_stop();
}

void clear_stop_request() {
    // Bytes left in the pipe would make every later poll return at once.
    const int fd = posix::stop_wait_fd();
    g_stop = false;
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

bool sleep_for(std::chrono::milliseconds duration) {
    const int fd = posix::stop_wait_fd();
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (g_stop) return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        // Round up: a wait cut down to 0 ms would return before its time.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd pfd{fd, POLLIN, 0};
        // Poll ends on the stop byte or the timeout, and the loop then checks the flag and the
        // clock again; the 1 << 30 ms cap fits the int timeout, and a longer wait simply loops.
        poll(&pfd, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    }
}

}  // namespace kelvane::platform
