// Windows implementation of the portable layer. Texts are UTF-8 inside and
// wide at every API call.
#include "core/platform.hpp"
#include "core/access_rules.hpp"
#include "core/platform_detail.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstddef>
#include <fcntl.h>
#include <io.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <cwctype>
#include <iostream>
#include <mutex>
#include <sstream>
#include <utility>

namespace kelvane::platform {

namespace fs = std::filesystem;

namespace {

// Critical-error boxes ("no disk in drive A:") would stop a console program
// or the service while it probes drive letters; failures are reported as errors instead.
[[maybe_unused]] const bool g_error_mode_set = [] {
    // Runs during static initialisation, so the mode holds before main starts; it is process-wide,
    // and children created later inherit it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    return true;
}();

// The first call only measures the result in UTF-16 units and the second fills a string of exactly
// that size. Empty input returns early, because a zero length would read as a failed call.
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Same two-call pattern as widen: measure in bytes, then convert into a string of that size.
std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// FormatMessageW allocates the text itself, which is why it is freed with LocalFree. Trailing
// spaces, line breaks and full stops are trimmed so callers can append ": path". A code the system
// has no text for gives "system error N".
std::string error_text(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    while (!text.empty() && (std::iswspace(text.back()) || text.back() == L'.')) text.pop_back();
    if (text.empty()) return "system error " + std::to_string(code);
    return narrow(text);
}

// Owns one kernel handle.
class Owned {
public:
    Owned() = default;
    // INVALID_HANDLE_VALUE, which CreateFileW and CreateNamedPipeW return on failure, is stored as
    // null, so the one bool test covers both failure values.
    explicit Owned(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Owned() { reset(); }
    // A move empties the source, so exactly one object closes the handle.
    Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // Clearing after closing makes a second reset, or the destructor after a reset, do nothing.
    void reset() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// ---- stop flag -----------------------------------------------------------------

std::atomic<bool> g_stop{false};

// Created on the first call and kept for the life of the process. It is manual reset, so once set
// it wakes every present and later waiter until clear_stop_request resets it.
HANDLE stop_event() {
    static HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset
    return ev;
}

// The flag is set before the event, so a thread woken by the event already reads g_stop as true.
void signal_stop() {
    g_stop = true;
    SetEvent(stop_event());
}

// Each of the five listed console events becomes a stop request and is reported handled. Any other
// type returns FALSE, so the next handler in the chain gets it.
BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            signal_stop();
            return TRUE;
        default:
            return FALSE;
    }
}

// ---- command lines ---------------------------------------------------------------

// One argument as the C runtime's parser reads it back: quotes only when
// needed, backslashes doubled only before a quote, so no argument can end
// early or swallow the next one.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An argument with no space, tab, newline, vertical tab or quote goes in bare. An empty one
    // still gets quotes, because otherwise it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line.push_back(L'"');
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, each pending backslash is doubled and one more escapes the quote itself.
        // Elsewhere backslashes are literal and go out as counted. For example, a\"b becomes
        // "a\\\"b".
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// argv[0] is replaced by the resolved program path, so the child sees the full file name as its
// own first argument. The rest follow, separated by single spaces.
std::wstring command_line(const fs::path& program, const std::vector<std::string>& argv) {
    std::wstring line;
    append_quoted(line, program.wstring());
    for (size_t i = 1; i < argv.size(); ++i) {
        line.push_back(L' ');
        append_quoted(line, widen(argv[i]));
    }
    return line;
}

// Lowercases one character at a time; this is only used to compare file extensions.
std::wstring lower_w(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// A backslash, slash or drive colon means the name is a path to use as given, not a name to search
// for in PATH.
bool has_dir_part(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

// status only matters when path is empty: NotFound or Failed. On success it is set to Exited.
struct Resolved {
    std::optional<fs::path> path;
    ProcessStatus status = ProcessStatus::NotFound;
    std::string error;
};

// The program file for argv[0]. Batch files are refused: Windows would run
// them through cmd.exe, which reads the arguments as a command line again.
Resolved resolve_program(const std::string& name) {
    // Without a directory part, the name goes through find_in_path with PATHEXT. With one, the
    // file must exist as written, or, if it has no extension, with .exe appended.
    Resolved r;
    std::optional<fs::path> found;
    if (has_dir_part(name)) {
        std::error_code ec;
        const fs::path p = utf8_path(name);
        if (fs::is_regular_file(p, ec)) found = p;
        else if (!p.has_extension() && fs::is_regular_file(fs::path(p).concat(L".exe"), ec))
            found = fs::path(p).concat(L".exe");
    } else {
        found = find_in_path(name);
    }
    if (!found) {
        r.error = error_text(ERROR_FILE_NOT_FOUND);
        return r;
    }
    // The check is made on the file actually found, so a PATH search that reaches a .bat or .cmd
    // through PATHEXT is refused as well.
    const std::wstring ext = lower_w(found->extension().wstring());
    if (ext == L".bat" || ext == L".cmd") {
        r.status = ProcessStatus::Failed;
        r.error = "not a program file: " + found->string();
        return r;
    }
    r.path = found;
    r.status = ProcessStatus::Exited;
    return r;
}

// ---- pipes -----------------------------------------------------------------------

SECURITY_ATTRIBUTES inheritable() {
    // Default security with only inheritance switched on; a handle created this way reaches a
    // child only when the child is started with inheritance.
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return sa;
}

// An overlapped read end for us and an inheritable write end for the child.
bool make_pipe(Owned& read_end, Owned& write_end) {
    // The name joins the process id and a process-wide counter, so neither concurrent calls nor
    // other processes reuse it. FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail rather than join
    // a pipe that already exists under that name.
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\kelvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    // One inbound instance with a 64 KiB input buffer. It is overlapped so that PipeReader can
    // wait on it together with the process and the stop event.
    read_end = Owned(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr));
    if (!read_end) return false;
    SECURITY_ATTRIBUTES sa = inheritable();
    // The child's end is opened by name with the inheritable attributes and without
    // FILE_FLAG_OVERLAPPED, as an ordinary standard handle. If this fails, read_end is closed by
    // its owner when the caller returns.
    write_end = Owned(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(write_end);
}

// Keeps at most one overlapped read in flight per pipe, into its own 64 KiB buffer, and appends
// the bytes to sink. run_process waits on the manual-reset event while a read is pending.
struct PipeReader {
    HANDLE pipe = nullptr;
    Owned event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED ov{};
    std::string* sink = nullptr;
    const std::string* other = nullptr;  // the other stream, which shares the cap
    std::size_t cap = 0;
    // False once the pipe has ended, or from the start when output is not captured.
    bool open = true;
    // While true, ov and buf belong to the system and must not be reused or destroyed.
    bool pending = false;
    char buf[65536];

    // cap 0 means no limit. Otherwise both streams count together: with cap 1000, 600 bytes of out
    // and 500 of err put both readers over.
    bool over_cap() const { return cap && sink->size() + other->size() > cap; }

    // Reads what is there and leaves one read pending, or marks the end;
    // stops early once the output is over its cap.
    void pump() {
        while (open && !pending && !over_cap()) {
            // A fresh OVERLAPPED for every read, with the shared event reattached.
            ov = OVERLAPPED{};
            ov.hEvent = event.get();
            DWORD got = 0;
            // When the read finishes at once, the bytes are taken without waiting and the loop
            // reads again, until a read stays pending, the pipe ends or the cap is passed.
            if (ReadFile(pipe, buf, sizeof buf, nullptr, &ov)) {
                if (GetOverlappedResult(pipe, &ov, &got, FALSE)) sink->append(buf, got);
                continue;
            }
            if (GetLastError() == ERROR_IO_PENDING) pending = true;
            else open = false;  // broken pipe: every writer has gone
        }
    }

    // Called only after the event has fired, so the result is already there and no wait (FALSE) is
    // needed. A failure, such as the end of the pipe, closes the reader.
    void complete() {
        DWORD got = 0;
        pending = false;
        if (GetOverlappedResult(pipe, &ov, &got, FALSE)) sink->append(buf, got);
        else open = false;
    }

    // Waits (TRUE) for the cancelled read to settle, so the system no longer writes into buf or ov
    // once the reader goes out of scope.
    void cancel() {
        if (!pending) return;
        CancelIoEx(pipe, &ov);
        DWORD got = 0;
        GetOverlappedResult(pipe, &ov, &got, TRUE);
        pending = false;
    }
};

// Ending the job ends the child and everything it started; without a job, or if that call fails,
// only the child itself is ended. It then waits at most 5 seconds for the process and does not
// report whether it ended.
void kill_tree(HANDLE job, HANDLE process) {
    if (!job || !TerminateJobObject(job, 1)) TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
}

}  // namespace

// ---- child processes ------------------------------------------------------

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    // An empty argv fails before anything is resolved or started.
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }
    const Resolved program = resolve_program(argv[0]);
    if (!program.path) {
        result.status = program.status;
        result.error = program.error;
        return result;
    }

