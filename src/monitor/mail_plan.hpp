// Which mails a pass sends, in order, decided from what it found and the
// state before and after it; no mail is sent and nothing is written here.
#pragma once

#include "core/config.hpp"
#include "core/extras.hpp"
#include "core/json_doc.hpp"
#include "email/email.hpp"
#include "monitor/findings.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::monitor {

enum class MailKind { Problems, Reminder, Ok, Resolved };

struct PlannedMail {
    MailKind kind = MailKind::Ok;
    std::string subject;
    std::string heading;              // a list before both reports; empty: no list
    std::vector<std::string> items;
    std::string_view colour;
    std::vector<Mention> about;       // the reminded or resolved texts
    std::vector<Mention> carries;     // a problem mail: the new and the waiting texts its acceptance reports
    // An alert opens with its disks' new texts, before any other list.
    std::vector<smart::DiskProblems> new_problems;
};

struct MailPlan {
    std::vector<PlannedMail> mails;
    std::vector<Mention> mailed;      // texts whose reminder clock restarts at this pass
};

// The problem mail the server has not accepted yet (the state's
// MAIL_OUTBOX record): a new text counts as reported only once a mail
// carrying it was accepted.
struct Outbox {
    std::vector<Mention> waiting;  // oldest first
    std::string error;
    bool permanent = false;
    std::string since;             // the first failed send of what waits
    long long attempts = 0;        // failed sends of what waits
    long long failed_sends = 0;    // failed problem sends ever
};
Outbox read_outbox(const json& state);
// Writes the record when a send ever failed; a state that never saw one keeps no record.
void write_outbox(json& state, const Outbox& outbox);

inline constexpr std::string_view WAITING_HEADING = "Powiadomienie, ktorego wczesniej nie udalo sie wyslac:";
inline constexpr std::string_view GONE_MARK = " (juz ustapil)";

// Some text of the state record `key` waits for a mail.
bool waits_for_mail(const json& state, const std::string& key);

// A waiting text still stands while its record lists it (a free-space
// record: while the drive is low).
bool still_standing(const json& state, const Mention& waiting);

// What the outcome of a problem mail makes of the outbox. Accepted (or
// nobody to send to: e-mail off, no recipient): nothing waits. Failed:
// the carried texts wait, beside those that waited already.
struct Settled {
    Outbox outbox;
    bool log_failure = false;     // a permanent refusal is logged once per distinct error
    bool delivered_late = false;  // texts that waited went now
};
Settled settle_outbox(const Outbox& before, const std::vector<Mention>& carried, const email::SendOutcome& outcome,
                      const std::string& now);

// Minutes from the n-th failed send of what waits (n from 1) to its retry:
// 2, 5, 15, 30, then every 60.
long long retry_delay_minutes(long long failures);

// The retry of what waits, between passes: the texts that stand as they
// are, those gone meanwhile marked; nothing when nothing waits.
std::optional<PlannedMail> plan_retry(const json& state, const std::string& host);

// `now` in seconds since the epoch (the reminders' clock).
MailPlan plan_mails(const Findings& found, const json& before, const json& after, const PassSettings& settings,
                    const ExtrasSettings& extras, const std::string& host, long long now);

// "{first three short texts}; ... (+N)" or "problem z dyskiem".
std::string problem_summary(const std::vector<CheckResult>& results);

}  // namespace kelvane::monitor
