#include "desktop/model/settings_view.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kelvane::desktop {

namespace {

// The number fields, in file order, with the value an empty field gives.
struct NumberField {
    const char* key;
    long long fallback;
};
constexpr NumberField NUMBER_FIELDS[] = {
    {"check_interval_minutes", 60},
    {"thresholds.temperature_warn_c", 55},
    {"thresholds.reallocated_sectors_max", 0},
    {"thresholds.pending_sectors_max", 0},
    {"thresholds.ssd_remaining_life_min_percent", 10},
    {"thresholds.health_min_percent", 0},
    {"thresholds.free_space_min_gb", 0},
    {"extras.standby_max_skips", 24},
    {"extras.remind_every_hours", 0},
};

const json* dotted(const json& config, std::string_view key) {
    const auto dot = key.find('.');
    if (dot == std::string_view::npos) return jmember(config, key);
    const json* section = jmember(config, key.substr(0, dot));
    return section ? jmember(*section, key.substr(dot + 1)) : nullptr;
}

std::string field_text(const json* v) {
    if (!v || v->is_null()) return {};
    return value_text(*v);
}

std::string label_of(std::string_view key) {
    for (const auto& group : settings_form())
        for (const auto& row : group.rows)
            if (row.key == key) return field_name(row.label);
    return std::string(key);
}

}  // namespace

const std::vector<FormGroup>& settings_form() {
    static const std::vector<FormGroup> form = {
        {"Powiadomienia e-mail",
         {
             {"email.enabled", "Włącz wysyłkę e-mail", FieldKind::Check},
             {"email.smtp_host", "Serwer SMTP:", FieldKind::Entry, 40},
             {"email.smtp_port", "Port:", FieldKind::Entry, 10},
             {"email.username", "Login (e-mail):", FieldKind::Entry, 40},
             {"email.password", "Hasło (app password):", FieldKind::Masked, 40},
             {"email.from", "Nadawca (From):", FieldKind::Entry, 40},
             {"email.to", "Odbiorcy (po przecinku):", FieldKind::MultiLine, 40, 3},
             {"email.use_tls", "STARTTLS (port 587)", FieldKind::CheckPair, 0, 1, "email.use_ssl", "SSL (port 465)"},
             {"", std::string(SETTINGS_HINT), FieldKind::Hint},
         }},
        {"Progi alarmów",
         {
             {"thresholds.temperature_warn_c", "Temperatura — alarm od (°C):", FieldKind::Entry, 10},
             {"thresholds.reallocated_sectors_max", "Realokowane sektory — max:", FieldKind::Entry, 10},
             {"thresholds.pending_sectors_max", "Oczekujące sektory — max:", FieldKind::Entry, 10},
             {"thresholds.ssd_remaining_life_min_percent", "Min. pozostała żywotność SSD (%):", FieldKind::Entry, 10},
             {"thresholds.health_min_percent", "Alarm gdy zdrowie dysku < (%):  [0=wył.]", FieldKind::Entry, 10},
             {"thresholds.free_space_min_gb", "Alarm gdy wolne miejsce < (GB):  [0=wył.]", FieldKind::Entry, 10},
         }},
        {"Ustawienia ogólne",
         {
             {"check_interval_minutes", "Sprawdzaj co (minut):", FieldKind::Entry, 10},
             {"smartctl_path", "Ścieżka smartctl (puste = auto):", FieldKind::Entry, 40},
             {"notify.send_ok_report", "Wysyłaj raport także gdy wszystko OK", FieldKind::Check},
         }},
        {std::string(EXTRAS_GROUP),
         {
             {"extras.skip_standby", "Nie wybudzaj uśpionych dysków (tryb standby)", FieldKind::Check},
             {"extras.standby_max_skips", "Maks. pominiętych sprawdzeń uśpionego dysku:  [0=bez limitu]",
              FieldKind::Entry, 10},
             {"extras.alert_missing_disk", "Alarm gdy dysk zniknie z systemu", FieldKind::Check},
             {"extras.notify_resolved", "Wysyłaj e-mail, gdy problem zniknie", FieldKind::Check},
             {"extras.remind_every_hours", "Przypominaj o trwającym problemie co (godzin):  [0=wył.]",
              FieldKind::Entry, 10},
             {"extras.report_plots", "Wykresy trendów w raporcie HTML", FieldKind::Check},
             {"extras.prometheus_textfile", "Plik metryk Prometheus (puste = wył.):", FieldKind::Entry, 40},
         }},
    };
    return form;
}

