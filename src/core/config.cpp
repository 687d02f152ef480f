/*
 * Reads, merges, checks and saves config.json. parse_config_file reads a size-capped file, parses
 * it, and requires an object with a valid check interval. load_config and load_config_if_exists
 * then remove smartctl_path and the metrics file path when the file, or what it names, may be
 * changed by non-administrators, giving each warning once per run. load_config_merged lays the
 * file over DEFAULT_CONFIG and unprotects the password, while save_config protects it again before
 * an atomic write with secret file mode. The config_* readers turn setting values into numbers,
 * switches and thresholds, throwing ConfigError when a value has the wrong type.
 */
#include "core/config.hpp"

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace kelvane {

namespace fs = std::filesystem;

namespace {

// config.json is small (the writers make about 1 KB): anything far larger is no configuration.
constexpr std::size_t CONFIG_READ_CAP = 1u << 20;

json parse_config_file(const fs::path& path) {
    std::string why;
    // The cap limits how much is read; `why` receives the reason when reading fails.
    auto text = platform::read_file(path, &why, CONFIG_READ_CAP);
    if (!text)
        throw ConfigError("Nie mozna odczytac pliku konfiguracji: " + platform::path_text(path) +
                          (why.empty() ? std::string() : " (" + why + ")"));
    json doc;
    try {
        doc = json_parse(*text);
    } catch (const JsonError& e) {
        throw ConfigError(std::string("Bledny plik konfiguracji ") + platform::path_text(path) + ": " + e.what());
    }
    if (!doc.is_object()) throw ConfigError("Bledny plik konfiguracji " + platform::path_text(path) + ": oczekiwano obiektu JSON");
    // An interval that is no whole number is a malformed file for every command, not only for the service.
    config_interval_minutes(doc);
    return doc;
}

// A warning the service would repeat at every pass is given once per program run.
void warn_once(const std::string& message) {
    // Function-local statics shared by every thread; the mutex guards the set of messages already
    // given.
    static std::mutex mutex;
    static std::set<std::string> told;
    std::unique_lock lock(mutex);
    // A repeated message returns at once; the lock is released before logging, so a slow log does
    // not hold back other threads.
    if (!told.insert(message).second) return;
    lock.unlock();
    log_warning("%s", message);
}

std::string untrusted_file_text(const fs::path& config_file) {
    return "plik " + platform::path_text(config_file) + " moga zmieniac konta inne niz administratorzy";
}

// The monitor's own files in the data folder, which a metrics file must not
// replace (nor a hidden name, which its temporary files take).
bool monitor_file_name(const fs::path& name) {
    const std::string n = platform::path_text(name);
    for (std::string_view own : {"config.json", "state.json", "state.json.bad", "smart_data.json", "history.jsonl",
                                 "disk_monitor.log", "disk_monitor.log.old", "check_now.flag", "gui_err.log",
                                 "tray_err.log"})
        if (n == own) return true;
    // An empty name, or any name starting with a dot, also counts as the monitor's own.
    return n.empty() || n.starts_with(".");
}

// Every path from config.json under one rule: what an untrusted file names
// is left out of the document, so nothing later runs or writes it.
void drop_untrusted_paths(json& doc, const fs::path& path) {
    const std::string program_key(setting::SMARTCTL_PATH.key());
    // Only string values are checked; a trimmed empty string is kept as it is.
    if (const json* program = jmember(doc, program_key); program && program->is_string()) {
        const std::string configured = trim(program->get<std::string>());
        if (!configured.empty() && !smartctl_path_trusted(configured, path)) doc.erase(program_key);
    }
    const std::string section(setting::PROMETHEUS_TEXTFILE.section()), metrics_key(setting::PROMETHEUS_TEXTFILE.key());
    // contains is tested before operator[], so a missing section is never inserted.
    json* extras = doc.is_object() && doc.contains(section) ? &doc[section] : nullptr;
    if (extras && extras->is_object()) {
        const json* metrics = jmember(*extras, metrics_key);
        if (metrics && metrics->is_string()) {
            const std::string configured = trim(metrics->get<std::string>());
            if (!configured.empty() && !metrics_path_trusted(configured, path)) extras->erase(metrics_key);
        }
    }
}

}  // namespace

bool config_file_trusted(const fs::path& config_file) {
    std::error_code ec;
    // A config file that does not exist has nothing in it to distrust.
    if (!fs::exists(config_file, ec)) return true;
    bool trusted = platform::only_admins_can_write(config_file);
    // On POSIX the folder itself must be closed too; on Windows ordinary
    // users may add files to the data directory (the check-now flag), which
    // its access lists keep from replacing ours.
    if constexpr (!platform::is_windows) trusted = trusted && platform::only_admins_can_write(config_file.parent_path());
    return trusted;
}

bool program_trusted(const std::string& program) {
    fs::path file = platform::utf8_path(program);
    if (!file.has_parent_path()) {
        // A bare name runs what the search path finds: that is the program.
        const auto found = platform::find_in_path(program);
        // A bare name the search path cannot find is let through, since the launch will simply
        // fail.
        if (!found) return true;  // nothing runs: the call fails as "not found"
        file = *found;
    }
    std::error_code ec;
    // An existing program is judged by who may write it.
    if (fs::exists(file, ec)) return platform::only_admins_can_write(file);
    // Not there yet: whoever may create it in its folder could choose what runs.
    const fs::path folder = fs::absolute(file, ec).parent_path();
    // A folder that cannot be resolved or does not exist leaves nothing to create, so the name
    // passes.
    if (ec || !fs::exists(folder, ec)) return true;
    return platform::only_admins_can_write(folder);
}

bool smartctl_path_trusted(const std::string& program, const fs::path& config_file) {
    if (!config_file_trusted(config_file)) {
        warn_once("Pomijam smartctl_path (" + program + "): " + untrusted_file_text(config_file) +
                  " - szukam smartctl samodzielnie.");
        return false;
    }
    if (!program_trusted(program)) {
        warn_once("Pomijam smartctl_path (" + program +
                  "): program moga zmieniac konta inne niz administratorzy - szukam smartctl samodzielnie.");
        return false;
    }
    return true;
}

bool metrics_path_trusted(const std::string& file, const fs::path& config_file) {
    // A trusted config file may name a metrics file anywhere.
    if (config_file_trusted(config_file)) return true;
    // From an untrusted file only a name directly in the data folder: the
    // metrics file is replaced by renaming, so nothing outside it is reached.
    const fs::path target = platform::utf8_path(file).lexically_normal();
    std::error_code ec;
    // The path must be absolute, lexically normalised and not one of the monitor's own names, and
    // its folder must be the data folder itself; an error from equivalent counts as outside.
    const bool inside = target.is_absolute() && target.has_filename() && !monitor_file_name(target.filename()) &&
                        fs::equivalent(target.parent_path(), config_file.parent_path(), ec) && !ec;
    if (inside) return true;
    warn_once("Pomijam " + std::string(setting::PROMETHEUS_TEXTFILE.path) + " (" + file +
              "): " + untrusted_file_text(config_file) + " - plik metryk tylko w folderze danych (" +
              platform::path_text(config_file.parent_path()) + ").");
    return false;
}

json load_config() {
    const fs::path path = paths().config_path;
    std::error_code ec;
    // A missing file is logged and thrown as ConfigMissing; load_config_if_exists gives an empty
    // object instead.
    if (!fs::exists(path, ec)) {
        log_error("Brak pliku konfiguracji: %s", path);
        throw ConfigMissing("Brak pliku konfiguracji: " + platform::path_text(path));
    }
    json doc = parse_config_file(path);
    drop_untrusted_paths(doc, path);
    return doc;
}

json load_config_if_exists() {
    const fs::path path = paths().config_path;
    std::error_code ec;
    if (!fs::exists(path, ec)) return json::object();
    json doc = parse_config_file(path);
    drop_untrusted_paths(doc, path);
    return doc;
}

void put_setting(json& doc, const Setting& setting, json value) {
    const std::string key(setting.key());
    // An empty section name means a top-level key.
    if (setting.section().empty()) doc[key] = std::move(value);
    else doc[std::string(setting.section())][key] = std::move(value);
}

const json* setting_value(const json& doc, const Setting& setting) {
    if (setting.section().empty()) return jmember(doc, setting.key());
    const json* section = jmember(doc, setting.section());
    return section ? jmember(*section, setting.key()) : nullptr;
}

const json& DEFAULT_CONFIG() {
    // Built once on first call; only settings marked written are included, switches as booleans
    // and recipients as an empty array.
    static const json defaults = [] {
        json d = json::object();
        for (const Setting& s : SETTINGS) {
            if (!s.written) continue;
            switch (s.kind) {
                case SettingKind::Whole:
                case SettingKind::Threshold:
                case SettingKind::Port: put_setting(d, s, s.default_value); break;
                case SettingKind::Switch: put_setting(d, s, s.default_value != 0); break;
                case SettingKind::Text:
                case SettingKind::Secret:
                case SettingKind::Sender: put_setting(d, s, std::string(s.default_text)); break;
                case SettingKind::Recipients: put_setting(d, s, json::array()); break;
            }
        }
        return d;
    }();
    return defaults;
}

json load_config_merged() {
    json result = DEFAULT_CONFIG();
    const fs::path path = paths().config_path;
    std::error_code ec;
    if (!fs::exists(path, ec)) return result;
    try {
        const json file = parse_config_file(path);
        std::vector<std::string> sections;
        for (const Setting& s : SETTINGS)
            if (!s.section().empty() && std::find(sections.begin(), sections.end(), s.section()) == sections.end())
                sections.emplace_back(s.section());
        // Top-level keys that are not sections replace the defaults whole; sections are merged key
        // by key below, so missing keys keep their defaults.
        for (const auto& [key, value] : file.items())
            if (std::find(sections.begin(), sections.end(), key) == sections.end()) result[key] = value;
        for (const std::string& section : sections) {
            const json* sec = jmember(file, section);
            if (!sec) continue;
            // A section that is not an object discards the whole file, as any parse error does.
            if (!sec->is_object()) return DEFAULT_CONFIG();
            for (const auto& [key, value] : sec->items()) result[section][key] = value;
        }
        if (const json* password = setting_value(result, setting::PASSWORD); password && password->is_string())
            put_setting(result, setting::PASSWORD, platform::unprotect_secret(password->get<std::string>()).value_or(""));
    } catch (const std::exception&) {
        return DEFAULT_CONFIG();
    }
    return result;
}

bool save_config(const json& doc, std::string* error) {
    json out = doc;
    if (const json* password = setting_value(out, setting::PASSWORD); password && password->is_string()) {
        const std::string plain = password->get<std::string>();
        // An empty password is written as it is, unprotected.
        if (!plain.empty()) put_setting(out, setting::PASSWORD, platform::protect_secret(plain));
    }
    return platform::write_file_atomic(paths().config_path, json_dump(out, JsonStyle::Indent),
                                       platform::FileMode::Secret, error);
}

const json& config_section(const json& config, std::string_view name) {
    static const json empty = json::object();
    const json* sec = jmember(config, name);
    if (!sec) return empty;
    // An absent section gives a shared empty object; one that is present but not an object throws.
    if (!sec->is_object())
        throw ConfigError("config.json: sekcja '" + std::string(name) + "' nie jest obiektem: " + config_value_json(*sec));
    return *sec;
}

std::string config_value_json(const json& v) {
    std::string text = json_dump(v, JsonStyle::OneLine);
    constexpr std::size_t shown = 200;
    // Longer text is decoded so the cut keeps 200 whole characters and never splits a UTF-8
    // sequence.
    if (text.size() <= shown) return text;
    const std::u32string chars = utf8_decode(text);
    return chars.size() <= shown ? text : utf8_encode(std::u32string_view(chars).substr(0, shown)) + "...";
}

namespace {
std::string refused_text(const json& v) { return config_value_json(v); }
}  // namespace

long long config_whole_number(const json& value, std::string_view what) {
    // true gives 1. Floats are truncated toward zero (2.9 gives 2, -2.9 gives -2) below 9.2e18,
    // which stays inside long long; numeric strings are parsed.
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (auto i = json_to_i64(value)) return *i;
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<long long>(std::trunc(d));
    }
    if (value.is_string()) {
        long long n;
        if (parse_whole_number(value.get<std::string>(), n)) return n;
    }
    throw ConfigError("config.json: " + std::string(what) + " nie jest liczba calkowita: " + refused_text(value));
}

