// Which mails a pass sends, in order, decided from what it found and the
// state before and after it; no mail is sent and nothing is written here.
#pragma once

#include "core/config.hpp"
#include "core/extras.hpp"
#include "core/json_doc.hpp"
#include "monitor/findings.hpp"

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
    // An alert opens with its disks' new texts, before any other list.
    std::vector<smart::DiskProblems> new_problems;
};

struct MailPlan {
    std::vector<PlannedMail> mails;
    std::vector<Mention> mailed;      // texts whose reminder clock restarts at this pass
};

// `now` in seconds since the epoch (the reminders' clock).
MailPlan plan_mails(const Findings& found, const json& before, const json& after, const PassSettings& settings,
                    const ExtrasSettings& extras, const std::string& host, long long now);

// "{first three short texts}; ... (+N)" or "problem z dyskiem".
std::string problem_summary(const std::vector<CheckResult>& results);

}  // namespace kelvane::monitor