    SECURITY_ATTRIBUTES sa = inheritable();
    // Standard input is always the NUL device, so a child that reads input gets end of file at
    // once instead of waiting on a console.
    Owned null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    Owned out_read, out_write, err_read, err_write, null_out;
    // With capture, out and err each get their own pipe. Without it, both go to one NUL handle.
    if (options.capture) {
        if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
            result.error = error_text(GetLastError());
            return result;
        }
    } else {
        null_out = Owned(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    }
    const HANDLE child_out = options.capture ? out_write.get() : null_out.get();
    const HANDLE child_err = options.capture ? err_write.get() : null_out.get();
    if (!null_in || !child_out || !child_err) {
        result.error = error_text(GetLastError());
        return result;
    }

    // Only these handles go to the child, so a child started meanwhile by
    // another thread never holds our pipes open.
    std::vector<HANDLE> inherit{null_in.get(), child_out};
    // Without capture, both standard streams are the same NUL handle, listed only once.
    if (child_err != child_out) inherit.push_back(child_err);
    SIZE_T attr_size = 0;
    // This first call only reports the size a one-attribute list needs; it fails by design, so its
    // result is not checked.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) ||
        !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
        result.error = error_text(GetLastError());
        return result;
    }
    // Declared only after the list was set up, so the list is deleted on every later return,
    // including a failed CreateProcessW.
    struct AttrGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrGuard() { DeleteProcThreadAttributeList(a); }
    } attr_guard{attrs};

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = child_out;
    si.StartupInfo.hStdError = child_err;
    si.lpAttributeList = attrs;

    std::wstring cmd = command_line(*program.path, argv);
    const std::wstring app = program.path->wstring();
    const std::wstring cwd = options.cwd.empty() ? std::wstring() : options.cwd.wstring();
    // Suspended, so the child is in the job before it can run or start children of its own. The
    // environment argument is null, so the child inherits ours.
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (options.no_console) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION pi{};
    // The application name is the resolved file, so Windows does not search for it again. cmd is a
    // mutable copy because CreateProcessW may write into it. Inheritance is on, but limited to the
    // list above.
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi)) {
        const DWORD err = GetLastError();
        // A missing file or path is reported as NotFound, as resolve_program does; every other
        // error is Failed.
        result.status = (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? ProcessStatus::NotFound
                                                                                      : ProcessStatus::Failed;
        result.error = error_text(err);
        return result;
    }
    Owned process(pi.hProcess), thread(pi.hThread);
    // The job holds the child and everything it starts, so a time-out ends them all.
    Owned job(CreateJobObjectW(nullptr, nullptr));
    // If the job cannot take the process, the job is dropped, and a time-out then ends only the
    // child.
    if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
    // Resumed only after the job assignment; the thread handle is no longer needed.
    ResumeThread(thread.get());
    thread.reset();
    // Our copies of the child's ends must go, or the pipes never report the end.
    null_in.reset();
    out_write.reset();
    err_write.reset();
    null_out.reset();

    // Reader 0 fills result.out and reader 1 fills result.err; each points at the other's sink so
    // they share one cap.
    PipeReader readers[2];
    readers[0].pipe = out_read.get();
    readers[0].sink = &result.out;
    readers[1].pipe = err_read.get();
    readers[1].sink = &result.err;
    readers[0].other = &result.err;
    readers[1].other = &result.out;
    readers[0].cap = readers[1].cap = options.max_output;
    // Without capture, both readers start closed, so the loop waits on the process itself.
    if (!options.capture) readers[0].open = readers[1].open = false;
    // Each reader takes what is already there and leaves one read pending.
    for (auto& r : readers) r.pump();

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Ends the process tree first, so no more output can arrive, then settles every pending read
    // before the readers leave scope.
    auto abandon = [&] {
        kill_tree(job.get(), process.get());
        for (auto& r : readers) r.cancel();
    };
    for (;;) {
        // Checked before the deadline, so output over the cap wins over a time-out in the same
        // turn. The partial output is dropped because the result is reset.
        if (readers[0].over_cap() || readers[1].over_cap()) {
            abandon();
            result = ProcessResult{};
            result.status = ProcessStatus::OutputLimit;
            result.error = "output limit";
            return result;
        }
        // Rounded up to whole milliseconds: with 0.4 ms left, it waits 1 ms rather than counting
        // as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            abandon();
            result = ProcessResult{};
            result.status = ProcessStatus::TimedOut;
            result.error = "timeout";
            return result;
        }
        HANDLE waits[3];
        DWORD count = 0;
        // While either stream is open, only the pending reads are waited on. The process is waited
        // on only after both pipes have ended, so output written just before the child exits is
        // not lost.
        const bool reading = readers[0].open || readers[1].open;
        // Maps each wait index back to its reader; the stop event takes the slot after them.
        PipeReader* by_slot[3] = {};
        if (reading) {
            for (auto& r : readers)
                if (r.pending) {
                    by_slot[count] = &r;
                    waits[count++] = r.event.get();
                }
        } else {
            waits[count++] = process.get();
        }
        const DWORD stop_slot = count;
        waits[count++] = stop_event();
        // Capped at 0x7FFFFFFF ms, below INFINITE, so a very long time-out still wakes and
        // rechecks the deadline.
        const DWORD w = WaitForMultipleObjects(count, waits, FALSE,
                                               static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF)));
        // A time-out loops back, and the deadline check at the top ends the run.
        if (w == WAIT_TIMEOUT) continue;
        if (w == WAIT_FAILED) {
            abandon();
            result = ProcessResult{};
            result.error = error_text(GetLastError());
            return result;
        }
        const DWORD slot = w - WAIT_OBJECT_0;
        // g_stop is checked as well because the wait reports the lowest signalled slot, so a stop
        // can hide behind a pipe event. A stop ends the child and leaves by exception, not with a
        // result.
        if (slot == stop_slot || g_stop) {
            abandon();
            throw StopRequested();
        }
        if (!reading) break;  // the process has ended and its output is complete
        // Collects the finished read, then reads on until a new one stays pending or the pipe
        // ends.
        by_slot[slot]->complete();
        by_slot[slot]->pump();
    }

    // Reached only after the process handle signalled, so the exit code is final.
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    result.status = ProcessStatus::Exited;
    result.exit_code = static_cast<int>(code);
    return result;
}

