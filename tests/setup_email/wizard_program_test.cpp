// The built setup_email program run as a user would run it: real command
// lines, INI files, answers on standard input and on a terminal.
#include "core/config.hpp"
#include "core/paths.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>

// Passed to posix_spawn so the child gets this process's environment, including the removals made
// by kNoDisplay.
extern char** environ;

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// Path of the built setup_email program, supplied by the build as a macro.
const std::string kProgram = KELVANE_SETUP_EMAIL;

// These runs are the console's: with no display the window mode falls back
// to it, whatever desktop the tests were started from.
const bool kNoDisplay = [] {
    // Runs during static initialisation, before any test, so every spawned or forked child starts
    // with no display variables.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    return true;
}();
// Longest time a run may take before it is killed, and longest time wait_for waits for a prompt.
constexpr auto kLimit = std::chrono::seconds(30);

// The header that console mode prints first; each expected console output begins with it.
const char* const kConsoleHeader =
    "=== Konfiguracja e-mail (Kelvane) ===\n"
    "Podaj dane konta, z ktorego beda wysylane alerty.\n"
    "Gmail: uzyj HASLA APLIKACJI (nie zwyklego hasla).\n"
    "\n";
// The line that console mode prints after a successful save.
const char* const kConsoleThresholds = "Progi alarmow: domyslne (kazdy bad sector, temp>=55C, zuzycie SSD<=10%).\n";

// status follows wait_with_limit: the exit code, the negative signal number, -1 for anything else
// and -1000 on a timeout. It stays -1 when the program could not be started.
struct ProgramRun {
    int status = -1;  // exit status, or -signal
    std::string out;
    std::string err;
};

// Polls with WNOHANG every 5 ms. Past kLimit it kills the child with SIGKILL and reaps it so no
// zombie is left, then records a failure.
int wait_with_limit(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            ADD_FAILURE() << "setup_email did not end in time";
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // For example, a child ended by Ctrl-C returns -SIGINT, the status that the terminal test
    // expects.
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -1;
}

// Runs the program with its standard input read from `input` (closed at
// once when none) and a umask that would leave any file readable by all.
ProgramRun run_program(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
                const fs::path& cwd = {}) {
    // Each run gets its own directory for the in, out and err files.
    test::TempDir io;
    const fs::path in_path = io.file("in"), out_path = io.file("out"), err_path = io.file("err");
    // The input file is always written but opened only when input has a value. Otherwise stdin is
    // /dev/null, so the program's first read sees end of input.
    test::write_text(in_path, input.value_or(""));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input ? in_path.c_str() : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child changes directory before exec, so relative paths such as ./wizard.ini resolve
    // against cwd.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // argv holds the program path, the arguments and a null terminator. The strings outlive the
    // call, and const_cast only fits posix_spawn's char* parameters.
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child inherits umask 0, so any file it writes gets exactly the mode it asks for, and the
    // 0600 checks show the program sets the mode itself. The umask is process-wide, so it is
    // restored right after the spawn.
    const mode_t old_mask = umask(0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
    umask(old_mask);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun r;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << kProgram << ": " << rc;
        return r;
    }
    r.status = wait_with_limit(pid);
    // Output is read only after the child has ended, so it is complete.
    r.out = test::read_text(out_path);
    r.err = test::read_text(err_path);
    return r;
}

// Returns the permission bits, including setuid, setgid and sticky. It returns 0 when stat fails,
// so a missing file never matches an expected mode.
mode_t file_mode(const fs::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sorted names compared against an exact list, which shows that no temporary or extra file was
// left beside config.json.
std::vector<std::string> dir_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The monitor's own reading of what the wizard wrote.
json monitor_reads_back() {
    // Paths are reloaded first so that load_config reads from the paths of the data directory in
    // effect now.
    reload_paths();
    return load_config();
}

// A session on a pseudo-terminal whose slave side stays open here, so its
// settings can be read while and after the program runs.
class TerminalSession {
public:
    // Opens both ends of a pseudo-terminal. The child closes the master and hands login_tty a
    // duplicate of the slave, so the parent's slave_ stays open for tcgetattr. An exec failure
    // ends the child with 127. If openpty fails, pid_ stays -1 and the destructor kills nothing.
    explicit TerminalSession(const std::vector<std::string>& args) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            login_tty(dup(slave_));
            std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kProgram.c_str(), argv.data());
            _exit(127);
        }
    }
    // Kills and reaps the child only if finish was never called, then closes whichever descriptors
    // were opened.
    ~TerminalSession() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    // Reads the program's output until `text` has appeared after what was
    // already seen.
    bool wait_for(const std::string& text) {
        // searched_ marks the end of the last match, so a repeated prompt has to appear anew. The
        // wait fails on timeout or when pump reports no more output.
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (seen_.find(text, searched_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !pump(50)) return false;
        }
        searched_ = seen_.find(text, searched_) + text.size();
        return true;
    }
    // Bytes written to the master arrive as keyboard input, so the terminal turns Ctrl-C into
    // SIGINT and Ctrl-D into end of input.
    void type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }
    // Waits for the end and collects the rest of the output.
    int finish() {
        // ended_ is set before draining, so a quiet poll makes pump return false and the loop
        // ends.
        const int status = wait_with_limit(pid_);
        ended_ = true;
        while (pump(50)) {
        }
        return status;
    }
    // Reads the slave side's settings. It is false both when echo is off and when tcgetattr fails.
    bool echo_on() const {
        termios t{};
        return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO);
    }
    const std::string& output() const { return seen_; }