const std::string& FieldValues::text(std::string_view key) const {
    static const std::string empty;
    for (const auto& [k, v] : texts)
        if (k == key) return v;
    return empty;
}

bool FieldValues::check(std::string_view key) const {
    for (const auto& [k, v] : checks)
        if (k == key) return v;
    return false;
}

void FieldValues::set_text(std::string_view key, std::string value) {
    for (auto& [k, v] : texts)
        if (k == key) {
            v = std::move(value);
            return;
        }
    texts.emplace_back(std::string(key), std::move(value));
}

void FieldValues::set_check(std::string_view key, bool value) {
    for (auto& [k, v] : checks)
        if (k == key) {
            v = value;
            return;
        }
    checks.emplace_back(std::string(key), value);
}

FieldValues form_values(const json& config) {
    FieldValues values;
    for (const auto& group : settings_form()) {
        for (const auto& row : group.rows) {
            switch (row.kind) {
            case FieldKind::Hint:
                break;
            case FieldKind::Check:
                {
                const json* v = dotted(config, row.key);
                values.set_check(row.key, v && truthy(*v));
                break;
            }
            case FieldKind::CheckPair: {
                const json* a = dotted(config, row.key);
                const json* b = dotted(config, row.key2);
                values.set_check(row.key, a && truthy(*a));
                values.set_check(row.key2, b && truthy(*b));
                break;
            }
            case FieldKind::MultiLine: {
                const json* to = dotted(config, row.key);
                std::vector<std::string> parts;
                if (to && to->is_array())
                    for (const auto& item : *to) parts.push_back(value_text(item));
                else if (to && !to->is_null())
                    parts.push_back(value_text(*to));
                values.set_text(row.key, join(parts, ", "));
                break;
            }
            default:
                values.set_text(row.key, field_text(dotted(config, row.key)));
            }
        }
    }
    return values;
}

long long collect_port(std::string_view text) {
    long long n;
    if (parse_whole_number(text, n)) return n;
    return 587;
}

std::optional<long long> collect_number(std::string_view text, long long fallback) {
    if (text.empty()) return fallback;
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    // Decimal only: no hexadecimal, infinity or NaN, which strtod would take.
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return std::nullopt;
    return static_cast<long long>(std::trunc(d));
}