// Starts a process and forgets it. Nothing is inherited, and the child gets a new process group,
// so Ctrl+C sent to our group does not reach it. Both handles are closed at once; true only means
// the process was created.
bool start_detached(const std::vector<std::string>& argv, bool no_console) {
    if (argv.empty()) return false;
    const Resolved program = resolve_program(argv[0]);
    if (!program.path) return false;
    std::wstring cmd = command_line(*program.path, argv);
    const std::wstring app = program.path->wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | (no_console ? CREATE_NO_WINDOW : 0);
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

std::optional<fs::path> find_in_path(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::vector<std::wstring> exts;
    {
        // PATHEXT from the environment, or else the four usual extensions. Entries are lowercased
        // so the comparison below ignores case.
        const std::wstring pathext = widen(get_env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
        std::wstringstream ss(pathext);
        std::wstring e;
        while (std::getline(ss, e, L';'))
            if (!e.empty()) exts.push_back(lower_w(e));
    }
    const fs::path base = utf8_path(name);
    // A name that already ends in one of the extensions is taken as it is.
    std::vector<fs::path> names;
    // For example, "tool" is tried as tool.com, tool.exe and so on in PATHEXT order, while
    // "tool.EXE" is tried only as written. A name without a listed extension is never tried bare.
    if (std::find(exts.begin(), exts.end(), lower_w(base.extension().wstring())) != exts.end()) names.push_back(base);
    else
        for (const auto& e : exts) names.push_back(fs::path(base).concat(e));

    auto first_file = [&](const fs::path& dir) -> std::optional<fs::path> {
        for (const auto& n : names) {
            const fs::path cand = dir.empty() ? n : dir / n;
            std::error_code ec;
            if (fs::is_regular_file(cand, ec)) return cand;
        }
        return std::nullopt;
    };
    // A name with a directory part is tried only where it points, with no PATH search; a relative
    // one is taken from the current directory.
    if (has_dir_part(name)) return first_file({});

    // The current directory is searched only if PATH names it. Quoted entries lose their quotes,
    // and empty ones are skipped. The first match in PATH order wins.
    std::wstringstream ss(widen(get_env("PATH").value_or("")));
    std::wstring dir;
    while (std::getline(ss, dir, L';')) {
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        if (auto found = first_file(fs::path(dir))) return found;
    }
    return std::nullopt;
}

// GetModuleFileNameW returns the buffer size when it truncates, so the buffer doubles until the
// name fits. A return of 0 is a failure and gives an empty path.
fs::path executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return fs::path(buf.substr(0, n));
        buf.resize(buf.size() * 2);
    }
}