bool config_setting_on(const json& config, const Setting& setting) {
    const json& sec = config_section(config, setting.section());
    // A missing key gives the setting's fallback as a switch: any non-zero fallback means on.
    if (!jmember(sec, setting.key())) return setting.fallback != 0;
    return config_switch_on(sec, setting.key());
}

long long config_setting_number(const json& config, const Setting& setting) {
    const json* v = jmember(config_section(config, setting.section()), setting.key());
    // Here null counts as absent and gives the fallback, unlike the check interval.
    if (!v || v->is_null()) return setting.fallback;
    return config_whole_number(*v, setting.path);
}

json config_threshold(const json& config, const Setting& threshold) {
    const json* v = jmember(config_section(config, threshold.section()), threshold.key());
    if (!v) return json(threshold.fallback);
    // Booleans pass as numbers; anything else that is no number throws.
    if (v->is_number() || v->is_boolean()) return *v;
    throw ConfigError("config.json: " + std::string(threshold.path) + " nie jest liczba: " + refused_text(*v));
}

long long config_interval_minutes(const json& config) {
    // null is no whole number here: a malformed file, not an absent key.
    const json* v = jmember(config, setting::CHECK_INTERVAL_MINUTES.key());
    if (!v) return setting::CHECK_INTERVAL_MINUTES.fallback;
    return config_whole_number(*v, setting::CHECK_INTERVAL_MINUTES.path);
}

