/*
 * Describes the settings form as data and converts between a configuration document and the form's
 * field texts. settings_form builds the group and row table once. form_values walks that table to
 * fill a FieldValues from a merged configuration. collect_settings goes the other way: it walks
 * the settings table and parses each written key's text by its kind. plan_save wraps that
 * collection with the recipient warning, and save_outcome, save_error and the run_* helpers build
 * the boxes and log lines shown around a save or a monitor run.
 */
#include "desktop/model/settings_view.hpp"

#include "core/config.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kelvane::desktop {

namespace {

std::string key_of(const Setting& s) { return std::string(s.path); }

// Reads a form row's key from the configuration through setting_value, building a Setting on the
// spot from the key alone.
const json* dotted(const json& config, std::string_view key) {
    return setting_value(config, Setting{key, SettingKind::Text});
}

// Absent and null values both give an empty field; any other value goes through value_text.
std::string field_text(const json* v) {
    if (!v || v->is_null()) return {};
    return value_text(*v);
}

// Finds the form label of a key for error messages; a key that no row holds falls back to the key
// itself.
std::string label_of(std::string_view key) {
    for (const auto& group : settings_form())
        for (const auto& row : group.rows)
            if (row.key == key) return field_name(row.label);
    return std::string(key);
}

}  // namespace

// Built once on the first call and returned by reference, so references to its groups and rows
// stay valid afterwards; rows are in display order, and the hint row's empty key is never read
// because form_values skips rows by kind.
const std::vector<FormGroup>& settings_form() {
    static const std::vector<FormGroup> form = {
        {"Powiadomienia e-mail",
         {
             {key_of(setting::EMAIL_ENABLED), "Włącz wysyłkę e-mail", FieldKind::Check},
             {key_of(setting::SMTP_HOST), "Serwer SMTP:", FieldKind::Entry, 40},
             {key_of(setting::SMTP_PORT), "Port:", FieldKind::Entry, 10},
             {key_of(setting::USERNAME), "Login (e-mail):", FieldKind::Entry, 40},
             {key_of(setting::PASSWORD), "Hasło (app password):", FieldKind::Masked, 40},
             {key_of(setting::FROM), "Nadawca (From):", FieldKind::Entry, 40},
             {key_of(setting::TO), "Odbiorcy (po przecinku):", FieldKind::MultiLine, 40, 3},
             {key_of(setting::USE_TLS), "STARTTLS (port 587)", FieldKind::CheckPair, 0, 1, key_of(setting::USE_SSL), "SSL (port 465)"},
             {"", std::string(SETTINGS_HINT), FieldKind::Hint},
         }},
        {"Progi alarmów",
         {
             {key_of(setting::TEMPERATURE_WARN_C), "Temperatura — alarm od (°C):", FieldKind::Entry, 10},
             {key_of(setting::REALLOCATED_SECTORS_MAX), "Realokowane sektory — max:", FieldKind::Entry, 10},
             {key_of(setting::PENDING_SECTORS_MAX), "Oczekujące sektory — max:", FieldKind::Entry, 10},
             {key_of(setting::SSD_REMAINING_LIFE_MIN_PERCENT), "Min. pozostała żywotność SSD (%):", FieldKind::Entry, 10},
             {key_of(setting::HEALTH_MIN_PERCENT), "Alarm gdy zdrowie dysku < (%):  [0=wył.]", FieldKind::Entry, 10},
             {key_of(setting::FREE_SPACE_MIN_GB), "Alarm gdy wolne miejsce < (GB):  [0=wył.]", FieldKind::Entry, 10},
         }},
        {"Ustawienia ogólne",
         {
             {key_of(setting::CHECK_INTERVAL_MINUTES), "Sprawdzaj co (minut):", FieldKind::Entry, 10},
             {key_of(setting::SMARTCTL_PATH), "Ścieżka smartctl (puste = auto):", FieldKind::Entry, 40},
             {key_of(setting::SEND_OK_REPORT), "Wysyłaj raport także gdy wszystko OK", FieldKind::Check},
         }},
        {std::string(EXTRAS_GROUP),
         {
             {key_of(setting::SKIP_STANDBY), "Nie wybudzaj uśpionych dysków (tryb standby)", FieldKind::Check},
             {key_of(setting::STANDBY_MAX_SKIPS), "Maks. pominiętych sprawdzeń uśpionego dysku:  [0=bez limitu]",
              FieldKind::Entry, 10},
             {key_of(setting::ALERT_MISSING_DISK), "Alarm gdy dysk zniknie z systemu", FieldKind::Check},
             {key_of(setting::NOTIFY_RESOLVED), "Wysyłaj e-mail, gdy problem zniknie", FieldKind::Check},
             {key_of(setting::REMIND_EVERY_HOURS), "Przypominaj o trwającym problemie co (godzin):  [0=wył.]",
              FieldKind::Entry, 10},
             {key_of(setting::REPORT_PLOTS), "Wykresy trendów w raporcie HTML", FieldKind::Check},
             {key_of(setting::PROMETHEUS_TEXTFILE), "Plik metryk Prometheus (puste = wył.):", FieldKind::Entry, 40},
             // No-break spaces keep the remark whole where a narrow column wraps the label.
             {key_of(setting::SELF_TEST_SHORT_EVERY_DAYS), "Krótki test SMART co (dni):  [0=wył.,\u00a0np.\u00a07]",
              FieldKind::Entry, 10},
             {key_of(setting::SELF_TEST_LONG_EVERY_DAYS), "Długi test SMART co (dni):  [0=wył.,\u00a0np.\u00a030]",
              FieldKind::Entry, 10},
             {key_of(setting::SELF_TEST_HOUR), "Godzina startu testów SMART (0–23):  [-1=dowolna]",
              FieldKind::Entry, 10},
             {key_of(setting::ALERT_SELF_TEST), "Alarm gdy test SMART dysku się nie powiedzie", FieldKind::Check},
             {key_of(setting::ALERT_ERROR_LOG), "Alarm gdy przybędzie błędów w dzienniku dysku", FieldKind::Check},
         }},
    };
    return form;
}