fs::path executable_dir() {
    auto p = executable_path();
    // Without a known executable path, falls back to the current directory.
    return p.empty() ? fs::current_path() : p.parent_path();
}

namespace {

struct LocalMem {
    void* p = nullptr;
    ~LocalMem() {
        if (p) LocalFree(p);
    }
};

// Administrators, SYSTEM, TrustedInstaller and the account running us.
class TrustedSids {
public:
    // Each SID is copied into owned bytes, so nothing depends on the API's buffers after
    // construction. A SID that cannot be made is left out, which only narrows the set.
    TrustedSids() {
        add_well_known(WinBuiltinAdministratorsSid);
        add_well_known(WinLocalSystemSid);
        PSID ti = nullptr;
        // The fixed string form is converted, copied by its length, and the system's copy is
        // freed.
        if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &ti)) {
            sids_.emplace_back(static_cast<BYTE*>(ti), static_cast<BYTE*>(ti) + GetLengthSid(ti));
            LocalFree(ti);
        }
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            DWORD size = 0;
            // The size query fails by design and only sets size; a zero size, or a failed second
            // call, leaves the account out.
            GetTokenInformation(token, TokenUser, nullptr, 0, &size);
            std::vector<BYTE> buf(size);
            if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
                const PSID me = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
                sids_.emplace_back(static_cast<BYTE*>(me), static_cast<BYTE*>(me) + GetLengthSid(me));
            }
            CloseHandle(token);
        }
    }
    bool contains(PSID sid) const {
        // A null or malformed SID is never trusted.
        if (!sid || !IsValidSid(sid)) return false;
        for (const auto& s : sids_)
            if (EqualSid(sid, const_cast<BYTE*>(s.data()))) return true;
        return false;
    }

