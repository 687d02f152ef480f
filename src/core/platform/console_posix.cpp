// POSIX console: arguments as given, and a password read without echo.
#include "core/platform.hpp"

#include <csignal>
#include <iostream>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace kelvane::platform {

namespace fs = std::filesystem;

void init_console_output() {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

namespace {

// The terminal settings to put back when a signal ends the program while a
// password is being typed; otherwise the shell would be left without echo.
termios g_saved_tty{};
volatile sig_atomic_t g_tty_quiet = 0;
constexpr int kTtySignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_tty_prev_actions[std::size(kTtySignals)];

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
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0) {
        g_saved_tty = old;
        struct sigaction sa {};
        sa.sa_handler = on_signal_restore_tty;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kTtySignals); ++i) sigaction(kTtySignals[i], &sa, &g_tty_prev_actions[i]);
        termios silent = old;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        g_tty_quiet = 1;
        // Flushing drops anything typed ahead, which the terminal has already echoed.
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0) {
            quiet = true;
        } else {
            g_tty_quiet = 0;
            restore_tty_signal_actions();
        }
    }
    std::cout << prompt << std::flush;
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (quiet) {
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        g_tty_quiet = 0;
        restore_tty_signal_actions();
        std::cout << '\n' << std::flush;
    }
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace kelvane::platform