private:
    // On a poll timeout it keeps waiting only while the child runs. A failed or empty read of the
    // master ends the reading.
    bool pump(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return !ended_;
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        seen_.append(buf, size_t(n));
        return true;
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string seen_;
    size_t searched_ = 0;
};

}  // namespace

TEST(WizardProgram, IniModeWritesTheWholeDocument) {
    test::TempDataDir data;
    test::TempDir work;
    // The INI starts with a BOM and has a key before any section, a commented-out line, a password
    // holding '=' and ';', recipients split by ';', an empty port, "Tak" as true and a non-ASCII
    // sender name.
    test::write_text(work.file("wizard.ini"),
                     "\xEF\xBB\xBF" "email_user = alerty@wp.pl\n"
                     "[email]\n"
                     "; email_pass=stare\n"
                     "email_pass=p@ss=word ;x\n"
                     "email_to=ja@example.org; ty@example.org\n"
                     "smtp_port=\n"
                     "temperature_warn_c=50\n"
                     "free_space_min_gb=20\n"
                     "check_interval_minutes=30\n"
                     "send_ok_report=Tak\n"
                     "smtp_use_tls=1\n"
                     "from_name=Dyski — biuro\n");
    // An old file with other settings is replaced whole.
    test::write_text(paths().config_path, R"({"smartctl_path": "/opt/smartctl", "extra": 1})");
    // The old mode of 0644 lets the 0600 check below show that the program sets the mode and does
    // not keep it.
    chmod(paths().config_path.c_str(), 0644);

    const ProgramRun r = run_program({"--ini", "./wizard.ini"}, std::nullopt, work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "config.json zapisany z ./wizard.ini (tryb INI).\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file_mode(paths().config_path), 0600u);
    // Only config.json remains, so no temporary file survives the replacement.
    EXPECT_EQ(dir_names(data.path()), std::vector<std::string>{"config.json"});

    // The whole expected document: smartctl_path is reset, "extra" is gone, the host and port are
    // guessed from the login's domain, and every unset option takes its default.
    const json expected = json_parse(R"({
      "check_interval_minutes": 30,
      "smartctl_path": "",
      "thresholds": {"temperature_warn_c": 50, "reallocated_sectors_max": 0, "pending_sectors_max": 0,
                     "ssd_remaining_life_min_percent": 10, "health_min_percent": 90, "free_space_min_gb": 20},
      "notify": {"send_ok_report": true},
      "email": {"enabled": true, "smtp_host": "smtp.wp.pl", "smtp_port": 465, "use_tls": true, "use_ssl": true,
                "username": "alerty@wp.pl", "password": "p@ss=word ;x", "from": "alerty@wp.pl",
                "to": ["ja@example.org", "ty@example.org"], "from_name": "Dyski — biuro"},
      "extras": {"skip_standby": false, "standby_max_skips": 24, "alert_missing_disk": false,
                 "notify_resolved": false, "remind_every_hours": 0, "report_plots": false,
                 "prometheus_textfile": "", "self_test_short_every_days": 0, "self_test_long_every_days": 0,
                 "self_test_hour": -1, "alert_self_test": false, "alert_error_log": false}
    })");
    const std::string text = test::read_text(paths().config_path);
    EXPECT_EQ(json_parse(text), expected);
    // Two-space indent, non-ASCII as itself.
    EXPECT_NE(text.find("\n  \"email\": {\n    \"enabled\": true,"), std::string::npos) << text;
    EXPECT_NE(text.find("Dyski — biuro"), std::string::npos) << text;

    // The monitor's own loader reads back the same document, including the password.
    const json back = monitor_reads_back();
    EXPECT_EQ(back, expected);
    EXPECT_EQ(config_password(config_section(back, "email")), "p@ss=word ;x");
}