private:
    void add_well_known(WELL_KNOWN_SID_TYPE type) {
        // Built in a buffer of the largest possible SID size, then shrunk to the real length.
        DWORD size = SECURITY_MAX_SID_SIZE;
        std::vector<BYTE> buf(size);
        if (CreateWellKnownSid(type, nullptr, buf.data(), &size)) {
            buf.resize(size);
            sids_.push_back(std::move(buf));
        }
    }
    std::vector<std::vector<BYTE>> sids_;
};

// Rights that let an account change an entry itself, or its security.
constexpr ACCESS_MASK ENTRY_WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                           DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// Above the entry, adding new names is harmless (the counterpart of a sticky
// folder); removing or renaming what is there, or taking the folder over, is not.
constexpr ACCESS_MASK ANCESTOR_WRITE_RIGHTS = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// Trusted only when the owner is in the set and every effective allow entry that grants any of
// `dangerous` names a trusted SID. Failing to read the security counts as untrusted.
bool entry_trusted(const fs::path& entry, ACCESS_MASK dangerous, const TrustedSids& trusted) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    LocalMem sd;
    const DWORD rc = GetNamedSecurityInfoW(entry.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                           &dacl, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(&sd.p));
    if (rc != ERROR_SUCCESS || !sd.p) return false;
    if (!trusted.contains(owner)) return false;  // an owner can always rewrite the access list
    if (!dacl) return false;                     // no list at all: everyone may do anything
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // applies to entries below only
        // Deny entries can only take rights away, so they never make the entry less safe.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;  // a kind we do not judge
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // SidStart is the first DWORD of the SID stored inline in the entry.
        if ((allowed->Mask & dangerous) && !trusted.contains(const_cast<DWORD*>(&allowed->SidStart))) return false;
    }
    return true;
}

// Checks every prefix of the path: ancestors against ANCESTOR_WRITE_RIGHTS, the last one (the path
// itself) against ENTRY_WRITE_RIGHTS. For C:\a\b the chain is C:\, C:\a, C:\a\b.
bool chain_trusted(const fs::path& path, const TrustedSids& trusted) {
    std::vector<fs::path> chain;
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        if (prefix == path.root_name()) continue;  // "C:" alone is not an entry
        chain.push_back(prefix);
    }
    for (size_t i = 0; i < chain.size(); ++i)
        if (!entry_trusted(chain[i], i + 1 == chain.size() ? ENTRY_WRITE_RIGHTS : ANCESTOR_WRITE_RIGHTS, trusted))
            return false;
    // A path that yields no entries is not trusted.
    return !chain.empty();
}

}  // namespace

