/*
 * Finds the smartctl program, runs it under time and output limits, lists devices, and probes each
 * one with a series of attempts (an address plus an optional -d type), keeping the first answer
 * that carries SMART attributes. A SmartctlPass object installs a thread-local memo for the pass.
 * Inside a pass, scans and probe answers run once, timed-out addresses are skipped, chosen disks
 * are probed with the standby check, and each serial is tied to the scanned name that claimed it.
 * Without a live pass every call runs smartctl again. On Windows, extra attempts around the
 * physical drive index come after a disk's own attempts, and answers whose serial belongs to
 * another disk are refused.
 */
#include "smart/smartctl.hpp"

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

namespace kelvane::smart {

namespace fs = std::filesystem;

namespace {

// Once per file: the service looks for smartctl at every pass.
void warn_path_hit_once(const fs::path& hit) {
    // Function statics: the set lives for the whole process, so each path is warned about once
    // across all passes and threads. The lock is released before logging.
    static std::mutex mutex;
    static std::set<std::string> told;
    const std::string text = platform::path_text(hit);
    {
        std::lock_guard lock(mutex);
        if (!told.insert(text).second) return;
    }
    log_warning("Pomijam %s ze sciezki wyszukiwania (PATH): program lub jego folder moga zmieniac konta inne niz "
                "administratorzy.",
                text);
}

}  // namespace

// Order: the configured path (a non-blank string that smartctl_path_trusted accepts); on Windows
// the fixed install folders; search-path hits whose file and folder only administrators may
// change; then the fixed folders elsewhere. A configured value that is neither null nor a string
// throws ConfigError.
std::string smartctl_bin(const json& config) {
    if (const json* p = setting_value(config, setting::SMARTCTL_PATH); p && !p->is_null()) {
        if (!p->is_string())
            throw ConfigError("config.json: " + std::string(setting::SMARTCTL_PATH.path) +
                              " nie jest tekstem: " + config_value_json(*p));
        const std::string configured = trim(p->get<std::string>());
        // A blank or untrusted configured path falls through to the search rather than failing.
        if (!configured.empty() && smartctl_path_trusted(configured, paths().config_path)) return configured;
    }
    // The service runs what is found here with the system's rights: the fixed
    // folders come first on Windows (the search path there is the machine's
    // and every user's installer may add to it), and a match on the search
    // path is run only when no one but the administrators may change it or
    // plant a library beside it.
    const auto candidates = smartctl_candidates(platform::is_windows);
    // Returns the first candidate that exists; a filesystem error on a candidate counts as "not
    // there".
    auto existing = [&]() -> std::optional<std::string> {
        for (const auto& candidate : candidates) {
            std::error_code ec;
            if (fs::exists(candidate, ec)) return candidate;
        }
        return std::nullopt;
    };
    // Only Windows puts the fixed folders ahead of the search path; elsewhere they come after it.
    if (platform::is_windows)
        if (auto found = existing()) return *found;
    const auto found_on_path = platform::find_all_in_path("smartctl");
    for (const auto& hit : found_on_path) {
        if (program_folder_trusted(hit)) return platform::path_text(hit);
        warn_path_hit_once(hit);
    }
    if (auto found = existing()) return *found;
    // The bare name would make the start search the path again and find what
    // was just refused: a fixed location instead fails as "not found".
    return found_on_path.empty() ? "smartctl" : candidates.front();
}

// The order matters: the first entry is what smartctl_bin returns when every search-path hit was
// refused.
std::vector<std::string> smartctl_candidates(bool windows) {
    if (windows) return {"C:\\Program Files\\smartmontools\\bin\\smartctl.exe",
                         "C:\\Program Files (x86)\\smartmontools\\bin\\smartctl.exe"};
    return {"/usr/sbin/smartctl", "/usr/local/sbin/smartctl", "/sbin/smartctl"};
}

// Both the file and its folder must be admin-only, since a library placed beside the program would
// also be loaded.
bool program_folder_trusted(const fs::path& program) {
    return platform::only_admins_can_write(program) && platform::only_admins_can_write(program.parent_path());
}

// Returns the whole type when any '+'-separated part is a known controller family followed by a
// non-empty argument after its comma; otherwise empty. Example: "sat+megaraid,0" has the part
// "megaraid,0" and returns "sat+megaraid,0", while "sat" and "megaraid," return empty. The family
// is lower-cased, so "MegaRAID,1" matches too.
std::string type_naming_a_disk(const std::optional<std::string>& type) {
    if (!type) return {};
    // "megaraid,N", "sat+megaraid,N", "areca,N/E", "hpt,L/M/N", "aacraid,H,L,ID", ...
    for (const auto& part : split(*type, '+')) {
        const auto comma = part.find(',');
        if (comma == std::string::npos || comma + 1 == part.size()) continue;
        const std::string family = lower(part.substr(0, comma));
        for (std::string_view controller : {"megaraid", "3ware", "areca", "cciss", "hpt", "aacraid", "sssraid",
                                            "jmb39x", "jmb39x-q", "jmb39x-q2", "jms56x", "usbjmicron"})
            if (family == controller) return *type;
    }
    return {};
}

namespace {

// Set only through set_smartctl_limits_for_tests; while it is empty, the default SmartctlLimits
// apply to scans and probes.
std::optional<SmartctlLimits> g_test_limits;

SmartctlLimits limits() { return g_test_limits.value_or(SmartctlLimits{}); }

// "-d sat -a -j /dev/sda" as the log shows a call.
std::string args_text(const std::vector<std::string>& args) { return join(args, " "); }

// Seconds as the warnings show them: 60, or 0.3 under a test's shorter limit.
json seconds_value(std::chrono::milliseconds ms) {
    // Example: 60000 ms gives the integer 60, and 300 ms gives 0.3.
    if (ms.count() % 1000 == 0) return json(ms.count() / 1000);
    return json(static_cast<double>(ms.count()) / 1000.0);
}

// Whole mebibytes stay integers (8 MiB gives 8); anything else becomes a fraction such as 1.5.
json mib_value(std::size_t bytes) {
    if (bytes % (1u << 20) == 0) return json(static_cast<std::uint64_t>(bytes >> 20));
    return json(static_cast<double>(bytes) / (1u << 20));
}

// Counts every run_limited call, including those that end as not found or timed out.
std::atomic<long long> g_runs{0};

// Every outcome other than a normal exit gives code -1 and no stdout; only a time-out sets the
// fourth member. Time-outs are logged by the callers, while the output limit is logged here.
SmartctlRun run_limited(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout, std::size_t cap) {
    g_runs.fetch_add(1, std::memory_order_relaxed);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::run_process(argv, {.timeout = timeout, .no_console = true, .max_output = cap});
    switch (r.status) {
        case platform::ProcessStatus::Exited:
            // Invalid UTF-8 is sanitized before any parser or log line sees the text.
            if (!is_valid_utf8(r.out)) r.out = utf8_sanitize(r.out);
            if (!is_valid_utf8(r.err)) r.err = utf8_sanitize(r.err);
            // smartctl.exe ends its lines with \r\n; the parsers and the dump read \n.
            r.out = replace_all(std::move(r.out), "\r\n", "\n");
            r.err = replace_all(std::move(r.err), "\r\n", "\n");
            return {r.exit_code, std::move(r.out), std::move(r.err)};
        case platform::ProcessStatus::NotFound:
            return {-1, "", "smartctl nie znaleziony"};
        case platform::ProcessStatus::TimedOut:
            return {-1, "", "smartctl timeout", true};
        case platform::ProcessStatus::OutputLimit:
            log_warning("smartctl %s: wyjscie przekroczylo limit %s MiB - przerwano, wywolanie nieudane",
                        args_text(args), mib_value(cap));
            return {-1, "", "smartctl: za duzo danych"};
        case platform::ProcessStatus::Failed:
            break;
    }
    return {-1, "", r.error};
}

// One probe call's answer as the probe reads it: a JSON object, or the
// low-power mode the standby check found, or neither.
struct ProbeAnswer {
    // Both members empty means the call gave nothing usable.
    std::optional<json> answer;
    std::optional<std::string> standby_mode;
};

// What a time-out passes over for the rest of a pass: one address, or one
// disk behind a controller (megaraid,0 hanging leaves megaraid,1 to ask).
using TimeOutKey = std::tuple<std::string, std::string, std::string>;

// What the pass alive on this thread has learnt of smartctl.
struct PassMemo {
    std::map<std::string, std::vector<ScannedDevice>> scans;                    // by program
    std::map<std::vector<std::string>, ProbeAnswer> probes;                     // by program and arguments
    std::set<TimeOutKey> timed_out;                                             // (program, address, disk type)
    std::set<std::string> standby_checked;                                      // scanned names
    std::map<std::pair<std::string, std::string>, std::string> serial_owner;    // (program, serial) -> scanned name
};
// Each thread has its own pass. While this is null nothing is cached, remembered or skipped.
thread_local PassMemo* t_pass = nullptr;

}  // namespace

// A nested SmartctlPass on the same thread shares the outer memo without owning it; only the
// outermost object deletes it, so the memo lasts as long as that object does.
SmartctlPass::SmartctlPass() {
    if (t_pass) return;
    t_pass = new PassMemo();
    owner_ = true;
}

SmartctlPass::~SmartctlPass() {
    if (!owner_) return;
    delete t_pass;
    t_pass = nullptr;
}

void set_smartctl_limits_for_tests(std::optional<SmartctlLimits> l) { g_test_limits = l; }

// Uses the caller's timeout and the fixed output cap, and goes around both the pass memo and the
// test limits.
SmartctlRun run_smartctl(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout) {
    return run_limited(program, args, timeout, SMARTCTL_OUTPUT_CAP);
}

namespace {

std::optional<std::string> optional_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

// A failed run (negative code) or blank output gives no devices; positive exit codes are still
// parsed. Non-string name or type members become nullopt.
std::vector<ScannedDevice> scan_from_json(const SmartctlRun& run) {
    std::vector<ScannedDevice> out;
    if (run.code < 0 || trim(run.out).empty()) return out;
    const auto doc = json_try_parse(run.out);
    if (!doc) return out;
    const json& devices = jget(*doc, "devices");
    if (!devices.is_array()) return out;
    for (const auto& d : devices) {
        if (!d.is_object()) continue;
        out.push_back({optional_text(jget(d, "name")), optional_text(jget(d, "type"))});
    }
    return out;
}

// Keeps lines starting with "/dev/", "\\" or "pd" (case-insensitive for the last two). The first
// token is the name, and the token after "-d" is the type. Example: "/dev/sda -d sat # /dev/sda
// [SAT], ATA device" gives name "/dev/sda", type "sat".
std::vector<ScannedDevice> scan_from_text(const SmartctlRun& run) {
    std::vector<ScannedDevice> out;
    for (const auto& raw : split(run.out, '\n')) {
        const std::string line = trim(raw);
        const std::string low = lower(line);
        if (!(starts_with(line, "/dev/") || starts_with(low, "\\\\") || starts_with(low, "pd"))) continue;
        const auto tokens = split_ws(line);
        if (tokens.empty()) continue;
        ScannedDevice dev{tokens[0], std::nullopt};
        const auto d = std::find(tokens.begin(), tokens.end(), "-d");
        if (d != tokens.end() && d + 1 != tokens.end()) dev.type = *(d + 1);
        out.push_back(std::move(dev));
    }
    return out;
}

// Physical drive index a Windows attempt list is built around.
std::optional<long long> windows_drive_index(const std::string& name) {
    // Only the letter right after "/dev/sd" is read: "/dev/sdc" gives 2.
    if (starts_with(name, "/dev/sd") && name.size() > 7) {
        return static_cast<long long>(static_cast<unsigned char>(name[7])) - 'a';
    }
    // The first "nvme" that is followed by digits gives the index ("/dev/nvme1n1" gives 1). At
    // most 18 digits are read so the value fits a long long. A name with "nvme" but no digits
    // returns nothing, without the PhysicalDrive check.
    if (contains(name, "nvme")) {
        for (size_t pos = name.find("nvme"); pos != std::string::npos; pos = name.find("nvme", pos + 1)) {
            size_t end = pos + 4;
            while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
            if (end > pos + 4) {
                long long n = 0;
                if (parse_whole_number(name.substr(pos + 4, std::min<size_t>(end - pos - 4, 18)), n)) return n;
            }
        }
        return std::nullopt;
    }
    // 13 is the length of "PhysicalDrive"; "\\.\PhysicalDrive3" gives 3.
    if (const auto pos = name.find("PhysicalDrive"); pos != std::string::npos) {
        size_t end = pos + 13;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        long long n = 0;
        if (end > pos + 13 && parse_whole_number(name.substr(pos + 13, std::min<size_t>(end - pos - 13, 18)), n))
            return n;
    }
    return std::nullopt;
}

}  // namespace

// The JSON listing is tried first. The text listing runs only when the JSON one found nothing and
// did not time out. Inside a pass the result, even an empty one, is kept per program.
std::vector<ScannedDevice> scan_devices(const std::string& program) {
    if (t_pass) {
        if (const auto it = t_pass->scans.find(program); it != t_pass->scans.end()) return it->second;
    }
    const SmartctlLimits l = limits();
    const SmartctlRun json_run = run_limited(program, {"--scan", "-j"}, l.time, l.output);
    auto devices = scan_from_json(json_run);
    if (devices.empty()) {
        if (json_run.timed_out) {
            // A smartctl that hangs on one listing hangs on the other: one time-out is enough.
            log_warning("smartctl --scan -j: przekroczono limit czasu (%s s) - pomijam skanowanie w tym przebiegu",
                        seconds_value(l.time));
        } else {
            devices = scan_from_text(run_limited(program, {"--scan"}, l.time, l.output));
        }
    }
    if (t_pass) t_pass->scans[program] = devices;
    return devices;
}

// Own attempts: the scanned type (when known), then no -d, then nvme, sat, ata and scsi;
// duplicates are dropped later by the walk's tried set. On Windows with a drive index n, the
// window holds PhysicalDrive max(0,n−1)…n+3 as nvme, /dev/nvme0–3 as nvme, and PhysicalDrive n
// with three bridge types. Example: /dev/sdb (n=1) gives 5 + 4 + 3 = 12 window attempts.
AttemptPlan device_attempt_plan(const ScannedDevice& device, bool windows) {
    AttemptPlan plan;
    const std::string name = device.name.value_or("");
    if (device.type) plan.own.emplace_back(name, *device.type);
    plan.own.emplace_back(name, std::nullopt);
    for (const char* type : {"nvme", "sat", "ata", "scsi"}) plan.own.emplace_back(name, type);
    if (windows) {
        if (const auto idx = windows_drive_index(name)) {
            const long long n = *idx;
            const std::string pd = "\\\\.\\PhysicalDrive";
            for (long long i = std::max(0LL, n - 1); i <= n + 3; ++i) plan.window.emplace_back(pd + std::to_string(i), "nvme");
            for (int i = 0; i <= 3; ++i) plan.window.emplace_back("/dev/nvme" + std::to_string(i), "nvme");
            for (const char* bridge : {"sntasmedia", "sntjmicron", "sntrealtek"})
                plan.window.emplace_back(pd + std::to_string(n), bridge);
        }
    }
    return plan;
}

// The flat list, own attempts first, without the serial filtering probe_device applies to the
// window.
std::vector<Attempt> device_attempts(const ScannedDevice& device, bool windows) {
    AttemptPlan plan = device_attempt_plan(device, windows);
    plan.own.insert(plan.own.end(), plan.window.begin(), plan.window.end());
    return plan.own;
}

// An integer SCSI grown-defect count counts even when it is 0; the other three members must be
// truthy.
bool has_smart_attributes(const json& answer) {
    return truthy(jget(jget(answer, "ata_smart_attributes"), "table")) ||
           truthy(jget(answer, "nvme_smart_health_information_log")) ||
           json_is_integer(jget(answer, "scsi_grown_defect_list")) || truthy(jget(answer, "scsi_error_counter_log"));
}

// The first non-blank of model_name, model_family and scsi_model_name; otherwise vendor and
// product joined by a space and trimmed, so one blank half leaves no stray space and both blank
// give "".
std::string answer_model(const json& answer) {
    auto text = [&](std::string_view key) {
        const json& v = jget(answer, key);
        return v.is_string() ? trim(v.get<std::string>()) : std::string();
    };
    for (std::string_view key : {"model_name", "model_family", "scsi_model_name"})
        if (std::string t = text(key); !t.empty()) return t;
    const std::string vendor = text("scsi_vendor"), product = text("scsi_product");
    return trim(vendor + " " + product);
}

std::optional<std::pair<int, int>> smartctl_version(const json& answer) {
    const json& v = jget(jget(answer, "smartctl"), "version");
    if (!v.is_array() || v.size() < 2) return std::nullopt;
    const auto major = json_to_i64(v[0]), minor = json_to_i64(v[1]);
    // Both numbers must lie in 0..1000, or the version counts as unknown.
    if (!major || !minor || *major < 0 || *minor < 0 || *major > 1000 || *minor > 1000) return std::nullopt;
    return std::make_pair(static_cast<int>(*major), static_cast<int>(*minor));
}

bool nvme_self_tests_supported(const json& answer) {
    const auto v = smartctl_version(answer);
    // An unknown version counts as supported; a known one must be 7.4 or later, so 7.3 gives
    // false.
    return !v || *v >= std::make_pair(7, 4);
}

std::optional<json> get_device_info(const std::string& program, const ScannedDevice& device) {
    return get_device_info(program, device, platform::is_windows);
}

namespace {

// One probe call's answer (no answer for no output, not JSON, a failed
// call). Inside a pass each call runs once.
ProbeAnswer probe_answer(const std::string& program, const std::vector<std::string>& args,
                                 const TimeOutKey& where, std::set<TimeOutKey>& timed_out) {
    std::vector<std::string> key;
    if (t_pass) {
        key.reserve(args.size() + 1);
        key.push_back(program);
        key.insert(key.end(), args.begin(), args.end());
        if (const auto it = t_pass->probes.find(key); it != t_pass->probes.end()) return it->second;
    }
    const SmartctlLimits l = limits();
    const SmartctlRun run = run_limited(program, args, l.time, l.output);
    std::optional<json> answer;
    std::optional<std::string> standby;
    if (!args.empty() && args.front() == "-n") standby = standby_mode_of(run.code, run.out);
    if (standby) {
        // Left asleep: nothing of this answer is SMART data.
    } else if (run.timed_out) {
        timed_out.insert(where);
        const std::string& address = std::get<1>(where);
        const std::string& disk = std::get<2>(where);
        if (disk.empty())
            log_warning("smartctl %s: przekroczono limit czasu (%s s) - pozostale proby adresu %s pominiete w tym przebiegu",
                        args_text(args), seconds_value(l.time), address);
        else
            log_warning("smartctl %s: przekroczono limit czasu (%s s) - pozostale proby dysku %s -d %s pominiete w tym "
                        "przebiegu",
                        args_text(args), seconds_value(l.time), address, disk);
    } else if (!trim(run.out).empty()) {
        try {
            answer = json_parse_members(run.out, PROBE_MEMBERS);
            if (!answer->is_object()) answer.reset();
        } catch (const JsonError&) {
            answer.reset();
        }
    }
    ProbeAnswer out{std::move(answer), std::move(standby)};
    if (t_pass) t_pass->probes.emplace(std::move(key), out);
    return out;
}

// "STANDBY" out of "Device is in STANDBY mode, exit(2)"; nothing for any other text.
std::optional<std::string> mode_in_message(std::string_view text) {
    constexpr std::string_view head = "Device is in ";
    const auto at = text.find(head);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + head.size();
    const auto end = text.find(" mode", start);
    // An empty mode or one longer than 40 characters is rejected.
    if (end == std::string_view::npos || end == start || end - start > 40) return std::nullopt;
    return std::string(text.substr(start, end - start));
}

}  // namespace

// The exit status must have the bit with value 2 set. For a JSON object, any SMART attributes mean
// the disk answered, so it was not asleep. Otherwise the mode comes from the smartctl messages,
// then from power_mode (its name member, or the value itself). Non-JSON output is searched as
// text: exit 2 with "Device is in STANDBY mode, exit(2)" gives "STANDBY".
std::optional<std::string> standby_mode_of(int exit_code, std::string_view out) {
    if (exit_code < 0 || (exit_code & 2) == 0) return std::nullopt;
    // Such an answer is a few hundred bytes; a long one is a read disk.
    if (out.size() > (1u << 20)) return std::nullopt;
    const auto doc = json_try_parse(out);
    if (!doc || !doc->is_object()) return mode_in_message(out);
    if (has_smart_attributes(*doc)) return std::nullopt;
    const json& messages = jget(jget(*doc, "smartctl"), "messages");
    if (messages.is_array())
        for (const auto& m : messages)
            if (const json& text = jget(m, "string"); text.is_string())
                if (auto mode = mode_in_message(text.get<std::string>())) return mode;
    const json& power = jget(*doc, "power_mode");
    const json& name = power.is_object() ? jget(power, "name") : power;
    if (name.is_string() && !trim(name.get<std::string>()).empty()) return trim(name.get<std::string>());
    return std::nullopt;
}

// The disk's later probes in this pass carry "-n standby"; outside a pass nothing is remembered.
void pass_check_standby(const std::string& name) {
    if (t_pass) t_pass->standby_checked.insert(name);
}

namespace {

// Trimmed serial, or empty when the member is missing or not a string.
std::string serial_of(const json& answer) {
    const json& serial = jget(answer, "serial_number");
    return serial.is_string() ? trim(serial.get<std::string>()) : std::string();
}

// One walk over attempts: the first answer with attributes, else the first
// with a model; `take` may refuse an answer. Attempts already in `tried` are
// skipped. A disk found asleep ends the walk.
struct Walk {
    std::optional<json> attributes;
    std::optional<json> fallback;
    std::optional<Attempt> attributes_source, fallback_source;
    std::optional<std::string> standby_mode;
};

// Time-outs go into the pass memo when a pass is live, otherwise into a set kept only for this
// walk. `tried` is shared between the walks of one probe, so a window attempt that repeats an own
// one is not run twice. An answer refused by `take` is dropped entirely and cannot become the
// fallback.
Walk walk_attempts(const std::string& program, const std::vector<Attempt>& attempts, bool check_standby,
                   std::set<Attempt>& tried, const std::function<bool(const json&)>& take) {
    std::set<TimeOutKey> local_timed_out;
    auto& timed_out = t_pass ? t_pass->timed_out : local_timed_out;
    Walk walk;
    for (const auto& attempt : attempts) {
        if (!tried.insert(attempt).second) continue;
        // A hanging address is not asked again, nor (for a disk behind a
        // controller) that disk; the controller's other disks still are.
        const TimeOutKey where{program, attempt.first, type_naming_a_disk(attempt.second)};
        // Skipped when this exact disk timed out, or when the whole address did.
        if (timed_out.count(where) || timed_out.count({program, attempt.first, ""})) continue;
        // Argument order: "-n standby", then "-d type", then "-a -j address"; for example "-n
        // standby -d sat -a -j /dev/sda".
        std::vector<std::string> args;
        if (check_standby) args = {"-n", "standby"};
        if (attempt.second) args.insert(args.end(), {"-d", *attempt.second});
        args.insert(args.end(), {"-a", "-j", attempt.first});
        auto probe = probe_answer(program, args, where, timed_out);
        if (probe.standby_mode) {
            walk.standby_mode = std::move(probe.standby_mode);
            return walk;
        }
        auto& answer = probe.answer;
        if (!answer || (take && !take(*answer))) continue;
        if (has_smart_attributes(*answer)) {
            walk.attributes = std::move(answer);
            walk.attributes_source = attempt;
            return walk;
        }
        // smartctl 7.3 names a SCSI disk by scsi_model_name alone.
        if (!walk.fallback && !answer_model(*answer).empty()) {
            walk.fallback = std::move(answer);
            walk.fallback_source = attempt;
        }
    }
    return walk;
}

bool standby_checked(const std::string& name) { return t_pass && t_pass->standby_checked.count(name); }

// The serial numbers the other scanned disks of this pass answer with at
// their own addresses, or were taken for. Their own attempts are the calls
// their probes make anyway, so asking them here costs no extra run.
// A disk not judged yet is asked under the standby check when this one is,
// so the question wakes none that its own probe would leave asleep.
std::set<std::string> other_disks_serials(const std::string& program, const std::string& name, bool check_standby) {
    std::set<std::string> serials;
    if (!t_pass) return serials;
    for (const auto& [key, owner] : t_pass->serial_owner)
        if (key.first == program && owner != name) serials.insert(key.second);
    const auto scan = t_pass->scans.find(program);
    if (scan == t_pass->scans.end()) return serials;
    for (const ScannedDevice& other : scan->second) {
        if (!other.name || *other.name == name) continue;
        std::set<Attempt> tried;
        walk_attempts(program, device_attempt_plan(other, false).own, check_standby || standby_checked(*other.name), tried,
                      [&](const json& answer) {
                          if (const std::string serial = serial_of(answer); !serial.empty()) serials.insert(serial);
                          return true;
                      });
    }
    return serials;
}

// The first name to claim a serial keeps it, because emplace does not overwrite. No answer gives
// an empty Probe, and the source is dropped.
Probe finish(const std::string& program, const std::string& name, std::optional<json> answer,
             std::optional<Attempt> source) {
    if (!answer) return {};
    if (t_pass)
        if (const std::string serial = serial_of(*answer); !serial.empty())
            t_pass->serial_owner.emplace(std::make_pair(program, serial), name);
    return {std::move(answer), std::nullopt, std::move(source)};
}

}  // namespace

// Preference: own attempts first, returning at once on standby or attributes. Without a window the
// own fallback is used. With a window, its attempts are walked with serials of other disks
// refused, so a nearby drive index answering as another disk is not taken. Window attributes beat
// the own fallback, which beats the window fallback.
Probe probe_device(const std::string& program, const ScannedDevice& device, bool windows) {
    if (!device.name) return {};
    const std::string& name = *device.name;
    const bool check_standby = standby_checked(name);
    const AttemptPlan plan = device_attempt_plan(device, windows);
    std::set<Attempt> tried;
    Walk own = walk_attempts(program, plan.own, check_standby, tried, nullptr);
    if (own.standby_mode) return {std::nullopt, own.standby_mode};
    if (own.attributes) return finish(program, name, std::move(own.attributes), own.attributes_source);
    if (plan.window.empty()) return finish(program, name, std::move(own.fallback), own.fallback_source);
    const std::set<std::string> others = other_disks_serials(program, name, check_standby);
    Walk window = walk_attempts(program, plan.window, check_standby, tried, [&](const json& answer) {
        return !others.count(serial_of(answer));
    });
    if (window.standby_mode) return {std::nullopt, window.standby_mode};
    if (window.attributes) return finish(program, name, std::move(window.attributes), window.attributes_source);
    if (own.fallback) return finish(program, name, std::move(own.fallback), own.fallback_source);
    return finish(program, name, std::move(window.fallback), window.fallback_source);
}

// Same time-out rules and pass caching as the probes, but without the standby check. Only the
// nvme_self_test_log object is returned; anything else gives nothing.
std::optional<json> nvme_self_test_log(const std::string& program, const Attempt& source) {
    std::vector<std::string> args;
    if (source.second) args = {"-d", *source.second};
    args.insert(args.end(), {"-l", "selftest", "-j", source.first});
    std::set<TimeOutKey> local_timed_out;
    auto& timed_out = t_pass ? t_pass->timed_out : local_timed_out;
    const TimeOutKey where{program, source.first, type_naming_a_disk(source.second)};
    if (timed_out.count(where) || timed_out.count({program, source.first, ""})) return std::nullopt;
    const ProbeAnswer got = probe_answer(program, args, where, timed_out);
    if (!got.answer) return std::nullopt;
    const json& log = jget(*got.answer, "nvme_self_test_log");
    if (!log.is_object()) return std::nullopt;
    return log;
}

std::optional<json> get_device_info(const std::string& program, const ScannedDevice& device, bool windows) {
    return probe_device(program, device, windows).answer;
}

// A manual dump that goes around the pass memo: three scans plus four addresses for each index
// 0–3, 19 calls in all. "scan_json" keeps stdout only.
std::map<std::string, std::string> smartctl_diag(const std::string& program) {
    auto with_err = [](const SmartctlRun& r) { return r.err.empty() ? r.out : r.out + "\nERR: " + r.err; };
    std::map<std::string, std::string> dump;
    dump["scan"] = with_err(run_smartctl(program, {"--scan"}));
    dump["scan_open"] = with_err(run_smartctl(program, {"--scan-open"}));
    dump["scan_json"] = run_smartctl(program, {"--scan", "-j"}).out;

    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        const std::pair<std::string, std::string> tests[] = {
            {"\\\\.\\PhysicalDrive" + n, "nvme"},
            {"\\\\.\\PhysicalDrive" + n, "scsi"},
            {"/dev/nvme" + n, "nvme"},
            {std::string("/dev/sd") + static_cast<char>('a' + i), "nvme"},
        };
        for (const auto& [address, type] : tests) {
            const SmartctlRun r = run_smartctl(program, {"-i", "-d", type, address});
            // open is OK for exit codes 0 and 4 only; info and smart are guesses from substrings
            // in stdout.
            const bool open = r.code == 0 || r.code == 4;
            const bool info = contains(r.out, "Model") || contains(r.out, "Capacity") || contains(r.out, "Serial");
            const bool smart = contains(r.out, "SMART") && !contains(r.out, "Unavailable");
            const std::u32string text = utf8_decode(trim(r.err.empty() ? r.out : r.err));
            // smartctl's banner spans lines; fold them so each test stays one line.
            std::string shown = utf8_encode(std::u32string_view(text).substr(0, 80));
            shown = replace_all(replace_all(replace_all(shown, "\r\n", " "), "\n", " "), "\r", " ");
            lines.push_back(address + " -d " + type + ": open=" + (open ? "OK" : "FAIL") + " info=" +
                            (info ? "OK" : "brak") + " smart=" + (smart ? "TAK" : "nie") + " | " + shown);
        }
    }
    dump["tests"] = join(lines, "\n");
    return dump;
}

// Only a controller type is added: "/dev/bus/0" with "megaraid,3" gives "/dev/bus/0 -d
// megaraid,3", while a type such as "sat" leaves the plain name.
std::string device_label(const ScannedDevice& device) {
    if (!device.name) return {};
    const std::string disk = type_naming_a_disk(device.type);
    return disk.empty() ? *device.name : *device.name + " -d " + disk;
}

// The total over the whole process, not reset between passes.
long long smartctl_runs() { return g_runs.load(std::memory_order_relaxed); }

}  // namespace kelvane::smart