TEST(WizardProgram, AutomaticModeFromOptions) {
    test::TempDataDir data;
    // A last --port without a value and a stray word are ignored; the
    // password may be empty.
    const ProgramRun r = run_program({"stray", "--to", "a@example.org;b@example.org", "--user", "jan.onet@example.com",
                               "--pass", "", "--host", "smtp.example.com", "--port"});
    // The stray word and the valueless last --port do not make the run fail.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "config.json zapisany (tryb automatyczny).\n");
    const json email = monitor_reads_back()["email"];
    EXPECT_EQ(email["smtp_host"], "smtp.example.com");
    EXPECT_EQ(email["smtp_port"], 465);  // the guess for an address holding "onet"
    EXPECT_EQ(email["use_ssl"], true);
    EXPECT_EQ(email["use_tls"], false);
    EXPECT_EQ(email["username"], "jan.onet@example.com");
    EXPECT_EQ(email["from"], "jan.onet@example.com");
    EXPECT_EQ(email["to"], json::array({"a@example.org", "b@example.org"}));
    EXPECT_EQ(config_password(email), "");
    // No from_name is written when none was given.
    EXPECT_FALSE(email.contains("from_name"));
    EXPECT_EQ(file_mode(paths().config_path), 0600u);
}

TEST(WizardProgram, FailuresLeaveTheOldFileUntouched) {
    // In args, "@INI" is replaced by the case's INI file and a "@DIR" prefix by the work
    // directory.
    struct Case {
        const char* what;
        std::string ini;  // written to the INI file when not empty
        std::vector<std::string> args;
    } cases[] = {
        {"port with a comment", "email_user=u@x\nsmtp_port=587 ; uwaga\n", {"--ini", "@INI"}},
        {"threshold not a number", "email_user=u@x\ntemperature_warn_c=55C\n", {"--ini", "@INI"}},
        {"interval as a fraction", "check_interval_minutes=7.5\n", {"--ini", "@INI"}},
        {"INI file missing", "", {"--ini", "@DIR/absent.ini"}},
        {"INI file not UTF-8", "email_pass=\xB1\xEA\n", {"--ini", "@INI"}},
        {"port option not a number", "", {"--to", "a@x", "--user", "u@x", "--pass", "p", "--port", "smtp"}},
        {"console input closed", "", {}},
        {"console input closed before the password", "", {"--user", "u@x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDataDir data;
        test::TempDir work;
        // Both the old content and its mode of 0640 must survive every failing case.
        const std::string old = "{\n  \"email\": {\"password\": \"old\"}\n}\n";
        test::write_text(paths().config_path, old);
        chmod(paths().config_path.c_str(), 0640);
        if (!c.ini.empty()) test::write_text(work.file("w.ini"), c.ini);
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (a == "@INI") a = work.file("w.ini").string();
            if (a.rfind("@DIR", 0) == 0) a = work.path().string() + a.substr(4);
            args.push_back(a);
        }
        // No input is given, so the console cases meet end of input at their first prompt.
        const ProgramRun r = run_program(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err, "");
        // Neither success message ("zapisany" or "Zapisano") may appear.
        EXPECT_EQ(r.out.find("zapisan"), std::string::npos) << r.out;
        EXPECT_EQ(test::read_text(paths().config_path), old);
        EXPECT_EQ(file_mode(paths().config_path), 0640u);
        EXPECT_EQ(dir_names(data.path()), std::vector<std::string>{"config.json"});
    }
}

TEST(WizardProgram, ReportsAConfigurationThatCannotBeWritten) {
    test::TempDataDir data;
    // A directory at the config path makes the final write fail.
    fs::create_directory(paths().config_path);  // nothing can replace a folder
    const ProgramRun r = run_program({"--to", "a@x", "--user", "u@x", "--pass", "p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("config.json"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_directory(paths().config_path));
    EXPECT_EQ(dir_names(data.path()), std::vector<std::string>{"config.json"});
}

TEST(WizardProgram, ConsoleAsksOnStandardInput) {
    test::TempDataDir data;
    // The password is kept exactly as typed; login and recipients are trimmed.
    const ProgramRun r = run_program({"--port", "25"}, "  jan@interia.pl  \r\n se cret \n a@x ; b@y,\n");
    // The answers carry CRLF and surrounding spaces. Answers from a file are not echoed, so the
    // prompts run together on one line.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kConsoleHeader) +
                         "Twoj e-mail (login): Haslo aplikacji: Odbiorcy alertow (po przecinku): \n"
                         "Zapisano config.json (SMTP: poczta.interia.pl:25).\n" +
                         kConsoleThresholds);
    const json email = monitor_reads_back()["email"];
    EXPECT_EQ(email["username"], "jan@interia.pl");
    EXPECT_EQ(config_password(email), " se cret ");
    EXPECT_EQ(email["to"], json::array({"a@x", "b@y"}));
    // The port comes from the option. Because it is not 465, TLS is on and SSL is off.
    EXPECT_EQ(email["smtp_port"], 25);
    EXPECT_EQ(email["use_tls"], true);
    EXPECT_EQ(email["use_ssl"], false);
}

TEST(WizardProgram, ConsoleAsksOnlyForWhatTheOptionsLack) {
    test::TempDataDir data;
    // --to and --user without --pass: only the password is asked.
    const ProgramRun r = run_program({"--to", "a@x", "--user", "u@yahoo.com", "--host", ""}, "pw\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kConsoleHeader) + "Haslo aplikacji: \nZapisano config.json (SMTP: smtp.mail.yahoo.com:587).\n" +
                         kConsoleThresholds);
    EXPECT_EQ(config_password(monitor_reads_back()["email"]), "pw");
}

TEST(WizardProgram, ConsoleWritesEmptyAnswersUnchanged) {
    test::TempDataDir data;
    // Three empty answers still give a saved configuration.
    const ProgramRun r = run_program({}, "\n\n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const json email = monitor_reads_back()["email"];
    EXPECT_EQ(email["username"], "");
    EXPECT_EQ(email["password"], "");
    EXPECT_EQ(email["to"], json::array());
    // With no login to guess from, the default host and port 587 are used.
    EXPECT_EQ(email["smtp_host"], "smtp.gmail.com");
    EXPECT_EQ(email["smtp_port"], 587);
    EXPECT_EQ(email["enabled"], true);
}

TEST(WizardProgram, TerminalDoesNotShowThePassword) {
    test::TempDataDir data;
    TerminalSession s({});
    ASSERT_TRUE(s.wait_for("Twoj e-mail (login): "));
    s.type("jan@gmail.com\n");
    ASSERT_TRUE(s.wait_for("Haslo aplikacji: "));
    // Echo is off at the password prompt and back on at the next prompt.
    EXPECT_FALSE(s.echo_on());
    s.type("Sekret-123\n");
    ASSERT_TRUE(s.wait_for("Odbiorcy alertow (po przecinku): "));
    EXPECT_TRUE(s.echo_on());
    s.type("ja@example.org\n");
    EXPECT_EQ(s.finish(), 0);

    const std::string& out = s.output();
    // What is typed is shown, except the password; its Enter still moves on a line.
    EXPECT_NE(out.find("Twoj e-mail (login): jan@gmail.com\r\n"), std::string::npos) << out;
    // The Enter typed after the password still moves to a new line, although the password itself
    // is not shown.
    EXPECT_NE(out.find("Haslo aplikacji: \r\nOdbiorcy alertow (po przecinku): ja@example.org\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sekret"), std::string::npos) << out;
    EXPECT_NE(out.find("Zapisano config.json (SMTP: smtp.gmail.com:587)."), std::string::npos) << out;
    EXPECT_TRUE(s.echo_on());

    const json email = monitor_reads_back()["email"];
    EXPECT_EQ(config_password(email), "Sekret-123");
    EXPECT_EQ(email["to"], json::array({"ja@example.org"}));
}

TEST(WizardProgram, TerminalGetsItsEchoBackWhenThePasswordIsAbandoned) {
    struct Case {
        const char* what;
        std::string key;
        int status;
    } cases[] = {
        {"end of input (Ctrl-D)", "\x04", 1},
        {"interrupt (Ctrl-C)", "\x03", -SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDataDir data;
        TerminalSession s({"--user", "jan@gmail.com"});
        ASSERT_TRUE(s.wait_for("Haslo aplikacji: "));
        EXPECT_FALSE(s.echo_on());
        s.type(c.key);
        EXPECT_EQ(s.finish(), c.status);
        // In both cases echo is restored and no configuration file is created.
        EXPECT_TRUE(s.echo_on());
        EXPECT_FALSE(fs::exists(paths().config_path));
    }
}