bool only_admins_can_write(const fs::path& path) {
    std::error_code ec;
    if (path.empty()) return false;
    // Made absolute and normalised, so the chain has no "." or ".." parts. A path that does not
    // exist is never trusted.
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec || !fs::exists(absolute, ec)) return false;
    const TrustedSids trusted;
    if (!chain_trusted(absolute, trusted)) return false;
    // A link or junction on the way is judged where it points as well.
    const fs::path resolved = fs::canonical(absolute, ec);
    if (ec) return false;
    // Both the written path and its target must pass; when they are the same, the second check is
    // skipped.
    return resolved == absolute || chain_trusted(resolved, trusted);
}

// ---- environment and clocks ------------------------------------------------

std::optional<std::string> get_env(const std::string& name) {
    // Unset (nullopt) is told apart from set but empty (""): both return 0 and differ only in the
    // last error, which is cleared first.
    const std::wstring wname = widen(name);
    std::wstring buf(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
        // When the buffer is too small, n is the size needed including the terminating null, so
        // the next try fits unless the variable changes in between.
        buf.resize(n);
    }
}

// The first call reports the size including the null; the second sets size to the length without
// it. Any failure or empty name gives "localhost".
std::string host_name() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    std::wstring buf(size ? size : 1, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &size) || size == 0) return "localhost";
    return narrow(std::wstring_view(buf.data(), size));
}

namespace detail {

// Converts through the 64-bit functions; if the conversion fails, a zeroed tm is returned.
struct tm local_tm(std::time_t t) {
    struct tm tm {};
    const __time64_t t64 = t;
    _localtime64_s(&tm, &t64);
    return tm;
}

struct tm utc_tm(std::time_t t) {
    struct tm tm {};
    const __time64_t t64 = t;
    _gmtime64_s(&tm, &t64);
    return tm;
}

long utc_offset_minutes(std::time_t t, const struct tm& local) {
    // The local wall clock read as if it were UTC, minus the instant.
    struct tm as_utc = local;
    // For example, in UTC+2 a local 14:00 read as UTC lands 7200 s after the instant, giving 120.
    return static_cast<long>((_mkgmtime64(&as_utc) - static_cast<__time64_t>(t)) / 60);
}

}  // namespace detail

// ---- files ------------------------------------------------------------------

namespace {
// The access rules for secret files, rendered as an SDDL string.
std::string secret_file_sddl() { return access::to_sddl(access::secret_file_list()); }
}  // namespace

// Writes to a hidden temporary file in the same folder, flushes it, then renames it over the
// target, so readers see either the old file or the whole new one.
bool write_file_atomic(const fs::path& path, std::string_view data, FileMode mode, std::string* error) {
    // A secret (config.json: any local process can unprotect its password)
    // is SYSTEM's and the administrators' alone from its first byte.
    SECURITY_ATTRIBUTES secret_sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    // If the descriptor cannot be built in Secret mode, the write fails below instead of creating
    // the file with default security.
    if (mode == FileMode::Secret &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(widen(secret_file_sddl()).c_str(), SDDL_REVISION_1,
                                                              &secret_sa.lpSecurityDescriptor, nullptr))
        secret_sa.lpSecurityDescriptor = nullptr;
    struct SdGuard {
        void* p;
        ~SdGuard() {
            if (p) LocalFree(p);
        }
    } sd_guard{secret_sa.lpSecurityDescriptor};
    if (mode == FileMode::Secret && !secret_sa.lpSecurityDescriptor) {
        if (error) *error = error_text(GetLastError()) + ": " + path.string();
        return false;
    }
    auto fail = [&](DWORD code) {
        if (error) *error = error_text(code) + ": " + path.string();
        return false;
    };
    static std::atomic<unsigned> counter{0};
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(L".");
    // For example, config.json written by process 1234 first goes to .config.json.tmp-1234-0; the
    // counter keeps concurrent writes of one process apart.
    const fs::path tmp = dir / (L"." + path.filename().wstring() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) +
                                L"-" + std::to_wstring(counter++));
    // CREATE_NEW with no sharing, so a leftover or foreign file under that name makes the write
    // fail rather than be reused.
    Owned file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, secret_sa.lpSecurityDescriptor ? &secret_sa : nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(GetLastError());
    auto abandon = [&](DWORD code) {
        file.reset();
        DeleteFileW(tmp.c_str());
        return fail(code);
    };
    size_t done = 0;
    while (done < data.size()) {
        // Written in pieces of at most 1 GiB, because WriteFile takes a DWORD count.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file.get(), data.data() + done, chunk, &wrote, nullptr)) return abandon(GetLastError());
        done += wrote;
    }
    // Flushed before the rename, so the name never points at data that is not yet on disk.
    if (!FlushFileBuffers(file.get())) return abandon(GetLastError());
    file.reset();
    // A reader that has the target open without delete sharing blocks the
    // replacement for a moment; try again briefly before giving up.
    DWORD code = ERROR_SUCCESS;
    // Up to 50 tries, 20 ms apart, about one second in all; any other error stops at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED && code != ERROR_LOCK_VIOLATION) break;
        Sleep(20);
    }
    // On final failure, the temporary file is removed and the target is left as it was.
    DeleteFileW(tmp.c_str());
    return fail(code);
}

