// CrystalDiskInfo runner: finds the program, starts it with its export
// switches and looks for the DiskInfo.txt it writes. The service runs it
// with the system's rights, so only a copy that no ordinary account can
// change is ever started.
#include "cdi_reader/cdi.hpp"

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace kelvane::cdi {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* UNSAFE_PROGRAM =
    "CDI: pomijam %s - plik lub jego folder moga zmieniac konta inne niz administratorzy i SYSTEM.";
constexpr const char* UNSAFE_FALLBACK =
    "CDI: nie kopiuje CrystalDiskInfo do %s - folder moga zmieniac konta inne niz administratorzy i SYSTEM.";

constexpr std::uintmax_t MIN_EXPORT_BYTES = 50;  // an export is larger than this

// A file written this long before the run began still counts as written by
// it: file systems stamp times coarsely (FAT in steps of 2 s).
constexpr auto CLOCK_SLACK = 2s;

fs::path env_dir(const char* name, const char* fallback) {
    const auto value = platform::get_env(name);
    return platform::utf8_path(value && !value->empty() ? *value : fallback);
}

bool safe_to_start(const fs::path& exe) {
    return platform::only_admins_can_write(exe) && platform::only_admins_can_write(exe.parent_path());
}

struct ExportCandidate {
    fs::path path;
    bool fresh_only = false;  // found below %APPDATA%: may belong to someone else
};

// The fixed places CrystalDiskInfo writes to, then every DiskInfo.txt below
// %APPDATA% as it is now. Relative folders (a Windows default read on another
// system) would depend on the working directory and are left out.
std::vector<ExportCandidate> export_candidates(const fs::path& folder, const RunOptions& options) {
    std::vector<ExportCandidate> out;
    const auto add = [&](const fs::path& p, bool fresh_only) {
        if (p.is_absolute()) out.push_back({p, fresh_only});
    };
    std::error_code ec;
    add(folder / "DiskInfo.txt", false);
    const fs::path cwd = fs::current_path(ec);
    if (!ec) add(cwd / "DiskInfo.txt", false);
    if (const auto appdata = platform::get_env("APPDATA"); appdata && !appdata->empty()) {
        const fs::path root = platform::utf8_path(*appdata);
        add(root / "CrystalDiskInfo" / "DiskInfo.txt", false);
        if (root.is_absolute())
            for (const auto& p : exports_below(root, options.appdata_depth, options.appdata_time)) add(p, true);
    }
    const fs::path system_root = env_dir("SystemRoot", "C:\\Windows");
    const fs::path roaming = fs::path("config") / "systemprofile" / "AppData" / "Roaming" / "CrystalDiskInfo" / "DiskInfo.txt";
    add(system_root / "System32" / roaming, false);
    add(system_root / "SysWOW64" / roaming, false);
    return out;
}

bool big_enough(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    const auto size = fs::file_size(p, ec);
    return !ec && size > MIN_EXPORT_BYTES;
}

bool written_since(const fs::path& p, fs::file_time_type since) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    return !ec && t >= since;
}

// "*.txt" files of the folder whose lower-case name contains "diskinfo".
std::optional<fs::path> named_export_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = lower(platform::path_text(it->path().filename()));
        if (name.empty() || name.front() == '.' || !ends_with(name, ".txt") || !contains(name, "diskinfo")) continue;
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        if (big_enough(f)) return f;
    return std::nullopt;
}

void pause(std::chrono::milliseconds d) {
    if (!platform::sleep_for(d)) throw platform::StopRequested();
}

std::optional<fs::path> search(const std::vector<ExportCandidate>& candidates, const fs::path& folder,
                               fs::file_time_type since, const RunOptions& options) {
    for (int turn = 0; turn < options.search_turns; ++turn) {
        for (const auto& c : candidates)
            if (big_enough(c.path) && (!c.fresh_only || written_since(c.path, since))) return c.path;
        if (auto named = named_export_in(folder)) return named;
        pause(options.search_pause);
    }
    return std::nullopt;
}

platform::ProcessResult start(const fs::path& exe, const char* option, const fs::path& cwd,
                              std::chrono::milliseconds timeout) {
    return platform::run_process({platform::path_text(exe), option},
                                 {.timeout = timeout, .no_console = true, .cwd = cwd, .capture = false});
}

