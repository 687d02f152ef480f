// Windows child processes in three steps: spawn the child suspended in a job
// object of its own with only its standard handles inherited, pump its
// output until both pipes close, reap it within what is left of the limit.
#include "core/platform.hpp"
#include "core/platform/win32.hpp"

#include <algorithm>
#include <cstddef>
#include <cwctype>
#include <optional>
#include <sstream>
#include <vector>

namespace kelvane::platform {

namespace fs = std::filesystem;
using namespace win32;

// One argument as the C runtime's parser reads it back: quotes only when
// needed, backslashes doubled only before a quote, so no argument can end
// early or swallow the next one.
void win32::append_quoted(std::wstring& line, const std::wstring& arg) {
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
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}


namespace {

using Clock = std::chrono::steady_clock;

// ---- command lines ---------------------------------------------------------------

std::wstring command_line(const fs::path& program, const std::vector<std::string>& argv) {
    std::wstring line;
    append_quoted(line, program.wstring());
    for (size_t i = 1; i < argv.size(); ++i) {
        line.push_back(L' ');
        append_quoted(line, widen(argv[i]));
    }
    return line;
}

std::wstring lower_w(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

bool has_dir_part(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

struct Resolved {
    std::optional<fs::path> path;
    ProcessStatus status = ProcessStatus::NotFound;
    std::string error;
};

// The program file for argv[0]. Batch files are refused: Windows would run
// them through cmd.exe, which reads the arguments as a command line again.
Resolved resolve_program(const std::string& name) {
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
    const std::wstring ext = lower_w(found->extension().wstring());
    if (ext == L".bat" || ext == L".cmd") {
        r.status = ProcessStatus::Failed;
        r.error = "not a program file: " + path_text(*found);
        return r;
    }
    r.path = found;
    r.status = ProcessStatus::Exited;
    return r;
}

// ---- pipes -----------------------------------------------------------------------

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return sa;
}

// An overlapped read end for us and an inheritable write end for the child.
bool make_pipe(Owned& read_end, Owned& write_end) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\kelvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    read_end = Owned(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr));
    if (!read_end) return false;
    SECURITY_ATTRIBUTES sa = inheritable();
    write_end = Owned(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(write_end);
}

struct PipeReader {
    HANDLE pipe = nullptr;
    Owned event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED ov{};
    std::string* sink = nullptr;
    const std::string* other = nullptr;  // the other stream, which shares the cap
    std::size_t cap = 0;
    bool open = true;
    bool pending = false;
    char buf[65536];

    bool over_cap() const { return cap && sink->size() + other->size() > cap; }

    // Reads what is there and leaves one read pending, or marks the end;
    // stops early once the output is over its cap.
    void pump() {
        while (open && !pending && !over_cap()) {
            ov = OVERLAPPED{};
            ov.hEvent = event.get();
            DWORD got = 0;
            if (ReadFile(pipe, buf, sizeof buf, nullptr, &ov)) {
                if (GetOverlappedResult(pipe, &ov, &got, FALSE)) sink->append(buf, got);
                continue;
            }
            if (GetLastError() == ERROR_IO_PENDING) pending = true;
            else open = false;  // broken pipe: every writer has gone
        }
    }

    void complete() {
        DWORD got = 0;
        pending = false;
        if (GetOverlappedResult(pipe, &ov, &got, FALSE)) sink->append(buf, got);
        else open = false;
    }

    void cancel() {
        if (!pending) return;
        CancelIoEx(pipe, &ov);
        DWORD got = 0;
        GetOverlappedResult(pipe, &ov, &got, TRUE);
        pending = false;
    }
};

void kill_tree(HANDLE job, HANDLE process) {
    if (!job || !TerminateJobObject(job, 1)) TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
}

// What a started child leaves to pump and reap.
struct Child {
    Owned process;
    Owned job;
    Owned out_read, err_read;
};

// Starts the child; false with result.status and result.error set when it
// could not be started.
bool spawn(const fs::path& program, const std::vector<std::string>& argv, const ProcessOptions& options, Child& child,
           ProcessResult& result) {
    SECURITY_ATTRIBUTES sa = inheritable();
    Owned null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    Owned out_write, err_write, null_out;
    if (options.capture) {
        if (!make_pipe(child.out_read, out_write) || !make_pipe(child.err_read, err_write)) {
            result.error = error_text(GetLastError());
            return false;
        }
    } else {
        null_out = Owned(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    }
    const HANDLE child_out = options.capture ? out_write.get() : null_out.get();
    const HANDLE child_err = options.capture ? err_write.get() : null_out.get();
    if (!null_in || !child_out || !child_err) {
        result.error = error_text(GetLastError());
        return false;
    }

    // Only these handles go to the child, so a child started meanwhile by
    // another thread never holds our pipes open.
    std::vector<HANDLE> inherit{null_in.get(), child_out};
    if (child_err != child_out) inherit.push_back(child_err);
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) ||
        !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
        result.error = error_text(GetLastError());
        return false;
    }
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

    std::wstring cmd = command_line(program, argv);
    const std::wstring app = program.wstring();
    const std::wstring cwd = options.cwd.empty() ? std::wstring() : options.cwd.wstring();
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (options.no_console) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi)) {
        const DWORD err = GetLastError();
        result.status = (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) ? ProcessStatus::NotFound
                                                                                      : ProcessStatus::Failed;
        result.error = error_text(err);
        return false;
    }
    child.process = Owned(pi.hProcess);
    Owned thread(pi.hThread);
    // The job holds the child and everything it starts, so a time-out ends them all;
    // closing its last handle ends them too, so a killed service leaves no hung child.
    child.job = Owned(CreateJobObjectW(nullptr, nullptr));
    if (child.job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(child.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (!AssignProcessToJobObject(child.job.get(), child.process.get())) child.job.reset();
    }
    ResumeThread(thread.get());
    return true;  // our copies of the child's ends close here, or the pipes would never report the end
}