std::optional<std::string> read_file(const fs::path& path) {
    // Full sharing, so a reader never stands in the way of a writer's replacement.
    Owned file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        // A read error gives nullopt rather than partial content; a zero-byte read is the end of
        // the file.
        if (!ReadFile(file.get(), buf, sizeof buf, &got, nullptr)) return std::nullopt;
        if (got == 0) return out;
        out.append(buf, got);
    }
}

bool is_link(const fs::path& path) {
    // Any reparse point counts, symbolic links and junctions alike; a missing path is not a link.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::FILE* open_append_no_follow(const fs::path& path, std::string* error) {
    auto fail = [&](const std::string& what) -> std::FILE* {
        if (error) *error = what + ": " + path_text(path);
        return nullptr;
    };
    // The link itself is opened, never what it points to, and then refused.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(error_text(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        return fail(error_text(code));
    }
    // Directories are refused as well as links.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return fail("reparse point");
    }
    // From here the C runtime descriptor owns the handle, so closing the descriptor closes the
    // handle.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(h);
        return fail("_open_osfhandle");
    }
    // On success, the FILE owns the descriptor and the handle; fclose closes all of them.
    std::FILE* f = _fdopen(fd, "ab");
    if (!f) {
        _close(fd);  // and the handle with it
        return fail("_fdopen");
    }
    return f;
}

std::optional<std::uint64_t> free_bytes(const std::string& root) {
    ULARGE_INTEGER avail{}, total{}, free_all{};
    if (!GetDiskFreeSpaceExW(widen(root).c_str(), &avail, &total, &free_all)) return std::nullopt;
    // avail is the space open to the calling account, which quotas can make smaller than the
    // disk's free space.
    return static_cast<std::uint64_t>(avail.QuadPart);
}

bool open_with_default_app(const fs::path& file, std::string* error) {
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32.
    if (rc > 32) return true;
    if (error) *error = error_text(GetLastError()) + ": " + file.string();
    return false;
}

// ---- secrets ----------------------------------------------------------------

namespace {

// Marks a stored value as protected; values without it are read back as plain text.
constexpr std::string_view SECRET_PREFIX = "dpapi:";

struct LocalBlob {
    DATA_BLOB blob{};
    ~LocalBlob() {
        if (blob.pbData) LocalFree(blob.pbData);
    }
};

}  // namespace

std::string protect_secret(const std::string& plain) {
    // DATA_BLOB takes a non-const pointer, hence the const_cast on the input.
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    LocalBlob out;
    // Machine scope: the service (system account) and the user's windows
    // can both read it on this computer, and no other computer can.
    if (!CryptProtectData(&in, L"Kelvane", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &out.blob))
        throw std::runtime_error("CryptProtectData: " + error_text(GetLastError()));
    // The first call reports the length, the second fills the text; the count may include a
    // terminator, which is trimmed below.
    DWORD len = 0;
    const DWORD b64 = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!CryptBinaryToStringA(out.blob.pbData, out.blob.cbData, b64, nullptr, &len))
        throw std::runtime_error("CryptBinaryToString: " + error_text(GetLastError()));
    std::string text(len, '\0');
    if (!CryptBinaryToStringA(out.blob.pbData, out.blob.cbData, b64, text.data(), &len))
        throw std::runtime_error("CryptBinaryToString: " + error_text(GetLastError()));
    text.resize(len);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // The result is the prefix followed by base64 without line breaks.
    return std::string(SECRET_PREFIX) + text;
}

