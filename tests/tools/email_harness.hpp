// Real SMTP servers for the e-mail tests: a test certificate authority made
// with the openssl tool, tests/tools/smtp_server.py (aiosmtpd) started on
// 127.0.0.1 and stopped by the test, and a listener that never answers.
#pragma once

#include "core/json_text.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Starts and controls local SMTP peers for the e-mail tests. test_pki() builds a CA and two server
// certificates once per process with the openssl tool. starttls_server() and
// starttls_email_section() turn those certificates and the shared account into server arguments
// and a matching configuration section. SmtpServer spawns the Python script with one pipe for
// state commands and one for its replies, learns its port from the first reply line, and reads
// accepted messages and session events from files the script writes into its output directory.
// SilentServer holds a loopback port that completes connections but never sends anything, and
// parse_message_text() runs the same script in --parse mode.
extern char** environ;

namespace kelvane::test {

inline const char* SYSTEM_PYTHON = "/usr/bin/python3";

// The script is found in the source tree, not the build tree, and every spawn of it goes through
// this path.
inline fs::path smtp_server_script() { return source_dir() / "tests" / "tools" / "smtp_server.py"; }

// A CA and two server certificates signed by it: one for 127.0.0.1 and
// localhost, one for a host name the tests never connect to.
struct TestPki {
    // The certificates and keys are files in this member directory, so they are kept for as long
    // as the static in test_pki() holds the struct.
    TempDir dir;
    fs::path ca() const { return dir.file("ca.pem"); }
    fs::path cert() const { return dir.file("local.pem"); }
    fs::path key() const { return dir.file("local.key"); }
    fs::path other_cert() const { return dir.file("other.pem"); }
    fs::path other_key() const { return dir.file("other.key"); }
};

// Gives openssl 30 seconds. It throws with the joined arguments and the captured error text on any
// result other than a normal exit with code 0, so a broken PKI stops the test before any server
// starts.
inline void run_openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = platform::run_process(argv, {std::chrono::seconds(30)});
    if (r.status != platform::ProcessStatus::Exited || r.exit_code != 0)
        throw std::runtime_error("openssl " + join(args, " ") + " failed: " + r.error + r.err);
}

