#include "core/config.hpp"

#include "core/extras.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

namespace kelvane {

namespace fs = std::filesystem;

namespace {

json parse_config_file(const fs::path& path) {
    auto text = platform::read_file(path);
    if (!text) throw ConfigError("Nie mozna odczytac pliku konfiguracji: " + platform::path_text(path));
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

// A refused smartctl_path is left out of the document, so nothing later runs it.
void drop_untrusted_smartctl_path(json& doc, const fs::path& path) {
    const json* program = jmember(doc, "smartctl_path");
    if (!program || !program->is_string()) return;
    const std::string configured = trim(program->get<std::string>());
    if (configured.empty() || smartctl_path_trusted(configured, path)) return;
    doc.erase("smartctl_path");
}

}  // namespace

bool smartctl_path_trusted(const std::string& program, const fs::path& config_file) {
    std::error_code ec;
    if (!fs::exists(config_file, ec)) return true;
    bool trusted = platform::only_admins_can_write(config_file);
    // On POSIX the folder itself must be closed too; on Windows ordinary
    // users may add files to the data directory (the check-now flag), which
    // its access lists keep from replacing ours.
    if constexpr (!platform::is_windows) trusted = trusted && platform::only_admins_can_write(config_file.parent_path());
    if (trusted) return true;
    // Once per program and file: the service reads the file every pass.
    static std::mutex mutex;
    static std::string last_told;
    const std::string key = program + '\n' + platform::path_text(config_file);
    std::lock_guard lock(mutex);
    if (std::exchange(last_told, key) != key)
        log_warning("Pomijam smartctl_path (%s): plik %s moga zmieniac konta inne niz administratorzy - "
                    "szukam smartctl samodzielnie.",
                    program, config_file);
    return false;
}

json load_config() {
    const fs::path path = paths().config_path;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        log_error("Brak pliku konfiguracji: %s", path);
        throw ConfigMissing("Brak pliku konfiguracji: " + platform::path_text(path));
    }
    json doc = parse_config_file(path);
    drop_untrusted_smartctl_path(doc, path);
    return doc;
}

json load_config_if_exists() {
    const fs::path path = paths().config_path;
    std::error_code ec;
    if (!fs::exists(path, ec)) return json::object();
    json doc = parse_config_file(path);
    drop_untrusted_smartctl_path(doc, path);
    return doc;
}

const json& DEFAULT_CONFIG() {
    static const json defaults = [] {
        json d = json::object();
        d["check_interval_minutes"] = 60;
        d["smartctl_path"] = "";
        d["thresholds"] = {{"temperature_warn_c", 55},         {"reallocated_sectors_max", 0},
                           {"pending_sectors_max", 0},         {"ssd_remaining_life_min_percent", 10},
                           {"health_min_percent", 90},         {"free_space_min_gb", 5}};
        d["notify"] = {{"send_ok_report", false}};
        d["email"] = {{"enabled", true},  {"smtp_host", std::string(DEFAULT_SMTP_HOST)},
                      {"smtp_port", 587}, {"use_tls", true},
                      {"use_ssl", false}, {"username", ""},
                      {"password", ""},   {"from", ""},
                      {"to", json::array()}};
        d[std::string(EXTRAS_SECTION)] = default_extras();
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
        for (const auto& [key, value] : file.items()) {
            if (key == "thresholds" || key == "notify" || key == "email" || key == EXTRAS_SECTION) continue;
            result[key] = value;
        }
        for (const char* section : {"thresholds", "notify", "email", "extras"}) {
            const json* sec = jmember(file, section);
            if (!sec) continue;
            if (!sec->is_object()) return DEFAULT_CONFIG();
            for (const auto& [key, value] : sec->items()) result[section][key] = value;
        }
        if (const json* email = jmember(result, "email"); email && email->contains("password") &&
                                                             (*email)["password"].is_string()) {
            auto plain = platform::unprotect_secret((*email)["password"].get<std::string>());
            result["email"]["password"] = plain.value_or("");
        }
    } catch (const std::exception&) {
        return DEFAULT_CONFIG();
    }
    return result;
}

bool save_config(const json& doc, std::string* error) {
    json out = doc;
    if (json* email = out.is_object() && out.contains("email") ? &out["email"] : nullptr;
        email && email->is_object() && email->contains("password") && (*email)["password"].is_string()) {
        const std::string plain = (*email)["password"].get<std::string>();
        if (!plain.empty()) (*email)["password"] = platform::protect_secret(plain);
    }
    return platform::write_file_atomic(paths().config_path, json_dump(out, JsonStyle::Indent),
                                       platform::FileMode::Secret, error);
}

const json& config_section(const json& config, std::string_view name) {
    static const json empty = json::object();
    const json* sec = jmember(config, name);
    if (!sec) return empty;
    if (!sec->is_object()) throw ConfigError("config.json: sekcja '" + std::string(name) + "' nie jest obiektem");
    return *sec;
}

namespace {
// A refused value as the error shows it; null must stay visible there.
std::string refused_text(const json& v) { return v.is_null() ? "null" : value_text(v); }
}  // namespace

long long config_whole_number(const json& value, std::string_view what) {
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

json config_threshold(const json& config, std::string_view key, long long fallback) {
    const json& sec = config_section(config, "thresholds");
    const json* v = jmember(sec, key);
    if (!v) return json(fallback);
    if (v->is_number() || v->is_boolean()) return *v;
    throw ConfigError("config.json: thresholds." + std::string(key) + " nie jest liczba: " + refused_text(*v));
}

long long config_interval_minutes(const json& config) {
    const json* v = jmember(config, "check_interval_minutes");
    if (!v) return 60;
    return config_whole_number(*v, "check_interval_minutes");
}

std::optional<std::string> config_password(const json& email_section) {
    const json* v = jmember(email_section, "password");
    if (!v || v->is_null()) return std::string();
    if (!v->is_string()) return value_text(*v);
    return platform::unprotect_secret(v->get<std::string>());
}

Threshold threshold(const json& value) { return {json_number_value(value), value_text(value)}; }

PassSettings read_pass_settings(const json& config) {
    PassSettings s;
    s.temperature_warn_c = threshold(config_threshold(config, "temperature_warn_c", 55));
    s.reallocated_sectors_max = threshold(config_threshold(config, "reallocated_sectors_max", 0));
    s.pending_sectors_max = threshold(config_threshold(config, "pending_sectors_max", 0));
    s.ssd_remaining_life_min_percent = threshold(config_threshold(config, "ssd_remaining_life_min_percent", 10));
    s.health_min_percent = threshold(config_threshold(config, "health_min_percent", 0));
    s.free_space_min_gb = threshold(config_threshold(config, "free_space_min_gb", 0));
    s.send_ok_report = config_switch_on(config_section(config, "notify"), "send_ok_report");
    return s;
}

long double json_number_value(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<long double>(v.get<std::int64_t>());
    if (v.is_number_float()) return v.get<double>();
    if (auto u = json_to_u128(v)) return static_cast<long double>(*u);
    return std::numeric_limits<long double>::quiet_NaN();
}

}  // namespace kelvane
