// The smartctl adapter: locating the program, running it with a time limit,
// listing devices, probing one device over its address and type attempts,
// and the diagnostic dump of the diag command.
#pragma once

#include "core/json_text.hpp"  // Probe holds a document

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::smart {

struct ScannedDevice {
    std::optional<std::string> name;
    std::optional<std::string> type;
};

struct SmartctlRun {
    int code = -1;       // -1 when the program did not run to its end
    std::string out;     // UTF-8 (invalid bytes replaced)
    std::string err;
    bool timed_out = false;
};

inline constexpr std::chrono::seconds SMARTCTL_TIMEOUT{60};
// About a hundred times the largest real answer (38 KB, a SATA SSD's full
// `-a -j`; a `--scan -j` of a thousand disks is about 100 KB): a child that
// writes more is stopped and its call counts as failed, so a pass's memory
// stays bounded (a parsed answer takes about ten times its text).
inline constexpr std::size_t SMARTCTL_OUTPUT_CAP = 4u << 20;

std::string smartctl_bin(const json& config);
// The fixed places smartmontools installs smartctl to, in the order looked at.
std::vector<std::string> smartctl_candidates(bool windows);
// A program the service may run: neither it nor its folder can be changed by
// anyone but the administrators.
bool program_folder_trusted(const std::filesystem::path& program);
// smartctl runs started by this program so far (the metrics file reports a
// pass's share).
long long smartctl_runs();
// Output beyond the cap ends the child: code -1, no output, a WARNING line.
SmartctlRun run_smartctl(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = SMARTCTL_TIMEOUT);
std::vector<ScannedDevice> scan_devices(const std::string& program);

// Everything one check pass asks smartctl, asked once. While one is alive,
// scan_devices and get_device_info on this thread share its answers: each
// distinct command line runs at most once, failed or not, and after a call
// for an address timed out the other attempts on that address are skipped
// (logged once); for a type that names a disk behind a controller
// (type_naming_a_disk) only the attempts on that disk. Outside one every call runs smartctl. Nested ones share the
// outer one.
struct SmartctlPass {
    SmartctlPass();
    ~SmartctlPass();
    SmartctlPass(const SmartctlPass&) = delete;
    SmartctlPass& operator=(const SmartctlPass&) = delete;

private:
    bool owner_ = false;
};

// Tests: a shorter time limit and a smaller output cap for the calls of the
// scan and the probe; nullopt restores 60 s and 4 MiB.
struct SmartctlLimits {
    std::chrono::milliseconds time = SMARTCTL_TIMEOUT;
    std::size_t output = SMARTCTL_OUTPUT_CAP;
};
void set_smartctl_limits_for_tests(std::optional<SmartctlLimits> limits);

// (address, device type or none), in the order they are tried.
using Attempt = std::pair<std::string, std::optional<std::string>>;
// A device's own attempts (its scanned name, with its scanned type first),
// and on Windows the window of neighbouring physical drives and NVMe
// addresses, walked only when the own attempts gave no attributes: the
// drive numbers around a name are a guess, and a neighbour answers for
// another disk.
struct AttemptPlan {
    std::vector<Attempt> own;
    std::vector<Attempt> window;
};
AttemptPlan device_attempt_plan(const ScannedDevice& device, bool windows);
// The plan as one list, own attempts first.
std::vector<Attempt> device_attempts(const ScannedDevice& device, bool windows);

// The device type when it names one disk behind a controller ("megaraid,N",
// "3ware,N", "areca,N", "cciss,N", "hpt,L/M/N", "aacraid,H,L,ID", also after
// a "sat+" and the like), else the empty text: a time-out then passes over
// that disk only, not every disk at the controller's address.
std::string type_naming_a_disk(const std::optional<std::string>& type);

// The members of a probe answer that anything reads; the rest of smartctl's
// (often large) answer is checked but not kept.
inline const std::vector<std::string_view> PROBE_MEMBERS = {
    "model_name",         "model_family",       "scsi_product",        "serial_number",
    "firmware_version",   "user_capacity",      "rotation_rate",       "smart_status",
    "temperature",        "power_on_time",      "power_cycle_count",   "ata_smart_attributes",
    "nvme_smart_health_information_log", "ata_smart_data", "ata_smart_self_test_log", "ata_smart_error_log",
    "nvme_self_test_log", "smartctl",   "device",             "scsi_model_name",     "scsi_vendor",
    "scsi_revision",      "revision",      "scsi_grown_defect_list", "scsi_error_counter_log", "scsi_start_stop_cycle_counter"};

// The best probe answer: the first with attributes, else the first with a
// model, else nothing. Inside a pass, an answer from the window whose serial
// number belongs to another scanned disk (its own attempts answer with it,
// or it was taken for that disk already) is not taken.
std::optional<json> get_device_info(const std::string& program, const ScannedDevice& device);
std::optional<json> get_device_info(const std::string& program, const ScannedDevice& device, bool windows);

// Inside a pass: every probe of the scanned device `name` in this pass (the
// alarm rules, the records, the reports) carries smartctl's standby check
// (-n standby), so a sleeping ATA or SCSI disk is not spun up. smartctl has
// no such check for NVMe and reads an NVMe device as usual. Outside a pass
// it does nothing.
void pass_check_standby(const std::string& name);

// One probe: the best answer, or the low-power mode smartctl found the disk
// in under the standby check (then there is no answer and no further attempt
// is made, since autodetection could spin the disk up).
struct Probe {
    std::optional<json> answer;
    std::optional<std::string> standby_mode;  // "STANDBY", "SLEEP", ...
    std::optional<Attempt> source;            // the address and type that gave the answer
};
Probe probe_device(const std::string& program, const ScannedDevice& device, bool windows);

// The low-power mode of a `-n standby` answer: exit status bit 1 with
// smartctl's "Device is in {mode} mode" message or its `power_mode` member,
// and no SMART data. Bit 1 alone also means a failed open: no mode then.
std::optional<std::string> standby_mode_of(int exit_code, std::string_view out);

// An NVMe disk's self-test log (`nvme_self_test_log`), asked with
// `-l selftest` on the address and type that answered its probe:
// smartmontools 7.3's -a leaves it out. Inside a pass it is asked once,
// whoever asks (the alert, the records, the reports).
std::optional<json> nvme_self_test_log(const std::string& program, const Attempt& source);

// Whether a probe answer carries an ATA attribute table, an NVMe health log
// or a SCSI disk's health counters (`scsi_grown_defect_list`,
// `scsi_error_counter_log`).
bool has_smart_attributes(const json& answer);

// The model an answer names: `model_name`, else `model_family`, else what
// smartctl 7.3 writes for a SCSI disk in their place (`scsi_model_name`, else
// `scsi_vendor` and `scsi_product` joined by a blank); the empty text when
// none of them is a non-empty text.
std::string answer_model(const json& answer);

// smartctl's own version in an answer (`smartctl.version`, [major, minor]).
std::optional<std::pair<int, int>> smartctl_version(const json& answer);

// Whether the smartctl that wrote an NVMe disk's answer can run its
// self-tests. smartmontools 7.3 cannot: `-t short` on an NVMe disk exits 0
// and starts nothing (7.4 added them). An answer without a version says
// nothing against it; the start's own answer then decides.
bool nvme_self_tests_supported(const json& answer);

// Keys: scan, scan_open, scan_json, tests.
std::map<std::string, std::string> smartctl_diag(const std::string& program);

// The text a device name reads as in logs, results, records and state (the
// empty text without a name). Disks behind one controller share its name
// (/dev/bus/0 -d megaraid,0 and megaraid,1): their label adds the type, so
// each keeps a state record of its own.
std::string device_label(const ScannedDevice& device);

}  // namespace kelvane::smart