// The function-local static's initializer runs on the first call only, and later calls return the
// same files. If openssl throws, the static stays uninitialized, so the next call tries again from
// scratch.
inline const TestPki& test_pki() {
    static const std::unique_ptr<TestPki> pki = [] {
        auto p = std::make_unique<TestPki>();
        const auto& d = p->dir;
        // The CA and both leaf keys are P-256 EC keys, and every certificate is valid for two
        // days.
        const std::string ec = "ec_paramgen_curve:prime256v1";
        // Makes a self-signed CA with CA:TRUE and keyCertSign. Its key stays in the directory
        // because issue() signs with it.
        run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", d.file("ca.key").string(),
                     "-out", p->ca().string(), "-days", "2", "-subj", "/CN=Kelvane Test CA", "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        // Issues one leaf certificate. It writes an extension file with the SAN, CA:FALSE and
        // serverAuth, creates a key and a CSR, and then has the CA sign the CSR.
        auto issue = [&](const std::string& name, const std::string& cn, const std::string& san) {
            const fs::path key = d.file(name + ".key"), csr = d.file(name + ".csr"), ext = d.file(name + ".ext");
            write_text(ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
            run_openssl({"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", key.string(), "-out",
                         csr.string(), "-subj", "/CN=" + cn});
            // -CAcreateserial creates the CA's serial file when it does not exist yet, so the
            // first signing does not fail for lack of one.
            run_openssl({"x509", "-req", "-in", csr.string(), "-CA", p->ca().string(), "-CAkey",
                         d.file("ca.key").string(), "-CAcreateserial", "-out", d.file(name + ".pem").string(),
                         "-days", "2", "-extfile", ext.string()});
        };
        issue("local", "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
        issue("other", "mail.other.test", "DNS:mail.other.test");
        return p;
    }();
    return *pki;
}

// The account of the test servers.
inline const std::string SMTP_USER = "kelvane@example.test";
inline const std::string SMTP_PASSWORD = "Tajne-Haslo-7731";

// The arguments of a STARTTLS server with the test certificate that asks for that account.
inline std::vector<std::string> starttls_server() {
    // The first call builds the PKI, which means five openssl runs.
    const auto& pki = test_pki();
    return {"--tls", "starttls", "--cert", pki.cert().string(), "--key", pki.key().string(),
            "--user", SMTP_USER, "--password", SMTP_PASSWORD};
}

// The "email" section that sends through a starttls_server() on `port`
// as monitor@example.test to admin@example.test.
inline json starttls_email_section(int port) {
    // use_tls true with use_ssl false pairs with the starttls server mode. The host is the literal
    // address that the local certificate's IP SAN covers.
    return {{"enabled", true},    {"smtp_host", "127.0.0.1"}, {"smtp_port", port},
            {"use_tls", true},    {"use_ssl", false},         {"username", SMTP_USER},
            {"password", SMTP_PASSWORD}, {"from", "monitor@example.test"},
            {"to", json::array({"admin@example.test"})}};
}

// tests/tools/smtp_server.py running for the lifetime of the object.
class SmtpServer {
public:
    // argv[0] is an absolute interpreter path because posix_spawn, unlike posix_spawnp, does no
    // PATH search.
    explicit SmtpServer(const std::vector<std::string>& options) {
        std::vector<std::string> argv{SYSTEM_PYTHON, smtp_server_script().string(), "--out", out_.path().string()};
        argv.insert(argv.end(), options.begin(), options.end());
        // The in pipe carries state commands to the child's stdin, and the out pipe carries its
        // READY and OK replies back. O_CLOEXEC keeps the parent's ends out of any child, and the
        // dup2 actions give this child plain copies on descriptors 0 and 1.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string err_path = out_.file("server.err").string();
        // Stderr goes to a file in the output directory so that a failed start can quote it in the
        // exception.
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        // posix_spawn takes char* const*, so the pointers refer to the strings' own buffers, and
        // argv must outlive the call.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's pipe ends at once. If the child exits, reading reply_ then
        // sees end of file instead of being held open by the parent's own write end.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
        reply_ = out[0];
        // The script announces itself with a line "READY <port>". The 20 seconds cover the
        // interpreter start, and a timeout or an early exit gives a line without that prefix.
        const std::string line = read_line(reply_, std::chrono::seconds(20));
        if (!starts_with(line, "READY "))
            throw std::runtime_error("SMTP server did not start: " + line + read_text(out_.file("server.err")));
        // substr(6) skips "READY ", so "READY 40123" gives port 40123.
        port_ = std::stoi(line.substr(6));
    }
    // Closes both pipes, then checks for exit every 50 ms, 100 times, for about 5 seconds. After
    // that it sends SIGKILL, and the blocking waitpid reaps the child so no zombie remains.
    ~SmtpServer() {
        if (stdin_ >= 0) close(stdin_);
        if (reply_ >= 0) close(reply_);
        // A pid of -1 means no child was ever spawned, and there is nothing to wait for.
        if (pid_ <= 0) return;
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int port() const { return port_; }
    // This directory holds msg-N.json, msg-N.eml, events.jsonl and server.err.
    const fs::path& out() const { return out_.path(); }

    // Puts the server in a state and returns once it holds: "accept", "4xx"
    // (MAIL answered 451), "5xx" (MAIL answered 554), "down" (not listening;
    // the next state listens again on the same port).
    void set_state(const std::string& state) {
        // Each state is sent as one newline-terminated line. The call returns only after the
        // script answers exactly "OK <state>", which makes the state change synchronous.
        const std::string line = state + "\n";
        if (write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("cannot reach the SMTP server");
        const std::string reply = read_line(reply_, std::chrono::seconds(20));
        if (reply != "OK " + state) throw std::runtime_error("SMTP server did not take state " + state + ": " + reply);
    }

    // The n-th accepted message (from 1); null when none came within the time.
    json message(int n, std::chrono::milliseconds wait = std::chrono::seconds(5)) const {
        // Polls every 20 ms until the .json file appears or the wait passes. Only the .json file
        // is checked.
        const fs::path file = out_.file("msg-" + std::to_string(n) + ".json");
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() > end) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return read_json(file);
    }
    // Reads at once, with no wait, unlike message().
    std::string raw_message(int n) const { return read_text(out_.file("msg-" + std::to_string(n) + ".eml")); }
    int message_count() const {
        int n = 0;
        while (fs::exists(out_.file("msg-" + std::to_string(n + 1) + ".json"))) ++n;
        return n;
    }
    // Every session step the server saw, in order.
    std::vector<json> events() const {
        std::vector<json> list;
        // events.jsonl holds one JSON object per line. Empty pieces, such as the one after the
        // final newline, are skipped.
        for (const auto& line : split(read_text(out_.file("events.jsonl")), '\n'))
            if (!line.empty()) list.push_back(json_parse(line));
        return list;
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> list;
        // Expects each event to have a string "command" member.
        for (const auto& e : events()) list.push_back(e["command"].get<std::string>());
        return list;
    }

private:
    // Reads until a newline arrives, the deadline passes, poll fails or the peer closes. The
    // remaining wait is recomputed before each poll. Everything read so far is returned, which can
    // be more than one line if the peer sent more.
    static std::string read_line(int fd, std::chrono::milliseconds wait) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + wait;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // Zero from poll means timeout and a negative value means error. Both end the read
            // with whatever has arrived.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        return trim(line);
    }

    TempDir out_;
    // -1 marks a process or descriptor not yet held. port_ stays 0 until the READY line is parsed.
    pid_t pid_ = -1;
    int stdin_ = -1;
    int reply_ = -1;
    int port_ = 0;
};

// A port that accepts connections (the kernel completes them) and never
// says a word: the greeting never comes.
class SilentServer {
public:
    SilentServer() {
        // SOCK_CLOEXEC keeps the listener out of any process the tests spawn.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zero-initialized address has port 0, so bind lets the kernel choose a free port, and
        // getsockname reads the chosen port back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The listen backlog lets the kernel complete handshakes with no one calling accept, so
        // clients connect and then wait for a greeting that never comes.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(a.sin_port);
    }
    // Once the listener is closed, later connections to the port are refused.
    ~SilentServer() { close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The same message, parsed back by Python's e-mail package.
inline json parse_message_text(const std::string& message) {
    // The message goes through a temporary file because --parse takes a path. The script's
    // standard output must be a single JSON document.
    TempDir dir;
    write_text(dir.file("m.eml"), message);
    const auto r = platform::run_process({SYSTEM_PYTHON, smtp_server_script().string(), "--parse",
                                          dir.file("m.eml").string()},
                                         {std::chrono::seconds(30)});
    if (r.status != platform::ProcessStatus::Exited || r.exit_code != 0)
        throw std::runtime_error("parsing the message failed: " + r.error + r.err);
    return json_parse(r.out);
}

}  // namespace kelvane::test