std::vector<std::string> collect_recipients(std::string_view text) {
    const std::string joined = replace_all(replace_all(trim(text), "\r\n", ","), "\n", ",");
    std::vector<std::string> out;
    for (const auto& piece : split(joined, ',')) {
        std::string t = trim(piece);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

CollectResult collect_settings(const FieldValues& v) {
    long long numbers[std::size(NUMBER_FIELDS)];
    for (std::size_t i = 0; i < std::size(NUMBER_FIELDS); ++i) {
        const auto& field = NUMBER_FIELDS[i];
        auto n = collect_number(v.text(field.key), field.fallback);
        if (!n)
            return {std::nullopt, "pole „" + label_of(field.key) + "” nie zawiera liczby: „" + v.text(field.key) + "”"};
        numbers[i] = *n;
    }
    json doc = json::object();
    doc["check_interval_minutes"] = numbers[0];
    doc["smartctl_path"] = trim(v.text("smartctl_path"));
    doc["thresholds"] = json::object();
    doc["thresholds"]["temperature_warn_c"] = numbers[1];
    doc["thresholds"]["reallocated_sectors_max"] = numbers[2];
    doc["thresholds"]["pending_sectors_max"] = numbers[3];
    doc["thresholds"]["ssd_remaining_life_min_percent"] = numbers[4];
    doc["thresholds"]["health_min_percent"] = numbers[5];
    doc["thresholds"]["free_space_min_gb"] = numbers[6];
    doc["notify"] = {{"send_ok_report", v.check("notify.send_ok_report")}};
    json email = json::object();
    email["enabled"] = v.check("email.enabled");
    email["smtp_host"] = trim(v.text("email.smtp_host"));
    email["smtp_port"] = collect_port(v.text("email.smtp_port"));
    email["use_tls"] = v.check("email.use_tls");
    email["use_ssl"] = v.check("email.use_ssl");
    const std::string login = trim(v.text("email.username"));
    email["username"] = login;
    email["password"] = v.text("email.password");
    const std::string from = trim(v.text("email.from"));
    email["from"] = from.empty() ? login : from;
    email["to"] = json::array();
    for (auto& r : collect_recipients(v.text("email.to"))) email["to"].push_back(std::move(r));
    doc["email"] = std::move(email);
    json extras = json::object();
    extras["skip_standby"] = v.check("extras.skip_standby");
    extras["standby_max_skips"] = numbers[7];
    extras["alert_missing_disk"] = v.check("extras.alert_missing_disk");
    extras["notify_resolved"] = v.check("extras.notify_resolved");
    extras["remind_every_hours"] = numbers[8];
    extras["report_plots"] = v.check("extras.report_plots");
    extras["prometheus_textfile"] = trim(v.text("extras.prometheus_textfile"));
    doc["extras"] = std::move(extras);
    return {std::move(doc), {}};
}

SavePlan plan_save(const FieldValues& values) {
    auto collected = collect_settings(values);
    if (!collected.config)
        return {std::nullopt, NoticeBox{BoxKind::Error, "Błąd", "Nie udało się zapisać: " + collected.error}};
    SavePlan plan;
    const json& email = (*collected.config)["email"];
    if (email["enabled"].get<bool>() && email["to"].empty())
        plan.before = NoticeBox{BoxKind::Warning, "Uwaga", "Włączono e-mail, ale brak odbiorców."};
    plan.write = std::move(collected.config);
    return plan;
}

SaveOutcome save_outcome(bool written, std::string_view error) {
    if (written)
        return {"Zapisano config.json",
                {BoxKind::Info, "OK", "Konfiguracja zapisana.\n\nPamiętaj, by zrestartować usługę,\njeśli już działa."}};
    return {std::nullopt, {BoxKind::Error, "Błąd", "Nie udało się zapisać: " + std::string(error)}};
}

std::string save_error(std::string_view error, bool may_write_data_dir) {
    return std::string(error) + (may_write_data_dir ? "" : std::string(ROOT_NEEDED));
}

std::string missing_monitor_log(std::string_view dir) {
    return "BLAD: brak disk_monitor w katalogu " + std::string(dir);
}

NoticeBox missing_monitor_box(std::string_view path, std::string_view dir) {
    return {BoxKind::Error, "Brak pliku disk_monitor",
            "Nie znaleziono pliku:\n" + std::string(path) +
                "\n\nPlik 'disk_monitor' musi lezec w tym samym folderze\nco 'config_gui'. Skopiuj go do:\n" +
                std::string(dir)};
}

std::string run_start_line(std::string_view argument) {
    return "Uruchamiam: " + std::string(argument) + " ...";
}

std::vector<std::string> run_output_lines(std::string_view out, std::string_view err, std::string_view end_text) {
    std::vector<std::string> lines;
    const std::string all = trim(std::string(out) + std::string(err));
    if (!all.empty()) {
        // Line breaks of any kind, as the output may come from either system.
        std::string normal = replace_all(replace_all(all, "\r\n", "\n"), "\r", "\n");
        for (const auto& line : split(normal, '\n')) lines.push_back("  " + line);
    }
    lines.emplace_back(end_text);
    return lines;
}

std::string run_error_line(std::string_view error) {
    return "Błąd: " + std::string(error);
}

int wheel_units(int delta) {
    return -delta / 120;  // integer division cuts toward zero
}

std::string build_failure_text(std::string_view report) {
    return "Blad budowy ustawien:\n\n" + std::string(report);
}

}  // namespace kelvane::desktop
