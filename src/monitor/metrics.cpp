/*
 * Turns the SMART records of one pass, the monitor's state and the pass's own figures into
 * Prometheus text exposition format, and writes that text to a file. prometheus_text builds one
 * Disk per distinct label set from the records, pairing each with its history sample and with the
 * problem texts standing_problems finds in the state. It then adds known disks that no record gave
 * but whose absence record still holds an absence text. The output is, in order: the value
 * families, the per-disk verdict series (a problem count and one alarm line per rule from
 * alarm_rules), the pass-wide gauges and the configured limits.
 */
#include "monitor/metrics.hpp"

#include "core/config.hpp"
#include "core/disk_record.hpp"
#include "core/history.hpp"
#include "core/json_text.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "monitor/alert_rules.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace kelvane::monitor {

namespace {

// One disk's series. `labels` is both the series selector and the key for dropping duplicates; an
// unset optional leaves that family's line out for the disk.
struct Disk {
    std::string labels;  // {device="…",model="…",serial="…"}
    HistorySample sample;
    std::optional<long long> passed;
    std::optional<long long> self_test_passed;
    std::vector<std::string> problems;  // the monitor's verdict
};

// Texts the alarm rules write, by the words they begin with.
struct RulePrefix {
    std::string_view prefix;
    std::string_view rule;
};
// Order matters: alarm_rule takes the first prefix that matches, and alarm_rules lists each rule
// where it first appears, so "smart_failed" comes once although two prefixes give it.
constexpr RulePrefix RULE_PREFIXES[] = {
    {"Status SMART: FAILED", "smart_failed"},
    {"Stan dysku: ", "smart_failed"},
    {"Wysoka temperatura", "temperature"},  // also the NVMe log's
    {"Realokowane sektory", "reallocated"},
    {"Oczekujace sektory", "pending"},
    {"Nienaprawialne sektory", "uncorrectable"},
    {"Zuzycie SSD", "wear"},
    {"Zuzycie NVMe", "wear"},
    {"NVMe bledy nosnika", "media_errors"},
    {"NVMe critical warning", "critical_warning"},
    {"Zdrowie dysku spadlo", "health"},
    {"Test SMART nieudany", "self_test"},
    {"Nowe bledy w dzienniku dysku", "error_log"},
    {MISSING_PREFIX, "absent"},
    {SILENT_PREFIX, "absent"},
};

// Example: device /dev/sda, model M, serial S gives {device="/dev/sda",model="M",serial="S"}; a
// quote or backslash inside a value is escaped after sanitizing.
std::string labels_of(const std::string& device, const std::string& model, const std::string& serial) {
    // Texts are written as valid UTF-8 whatever a drive reports.
    return "{device=\"" + prometheus_label_value(utf8_sanitize(device)) + "\",model=\"" +
           prometheus_label_value(utf8_sanitize(model)) + "\",serial=\"" +
           prometheus_label_value(utf8_sanitize(serial)) + "\"}";
}

// The state record of a disk: its own "key (device)" record when a shared
// key gave it one, else the plain key unless that names another device.
const json* own_record(const json& state, const std::string& key, const std::string& device) {
    // With no key there is nothing to look up.
    if (key.empty()) return nullptr;
    // The per-device record takes precedence over the plain key.
    if (const json* own = jmember(state, key + " (" + device + ")"); own && own->is_object()) return own;
    const json* plain = jmember(state, key);
    if (!plain || !plain->is_object()) return nullptr;
    const json& holder = jget(*plain, state_key::DEVICE);
    // The plain record is refused only when it stores a holder string and a device is known and
    // differs; with no stored holder, or an empty device, it is accepted.
    if (holder.is_string() && !device.empty() && holder.get<std::string>() != device) return nullptr;
    return plain;
}

// A null record, a non-array `problems` or non-string items all read as no texts.
std::vector<std::string> texts_of(const json* record) {
    std::vector<std::string> out;
    if (!record) return out;
    const json& list = jget(*record, state_key::PROBLEMS);
    if (list.is_array())
        for (const auto& p : list)
            if (p.is_string()) out.push_back(p.get<std::string>());
    return out;
}

// Shortest text that reads back as the same double.
std::string number_text(double v) { return value_text(json(v)); }

template <class T>
std::string int_text(T v) {
    return std::to_string(v);
}

// A limit as configured: 55, not 55.0.
std::string limit_text(double v) {
    // Integral finite values print without a fraction, so 55.0 gives "55" while 0.8 goes through
    // number_text; the 1e15 bound keeps the cast within long long.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return int_text(static_cast<long long>(v));
    return number_text(v);
}

struct Family {
    const char* name;
    const char* type;
    const char* help;
    std::function<std::optional<std::string>(const Disk&)> value;
};

}  // namespace

