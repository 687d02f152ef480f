#include "monitor/check.hpp"

#include "core/disk_record.hpp"
#include "core/extras.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "email/email.hpp"
#include "monitor/alert_rules.hpp"
#include "monitor/mail_plan.hpp"
#include "monitor/metrics.hpp"
#include "monitor/pass_steps.hpp"
#include "smart/aggregate.hpp"
#include "smart/smart_report.hpp"
#include "smart/smartctl.hpp"

#include <chrono>

namespace kelvane::monitor {

namespace {

// Health and temperature of the gathered records, the disks that are
// away (when that alert is on) and the free space of the drive letters.
Findings judge(const Gathered& gathered, const PassSettings& settings, const CheckHooks& hooks, json& state,
               PassContext& ctx) {
    Findings found = judge_records(gathered.records, settings, state, ctx);
    if (ctx.on.alert_missing_disk) found.take(judge_missing_disks(gathered, state, ctx));
    if (hooks.watch_free_space && settings.free_space_min_gb.number != 0)
        found.take(check_free_space(settings.free_space_min_gb, state, hooks.free_bytes));
    return found;
}

std::vector<std::string> texts_of(const std::vector<Mention>& items) {
    std::vector<std::string> out;
    for (const auto& m : items) out.push_back(m.text);
    return out;
}

void log_mail(const PlannedMail& mail, const ExtrasSettings& on) {
    if (mail.kind == MailKind::Reminder) {
        log_info("Przypomnienie (co %d godz.): problemy nadal obecne: %s", on.remind_every_hours, texts_of(mail.about));
    } else if (mail.kind == MailKind::Resolved) {
        // One line per state record, its texts together.
        for (size_t i = 0; i < mail.about.size();) {
            std::vector<std::string> gone;
            size_t j = i;
            for (; j < mail.about.size() && mail.about[j].key == mail.about[i].key; ++j) gone.push_back(mail.about[j].text);
            log_info("Rozwiazane problemy %s: %s", mail.about[i].key, gone);
            i = j;
        }
    }
}

// A mail opens with the disks' new problems, then its list, then the report.
std::string body_text(const PlannedMail& mail, const std::string& text) {
    std::string head;
    if (!mail.new_problems.empty()) head = smart::render_new_problems_text(mail.new_problems);
    if (!mail.heading.empty()) head += smart::render_notice_text(mail.heading, mail.items);
    return head + text;
}
std::string body_html(const PlannedMail& mail, const std::string& html) {
    std::string head;
    if (!mail.new_problems.empty()) head = smart::render_new_problems_html(mail.new_problems);
    if (!mail.heading.empty()) head += smart::render_notice_html(mail.heading, mail.items, mail.colour);
    return head + html;
}

void build_reports(const json& config, const CheckHooks& hooks, const Gathered& gathered, const ExtrasSettings& on,
                   PassLeftovers& left) {
    // A pass that kept sleeping disks' records reports them too.
    if (gathered.written.size() != gathered.records.size() && hooks.text_report_of && hooks.html_report_of) {
        left.html = hooks.html_report_of(gathered.written);
        left.text = hooks.text_report_of(gathered.written);
    } else {
        left.html = hooks.html_report(config);
        left.text = hooks.text_report(config);
    }
    if (on.report_plots && hooks.report_plots) left.html += hooks.report_plots(config, gathered.written);
    left.reports = true;
}

// A problem mail's outcome settles the outbox: what the server accepted
// counts as reported, the rest waits. Logs a failure once per distinct
// permanent refusal, and a late delivery.
void settle(const PlannedMail& mail, const email::SendOutcome& outcome, json& state) {
    const Outbox before = read_outbox(state);
    const Settled settled = settle_outbox(before, mail.carries, outcome, platform::utc_iso_now());
    if (settled.log_failure) log_error("Blad wysylki e-mail: %s", outcome.error);
    if (settled.delivered_late)
        log_info("Zalegle powiadomienie wyslane (czekalo od %s, nieudane proby: %d): %s", before.since, before.attempts,
                 texts_of(before.waiting));
    else if (!settled.outbox.waiting.empty())
        log_warning("Powiadomienie czeka na wysylke (%d tekstow, proba %d): %s", settled.outbox.waiting.size(),
                    settled.outbox.attempts, outcome.error);
    write_outbox(state, settled.outbox);
}

// Sends the planned mails in order, each with the pass's text and HTML
// reports (built once, for the first), a list before them when planned.
// True when the first mail went (the one the reminder clocks follow).
bool send_mails(const MailPlan& plan, const json& config, const CheckHooks& hooks, const Gathered& gathered,
                const ExtrasSettings& on, PassLeftovers& left, json& state) {
    bool first_went = false;
    for (size_t i = 0; i < plan.mails.size(); ++i) {
        const PlannedMail& mail = plan.mails[i];
        log_mail(mail, on);
        stop_point();
        if (!left.reports) build_reports(config, hooks, gathered, on, left);
        const email::SendOutcome outcome =
            hooks.send(config, mail.subject, body_text(mail, left.text), body_html(mail, left.html));
        if (mail.kind == MailKind::Problems) {
            settle(mail, outcome, state);
            // Texts that waited start their reminder clocks when they go.
            if (outcome.accepted() && on.reminders())
                for (const auto& m : mail.carries) mark_mailed(state, m.key, m.text, platform::utc_iso_now());
        } else if (!outcome.error.empty()) log_error("Blad wysylki e-mail: %s", outcome.error);
        if (i == 0) first_went = outcome.accepted() || outcome.status == email::SendStatus::NotSent;
    }
    return first_went;
}

// The reminder clocks after the mails: the texts mailed now restart theirs,
// and every standing text without one starts it.
void note_mailed(const MailPlan& plan, bool went, const Findings& found, const ExtrasSettings& on,
                 const std::string& now, json& state) {
    if (!on.reminders()) return;
    if (went)
        for (const auto& m : plan.mailed) mark_mailed(state, m.key, m.text, now);
    start_reminder_clocks(state, found.live_keys, now);
}

void write_pass_metrics(const std::string& path, const json& state, PassLeftovers& left) {
    const Outbox outbox = read_outbox(state);
    left.figures.mail_waiting = static_cast<long long>(outbox.waiting.size());
    left.figures.mail_failed_sends = outbox.failed_sends;
    left.figures.mail_waiting_since = 0;
    if (!outbox.waiting.empty())
        if (const auto since = stored_seconds(json(outbox.since))) left.figures.mail_waiting_since = *since;
    write_metrics(path, left.records, left.figures, state);
}

// The metrics path is the same as every path of config.json: from a file
// others may change, only inside the data folder.
bool metrics_wanted(const ExtrasSettings& on) {
    return !on.prometheus_textfile.empty() && metrics_path_trusted(on.prometheus_textfile, paths().config_path);
}

}  // namespace

CheckHooks default_check_hooks() {
    CheckHooks hooks;
    hooks.gather_records = [](const json& config) { return smart::build_smart_data(config); };
    hooks.text_report = [](const json& config) { return smart::build_smart_report_text(&config); };
    hooks.html_report = [](const json& config) { return smart::build_smart_report_html(&config); };
    hooks.text_report_of = [](const json& records) {
        return smart::render_smart_report_text(records, platform::host_name(), platform::local_time_text());
    };
    hooks.html_report_of = [](const json& records) {
        return smart::render_smart_report_html(records, platform::host_name(), platform::local_time_text());
    };
    hooks.report_plots = smart::report_plots_block;
    hooks.send = [](const json& config, const std::string& subject, const std::string& plain, const std::string& html) {
        return email::deliver_email(config, subject, plain, html);
    };
    hooks.free_bytes = system_free_bytes;
    hooks.watch_free_space = platform::is_windows;
    return hooks;
}

std::vector<CheckResult> check_once(const json& config, json& state) {
    return check_once(config, state, default_check_hooks(), nullptr);
}

std::vector<CheckResult> check_once(const json& config, json& state, const CheckHooks& hooks, PassLeftovers* left) {
    // The alarm rules, the records and both reports see the same answers,
    // and smartctl is asked each question once.
    const smart::SmartctlPass pass;
    const long long started = now_seconds();
    const auto started_steady = std::chrono::steady_clock::now();
    const long long runs_before = smart::smartctl_runs();
    const PassSettings settings = read_pass_settings(config);
    PassContext ctx;
    ctx.on = read_extras(config);
    // The pass works on a copy: what it records counts as known only once it is saved.
    const json& before = state;
    json after = state;
    if (ctx.on.skip_standby || ctx.on.alert_missing_disk) ctx.previous_records = read_smart_data();

    Findings found = probe_devices(config, settings, after, ctx);
    stop_point();
    const Gathered gathered = gather_and_write_records(config, hooks, ctx);
    if (gathered.ok) record_history(gathered.records, started);
    found.take(judge(gathered, settings, hooks, after, ctx));
    stop_point();

    const std::string now = platform::utc_iso_now();
    const MailPlan plan = plan_mails(found, ctx.on.notify_resolved ? before : json::object(), after, settings, ctx.on,
                                     platform::host_name(), now_seconds());
    PassLeftovers kept;
    const bool went = send_mails(plan, config, hooks, gathered, ctx.on, kept, after);
    note_mailed(plan, went, found, ctx.on, now, after);

    stop_point();
    save_state(after);
    state = std::move(after);
    kept.records = gathered.written;
    kept.figures.time = started;
    kept.figures.duration_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_steady).count();
    kept.figures.smartctl_runs = smart::smartctl_runs() - runs_before;
    kept.figures.limits = metric_limits(config);
    kept.figures.disks_read = gathered.ok ? static_cast<long long>(gathered.records.size()) : 0;
    kept.metrics = metrics_wanted(ctx.on);
    if (kept.metrics) write_pass_metrics(ctx.on.prometheus_textfile, state, kept);
    if (left) *left = std::move(kept);
    return found.results;
}

bool retry_waiting_mail(const json& config, json& state, const CheckHooks& hooks, PassLeftovers& left) {
    const auto mail = plan_retry(state, platform::host_name());
    if (!mail) return true;
    if (!left.reports) {
        left.text = hooks.text_report(config);
        left.html = hooks.html_report(config);
        left.reports = true;
    }
    log_info("Ponawiam wysylke powiadomienia: %s", texts_of(mail->carries));
    json after = state;
    settle(*mail, hooks.send(config, mail->subject, body_text(*mail, left.text), body_html(*mail, left.html)), after);
    stop_point();
    save_state(after);
    state = std::move(after);
    const ExtrasSettings on = read_extras(config);
    if (left.metrics && metrics_wanted(on)) write_pass_metrics(on.prometheus_textfile, state, left);
    return read_outbox(state).waiting.empty();
}

}  // namespace kelvane::monitor