// Ends the child and all it started and stops the reads.
void abandon(Child& child, PipeReader (&readers)[2]) {
    kill_tree(child.job.get(), child.process.get());
    for (auto& r : readers) r.cancel();
}

// Waits for one of `handles` or the stop event within the deadline: the slot
// of the handle that fired, or nothing when the limit passed or the wait
// failed (the child ended, the result says why). Throws StopRequested, the
// child ended, on a stop.
std::optional<DWORD> wait_any(Child& child, PipeReader (&readers)[2], const HANDLE* handles, DWORD count,
                              Clock::time_point deadline, ProcessResult& result) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            abandon(child, readers);
            result = ProcessResult{};
            result.status = ProcessStatus::TimedOut;
            result.error = "timeout";
            return std::nullopt;
        }
        HANDLE waits[3];
        std::copy(handles, handles + count, waits);
        const DWORD stop_slot = count;
        waits[stop_slot] = stop_event();
        const DWORD w = WaitForMultipleObjects(count + 1, waits, FALSE,
                                               static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF)));
        if (w == WAIT_TIMEOUT) continue;
        if (w == WAIT_FAILED) {
            const DWORD err = GetLastError();
            abandon(child, readers);
            result = ProcessResult{};
            result.error = error_text(err);
            return std::nullopt;
        }
        const DWORD slot = w - WAIT_OBJECT_0;
        if (slot == stop_slot || g_stop) {
            abandon(child, readers);
            throw StopRequested();
        }
        return slot;
    }
}

// Reads both pipes until each has closed; false when the run ended
// otherwise (time limit, output cap, failed wait; the result says which).
bool pump(Child& child, PipeReader (&readers)[2], Clock::time_point deadline, ProcessResult& result) {
    for (auto& r : readers) r.pump();
    while (readers[0].open || readers[1].open) {
        if (readers[0].over_cap() || readers[1].over_cap()) {
            abandon(child, readers);
            result = ProcessResult{};
            result.status = ProcessStatus::OutputLimit;
            result.error = "output limit";
            return false;
        }
        HANDLE handles[2];
        PipeReader* by_slot[2] = {};
        DWORD count = 0;
        for (auto& r : readers)
            if (r.pending) {
                by_slot[count] = &r;
                handles[count++] = r.event.get();
            }
        const auto slot = wait_any(child, readers, handles, count, deadline, result);
        if (!slot) return false;
        by_slot[*slot]->complete();
        by_slot[*slot]->pump();
    }
    return true;
}

// The output is complete; waits for the exit and takes its code.
void reap(Child& child, PipeReader (&readers)[2], Clock::time_point deadline, ProcessResult& result) {
    const HANDLE process = child.process.get();
    if (!wait_any(child, readers, &process, 1, deadline, result)) return;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    result.status = ProcessStatus::Exited;
    result.exit_code = static_cast<int>(code);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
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
    Child child;
    if (!spawn(*program.path, argv, options, child, result)) return result;

    PipeReader readers[2];
    readers[0].pipe = child.out_read.get();
    readers[0].sink = &result.out;
    readers[1].pipe = child.err_read.get();
    readers[1].sink = &result.err;
    readers[0].other = &result.err;
    readers[1].other = &result.out;
    readers[0].cap = readers[1].cap = options.max_output;
    if (!options.capture) readers[0].open = readers[1].open = false;

    const auto deadline = Clock::now() + options.timeout;
    if (pump(child, readers, deadline, result)) reap(child, readers, deadline, result);
    return result;
}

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

std::vector<fs::path> find_all_in_path(const std::string& name) {
    std::vector<fs::path> found;
    if (name.empty()) return found;
    std::vector<std::wstring> exts;
    {
        const std::wstring pathext = widen(get_env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
        std::wstringstream ss(pathext);
        std::wstring e;
        while (std::getline(ss, e, L';'))
            if (!e.empty()) exts.push_back(lower_w(e));
    }
    const fs::path base = utf8_path(name);
    // A name that already ends in one of the extensions is taken as it is.
    std::vector<fs::path> names;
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
    if (has_dir_part(name)) {
        if (auto f = first_file({})) found.push_back(*f);
        return found;
    }

    std::wstringstream ss(widen(get_env("PATH").value_or("")));
    std::wstring dir;
    while (std::getline(ss, dir, L';')) {
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        if (auto f = first_file(fs::path(dir))) found.push_back(*f);
    }
    return found;
}

std::optional<fs::path> find_in_path(const std::string& name) {
    auto found = find_all_in_path(name);
    if (found.empty()) return std::nullopt;
    return found.front();
}

fs::path system_dir() {
    wchar_t buf[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fs::path(L"C:\\Windows\\System32");
    return fs::path(std::wstring(buf, n));
}

fs::path executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return fs::path(buf.substr(0, n));
        buf.resize(buf.size() * 2);
    }
}


}  // namespace kelvane::platform

namespace kelvane::platform {

void harden_process() {
    // Libraries the programs load at run time (and those the system loads
    // for them) only from System32 and the program's own admin-only folder:
    // neither the current folder nor a folder on the search path can plant one.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
}

}  // namespace kelvane::platform