// Linear scan of RULE_PREFIXES; e.g. "Zuzycie NVMe ..." gives "wear", and a text matching no
// prefix gives "other".
std::string_view alarm_rule(std::string_view problem_text) {
    for (const auto& p : RULE_PREFIXES)
        if (problem_text.starts_with(p.prefix)) return p.rule;
    return "other";
}

const std::vector<std::string_view>& alarm_rules() {
    // Built once on first use: the distinct rules of the table in table order, with "other"
    // appended last, giving 13 kinds.
    static const std::vector<std::string_view> rules = [] {
        std::vector<std::string_view> out;
        for (const auto& p : RULE_PREFIXES)
            if (std::find(out.begin(), out.end(), p.rule) == out.end()) out.push_back(p.rule);
        out.push_back("other");
        return out;
    }();
    return rules;
}

std::vector<std::string> standing_problems(const json& state, const json& record) {
    const std::string device = value_text(jget(record, key::DEVICE));
    const std::string serial = value_text(jget(record, key::SERIAL));
    // The probe keys a device record by the answer's serial, else the scanned name.
    const json* device_record = nullptr;
    // Tries the serial as given, then trimmed, skipping blank ones; e.g. " ABC " then "ABC", and
    // the first that finds a record wins.
    for (const std::string& k : {serial, trim(serial)})
        if (!device_record && !trim(k).empty()) device_record = own_record(state, k, device);
    // The scanned name is the fallback only when the serial is blank, the same way the probe
    // chooses its key.
    if (!device_record && trim(serial).empty()) device_record = own_record(state, device, device);
    const json* cdi_record = nullptr;
    // The cdi_ record is looked up only when the record yields a disk key.
    if (const auto disk_key = record_disk_key(record))
        cdi_record = own_record(state, std::string(state_key::CDI_PREFIX) + *disk_key, device);

    const auto twins = texts_of(cdi_record);
    std::vector<std::string> out;
    // A device text is dropped when a cdi_ text extends it with " - "; e.g. "Wysoka temperatura X"
    // beside "Wysoka temperatura X - M" keeps only the latter.
    for (const auto& t : texts_of(device_record)) {
        const bool twinned =
            std::any_of(twins.begin(), twins.end(), [&](const std::string& c) { return c.starts_with(t + " - "); });
        if (!twinned) out.push_back(t);
    }
    out.insert(out.end(), twins.begin(), twins.end());
    // Duplicates are removed while keeping first-seen order.
    std::vector<std::string> unique;
    for (auto& t : out)
        if (std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(std::move(t));
    return unique;
}

MetricLimits metric_limits(const json& config) {
    const PassSettings s = read_pass_settings(config);
    MetricLimits l;
    l.temperature_celsius = static_cast<double>(s.temperature_warn_c.number);
    l.reallocated_sectors = static_cast<double>(s.reallocated_sectors_max.number);
    l.pending_sectors = static_cast<double>(s.pending_sectors_max.number);
    // A percentage becomes a ratio: 80 gives 0.8.
    l.health_ratio = static_cast<double>(s.health_min_percent.number) / 100.0;
    // Minutes to seconds: 60 gives 3600.
    l.interval_seconds = config_interval_minutes(config) * 60;
    return l;
}

std::string prometheus_label_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each character is handled once, so a backslash that was added is never escaped again.
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string prometheus_text(const json& records, const PassFigures& pass) {
    // With an empty object as state no device, cdi_ or known-disk record is found: every disk's
    // problem list is empty and no away disk is added.
    return prometheus_text(records, pass, json::object());
}

std::string prometheus_text(const json& records, const PassFigures& pass, const json& state) {
    std::vector<Disk> disks;
    std::set<std::string> record_keys;
    if (records.is_array()) {
        // samples_of_records gives one sample per record it keeps, so `next` stays in step only
        // while the skip condition below matches its own.
        const auto samples = samples_of_records(records, pass.time);
        std::size_t next = 0;
        std::set<std::string> seen;
        for (const json& record : records) {
            if (!record.is_object() || !record_disk_key(record)) continue;  // as samples_of_records skips
            Disk d;
            // `next` advances for every kept record, including those dropped as duplicates further
            // down, so the samples stay aligned.
            d.sample = samples[next++];
            d.labels = labels_of(d.sample.device, d.sample.model, d.sample.serial);
            d.problems = standing_problems(state, record);
            // Every disk key of the pass is collected, duplicates included, so none of these disks
            // is later taken as away.
            record_keys.insert(*record_disk_key(record));
            // The pass/fail series exists when the record has either a smart_passed boolean or a
            // health status; health_alarm decides 0 or 1.
            if (jget(record, key::SMART_PASSED).is_boolean() || is_set(record, key::HEALTH_STATUS))
                d.passed = health_alarm(record) ? 0 : 1;
            if (const json& passed = jget(jget(record, key::SELF_TEST), "passed"); passed.is_boolean())
                d.self_test_passed = passed.get<bool>() ? 1 : 0;
            // A collector refuses the whole file for one repeated series.
            if (!seen.insert(d.labels).second) continue;
            disks.push_back(std::move(d));
        }
    }
    // Known disks no source gave now, while the monitor calls them away.
    std::vector<Disk> away;
    // A known disk counts as away only when no record of this pass has its key and its absence
    // record holds an absence text.
    const json& known = jget(state, state_key::KNOWN_DISKS);
    if (known.is_object()) {
        std::set<std::string> seen;
        for (const auto& d : disks) seen.insert(d.labels);
        for (const auto& [disk_key, id] : known.items()) {
            if (record_keys.count(disk_key) || !id.is_object()) continue;
            const auto problems = texts_of(jmember(state, absence_record_key(state, id, disk_key)));
            if (std::none_of(problems.begin(), problems.end(), [](const std::string& t) { return is_absence_text(json(t)); }))
                continue;
            Disk d;
            d.labels = labels_of(value_text(jget(id, key::DEVICE)), value_text(jget(id, key::MODEL)),
                                 value_text(jget(id, key::SERIAL)));
            d.problems = problems;
            // Away disks whose labels equal a present disk's, or an earlier away disk's, are not
            // added.
            if (seen.insert(d.labels).second) away.push_back(std::move(d));
        }
    }
    // An unset value gives nullopt, which leaves that line out.
    auto opt = [](const auto& v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        return int_text(*v);
    };
    // The families are written in this array's order.
    const Family families[] = {
        // Every disk of the file, values or not: a series that ends marks a disk gone from it.
        {"kelvane_disk_info", "gauge", "1 for every disk in the last pass.",
         [&](const Disk&) -> std::optional<std::string> { return "1"; }},
        {"kelvane_disk_smart_passed", "gauge", "1 when the disk's own health verdict is good, 0 when it reports a failure.",
         [&](const Disk& d) { return opt(d.passed); }},
        {"kelvane_disk_temperature_celsius", "gauge", "Current disk temperature.",
         [&](const Disk& d) { return opt(d.sample.temperature); }},
        {"kelvane_disk_reallocated_sectors", "gauge", "Reallocated sectors (SMART attribute 5, raw).",
         [&](const Disk& d) { return opt(d.sample.reallocated); }},
        {"kelvane_disk_pending_sectors", "gauge", "Sectors waiting to be reallocated (SMART attribute 197, raw).",
         [&](const Disk& d) { return opt(d.sample.pending); }},
        {"kelvane_disk_uncorrectable_sectors", "gauge",
         "Uncorrectable sectors (SMART attribute 198, raw; NVMe: media and data integrity errors).",
         [&](const Disk& d) { return opt(d.sample.uncorrectable); }},
        {"kelvane_disk_health_ratio", "gauge", "Remaining health or life of the disk, 1 = new.",
         [&](const Disk& d) -> std::optional<std::string> {
             if (!d.sample.health_percent) return std::nullopt;
             // Percent to ratio: 85 gives 0.85.
             return number_text(static_cast<double>(*d.sample.health_percent) / 100.0);
         }},
        {"kelvane_disk_power_on_seconds_total", "counter", "Time the disk has been powered on.",
         [&](const Disk& d) -> std::optional<std::string> {
             if (!d.sample.power_hours) return std::nullopt;
             // Hours to seconds: 1000 gives 3600000.
             return number_text(static_cast<double>(*d.sample.power_hours) * 3600.0);
         }},
        {"kelvane_disk_written_bytes_total", "counter", "Data written to the disk as it reports it.",
         [&](const Disk& d) { return opt(d.sample.written_bytes); }},
        // Gauges: a disk's log may be cleared, and a counter must never go down.
        {"kelvane_disk_error_log_entries", "gauge", "Errors in the disk's ATA error log.",
         [&](const Disk& d) { return opt(d.sample.error_log_count); }},
        {"kelvane_disk_self_test_passed", "gauge", "1 when the disk's newest completed self-test passed, 0 when it failed.",
         [&](const Disk& d) { return opt(d.self_test_passed); }},
    };

    std::string out;
    for (const auto& f : families) {
        std::string lines;
        for (const auto& d : disks)
            if (auto v = f.value(d)) lines += std::string(f.name) + d.labels + " " + *v + "\n";
        // A family that has no value for any disk gets no HELP or TYPE header.
        if (lines.empty()) continue;
        out += std::string("# HELP ") + f.name + " " + f.help + "\n# TYPE " + f.name + " " + f.type + "\n" + lines;
    }
    // The verdict: every disk of the file and every disk the monitor calls away.
    std::vector<const Disk*> judged;
    for (const auto& d : disks) judged.push_back(&d);
    for (const auto& d : away) judged.push_back(&d);
    // The verdict series appear only when there is at least one present or away disk.
    if (!judged.empty()) {
        out += "# HELP kelvane_disk_problems Problems the monitor stands by for the disk (as its mail and state.json), 0 = OK.\n"
               "# TYPE kelvane_disk_problems gauge\n";
        // Away disks are counted here with their stored texts, although kelvane_disks below leaves
        // them out.
        for (const Disk* d : judged) out += "kelvane_disk_problems" + d->labels + " " + int_text(d->problems.size()) + "\n";
        out += "# HELP kelvane_disk_alarm 1 when the monitor's alarm rule of that kind holds a problem for the disk.\n"
               "# TYPE kelvane_disk_alarm gauge\n";
        for (const Disk* d : judged) {
            // The closing brace is cut so the rule label can be appended: {device="a",…} becomes
            // {device="a",…,rule="wear"}.
            const std::string head = d->labels.substr(0, d->labels.size() - 1);  // without the closing brace
            for (std::string_view rule : alarm_rules()) {
                const bool fired = std::any_of(d->problems.begin(), d->problems.end(),
                                               [&](const std::string& t) { return alarm_rule(t) == rule; });
                // Every rule is written for every judged disk, 0 or 1, so each alarm series exists
                // on every pass.
                out += "kelvane_disk_alarm" + head + ",rule=\"" + std::string(rule) + "\"} " + (fired ? "1" : "0") + "\n";
            }
        }
    }
    out += "# HELP kelvane_disks Disks with a SMART record in the last pass.\n# TYPE kelvane_disks gauge\n";
    // Counts only the distinct present disks, not the away ones.
    out += "kelvane_disks " + int_text(disks.size()) + "\n";
    out += "# HELP kelvane_pass_timestamp_seconds When the last check pass began.\n"
           "# TYPE kelvane_pass_timestamp_seconds gauge\n";
    out += "kelvane_pass_timestamp_seconds " + int_text(pass.time) + "\n";
    out += "# HELP kelvane_pass_duration_seconds How long the last check pass took.\n"
           "# TYPE kelvane_pass_duration_seconds gauge\n";
    out += "kelvane_pass_duration_seconds " + number_text(pass.duration_seconds) + "\n";
    out += "# HELP kelvane_smartctl_runs smartctl runs in the last check pass.\n# TYPE kelvane_smartctl_runs gauge\n";
    out += "kelvane_smartctl_runs " + int_text(pass.smartctl_runs) + "\n";
    // Written only when the pass supplied a count.
    if (pass.disks_read) {
        out += "# HELP kelvane_pass_disks_read Disks the last check pass read (sleeping disks left asleep not counted).\n"
               "# TYPE kelvane_pass_disks_read gauge\n";
        out += "kelvane_pass_disks_read " + int_text(*pass.disks_read) + "\n";
    }
    out += "# HELP kelvane_mail_waiting_texts Problem texts whose mail the server has not accepted yet.\n"
           "# TYPE kelvane_mail_waiting_texts gauge\n";
    out += "kelvane_mail_waiting_texts " + int_text(pass.mail_waiting) + "\n";
    out += "# HELP kelvane_mail_waiting_since_timestamp_seconds When the first send of the waiting texts failed; "
           "0 when none waits.\n# TYPE kelvane_mail_waiting_since_timestamp_seconds gauge\n";
    out += "kelvane_mail_waiting_since_timestamp_seconds " + int_text(pass.mail_waiting_since) + "\n";
    out += "# HELP kelvane_mail_failed_sends_total Problem mails the server did not accept.\n"
           "# TYPE kelvane_mail_failed_sends_total counter\n";
    out += "kelvane_mail_failed_sends_total " + int_text(pass.mail_failed_sends) + "\n";
    // The limits are always written, whatever the disks, so rules elsewhere can compare against
    // them.
    const struct {
        const char* name;
        const char* help;
        std::string value;
    } limits[] = {
        {"kelvane_limit_temperature_celsius", "Temperature at or above which a disk is a problem.",
         limit_text(pass.limits.temperature_celsius)},
        {"kelvane_limit_reallocated_sectors", "Reallocated sectors above which a disk is a problem.",
         limit_text(pass.limits.reallocated_sectors)},
        {"kelvane_limit_pending_sectors", "Pending sectors above which a disk is a problem.",
         limit_text(pass.limits.pending_sectors)},
        {"kelvane_limit_health_ratio", "Health below which a disk is a problem; 0 when that rule is off.",
         limit_text(pass.limits.health_ratio)},
        {"kelvane_check_interval_seconds", "Wait between two check passes.", int_text(pass.limits.interval_seconds)},
    };
    for (const auto& l : limits)
        out += std::string("# HELP ") + l.name + " " + l.help + "\n# TYPE " + l.name + " gauge\n" + l.name + " " +
               l.value + "\n";
    return out;
}

// A link at the path is refused before anything is written; otherwise the platform's atomic write
// does the work and reports through `error`.
bool write_prometheus_textfile(const std::filesystem::path& path, std::string_view text, std::string* error) {
    if (platform::is_link(path)) {
        if (error) *error = "symbolic link: " + platform::path_text(path);
        return false;
    }
    return platform::write_file_atomic(path, text, platform::FileMode::Shared, error);
}

}  // namespace kelvane::monitor