std::optional<std::string> config_password(const json& email_section) {
    const json* v = jmember(email_section, "password");
    // No password, or null, gives an empty string; a non-string is returned as its text; a string
    // is unprotected, which may give no value.
    if (!v || v->is_null()) return std::string();
    if (!v->is_string()) return value_text(*v);
    return platform::unprotect_secret(v->get<std::string>());
}

// Keeps both the number and the value's original text.
Threshold threshold(const json& value) { return {json_number_value(value), value_text(value)}; }

PassSettings read_pass_settings(const json& config) {
    PassSettings s;
    s.temperature_warn_c = threshold(config_threshold(config, setting::TEMPERATURE_WARN_C));
    s.reallocated_sectors_max = threshold(config_threshold(config, setting::REALLOCATED_SECTORS_MAX));
    s.pending_sectors_max = threshold(config_threshold(config, setting::PENDING_SECTORS_MAX));
    s.ssd_remaining_life_min_percent = threshold(config_threshold(config, setting::SSD_REMAINING_LIFE_MIN_PERCENT));
    s.health_min_percent = threshold(config_threshold(config, setting::HEALTH_MIN_PERCENT));
    s.free_space_min_gb = threshold(config_threshold(config, setting::FREE_SPACE_MIN_GB));
    s.send_ok_report = config_setting_on(config, setting::SEND_OK_REPORT);
    return s;
}

long double json_number_value(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // Unsigned is tried before signed, then wider integers through json_to_u128; anything that is
    // no number becomes NaN.
    if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<long double>(v.get<std::int64_t>());
    if (v.is_number_float()) return v.get<double>();
    if (auto u = json_to_u128(v)) return static_cast<long double>(*u);
    return std::numeric_limits<long double>::quiet_NaN();
}

}  // namespace kelvane
