#include "setup_email/write_config.hpp"

#include "core/config.hpp"
#include "core/text.hpp"
#include "setup_email/smtp_guess.hpp"

namespace kelvane::setup_email {

namespace {

bool _missing(const std::optional<std::string>& v) { return !v || v->empty(); }

long long _whole_number(std::string_view text, std::string_view what) {
    long long n = 0;
    if (!parse_whole_number(text, n))
        throw WizardError(std::string(what) + " nie jest liczba calkowita: '" + std::string(text) + "'");
    return n;
}

// Text that cannot be written as UTF-8 JSON would be altered on the way to
// the file; refuse it instead of storing a different password or address.
const std::string& _text(const std::string& value, std::string_view what) {
    if (!is_valid_utf8(value)) throw WizardError(std::string(what) + " nie jest tekstem UTF-8");
    return value;
}

const std::string* _ini_value(const IniValues& ini, const char* key) {
    const auto it = ini.find(key);
    return it == ini.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace

const json& DEFAULTS() {
    static const json defaults = [] {
        json d = DEFAULT_CONFIG();
        d["email"]["to"] = json::array({std::string(DEFAULT_RECIPIENT)});
        return d;
    }();
    return defaults;
}

bool is_yes(std::string_view word) {
    const std::string w = lower(word);
    return w == "true" || w == "1" || w == "yes" || w == "tak";
}

json build_config(const WizardInput& input) {
    json cfg = DEFAULTS();

    std::string host = input.host.value_or("");
    long long port = 0;
    if (_missing(input.host) || _missing(input.port)) {
        const std::string& basis = !input.login.empty()          ? input.login
                                   : !input.recipients.empty() ? input.recipients.front()
                                                               : std::string();
        const SmtpServer guess = guess_smtp(basis);
        if (_missing(input.host)) host = guess.host;
        port = guess.port;
    }
    if (!_missing(input.port)) port = _whole_number(*input.port, "Port SMTP");

    json to = json::array();
    for (const std::string& r : input.recipients) to.push_back(_text(r, "Adres odbiorcy"));

    json& email = cfg["email"];
    email["enabled"] = true;
    email["to"] = std::move(to);
    email["username"] = _text(input.login, "Login");
    email["password"] = _text(input.password, "Haslo");
    email["from"] = input.login;
    email["smtp_host"] = _text(host, "Serwer SMTP");
    email["smtp_port"] = port;
    email["use_ssl"] = port == 465;
    email["use_tls"] = port != 465;

    if (input.ini) {
        const IniValues& ini = *input.ini;
        for (const char* key : {"temperature_warn_c", "reallocated_sectors_max", "pending_sectors_max",
                                "ssd_remaining_life_min_percent", "health_min_percent", "free_space_min_gb"})
            if (const std::string* v = _ini_value(ini, key)) cfg["thresholds"][key] = _whole_number(*v, key);
        if (const std::string* v = _ini_value(ini, "check_interval_minutes"))
            cfg["check_interval_minutes"] = _whole_number(*v, "check_interval_minutes");
        if (const std::string* v = _ini_value(ini, "send_ok_report")) cfg["notify"]["send_ok_report"] = is_yes(*v);
        for (const char* key : {"skip_standby", "alert_missing_disk", "notify_resolved", "report_plots"})
            if (const std::string* v = _ini_value(ini, key)) cfg["extras"][key] = is_yes(*v);
        for (const char* key : {"standby_max_skips", "remind_every_hours"})
            if (const std::string* v = _ini_value(ini, key)) cfg["extras"][key] = _whole_number(*v, key);
        if (const std::string* v = _ini_value(ini, "prometheus_textfile"))
            cfg["extras"]["prometheus_textfile"] = trim(_text(*v, "prometheus_textfile"));
        if (const std::string* v = _ini_value(ini, "smtp_use_tls")) email["use_tls"] = is_yes(*v);
        if (const std::string* v = _ini_value(ini, "smtp_use_ssl")) email["use_ssl"] = is_yes(*v);
        if (const std::string* v = _ini_value(ini, "from_name")) email["from_name"] = _text(*v, "from_name");
        if (const std::string* v = _ini_value(ini, "email_from")) email["from"] = _text(*v, "email_from");
    }
    return cfg;
}

json write_config(const WizardInput& input) {
    json cfg = build_config(input);
    std::string error;
    if (!save_config(cfg, &error)) throw WizardError("Nie mozna zapisac config.json: " + error);
    return cfg;
}

}  // namespace kelvane::setup_email