// A copy of the whole CrystalDiskInfo folder in the data directory's cdi_run,
// for a service account that may not write next to the original.
std::optional<fs::path> run_copy(const fs::path& exe, const fs::path& folder, const RunOptions& options) {
    const fs::path base = program_data_dir();
    const fs::path run_dir = base / "cdi_run";
    if (!base.is_absolute()) return std::nullopt;
    // Users may add files to the data directory itself (the check-now flag),
    // but never folders: what counts is that nobody else can change cdi_run
    // or take the folders above it from us.
    std::error_code ec;
    fs::create_directories(base, ec);
    const bool made = fs::create_directory(run_dir, ec);
    if (!platform::only_admins_can_write(run_dir)) {
        log_warning(UNSAFE_FALLBACK, platform::path_text(run_dir));
        if (made) fs::remove(run_dir, ec);
        return std::nullopt;
    }
    // Copying a folder into itself would never end.
    const fs::path source = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::weakly_canonical(run_dir, ec);
    if (ec) return std::nullopt;
    const auto [s_end, t_pos] = std::mismatch(source.begin(), source.end(), target.begin(), target.end());
    if (s_end == source.end()) return std::nullopt;

    fs::remove_all(run_dir, ec);
    ec.clear();
    fs::copy(folder, run_dir, fs::copy_options::recursive, ec);
    if (ec) return std::nullopt;
    const fs::path copy_exe = run_dir / exe.filename();
    const fs::path out = run_dir / "DiskInfo.txt";
    if (fs::exists(out, ec)) {
        fs::remove(out, ec);
        if (ec) return std::nullopt;
    }
    if (!safe_to_start(copy_exe)) {
        log_warning(UNSAFE_PROGRAM, platform::path_text(copy_exe));
        return std::nullopt;
    }
    if (start(copy_exe, "/CopyExit", run_dir, options.timeout).status != platform::ProcessStatus::Exited)
        return std::nullopt;
    for (int turn = 0; turn < options.search_turns; ++turn) {
        if (big_enough(out)) return out;
        pause(options.search_pause);
    }
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> exports_below(const fs::path& root, int max_depth, std::chrono::milliseconds time_limit) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + time_limit;
    std::vector<fs::path> found;
    bool too_deep = false;
    long long entries = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (clock::now() >= end) {
            log_warning("CDI: szukanie DiskInfo.txt w %s przerwane po %d ms (limit czasu), przejrzano %d wpisow.",
                        platform::path_text(root), time_limit.count(), entries);
            break;
        }
        ++entries;
        std::error_code fec;
        if (platform::is_link(it->path())) {
            it.disable_recursion_pending();  // a link may lead anywhere, even back up
            continue;
        }
        if (it->is_directory(fec)) {
            if (it.depth() + 1 > max_depth) {
                too_deep = true;
                it.disable_recursion_pending();
            }
        } else if (it->path().filename() == "DiskInfo.txt" && it->is_regular_file(fec)) {
            found.push_back(it->path());
        }
    }
    if (too_deep)
        log_info("CDI: szukanie DiskInfo.txt w %s pominelo foldery glebsze niz %d poziomow.", platform::path_text(root),
                 max_depth);
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<fs::path> cdi_executable_candidates() {
    const fs::path pf = env_dir("ProgramFiles", "C:\\Program Files");
    const fs::path pf86 = env_dir("ProgramFiles(x86)", "C:\\Program Files (x86)");
    const fs::path folders[] = {
        pf / fs::path(std::string(APP_NAME)) / "CrystalDiskInfo",
        pf / "CrystalDiskInfo",
        pf86 / "CrystalDiskInfo",
        fs::path("C:\\CrystalDiskInfo"),
        fs::path("C:\\Tools\\CrystalDiskInfo"),
    };
    std::vector<fs::path> out;
    for (const auto& folder : folders)
        for (const char* name : {"DiskInfo64.exe", "DiskInfo.exe", "DiskInfoA64.exe", "DiskInfo32.exe"})
            out.push_back(folder / name);
    const fs::path own = platform::executable_dir();
    out.push_back(own / "DiskInfo64.exe");
    out.push_back(own / "DiskInfo.exe");
    out.push_back(own / "CrystalDiskInfo" / "DiskInfo64.exe");
    out.push_back(own / "CrystalDiskInfo" / "DiskInfo.exe");
    return out;
}

std::optional<fs::path> find_cdi() {
    for (const auto& candidate : cdi_executable_candidates()) {
        std::error_code ec;
        if (!candidate.is_absolute() || !fs::exists(candidate, ec)) continue;
        if (!safe_to_start(candidate)) {
            log_warning(UNSAFE_PROGRAM, platform::path_text(candidate));
            continue;
        }
        return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> run_cdi_with(const fs::path& exe, const RunOptions& options) {
    try {
        std::error_code ec;
        if (!fs::exists(exe, ec)) return std::nullopt;
        if (!safe_to_start(exe)) {
            log_warning(UNSAFE_PROGRAM, platform::path_text(exe));
            return std::nullopt;
        }
        const auto since = fs::file_time_type::clock::now() - CLOCK_SLACK;
        const fs::path folder = exe.parent_path();
        const auto candidates = export_candidates(folder, options);
        // Only the fixed places are cleared: files found below %APPDATA% may
        // be someone else's and count only when written during this run.
        for (const auto& c : candidates) {
            if (c.fresh_only) continue;
            std::error_code rec;
            fs::remove(c.path, rec);
        }
        start(exe, "/CopyExit", folder, options.timeout);
        if (auto found = search(candidates, folder, since, options)) return found;
        start(exe, "/Copy", folder, options.timeout);
        if (auto found = search(candidates, folder, since, options)) return found;
        return run_copy(exe, folder, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<fs::path> run_cdi(const fs::path& exe, std::chrono::seconds timeout) {
    RunOptions options;
    options.timeout = timeout;
    return run_cdi_with(exe, options);
}

json build_smart_data_cdi_with(const RunOptions& options) {
    const auto exe = find_cdi();
    if (!exe) return json::array();
    const auto export_path = run_cdi_with(*exe, options);
    if (!export_path) return json::array();
    return parse_diskinfo(*export_path);
}

json build_smart_data_cdi() {
    if (!platform::is_windows) return json::array();
    return build_smart_data_cdi_with(RunOptions{});
}

}  // namespace kelvane::cdi