std::optional<std::string> unprotect_secret(const std::string& stored) {
    if (stored.compare(0, SECRET_PREFIX.size(), SECRET_PREFIX) != 0) return stored;  // plain text of an older file
    const std::string b64 = stored.substr(SECRET_PREFIX.size());
    // The prefix alone holds nothing to decode.
    if (b64.empty()) return std::nullopt;
    DWORD len = 0;
    // Same two-call pattern: first the decoded length, then the bytes.
    if (!CryptStringToBinaryA(b64.data(), static_cast<DWORD>(b64.size()), CRYPT_STRING_BASE64, nullptr, &len, nullptr,
                              nullptr))
        return std::nullopt;
    std::string bytes(len, '\0');
    if (!CryptStringToBinaryA(b64.data(), static_cast<DWORD>(b64.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(bytes.data()), &len, nullptr, nullptr))
        return std::nullopt;
    DATA_BLOB in{len, reinterpret_cast<BYTE*>(bytes.data())};
    LocalBlob out;
    // Damaged or undecodable data gives nullopt, never a partial secret.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

// ---- stop signals -------------------------------------------------------------

void install_stop_handlers() {
    // Creates the event now, before any handler can run, so the first creation never happens on a
    // handler's thread.
    stop_event();
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stop_requested() { return g_stop; }

void request_stop() { signal_stop(); }

// Resets both the flag and the event, so later waits block again until the next request.
void clear_stop_request() {
    g_stop = false;
    ResetEvent(stop_event());
}

// True when the whole duration passed, false when a stop was requested before or during the wait;
// the loop rechecks the clock after every wake.
bool sleep_for(std::chrono::milliseconds duration) {
    if (g_stop) return false;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (g_stop) return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        // Rounded up: a wait cut down to 0 ms would end before its time.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        WaitForSingleObject(stop_event(), static_cast<DWORD>(std::min<long long>(ms, 0x7FFFFFFF)));
    }
}

// ---- console ------------------------------------------------------------------

void init_console_output() {
    // Makes the console show this program's UTF-8 output as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
}

// The program name is left out. The wide command line is parsed again so arguments keep characters
// the ANSI argv cannot hold; if parsing fails, the narrow argv is used.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}

namespace {

// The handle and mode the handler restores; set only while the prompt runs.
HANDLE g_quiet_console = nullptr;
DWORD g_saved_console_mode = 0;

// Puts echo back when Ctrl+C ends the program during the prompt; the
// console keeps its mode after we are gone.
BOOL WINAPI restore_echo_on_event(DWORD) {
    // Returns FALSE so the next handler, such as on_console_event, still handles the event.
    if (g_quiet_console) SetConsoleMode(g_quiet_console, g_saved_console_mode);
    return FALSE;
}

}  // namespace

std::optional<std::string> read_line_no_echo(std::string_view prompt) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // Input that is not a console, such as a pipe or a file, is read as a plain line with nothing
    // to hide.
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
        std::cout << prompt << std::flush;
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    g_saved_console_mode = mode;
    g_quiet_console = in;
    // Registered after the mode is saved. Handlers run most recent first, so echo is restored
    // before the stop handler sees the event.
    SetConsoleCtrlHandler(restore_echo_on_event, TRUE);
    // Echo off, with line input kept on, because the console echoes only in line mode. Processed
    // input keeps Ctrl+C reaching the handlers.
    SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    std::cout << prompt << std::flush;
    // Wide reads give the typed characters whatever the console's code page.
    std::wstring line;
    bool ended = false, any = false;
    wchar_t buf[256];
    while (!ended) {
        DWORD got = 0;
        // Reads until a newline arrives; anything after the newline in the same read is dropped.
        // An empty read or a failed read ends the loop.
        if (!ReadConsoleW(in, buf, 256, &got, nullptr) || got == 0) break;
        any = true;
        for (DWORD i = 0; i < got; ++i) {
            if (buf[i] == L'\n') {
                ended = true;
                break;
            }
            line.push_back(buf[i]);
        }
    }
    SetConsoleMode(in, mode);
    g_quiet_console = nullptr;
    SetConsoleCtrlHandler(restore_echo_on_event, FALSE);
    // The typed Enter was not echoed, so a newline is printed to end the prompt line.
    std::cout << '\n' << std::flush;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    // Ctrl+Z at the start of a line is the console's end of input.
    if (!any || (!line.empty() && line.front() == 0x1A)) return std::nullopt;
    return narrow(line);
}

}  // namespace kelvane::platform
