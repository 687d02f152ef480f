// The settings window as data: the form (groups, rows, labels, field kinds,
// widths, keys), the texts it starts with, collecting the field texts into a
// complete configuration, and what saving and a monitor run show and log.
#pragma once

#include "core/json_text.hpp"
#include "core/settings_table.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::desktop {

inline constexpr std::string_view SETTINGS_TITLE = "Kelvane — Konfiguracja";
inline constexpr int SETTINGS_WIDTH = 660;
inline constexpr int SETTINGS_HEIGHT = 640;
inline constexpr int SETTINGS_MIN_WIDTH = 560;
inline constexpr int SETTINGS_MIN_HEIGHT = 480;
inline constexpr std::string_view SETTINGS_HEADING = "Konfiguracja monitora dysków";
inline constexpr std::string_view SETTINGS_HINT =
    "Gmail: serwer smtp.gmail.com, port 587, STARTTLS, hasło = hasło aplikacji.";
inline constexpr std::string_view EXTRAS_GROUP = "Dodatkowe powiadomienia";
inline constexpr std::string_view SAVE_BUTTON = "💾 Zapisz";
inline constexpr std::string_view TEST_EMAIL_BUTTON = "✉ Testuj mail";
inline constexpr std::string_view CHECK_NOW_BUTTON = "🔍 Sprawdź dyski teraz";
inline constexpr std::string_view TEST_EMAIL_END = "— koniec testu maila —";
inline constexpr std::string_view CHECK_NOW_END = "— koniec sprawdzania —";
inline constexpr int RUN_TIMEOUT_SECONDS = 180;
inline constexpr int LOG_LINES = 5;

enum class FieldKind {
    Check,      // check box spanning both columns
    Entry,      // one-line entry
    Masked,     // one-line entry, each character shown as "•"
    MultiLine,  // text field, `lines` high
    CheckPair,  // two check boxes: `label`/`key` in column 0, `label2`/`key2` in column 1
    Hint,       // grey label spanning both columns
};

struct FormField {
    std::string key;  // the setting's path ("email.smtp_port"); empty for the hint
    std::string label;
    FieldKind kind;
    int width_chars = 0;
    int lines = 1;
    std::string key2;
    std::string label2;
};

struct FormGroup {
    std::string title;
    std::vector<FormField> rows;  // row i of the group
};

const std::vector<FormGroup>& settings_form();

// What each field holds: texts of entries and text fields, states of check
// boxes, keyed by the dotted key.
struct FieldValues {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, bool>> checks;

    const std::string& text(std::string_view key) const;
    bool check(std::string_view key) const;
    void set_text(std::string_view key, std::string value);
    void set_check(std::string_view key, bool value);
};

// The texts a fresh form shows for a merged configuration: integers in
// decimal, the password in clear, the recipients joined by ", ".
FieldValues form_values(const json& config);

// The whole decimal number of the port field, or the port's fallback (587).
long long collect_port(std::string_view text);
// One of the number fields: the fallback when empty, else the decimal
// number cut toward zero; nullopt when the text is not a number.
std::optional<long long> collect_number(std::string_view text, long long fallback);
// Recipients split at commas and line breaks (not semicolons), trimmed,
// empty pieces dropped.
std::vector<std::string> collect_recipients(std::string_view text);

struct CollectResult {
    std::optional<json> config;  // every written key of SETTINGS, in the table's order
    std::string error;           // when a number field holds no number
};
CollectResult collect_settings(const FieldValues& values);

enum class BoxKind { Info, Warning, Error };
struct NoticeBox {
    BoxKind kind;
    std::string title;
    std::string text;
};

// Before writing: a stop (number field that is not a number: error box,
// nothing written) or the document to write, with the warning box that comes
// first when e-mail is on without recipients.
struct SavePlan {
    std::optional<json> write;
    std::optional<NoticeBox> before;
};
SavePlan plan_save(const FieldValues& values);

// After the write: the log line (success only) and the box.
struct SaveOutcome {
    std::optional<std::string> log_line;
    NoticeBox box;
};
SaveOutcome save_outcome(bool written, std::string_view error);

// A write refused because the data directory is root's (Linux): the error
// of the save box gains this hint when this account may not write there.
inline constexpr std::string_view ROOT_NEEDED =
    " — do zapisu potrzebne są uprawnienia roota (uruchom okno ustawień jako root: sudo kelvane-gui config)";
// The log box's first line when config.json exists but this account may
// not read it: the form shows the defaults, not the file.
inline constexpr std::string_view CONFIG_UNREADABLE_LOG =
    "Brak dostępu do config.json (tylko root) — pokazane są wartości domyślne, zapis wymaga uprawnień roota.";
std::string save_error(std::string_view error, bool may_write_data_dir);

// The monitor program missing from the window program's directory.
std::string missing_monitor_log(std::string_view dir);
NoticeBox missing_monitor_box(std::string_view path, std::string_view dir);

// The log lines of a finished run: "Uruchamiam: …" is logged by the worker
// before the run; these are the output lines with two spaces, then the end text.
std::string run_start_line(std::string_view argument);
std::vector<std::string> run_output_lines(std::string_view out, std::string_view err, std::string_view end_text);
std::string run_error_line(std::string_view error);

// Wheel: integer part of -delta/120, cut toward zero (positive scrolls down).
int wheel_units(int delta);

// The body shown when building the form fails.
std::string build_failure_text(std::string_view report);

}  // namespace kelvane::desktop
