/*
 * Turns a pass's findings and the state before and after it into the mails to send, and keeps an
 * outbox of problem texts whose mail failed. plan_mails chooses at most one problem, reminder or
 * OK mail, adds a resolved mail when enabled, and records which texts count as mailed.
 * problem_mail folds waiting outbox texts into the problem mail. read_outbox and write_outbox map
 * the outbox to and from its state record. settle_outbox updates the outbox from a send outcome,
 * and retry_delay_minutes and plan_retry serve resending between passes.
 */
#include "monitor/mail_plan.hpp"

#include "core/json_text.hpp"
#include "core/palette.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "monitor/alert_rules.hpp"

#include <algorithm>
#include <iterator>

namespace kelvane::monitor {

namespace {

std::string short_problem_text(const std::string& text) {
    // Cuts a text before its first "(" and drops trailing colons. Example: "Wysoka temperatura:
    // 55°C (prog 50°C) - M" becomes "Wysoka temperatura: 55°C".
    std::string s = trim(text.substr(0, text.find('(')));
    while (!s.empty() && s.back() == ':') s.pop_back();
    return trim(s);
}

// The subject summary of the given texts.
std::string mention_summary(const std::vector<Mention>& items) {
    std::vector<std::string> texts;
    for (const auto& m : items) texts.push_back(m.text);
    // Wraps the texts as one failing result, so problem_summary applies its usual shortening and
    // its limit of three.
    return problem_summary({{"", DeviceAnalysis{false, texts, json::object()}}});
}

// The cdi_ records that may hold the twins of a device record's texts.
std::set<std::string> twin_keys(const std::string& key, const json& record) {
    const json& summary = jget(record, state_key::SUMMARY);
    // The candidates are cdi_ followed by the trimmed key, and cdi_ followed by the summary's
    // serial or model when either is non-blank.
    std::set<std::string> out = {std::string(state_key::CDI_PREFIX) + trim(key)};
    for (std::string_view k : {state_key::SERIAL, state_key::MODEL})
        if (const json& v = jget(summary, k); v.is_string() && !trim(v.get<std::string>()).empty())
            out.insert(std::string(state_key::CDI_PREFIX) + trim(v.get<std::string>()));
    return out;
}

// The texts of a mail's list, each problem of a disk once: a device record's
// text and its cdi_ twin (the same text and " - {model}") are one problem,
// listed as the twin, which names the disk.
std::vector<std::string> listed_texts(const std::vector<Mention>& items, const json& state) {
    std::vector<std::string> out;
    for (const auto& m : items) {
        // A device-record text is dropped when a mention in the same list, under one of its twin
        // keys, holds that text followed by " - ". cdi_ texts are always kept, and identical texts
        // appear once.
        if (!m.key.starts_with(state_key::CDI_PREFIX)) {
            const auto twins = twin_keys(m.key, jget(state, m.key));
            const bool twinned = std::any_of(items.begin(), items.end(), [&](const Mention& c) {
                return twins.count(c.key) && c.text.starts_with(m.text + " - ");
            });
            if (twinned) continue;
        }
        if (std::find(out.begin(), out.end(), m.text) == out.end()) out.push_back(m.text);
    }
    return out;
}

// One line per disk: the device's texts and its records' twins (the same
// text and " - {model}") are one disk and one problem each.
std::vector<smart::DiskProblems> per_disk(const std::vector<smart::DiskProblems>& fresh) {
    std::vector<smart::DiskProblems> out;
    for (const auto& f : fresh) {
        const std::string serial = trim(f.serial);
        // Disks match by trimmed serial, or, without a serial, by equal model and device among
        // entries that also lack one. A merged text is skipped when it equals a kept text or
        // differs only by a " - model" suffix.
        auto same = std::find_if(out.begin(), out.end(), [&](const smart::DiskProblems& o) {
            return serial.empty() ? o.model == f.model && o.device == f.device && trim(o.serial).empty() : trim(o.serial) == serial;
        });
        if (same == out.end()) {
            out.push_back(f);
            continue;
        }
        // A blank device is filled from a later entry for the same disk.
        if (same->device.empty()) same->device = f.device;
        for (const auto& t : f.texts) {
            const bool twin = std::any_of(same->texts.begin(), same->texts.end(), [&](const std::string& have) {
                return have == t || t == have + " - " + f.model || have == t + " - " + same->model;
            });
            if (!twin) same->texts.push_back(t);
        }
    }
    return out;
}

bool same(const Mention& a, const Mention& b) { return a.key == b.key && a.text == b.text; }

void add_once(std::vector<Mention>& list, const Mention& m) {
    if (std::none_of(list.begin(), list.end(), [&](const Mention& x) { return same(x, m); })) list.push_back(m);
}

// The list lines of waiting texts: gone ones marked.
std::vector<std::string> waiting_items(const std::vector<Mention>& waiting, const json& state) {
    std::vector<std::string> out;
    for (const auto& m : waiting) {
        // Texts that no longer stand in state get GONE_MARK appended; waiting mentions that give
        // the same line appear once.
        std::string line = still_standing(state, m) ? m.text : m.text + std::string(GONE_MARK);
        if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
    }
    return out;
}

// The problem mail of a pass: today's mail while nothing waits; with texts
// waiting, they ride along in a list before the reports.
PlannedMail problem_mail(const Findings& found, const std::vector<Mention>& waiting, const json& after,
                         const std::string& host) {
    // carries holds the waiting texts first, then the fresh ones, without duplicate key and text
    // pairs.
    PlannedMail mail{MailKind::Problems, "", "", {}, "", {}, {}};
    for (const auto& m : waiting) add_once(mail.carries, m);
    for (const auto& m : found.fresh) add_once(mail.carries, m);
    // With nothing waiting, the subject comes from this pass's results, and a red list appears
    // only when disks vanished or went silent.
    if (waiting.empty()) {
        mail.subject = host + ": " + problem_summary(found.results);
        if (!found.disk_notices.empty()) {
            mail.heading = "Dyski, ktore zniknely lub nie odpowiadaja:";
            mail.items = found.disk_notices;
            mail.colour = palette::RED;
        }
        return mail;
    }
    std::vector<CheckResult> results;
    // This pass's results join the subject only when something is new. The waiting texts always
    // join as one extra result, and the list shows disk notices before the waiting lines.
    if (found.new_problem) results = found.results;
    std::vector<std::string> texts;
    for (const auto& m : waiting) texts.push_back(m.text);
    results.push_back({"", DeviceAnalysis{false, texts, json::object()}});
    mail.subject = host + ": " + problem_summary(results);
    mail.heading = WAITING_HEADING;
    mail.items = found.disk_notices;
    for (auto& line : waiting_items(waiting, after)) mail.items.push_back(std::move(line));
    mail.colour = palette::RED;
    return mail;
}

}  // namespace

Outbox read_outbox(const json& state) {
    Outbox out;
    const json& record = jget(state, state_key::MAIL_OUTBOX);
    // A missing or non-object record reads as an empty outbox. Malformed waiting entries are
    // dropped, duplicates are merged, and negative counters read as zero.
    if (!record.is_object()) return out;
    const json& waiting = jget(record, state_key::WAITING);
    if (waiting.is_array())
        for (const auto& w : waiting) {
            const json& k = jget(w, state_key::WAITING_KEY);
            const json& t = jget(w, state_key::WAITING_TEXT);
            if (k.is_string() && t.is_string()) add_once(out.waiting, {k.get<std::string>(), t.get<std::string>()});
        }
    out.error = value_text(jget(record, state_key::MAIL_ERROR));
    out.permanent = jget(record, state_key::MAIL_PERMANENT).is_boolean() && jget(record, state_key::MAIL_PERMANENT).get<bool>();
    out.since = value_text(jget(record, state_key::WAITING_SINCE));
    for (auto [k, n] : {std::pair{state_key::ATTEMPTS, &out.attempts}, std::pair{state_key::FAILED_SENDS, &out.failed_sends}})
        if (const json& v = jget(record, k); v.is_number_integer()) *n = std::max<long long>(0, v.get<long long>());
    return out;
}

void write_outbox(json& state, const Outbox& outbox) {
    // Nothing is written while no outbox record exists and there is nothing to keep; once the
    // record exists it is always rewritten, so an emptied outbox keeps only its failed-send count.
    if (outbox.failed_sends == 0 && outbox.waiting.empty() && !state.contains(state_key::MAIL_OUTBOX)) return;
    json record = {{state_key::WAITING, json::array()}};
    for (const auto& m : outbox.waiting)
        record[state_key::WAITING].push_back({{state_key::WAITING_KEY, m.key}, {state_key::WAITING_TEXT, m.text}});
    if (!outbox.waiting.empty()) {
        record[state_key::MAIL_ERROR] = outbox.error;
        record[state_key::MAIL_PERMANENT] = outbox.permanent;
        record[state_key::WAITING_SINCE] = outbox.since;
        record[state_key::ATTEMPTS] = outbox.attempts;
    }
    record[state_key::FAILED_SENDS] = outbox.failed_sends;
    state[state_key::MAIL_OUTBOX] = std::move(record);
}

bool waits_for_mail(const json& state, const std::string& key) {
    const auto waiting = read_outbox(state).waiting;
    return std::any_of(waiting.begin(), waiting.end(), [&](const Mention& m) { return m.key == key; });
}

bool still_standing(const json& state, const Mention& waiting) {
    const json& record = jget(state, waiting.key);
    // A free-space mention stands while its record's low flag is true; any other mention stands
    // while its record's problem list holds exactly that text.
    if (waiting.key.starts_with(state_key::SPACE_PREFIX)) {
        const json& low = jget(record, state_key::LOW);
        return low.is_boolean() && low.get<bool>();
    }
    const json& problems = jget(record, state_key::PROBLEMS);
    return problems.is_array() && std::find(problems.begin(), problems.end(), json(waiting.text)) != problems.end();
}

Settled settle_outbox(const Outbox& before, const std::vector<Mention>& carried, const email::SendOutcome& outcome,
                      const std::string& now) {
    Settled s;
    s.outbox.failed_sends = before.failed_sends;
    // An accepted or unsent mail empties the outbox and keeps only the failed-send count.
    // delivered_late is set when an accepted mail went out while texts waited.
    if (outcome.status == email::SendStatus::Accepted || outcome.status == email::SendStatus::NotSent) {
        s.delivered_late = outcome.accepted() && !before.waiting.empty();
        s.log_failure = !outcome.error.empty();  // no recipient: logged as ever
        return s;
    }
    const bool permanent = outcome.status == email::SendStatus::Permanent;
    // A failure is logged unless it repeats the same permanent error that already left texts
    // waiting, so one lasting failure is not logged on every pass.
    s.log_failure = !(permanent && before.permanent && before.error == outcome.error && !before.waiting.empty());
    s.outbox.waiting = before.waiting;
    for (const auto& m : carried) add_once(s.outbox.waiting, m);
    s.outbox.error = outcome.error;
    s.outbox.permanent = permanent;
    // since keeps the start of a failing run, and attempts restarts at 1 when nothing waited.
    // Example: attempts 3 with texts waiting becomes 4 after another failure.
    s.outbox.since = before.waiting.empty() || before.since.empty() ? now : before.since;
    s.outbox.attempts = before.waiting.empty() ? 1 : before.attempts + 1;
    s.outbox.failed_sends = before.failed_sends + 1;
    return s;
}

long long retry_delay_minutes(long long failures) {
    // Counts below 1 act as 1, and the delay stops growing at the fifth failure. Example: 3
    // failures give 15 minutes, and 9 failures give 60.
    static constexpr long long steps[] = {2, 5, 15, 30, 60};
    if (failures < 1) failures = 1;
    return steps[std::min<long long>(failures, std::size(steps)) - 1];
}

std::optional<PlannedMail> plan_retry(const json& state, const std::string& host) {
    const Outbox outbox = read_outbox(state);
    if (outbox.waiting.empty()) return std::nullopt;
    // Empty findings make the mail's subject and list come from the waiting texts alone.
    return problem_mail(Findings{}, outbox.waiting, state, host);
}

std::string problem_summary(const std::vector<CheckResult>& results) {
    std::vector<std::string> shorts;
    for (const auto& r : results) {
        // Short forms of failing results' problems are kept once each, in first-seen order.
        // Example: five distinct texts give three joined by "; " and then " (+2)"; no texts gives
        // the fixed generic subject.
        if (r.analysis.ok) continue;
        for (const auto& p : r.analysis.problems) {
            const std::string s = short_problem_text(p);
            if (!s.empty() && std::find(shorts.begin(), shorts.end(), s) == shorts.end()) shorts.push_back(s);
        }
    }
    if (shorts.empty()) return "problem z dyskiem";
    std::string summary = join(std::vector<std::string>(shorts.begin(), shorts.begin() + std::min<size_t>(3, shorts.size())), "; ");
    if (shorts.size() > 3) summary += " (+" + std::to_string(shorts.size() - 3) + ")";
    return summary;
}

MailPlan plan_mails(const Findings& found, const json& before, const json& after, const PassSettings& settings,
                    const ExtrasSettings& extras, const std::string& host, long long now) {
    MailPlan plan;
    std::vector<Mention> due;
    // Due reminders are worked out from the after state and this pass's live keys, but a reminder
    // mail goes out only when no problem mail does.
    if (extras.reminders()) due = due_reminders(after, found.live_keys, now, extras.remind_every_hours);
    const Outbox outbox = read_outbox(after);
    if (found.new_problem || !outbox.waiting.empty()) {
        plan.mails.push_back(problem_mail(found, outbox.waiting, after, host));
        plan.mails.back().new_problems = per_disk(found.fresh_by_disk);
        // With reminders on, every problem of each failing result counts as mailed, not only the
        // new texts. Free-space results contribute an empty key.
        if (found.new_problem && extras.reminders())
            for (size_t i = 0; i < found.results.size(); ++i)
                if (!found.results[i].analysis.ok)
                    for (const auto& p : found.results[i].analysis.problems) plan.mailed.push_back({found.result_keys[i], p});
    } else if (!due.empty()) {
        plan.mails.push_back({MailKind::Reminder, host + ": Przypomnienie: " + mention_summary(due),
                              "Problemy nadal obecne:", listed_texts(due, after), palette::AMBER, due, {}});
        // The reminder lists each problem once, preferring the cdi_ twin, and marks exactly the
        // due texts as mailed.
        plan.mailed = due;
    } else if (settings.send_ok_report) {
        plan.mails.push_back({MailKind::Ok, host + ": dyski OK", "", {}, "", {}, {}});
    }
    if (extras.notify_resolved) {
        // resolved_problems compares the before and after states; the listing reads the before
        // state, so twin lookups see the records as they were.
        auto resolved = resolved_problems(before, after);
        // A drop that is no repair is told by no mail; a text that never
        // went out is told once, as gone, by the problem mail.
        std::erase_if(resolved, [&](const Mention& r) {
            return std::any_of(found.quietly_gone.begin(), found.quietly_gone.end(),
                               [&](const Mention& q) { return same(q, r); }) ||
                   std::any_of(outbox.waiting.begin(), outbox.waiting.end(), [&](const Mention& w) { return same(w, r); });
        });
        if (!resolved.empty())
            plan.mails.push_back({MailKind::Resolved, host + ": Rozwiazane: " + mention_summary(resolved),
                                  "Rozwiazane problemy:", listed_texts(resolved, before), palette::GREEN,
                                  std::move(resolved), {}});
    }
    return plan;
}

}  // namespace kelvane::monitor
