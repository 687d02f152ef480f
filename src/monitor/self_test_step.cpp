// The self-test schedule and the log alerts of one disk, from the answer
// the pass read.
#include "monitor/pass_steps.hpp"

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "monitor/self_test.hpp"
#include "smart/smartctl.hpp"

#include <algorithm>

namespace kelvane::monitor {

namespace {

// What smartctl said last in its answer to a start request (the failure
// follows its banner and the command it sent), for the log.
std::string last_line(const smart::SmartctlRun& run) {
    for (const std::string* text : {&run.err, &run.out}) {
        const auto lines = split(*text, '\n');
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (const std::string t = trim(*it); !t.empty()) return t;
    }
    return "kod " + std::to_string(run.code);
}

// smartctl -a leaves an NVMe disk's self-test log out (smartmontools 7.3), so
// the self-test alert asks for it on its own; newer versions include it.
void add_nvme_self_test_log(const std::string& program, const smart::Attempt& source, json& answer) {
    if (answer.contains("nvme_self_test_log") || !truthy(jget(answer, "nvme_smart_health_information_log"))) return;
    if (auto log = smart::nvme_self_test_log(program, source)) answer["nvme_self_test_log"] = std::move(*log);
}

// The ATA error log count against the one the disk's state record kept: a
// growth is a problem that stands while the count stays where it went. A
// count that drops (the firmware cleared its log) repairs nothing: the count
// becomes the new baseline, and the growth text it held goes without a
// "resolved" mail (`quietly_gone`). Returns the members the record keeps.
json error_log_check(const std::string& name, const json& answer, const json& old_record,
                     std::vector<std::string>& problems, std::vector<std::string>& quietly_gone) {
    json kept = json::object();
    const auto count = ata_error_count(answer);
    if (!count) return kept;
    kept["error_log_count"] = *count;
    const auto stored = json_to_i64(jget(old_record, "error_log_count"));
    if (stored && *count < *stored) {
        log_info("Dziennik bledow dysku %s: liczba wpisow spadla z %d do %d - nowy punkt odniesienia", name, *stored,
                 *count);
        const json& old_problems = jget(old_record, state_key::PROBLEMS);
        if (old_problems.is_array())
            for (const auto& p : old_problems)
                if (p.is_string() && p.get_ref<const std::string&>().starts_with(ERROR_LOG_TEXT_HEAD))
                    quietly_gone.push_back(p.get<std::string>());
        return kept;
    }
    const auto was = json_to_i64(jget(old_record, "error_log_was"));
    std::optional<long long> before;
    if (stored && *count > *stored) before = *stored;
    else if (stored && *count == *stored && was && *was < *count) before = *was;
    if (before) {
        kept["error_log_was"] = *before;
        problems.push_back(error_log_text(*count, *before));
    }
    return kept;
}

// The kind the monitor started that the log shows interrupted before a
// verdict (a reboot, a host abort): restarted at the next pass, once.
std::optional<SelfTestKind> interrupted_test(const json& answer, const json& memory) {
    if (self_test_running(answer)) return std::nullopt;
    const json& hours = jget(memory, state_key::SELF_TEST_HOURS);
    for (SelfTestKind kind : {SelfTestKind::Long, SelfTestKind::Short}) {
        const std::string_view arg = self_test_arg(kind);
        const auto started = json_to_i64(jget(hours, arg));
        if (!started || value_text(jget(memory, state_key::SELF_TEST_RETRIED)) == arg) continue;
        if (self_test_interrupted(answer, kind, *started)) return kind;
    }
    return std::nullopt;
}

// Starts the scheduled self-test that is due for a disk just read, on the
// address and type that answered; the pass does not wait for it. Returns
// the record's "self_test" member (start times; a refused start counts as
// one, so it is tried again at the next due time, not every pass). Tests
// start only in the test hour when one is set, and one long test per pass
// at most: a disk whose long test waits its turn runs its due short one.
json self_test_schedule_step(const std::string& program, const std::string& name, const smart::Attempt& source,
                             const json& answer, const json& old_record, const ExtrasSettings& on,
                             SelfTestTurns& turns) {
    json memory = jget(old_record, state_key::SELF_TEST);
    if (!memory.is_object()) memory = json::object();
    const long long now = now_seconds();
    const bool nvme = truthy(jget(answer, "nvme_smart_health_information_log"));
    if (nvme && !smart::nvme_self_tests_supported(answer)) {
        memory[state_key::SELF_TEST_UNAVAILABLE] = true;
        return memory;
    }
    // Known to start nothing (the start's answer said so), unless this
    // smartctl says it can.
    if (truthy(jget(memory, state_key::SELF_TEST_UNAVAILABLE)) && !smart::smartctl_version(answer)) return memory;
    memory.erase(state_key::SELF_TEST_UNAVAILABLE);
    if (!in_test_hour(now, on.self_test_hour)) return memory;
    const auto short_at = stored_seconds(jget(memory, state_key::SELF_TEST_SHORT));
    const auto long_at = stored_seconds(jget(memory, state_key::SELF_TEST_LONG));
    const long long window = short_test_window_seconds(answer);
    auto due = due_self_test(now, short_at, long_at, on.self_test_short_every_days, on.self_test_long_every_days, window);
    const auto interrupted = interrupted_test(answer, memory);
    if (interrupted) due = interrupted;
    if (due == SelfTestKind::Long && turns.long_started) {
        log_info("Dysk %s: test SMART long czeka na kolejne sprawdzenie - w tym uruchomiono go juz na dysku %s", name,
                 *turns.long_started);
        due = due_self_test(now, short_at, now, on.self_test_short_every_days, 0, window);
    }
    if (!due) return memory;
    const std::string kind(self_test_arg(*due));
    if (self_test_running(answer)) {
        log_info("Dysk %s wykonuje juz test SMART - test %s pozniej", name, kind);
        return memory;
    }
    if (interrupted == due) log_info("Test SMART %s dysku %s zostal przerwany - uruchamiam go ponownie", kind, name);
    std::vector<std::string> args;
    if (source.second) args = {"-d", *source.second};
    args.insert(args.end(), {"-t", kind, source.first});
    const smart::SmartctlRun run = smart::run_smartctl(program, args);
    const std::string when = platform::utc_iso_now();
    const auto hours = power_on_hours(answer);
    switch (start_outcome(run.code, run.out, run.err)) {
        case StartOutcome::Started:
            log_info("Uruchomiono test SMART %s dysku %s", kind, name);
            memory[kind] = when;
            if (*due == SelfTestKind::Long && on.self_test_short_every_days > 0) memory[state_key::SELF_TEST_SHORT] = when;
            memory.erase(state_key::SELF_TEST_REFUSED);
            if (interrupted == due) memory[state_key::SELF_TEST_RETRIED] = kind;
            else memory.erase(state_key::SELF_TEST_RETRIED);
            if (hours) {
                if (!memory[state_key::SELF_TEST_HOURS].is_object()) memory[state_key::SELF_TEST_HOURS] = json::object();
                memory[state_key::SELF_TEST_HOURS][kind] = *hours;
            }
            if (*due == SelfTestKind::Long) turns.long_started = name;
            break;
        case StartOutcome::Running:
            log_info("Dysk %s wykonuje juz test SMART - test %s pozniej", name, kind);
            break;
        case StartOutcome::Refused:
            log_warning("Dysk %s odmowil testu SMART %s: %s", name, kind, last_line(run));
            memory[kind] = when;
            memory[state_key::SELF_TEST_REFUSED] = kind;
            if (memory.contains(state_key::SELF_TEST_HOURS) && memory[state_key::SELF_TEST_HOURS].is_object())
                memory[state_key::SELF_TEST_HOURS].erase(kind);
            break;
        case StartOutcome::NotStarted:
            log_warning("Dysk %s: smartctl nie uruchomil testu SMART %s (ta wersja nie obsluguje testow tego dysku)",
                        name, kind);
            memory[state_key::SELF_TEST_UNAVAILABLE] = true;
            break;
    }
    return memory;
}

}  // namespace

json self_test_and_log_checks(const std::string& program, const std::string& name, const smart::Probe& probe,
                              const json& old_record, const ExtrasSettings& on, SelfTestTurns& turns,
                              DeviceAnalysis& analysis, std::vector<std::string>* quietly_gone) {
    json kept = json::object();
    if (!on.self_test_schedule() && !on.alert_self_test && !on.alert_error_log) return kept;
    json answer = *probe.answer;
    if (on.alert_self_test && probe.source) add_nvme_self_test_log(program, *probe.source, answer);
    std::vector<std::string> texts;
    if (on.alert_self_test)
        if (auto failed = self_test_failure_text(answer)) texts.push_back(*failed);
    std::vector<std::string> dropped;
    if (on.alert_error_log) kept = error_log_check(name, answer, old_record, texts, dropped);
    if (quietly_gone) quietly_gone->insert(quietly_gone->end(), dropped.begin(), dropped.end());
    if (on.self_test_schedule() && probe.source) {
        json memory = self_test_schedule_step(program, name, *probe.source, answer, old_record, on, turns);
        // The window shows when the next one is due without reading config.json.
        if (truthy(jget(memory, state_key::SELF_TEST_UNAVAILABLE))) memory.erase("next");
        else if (auto next = next_self_test(now_seconds(), stored_seconds(jget(memory, state_key::SELF_TEST_SHORT)),
                                       stored_seconds(jget(memory, state_key::SELF_TEST_LONG)),
                                       on.self_test_short_every_days, on.self_test_long_every_days,
                                       on.self_test_hour))
            memory["next"] = std::move(*next);
        kept[state_key::SELF_TEST] = std::move(memory);
    }
    for (auto& t : texts)
        if (std::find(analysis.problems.begin(), analysis.problems.end(), t) == analysis.problems.end())
            analysis.problems.push_back(std::move(t));
    analysis.ok = analysis.problems.empty();
    return kept;
}

}  // namespace kelvane::monitor
