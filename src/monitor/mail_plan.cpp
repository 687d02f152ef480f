#include "monitor/mail_plan.hpp"

#include "core/json_text.hpp"
#include "core/palette.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "monitor/alert_rules.hpp"

#include <algorithm>

namespace kelvane::monitor {

namespace {

std::string short_problem_text(const std::string& text) {
    std::string s = trim(text.substr(0, text.find('(')));
    while (!s.empty() && s.back() == ':') s.pop_back();
    return trim(s);
}

// The subject summary of the given texts.
std::string mention_summary(const std::vector<Mention>& items) {
    std::vector<std::string> texts;
    for (const auto& m : items) texts.push_back(m.text);
    return problem_summary({{"", DeviceAnalysis{false, texts, json::object()}}});
}

// The cdi_ records that may hold the twins of a device record's texts.
std::set<std::string> twin_keys(const std::string& key, const json& record) {
    const json& summary = jget(record, state_key::SUMMARY);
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
        auto same = std::find_if(out.begin(), out.end(), [&](const smart::DiskProblems& o) {
            return serial.empty() ? o.model == f.model && o.device == f.device && trim(o.serial).empty() : trim(o.serial) == serial;
        });
        if (same == out.end()) {
            out.push_back(f);
            continue;
        }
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

}  // namespace

std::string problem_summary(const std::vector<CheckResult>& results) {
    std::vector<std::string> shorts;
    for (const auto& r : results) {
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
    if (extras.reminders()) due = due_reminders(after, found.live_keys, now, extras.remind_every_hours);
    if (found.new_problem) {
        if (found.disk_notices.empty())
            plan.mails.push_back({MailKind::Problems, host + ": " + problem_summary(found.results), "", {}, "", {}});
        else
            plan.mails.push_back({MailKind::Problems, host + ": " + problem_summary(found.results),
                                  "Dyski, ktore zniknely lub nie odpowiadaja:", found.disk_notices, palette::RED, {}});
        plan.mails.back().new_problems = per_disk(found.fresh);
        if (extras.reminders())
            for (size_t i = 0; i < found.results.size(); ++i)
                if (!found.results[i].analysis.ok)
                    for (const auto& p : found.results[i].analysis.problems) plan.mailed.push_back({found.result_keys[i], p});
    } else if (!due.empty()) {
        plan.mails.push_back({MailKind::Reminder, host + ": Przypomnienie: " + mention_summary(due),
                              "Problemy nadal obecne:", listed_texts(due, after), palette::AMBER, due});
        plan.mailed = due;
    } else if (settings.send_ok_report) {
        plan.mails.push_back({MailKind::Ok, host + ": dyski OK", "", {}, "", {}});
    }
    if (extras.notify_resolved) {
        auto resolved = resolved_problems(before, after);
        std::erase_if(resolved, [&](const Mention& m) {
            return std::any_of(found.quietly_gone.begin(), found.quietly_gone.end(),
                               [&](const Mention& q) { return q.key == m.key && q.text == m.text; });
        });
        if (!resolved.empty())
            plan.mails.push_back({MailKind::Resolved, host + ": Rozwiazane: " + mention_summary(resolved),
                                  "Rozwiazane problemy:", listed_texts(resolved, before), palette::GREEN,
                                  std::move(resolved)});
    }
    return plan;
}

}  // namespace kelvane::monitor
