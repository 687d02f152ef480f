// What one refresh of the status window shows, decided from the contents of
// state.json and smart_data.json: the disk rows with their colour tag and
// the info line. No toolkit here; the front-ends only draw it.
#pragma once

#include "core/json_doc.hpp"

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::desktop {

inline constexpr std::string_view STATUS_TITLE = "Kelvane \u2014 ORVA";
inline constexpr int STATUS_WIDTH = 680;
inline constexpr int STATUS_HEIGHT = 500;
inline constexpr int REFRESH_MS = 10000;

inline constexpr std::string_view NO_DATA_TEXT =
    "Brak danych jeszcze. Usluga sprawdza dyski co ustawiony interwal (domyslnie 60 min). "
    "Kliknij 'Sprawdz teraz', aby od razu.";
inline constexpr std::string_view LAST_CHECK_PREFIX = "Ostatnie sprawdzenie: ";
inline constexpr std::string_view PROBLEM_SUFFIX = "   \u2014   UWAGA: wykryto problem! Sprawdz e-mail i log.";
inline constexpr std::string_view CHECK_NOW_TEXT = "Prosze usluge o sprawdzenie... (chwila)";
inline constexpr std::string_view NO_LOG_TEXT = "Log jeszcze nie istnieje.";

struct TableColumn {
    std::string_view id;
    std::string_view heading;
    int width;          // px at 96 dpi
    bool centred;
};

inline constexpr TableColumn STATUS_COLUMNS[] = {
    {"dysk", "Dysk / model", 240, false}, {"status", "Status", 90, true}, {"temp", "Temp", 60, true},
    {"realloc", "Realok.", 70, true},     {"pending", "Oczek.", 70, true}, {"zuzycie", "Zuzycie", 90, true},
};

// The status window's buttons, left to right; the last one stands alone at
// the right edge.
inline constexpr std::string_view BUTTON_CHECK_NOW = "\U0001F504 Sprawdz teraz";
inline constexpr std::string_view BUTTON_DETAILS = "\U0001F52C Szczegoly SMART";
inline constexpr std::string_view BUTTON_EXPORT = "\U0001F4BE Eksportuj raport";
inline constexpr std::string_view BUTTON_LOG = "\U0001F4C4 Log";
inline constexpr std::string_view BUTTON_SETTINGS = "\u2699 Ustawienia";
inline constexpr std::string_view BUTTON_REFRESH = "Odswiez";

struct StatusRow {
    std::string dysk, status, temp, realloc, pending, zuzycie;
    bool bad = false;   // tag `bad` (RED) or `ok` (GREEN)
    // The disk's current problem texts from the state, and what a pointer
    // over the row shows: the whole name, serial, then those texts.
    std::vector<std::string> problems;
    std::string tooltip;
};

// A disk the monitor knew and no source read in the last pass gets a row of
// its own, named after its model with this after it.
inline constexpr std::string_view VANISHED_MARK = " (zniknal)";
inline constexpr std::string_view SILENT_MARK = " (nie odpowiada)";

// A text for the info line; no colour means the line keeps the one it has.
struct InfoLine {
    std::string text;
    std::optional<std::string_view> colour;
};

struct StatusView {
    std::vector<StatusRow> rows;
    InfoLine info;
};

// A saved report's path stays on the info line for this long, or until the
// user's next action, whichever comes first: the timer's refresh would
// otherwise replace it within seconds.
inline constexpr std::chrono::milliseconds EXPORT_HOLD{15000};

// Whether the info line belongs to an export outcome, so that a refresh
// updates the rows but leaves the line alone.
class InfoHold {
public:
    using Clock = std::chrono::steady_clock;
    void hold(Clock::time_point now, std::chrono::milliseconds length = EXPORT_HOLD) { until_ = now + length; }
    void release() { until_.reset(); }
    bool held(Clock::time_point now) const { return until_ && now < *until_; }

private:
    std::optional<Clock::time_point> until_;
};

// Converts a moment to the machine's local calendar time; tests pass a
// fixed offset.
using LocalTimeFn = std::function<std::tm(std::time_t)>;
std::tm system_local_time(std::time_t t);

// The stored last-check text as the window shows it: "%Y-%m-%d %H:%M" in
// local time; a text without an offset counts as local already; a text that
// is no date-time comes back unchanged.
std::string last_check_display(std::string_view stored, const LocalTimeFn& to_local = system_local_time);

// Card readers get no row in the table (core/card_reader's status window words).
bool is_card_reader_model(std::string_view model);

// Whether a problem text says the disk vanished or does not answer.
bool is_absence_problem(std::string_view text);

// The problem texts of the state record that belongs to the disk record
// `record`, by the rule above; empty when none.
std::vector<std::string> disk_problems(const json& state, const json& record);

// "Nie wyslano powiadomienia: {n} — {blad}" while the monitor holds problem
// texts that no mail server has accepted yet; nothing otherwise.
std::optional<std::string> mail_waiting_notice(const json& state);
inline constexpr std::string_view MAIL_WAITING_SEPARATOR = "   \u2014   ";

// `state` is the state document (anything but an object counts as empty),
// `smart_data` the list of disk records (anything but a list counts as empty).
// A record's problems are found under its serial; only a disk without one
// is matched by model, so a twin of the same model is never marked. Disks
// reported vanished or silent that have no record follow as rows of their
// own. The last check is the newest one stored: the last pass.
StatusView build_status_view(const json& state, const json& smart_data,
                             const LocalTimeFn& to_local = system_local_time);

}  // namespace kelvane::desktop
