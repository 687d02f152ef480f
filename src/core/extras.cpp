#include "core/extras.hpp"

#include "core/config.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"

namespace kelvane {

ExtrasSettings read_extras(const json& config) {
    ExtrasSettings s;
    const json& sec = config_section(config, EXTRAS_SECTION);
    s.skip_standby = config_switch_on(sec, "skip_standby");
    s.alert_missing_disk = config_switch_on(sec, "alert_missing_disk");
    s.notify_resolved = config_switch_on(sec, "notify_resolved");
    s.report_plots = config_switch_on(sec, "report_plots");
    s.alert_self_test = config_switch_on(sec, "alert_self_test");
    s.alert_error_log = config_switch_on(sec, "alert_error_log");
    if (const json* v = jmember(sec, "self_test_short_every_days"); v && !v->is_null())
        s.self_test_short_every_days = config_whole_number(*v, "extras.self_test_short_every_days");
    if (const json* v = jmember(sec, "self_test_long_every_days"); v && !v->is_null())
        s.self_test_long_every_days = config_whole_number(*v, "extras.self_test_long_every_days");
    if (const json* v = jmember(sec, "standby_max_skips"); v && !v->is_null())
        s.standby_max_skips = config_whole_number(*v, "extras.standby_max_skips");
    if (const json* v = jmember(sec, "remind_every_hours"); v && !v->is_null())
        s.remind_every_hours = config_whole_number(*v, "extras.remind_every_hours");
    if (const json* v = jmember(sec, "prometheus_textfile"); v && !v->is_null()) {
        if (!v->is_string()) throw ConfigError("config.json: extras.prometheus_textfile nie jest tekstem: " + config_value_json(*v));
        s.prometheus_textfile = trim(v->get<std::string>());
    }
    return s;
}

json default_extras() {
    const ExtrasSettings d;
    json out = json::object();
    out["skip_standby"] = d.skip_standby;
    out["standby_max_skips"] = d.standby_max_skips;
    out["alert_missing_disk"] = d.alert_missing_disk;
    out["notify_resolved"] = d.notify_resolved;
    out["remind_every_hours"] = d.remind_every_hours;
    out["report_plots"] = d.report_plots;
    out["prometheus_textfile"] = d.prometheus_textfile;
    return out;
}

}  // namespace kelvane
