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

// Sends the planned mails in order, each with the pass's text and HTML
// reports (built once, for the first), a list before them when planned.
void send_mails(const MailPlan& plan, const json& config, const CheckHooks& hooks, const Gathered& gathered,
                const ExtrasSettings& on) {
    std::string text, html;
    bool built = false;
    for (const PlannedMail& mail : plan.mails) {
        log_mail(mail, on);
        stop_point();
        if (!built) {
            // A pass that kept sleeping disks' records reports them too.
            if (gathered.written.size() != gathered.records.size() && hooks.text_report_of && hooks.html_report_of) {
                html = hooks.html_report_of(gathered.written);
                text = hooks.text_report_of(gathered.written);
            } else {
                html = hooks.html_report(config);
                text = hooks.text_report(config);
            }
            if (on.report_plots && hooks.report_plots) html += hooks.report_plots(config, gathered.written);
            built = true;
        }
        std::string plain_head, html_head;
        if (!mail.new_problems.empty()) {
            plain_head = smart::render_new_problems_text(mail.new_problems);
            html_head = smart::render_new_problems_html(mail.new_problems);
        }
        if (!mail.heading.empty()) {
            plain_head += smart::render_notice_text(mail.heading, mail.items);
            html_head += smart::render_notice_html(mail.heading, mail.items, mail.colour);
        }
        hooks.send(config, mail.subject, plain_head + text, html_head + html);
    }
}

// The reminder clocks after the mails: the texts mailed now restart theirs,
// and every standing text without one starts it.
void note_mailed(const MailPlan& plan, const Findings& found, const ExtrasSettings& on, const std::string& now,
                 json& state) {
    if (!on.reminders()) return;
    for (const auto& m : plan.mailed) mark_mailed(state, m.key, m.text, now);
    start_reminder_clocks(state, found.live_keys, now);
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
        return email::send_email(config, subject, plain, html);
    };
    hooks.free_bytes = system_free_bytes;
    hooks.watch_free_space = platform::is_windows;
    return hooks;
}

std::vector<CheckResult> check_once(const json& config, json& state) {
    return check_once(config, state, default_check_hooks());
}

std::vector<CheckResult> check_once(const json& config, json& state, const CheckHooks& hooks) {
    // The alarm rules, the records and both reports see the same answers,
    // and smartctl is asked each question once.
    const smart::SmartctlPass pass;
    const long long started = now_seconds();
    const auto started_steady = std::chrono::steady_clock::now();
    const long long runs_before = smart::smartctl_runs();
    const PassSettings settings = read_pass_settings(config);
    PassContext ctx;
    ctx.on = read_extras(config);
    const json before = ctx.on.notify_resolved ? state : json::object();
    if (ctx.on.skip_standby || ctx.on.alert_missing_disk) ctx.previous_records = read_smart_data();

    Findings found = probe_devices(config, settings, state, ctx);
    stop_point();
    const Gathered gathered = gather_and_write_records(config, hooks, ctx);
    if (gathered.ok) record_history(gathered.records, started);
    found.take(judge(gathered, settings, hooks, state, ctx));
    stop_point();

    const std::string now = platform::utc_iso_now();
    const MailPlan plan = plan_mails(found, before, state, settings, ctx.on, platform::host_name(), now_seconds());
    send_mails(plan, config, hooks, gathered, ctx.on);
    note_mailed(plan, found, ctx.on, now, state);

    stop_point();
    save_state(state);
    // The metrics path is the same as every path of config.json: from a file
    // others may change, only inside the data folder.
    if (!ctx.on.prometheus_textfile.empty() && metrics_path_trusted(ctx.on.prometheus_textfile, paths().config_path)) {
        PassFigures figures;
        figures.time = started;
        figures.duration_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_steady).count();
        figures.smartctl_runs = smart::smartctl_runs() - runs_before;
        figures.limits = metric_limits(config);
        figures.disks_read = gathered.ok ? static_cast<long long>(gathered.records.size()) : 0;
        write_metrics(ctx.on.prometheus_textfile, gathered.written, figures, state);
    }
    return found.results;
}

}  // namespace kelvane::monitor