// Linear search; a key never set yields a reference to one static empty string rather than to a
// temporary, so the returned reference stays valid.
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

// A key already present is overwritten in place rather than added a second time; a new key is
// appended.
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

// Walks every row of the form in order; a key with no row gets no value, so text() and check()
// later return empty and false for it.
FieldValues form_values(const json& config) {
    FieldValues values;
    for (const auto& group : settings_form()) {
        for (const auto& row : group.rows) {
            switch (row.kind) {
            case FieldKind::Hint:
                break;
            case FieldKind::Check:
                {
                // A missing value is off; otherwise truthy decides, so JSON values that are not
                // booleans also map to a state.
                const json* v = dotted(config, row.key);
                values.set_check(row.key, v && truthy(*v));
                break;
            }
            // Each box of the pair reads its own key; for example, a true first key and an absent
            // second key give on and off.
            case FieldKind::CheckPair: {
                const json* a = dotted(config, row.key);
                const json* b = dotted(config, row.key2);
                values.set_check(row.key, a && truthy(*a));
                values.set_check(row.key2, b && truthy(*b));
                break;
            }
            // An array's items are each turned into text and joined, so ["a@x", "b@x"] shows as
            // "a@x, b@x"; a single non-null value shows alone, and an absent or null value gives
            // an empty field.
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
            // Entry and Masked rows show the value as text, so the password appears in clear.
            default:
                values.set_text(row.key, field_text(dotted(config, row.key)));
            }
        }
    }
    return values;
}

// Only a whole number is taken; any text parse_whole_number rejects gives the port setting's
// fallback instead of an error.
long long collect_port(std::string_view text) {
    long long n;
    if (parse_whole_number(text, n)) return n;
    return setting::SMTP_PORT.fallback;
}

// An empty field gives the fallback, but a field of only spaces is not a number; " 12.9 " trims to
// "12.9" and gives 12, and "-3.7" gives -3, because trunc cuts toward zero.
std::optional<long long> collect_number(std::string_view text, long long fallback) {
    if (text.empty()) return fallback;
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    // Decimal only: no hexadecimal, infinity or NaN, which strtod would take.
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
    // errno is cleared first so that an ERANGE left by an earlier call is not taken for an
    // overflow in this one.
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // Rejects text strtod left unread (for "1.2.3" it stops before ".3"), overflow, and magnitudes
    // of 9.2e18 or more, which would not fit the cast to long long.
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return std::nullopt;
    return static_cast<long long>(std::trunc(d));
}

// Line breaks become commas before splitting, so "a@x\nb@x, c@x" gives three addresses, while
// "a;b" stays one piece.
std::vector<std::string> collect_recipients(std::string_view text) {
    const std::string joined = replace_all(replace_all(trim(text), "\r\n", ","), "\n", ",");
    std::vector<std::string> out;
    for (const auto& piece : split(joined, ',')) {
        std::string t = trim(piece);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

// Walks the settings table rather than the form, so each written setting gets a value even without
// a form row, read from an empty text; the first number field that fails stops the whole
// collection with a message naming its label and text.
CollectResult collect_settings(const FieldValues& v) {
    json doc = json::object();
    for (const Setting& s : SETTINGS) {
        if (!s.written) continue;
        const std::string key = key_of(s);
        const std::string& text = v.text(key);
        switch (s.kind) {
            case SettingKind::Whole:
            case SettingKind::Threshold: {
                const auto n = collect_number(text, s.fallback);
                if (!n) return {std::nullopt, "pole „" + label_of(key) + "” nie zawiera liczby: „" + text + "”"};
                put_setting(doc, s, *n);
                break;
            }
            case SettingKind::Port: put_setting(doc, s, collect_port(text)); break;
            case SettingKind::Switch: put_setting(doc, s, v.check(key)); break;
            case SettingKind::Text: put_setting(doc, s, trim(text)); break;
            // Secrets are kept untrimmed, so spaces at either end of a password survive.
            case SettingKind::Secret: put_setting(doc, s, text); break;
            // An empty sender falls back to the trimmed text of the login field.
            case SettingKind::Sender: {
                const std::string from = trim(text);
                put_setting(doc, s, from.empty() ? trim(v.text(key_of(setting::USERNAME))) : from);
                break;
            }
            case SettingKind::Recipients: {
                json to = json::array();
                for (auto& r : collect_recipients(text)) to.push_back(std::move(r));
                put_setting(doc, s, std::move(to));
                break;
            }
        }
    }
    return {std::move(doc), {}};
}

// A failed collection becomes an error box with no document; otherwise the document is returned,
// preceded by a warning box when e-mail is on and the recipient list is empty, and that warning
// does not stop the write.
SavePlan plan_save(const FieldValues& values) {
    auto collected = collect_settings(values);
    if (!collected.config)
        return {std::nullopt, NoticeBox{BoxKind::Error, "Błąd", "Nie udało się zapisać: " + collected.error}};
    SavePlan plan;
    const json& doc = *collected.config;
    if (setting_value(doc, setting::EMAIL_ENABLED)->get<bool>() && setting_value(doc, setting::TO)->empty())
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

// The root hint is added only when this account may not write the data directory; other failures
// keep their bare message.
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

// Output and error are joined and trimmed as one text; out "a\r\nb\n" with an empty err gives "
// a", "  b" and then the end text, which is always the last line, even when nothing was printed.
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

// A delta of 240 gives -2, -60 gives 0 and -180 gives 1; a partial step is dropped.
int wheel_units(int delta) {
    return -delta / 120;  // integer division cuts toward zero
}

std::string build_failure_text(std::string_view report) {
    return "Blad budowy ustawien:\n\n" + std::string(report);
}

}  // namespace kelvane::desktop
