// The settings form: the texts it starts with, collecting field texts into a
// configuration, the save decision, and a save through the real writer.
#include "core/config.hpp"
#include "core/extras.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "desktop/model/settings_view.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kelvane;
using namespace kelvane::desktop;

namespace {

// Form values as a fresh default configuration shows them.
FieldValues fresh_form() { return form_values(DEFAULT_CONFIG()); }

// Returns the keys in iteration order. The order checks below rely on the json type keeping
// insertion order, since the expected orders are not alphabetical.
std::vector<std::string> keys_of(const json& obj) {
    std::vector<std::string> out;
    for (const auto& [k, v] : obj.items()) out.push_back(k);
    return out;
}

}  // namespace

TEST(SettingsForm, GroupsRowsAndKinds) {
    const auto& form = settings_form();
    ASSERT_EQ(form.size(), 4u);
    EXPECT_EQ(form[0].title, "Powiadomienia e-mail");
    EXPECT_EQ(form[1].title, "Progi alarmów");
    EXPECT_EQ(form[2].title, "Ustawienia ogólne");
    EXPECT_EQ(form[3].title, "Dodatkowe powiadomienia");
    // A row can carry a second field through key2 and label2, as with SSL beside TLS.
    ASSERT_EQ(form[0].rows.size(), 9u);
    ASSERT_EQ(form[1].rows.size(), 6u);
    ASSERT_EQ(form[2].rows.size(), 3u);
    EXPECT_EQ(form[0].rows[4].kind, FieldKind::Masked);
    EXPECT_EQ(form[0].rows[4].label, "Hasło (app password):");
    EXPECT_EQ(form[0].rows[6].kind, FieldKind::MultiLine);
    EXPECT_EQ(form[0].rows[6].lines, 3);
    EXPECT_EQ(form[0].rows[6].width_chars, 40);
    EXPECT_EQ(form[0].rows[7].key2, "email.use_ssl");
    EXPECT_EQ(form[0].rows[7].label2, "SSL (port 465)");
    // A Hint row shows text only and has no key.
    EXPECT_EQ(form[0].rows[8].kind, FieldKind::Hint);
    EXPECT_EQ(form[0].rows[8].label, "Gmail: serwer smtp.gmail.com, port 587, STARTTLS, hasło = hasło aplikacji.");
    EXPECT_EQ(form[1].rows[4].label, "Alarm gdy zdrowie dysku < (%):  [0=wył.]");
    EXPECT_EQ(form[1].rows[5].label, "Alarm gdy wolne miejsce < (GB):  [0=wył.]");
    EXPECT_EQ(form[1].rows[0].width_chars, 10);
    EXPECT_EQ(form[2].rows[1].key, "smartctl_path");
    EXPECT_EQ(form[2].rows[1].width_chars, 40);
    EXPECT_EQ(form[2].rows[2].kind, FieldKind::Check);
    ASSERT_EQ(form[3].rows.size(), 12u);
    const std::vector<std::pair<std::string, FieldKind>> extras = {
        {"extras.skip_standby", FieldKind::Check},       {"extras.standby_max_skips", FieldKind::Entry},
        {"extras.alert_missing_disk", FieldKind::Check}, {"extras.notify_resolved", FieldKind::Check},
        {"extras.remind_every_hours", FieldKind::Entry}, {"extras.report_plots", FieldKind::Check},
        {"extras.prometheus_textfile", FieldKind::Entry}, {"extras.self_test_short_every_days", FieldKind::Entry},
        {"extras.self_test_long_every_days", FieldKind::Entry}, {"extras.self_test_hour", FieldKind::Entry},
        {"extras.alert_self_test", FieldKind::Check},
        {"extras.alert_error_log", FieldKind::Check}};
    // The extras group lists its twelve keys in this exact order, each with a non-empty label.
    for (size_t i = 0; i < extras.size(); ++i) {
        EXPECT_EQ(form[3].rows[i].key, extras[i].first);
        EXPECT_EQ(form[3].rows[i].kind, extras[i].second);
        EXPECT_FALSE(form[3].rows[i].label.empty());
    }
    EXPECT_EQ(form[3].rows[4].label, "Przypominaj o trwającym problemie co (godzin):  [0=wył.]");
    EXPECT_EQ(form[3].rows[7].label, "Krótki test SMART co (dni):  [0=wył.,\u00a0np.\u00a07]");
    EXPECT_EQ(form[3].rows[8].label, "Długi test SMART co (dni):  [0=wył.,\u00a0np.\u00a030]");
    EXPECT_EQ(form[3].rows[9].label, "Godzina startu testów SMART (0–23):  [-1=dowolna]");
    EXPECT_EQ(form[3].rows[10].label, "Alarm gdy test SMART dysku się nie powiedzie");
    EXPECT_EQ(form[3].rows[11].label, "Alarm gdy przybędzie błędów w dzienniku dysku");
}

// The form edits exactly the keys the writers write: one field per key, none
// the table does not know.
TEST(SettingsForm, HasOneFieldForEveryWrittenSetting) {
    // Both key and key2 are collected, so a paired row adds two keys.
    std::vector<std::string> form_keys;
    for (const auto& group : settings_form())
        for (const auto& row : group.rows)
            for (const std::string* key : {&row.key, &row.key2})
                if (!key->empty()) form_keys.push_back(*key);
    std::vector<std::string> written;
    for (const Setting& s : SETTINGS)
        if (s.written) written.emplace_back(s.path);
    std::sort(form_keys.begin(), form_keys.end());
    std::sort(written.begin(), written.end());
    // Both sides are sorted vectors, not sets. A key edited twice, or a written setting with no
    // field, makes them differ.
    EXPECT_EQ(form_keys, written);
}

// An empty number field saves what the monitor takes for an absent key, so
// clearing a field never switches a rule the other way. The monitor's own
// readers are asked, not the table.
TEST(SettingsForm, EmptyNumberFieldsSaveTheMonitorsFallbacks) {
    using Reader = long double (*)(const json&);
    // Each number setting is paired with the monitor's own reader for that value. The saved
    // fallback is then compared with what the monitor really takes when the key is absent.
    const std::pair<const Setting*, Reader> readers[] = {
        {&setting::CHECK_INTERVAL_MINUTES, [](const json& c) -> long double { return config_interval_minutes(c); }},
        {&setting::TEMPERATURE_WARN_C, [](const json& c) { return read_pass_settings(c).temperature_warn_c.number; }},
        {&setting::REALLOCATED_SECTORS_MAX, [](const json& c) { return read_pass_settings(c).reallocated_sectors_max.number; }},
        {&setting::PENDING_SECTORS_MAX, [](const json& c) { return read_pass_settings(c).pending_sectors_max.number; }},
        {&setting::SSD_REMAINING_LIFE_MIN_PERCENT,
         [](const json& c) { return read_pass_settings(c).ssd_remaining_life_min_percent.number; }},
        {&setting::HEALTH_MIN_PERCENT, [](const json& c) { return read_pass_settings(c).health_min_percent.number; }},
        {&setting::FREE_SPACE_MIN_GB, [](const json& c) { return read_pass_settings(c).free_space_min_gb.number; }},
        {&setting::STANDBY_MAX_SKIPS, [](const json& c) -> long double { return read_extras(c).standby_max_skips; }},
        {&setting::REMIND_EVERY_HOURS, [](const json& c) -> long double { return read_extras(c).remind_every_hours; }},
        {&setting::SELF_TEST_SHORT_EVERY_DAYS,
         [](const json& c) -> long double { return read_extras(c).self_test_short_every_days; }},
        {&setting::SELF_TEST_LONG_EVERY_DAYS,
         [](const json& c) -> long double { return read_extras(c).self_test_long_every_days; }},
        {&setting::SELF_TEST_HOUR, [](const json& c) -> long double { return read_extras(c).self_test_hour; }},
    };
    // Counts the written Whole and Threshold settings. A new number setting without a reader here
    // fails the size check.
    std::size_t number_fields = 0;
    for (const Setting& s : SETTINGS)
        if (s.written && (s.kind == SettingKind::Whole || s.kind == SettingKind::Threshold)) ++number_fields;
    EXPECT_EQ(std::size(readers), number_fields) << "every number field of the form is held against its reader";

    const json full = DEFAULT_CONFIG();
    for (const auto& [s, read] : readers) {
        const std::string path(s->path), section(s->section()), key(s->key());
        auto v = fresh_form();
        // Clearing one field at a time isolates its fallback from the others.
        v.set_text(path, "");
        const auto collected = collect_settings(v);
        ASSERT_TRUE(collected.config) << collected.error;
        // An empty section means a top-level key, such as check_interval_minutes.
        const json& saved = section.empty() ? (*collected.config)[key] : (*collected.config)[section][key];

        // The same key erased from a full default configuration shows the reader's behaviour when
        // the key is absent.
        json without = full;
        if (section.empty()) without.erase(key);
        else without[section].erase(key);
        // The value written for an empty field must equal the value read for an absent key.
        EXPECT_EQ(static_cast<long double>(saved.get<long long>()), read(without)) << path;
        // And with the key present the reader takes the file's value.
        EXPECT_EQ(read(full), static_cast<long double>(s->default_value)) << path;
    }
    // The port: any text that is no whole number gives what the monitor takes for an absent port.
    EXPECT_EQ(collect_port(""), setting::SMTP_PORT.fallback);
    EXPECT_EQ(setting::SMTP_PORT.fallback, 587);
}

TEST(SettingsForm, ExtrasGroupShowsTheFileAndSavesEveryKey) {
    json cfg = DEFAULT_CONFIG();
    auto fresh = form_values(cfg);
    EXPECT_FALSE(fresh.check("extras.skip_standby"));
    // The default configuration shows 24 skips, reminders at 0, and both self-test intervals at 0.
    EXPECT_EQ(fresh.text("extras.standby_max_skips"), "24");
    EXPECT_EQ(fresh.text("extras.remind_every_hours"), "0");

    EXPECT_EQ(fresh.text("extras.self_test_short_every_days"), "0");
    EXPECT_EQ(fresh.text("extras.self_test_long_every_days"), "0");
    // The self-test hour defaults to -1.
    EXPECT_EQ(fresh.text("extras.self_test_hour"), "-1");
    EXPECT_FALSE(fresh.check("extras.alert_self_test"));
    EXPECT_FALSE(fresh.check("extras.alert_error_log"));

    cfg["extras"] = {{"skip_standby", true}, {"standby_max_skips", 6}, {"alert_missing_disk", true},
                     {"notify_resolved", true}, {"remind_every_hours", 12}, {"report_plots", true},
                     {"prometheus_textfile", "/var/lib/node_exporter/textfile/kelvane.prom"},
                     {"self_test_short_every_days", 7}, {"self_test_long_every_days", 30}, {"self_test_hour", 3},
                     {"alert_self_test", true}, {"alert_error_log", true}};
    auto v = form_values(cfg);
    const auto r = collect_settings(v);
    ASSERT_TRUE(r.config) << r.error;
    // Every extras key survives a show-then-collect round trip unchanged, in the same order.
    EXPECT_EQ((*r.config)["extras"], cfg["extras"]) << "what the form shows it saves, in file order";

    v.set_text("extras.standby_max_skips", "");
    v.set_text("extras.remind_every_hours", "");
    v.set_text("extras.self_test_long_every_days", "");
    v.set_text("extras.self_test_hour", "");
    const auto empty = collect_settings(v);
    ASSERT_TRUE(empty.config);
    // Empty fields save the monitor's fallbacks: 24, 0, 0 and -1. These match the defaults shown
    // above.
    EXPECT_EQ((*empty.config)["extras"]["standby_max_skips"], 24);
    EXPECT_EQ((*empty.config)["extras"]["remind_every_hours"], 0) << "an empty field switches reminders off";
    EXPECT_EQ((*empty.config)["extras"]["self_test_long_every_days"], 0) << "an empty field switches the long test off";
    EXPECT_EQ((*empty.config)["extras"]["self_test_hour"], -1) << "an empty field: any hour";

    v.set_text("extras.self_test_short_every_days", "tydzień");
    const auto no_days = collect_settings(v);
    EXPECT_FALSE(no_days.config);
    // Non-numeric text rejects the whole collect. The error quotes the label without its colon and
    // its bracketed remark, then the offending text.
    EXPECT_EQ(no_days.error, "pole „Krótki test SMART co (dni)” nie zawiera liczby: „tydzień”");
    // Restored so that the next failure comes only from the reminder field.
    v.set_text("extras.self_test_short_every_days", "7");

    v.set_text("extras.remind_every_hours", "co dzien");
    const auto bad = collect_settings(v);
    EXPECT_FALSE(bad.config);
    EXPECT_NE(bad.error.find("Przypominaj"), std::string::npos) << bad.error;
}

TEST(SettingsForm, StartsWithTheLoadedValues) {
    json cfg = DEFAULT_CONFIG();
    cfg["email"]["to"] = {"a@x.pl", "b@x.pl"};
    cfg["email"]["password"] = "  tajne ";
    cfg["thresholds"]["temperature_warn_c"] = 48;
    const auto v = form_values(cfg);
    // A recipient list is shown joined by ", ". The password is shown untrimmed, spaces included.
    EXPECT_EQ(v.text("email.to"), "a@x.pl, b@x.pl");
    EXPECT_EQ(v.text("email.password"), "  tajne ");
    EXPECT_EQ(v.text("thresholds.temperature_warn_c"), "48");
    // Values absent from the cfg edits show the defaults.
    EXPECT_EQ(v.text("thresholds.health_min_percent"), "90");  // a fresh configuration shows 90
    EXPECT_EQ(v.text("check_interval_minutes"), "60");
    EXPECT_EQ(v.text("email.smtp_port"), "587");
    EXPECT_TRUE(v.check("email.enabled"));
    EXPECT_TRUE(v.check("email.use_tls"));
    EXPECT_FALSE(v.check("email.use_ssl"));
    EXPECT_FALSE(v.check("notify.send_ok_report"));
}

TEST(SettingsCollect, Port) {
    // Outer spaces are trimmed, and "587.0" counts as 587. Letters, inner spaces and hex all fall
    // back to 587 rather than failing.
    const std::pair<const char*, long long> cases[] = {
        {"465 ", 465}, {" 465", 465}, {"25", 25}, {"587.0", 587}, {"abc", 587}, {"", 587}, {"4 65", 587}, {"0x1d1", 587},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(collect_port(text), want) << "'" << text << "'";
}

TEST(SettingsCollect, NumberFields) {
    struct Case {
        const char* text;
        long long fallback;
        std::optional<long long> want;
    };
    // Fractions are cut toward zero (90.7 to 90, -2.9 to -2), and exponents and a leading "+" are
    // accepted. Empty text gives the fallback. Blank, infinite, NaN, hex, overflowing or
    // comma-decimal text gives nullopt, which rejects the save.
    const Case cases[] = {
        {"90.7", 60, 90},   {"-5", 60, -5},      {"", 60, 60},         {"-2.9", 60, -2},      {" 30 ", 60, 30},
        {"1e2", 60, 100},   {"", 0, 0},          {"abc", 60, {}},      {"   ", 60, {}},       {"inf", 60, {}},
        {"nan", 60, {}},    {"0x10", 60, {}},    {"1e400", 60, {}},    {"5,5", 60, {}},       {"+7", 60, 7},
    };
    for (const auto& c : cases) EXPECT_EQ(collect_number(c.text, c.fallback), c.want) << "'" << c.text << "'";
}

TEST(SettingsCollect, Recipients) {
    using V = std::vector<std::string>;
    // Newlines (LF or CRLF) and commas separate recipients. Each one is trimmed and empty pieces
    // are dropped. A semicolon is not a separator. Blank text gives an empty list.
    EXPECT_EQ(collect_recipients("a@x.pl\nb@x.pl\nc@x.pl"), (V{"a@x.pl", "b@x.pl", "c@x.pl"}));
    EXPECT_EQ(collect_recipients("a@x.pl\r\nb@x.pl\r\nc@x.pl\r\n"), (V{"a@x.pl", "b@x.pl", "c@x.pl"}));
    EXPECT_EQ(collect_recipients(" a@x.pl, b@x.pl ,c@x.pl,, "), (V{"a@x.pl", "b@x.pl", "c@x.pl"}));
    EXPECT_EQ(collect_recipients("a@x.pl;b@x.pl"), (V{"a@x.pl;b@x.pl"}));
    EXPECT_EQ(collect_recipients("  \n "), V{});
}

TEST(SettingsCollect, CompleteDocumentInFileOrder) {
    auto v = fresh_form();
    // 90.7 is saved as 90.
    v.set_text("check_interval_minutes", "90.7");
    // The two emptied thresholds save their fallback, 0.
    v.set_text("thresholds.health_min_percent", "");
    v.set_text("thresholds.free_space_min_gb", "");
    v.set_text("email.username", "  jan@x.pl ");
    // A blank "from" is replaced by the trimmed username. The password alone keeps its spaces; the
    // host, path and username are trimmed.
    v.set_text("email.from", "   ");
    v.set_text("email.password", " p@ss ");
    v.set_text("email.smtp_host", " smtp.x.pl ");
    v.set_text("smartctl_path", " /usr/sbin/smartctl ");
    v.set_text("email.smtp_port", "465 ");
    v.set_check("email.use_ssl", true);
    const auto r = collect_settings(v);
    ASSERT_TRUE(r.config) << r.error;
    const json& c = *r.config;
    // Top-level and section keys come out in file order, with "extras" last.
    EXPECT_EQ(keys_of(c),
              (std::vector<std::string>{"check_interval_minutes", "smartctl_path", "thresholds", "notify", "email", "extras"}));
    EXPECT_EQ(keys_of(c["extras"]), (std::vector<std::string>{"skip_standby", "standby_max_skips", "alert_missing_disk",
                                                              "notify_resolved", "remind_every_hours", "report_plots",
                                                              "prometheus_textfile", "self_test_short_every_days",
                                                              "self_test_long_every_days", "self_test_hour",
                                                              "alert_self_test",
                                                              "alert_error_log"}));
    EXPECT_EQ(keys_of(c["thresholds"]),
              (std::vector<std::string>{"temperature_warn_c", "reallocated_sectors_max", "pending_sectors_max",
                                        "ssd_remaining_life_min_percent", "health_min_percent", "free_space_min_gb"}));
    EXPECT_EQ(keys_of(c["email"]), (std::vector<std::string>{"enabled", "smtp_host", "smtp_port", "use_tls", "use_ssl",
                                                             "username", "password", "from", "to"}));
    EXPECT_EQ(c["check_interval_minutes"], 90);
    EXPECT_EQ(c["thresholds"]["health_min_percent"], 0);
    EXPECT_EQ(c["thresholds"]["free_space_min_gb"], 0);
    EXPECT_EQ(c["thresholds"]["temperature_warn_c"], 55);
    EXPECT_EQ(c["email"]["username"], "jan@x.pl");
    EXPECT_EQ(c["email"]["from"], "jan@x.pl");
    EXPECT_EQ(c["email"]["password"], " p@ss ");
    EXPECT_EQ(c["email"]["smtp_host"], "smtp.x.pl");
    EXPECT_EQ(c["email"]["smtp_port"], 465);
    EXPECT_EQ(c["email"]["use_ssl"], true);
    EXPECT_EQ(c["smartctl_path"], "/usr/sbin/smartctl");
}

TEST(SettingsSave, WarningThenWriteOrStop) {
    auto v = fresh_form();
    // The defaults have e-mail enabled with no recipients. This gives a warning before writing,
    // but the write still happens.
    auto plan = plan_save(v);  // e-mail on by default, no recipients
    ASSERT_TRUE(plan.write);
    ASSERT_TRUE(plan.before);
    EXPECT_EQ(plan.before->kind, BoxKind::Warning);
    EXPECT_EQ(plan.before->title, "Uwaga");
    EXPECT_EQ(plan.before->text, "Włączono e-mail, ale brak odbiorców.");

    v.set_text("email.to", "a@x.pl");
    plan = plan_save(v);
    EXPECT_TRUE(plan.write);
    EXPECT_FALSE(plan.before);

    // An invalid number gives an error box and no configuration to write.
    v.set_text("thresholds.pending_sectors_max", "abc");
    plan = plan_save(v);
    EXPECT_FALSE(plan.write);
    ASSERT_TRUE(plan.before);
    EXPECT_EQ(plan.before->kind, BoxKind::Error);
    EXPECT_EQ(plan.before->title, "Błąd");
    EXPECT_EQ(plan.before->text, "Nie udało się zapisać: pole „Oczekujące sektory — max” nie zawiera liczby: „abc”");
    // The label's colon and its remark stay outside the quotes.
    v.set_text("thresholds.pending_sectors_max", "0");
    v.set_text("thresholds.health_min_percent", "dużo");
    plan = plan_save(v);
    ASSERT_TRUE(plan.before);
    EXPECT_EQ(plan.before->text, "Nie udało się zapisać: pole „Alarm gdy zdrowie dysku < (%)” nie zawiera liczby: „dużo”");
    v.set_text("thresholds.health_min_percent", "90");

    // Success gives a log line and a box with a restart reminder. Failure gives no log line and an
    // error box carrying the reason.
    const auto ok = save_outcome(true, "");
    EXPECT_EQ(ok.log_line, "Zapisano config.json");
    EXPECT_EQ(ok.box.title, "OK");
    EXPECT_EQ(ok.box.text, "Konfiguracja zapisana.\n\nPamiętaj, by zrestartować usługę,\njeśli już działa.");
    const auto bad = save_outcome(false, "odmowa dostępu");
    EXPECT_FALSE(bad.log_line);
    EXPECT_EQ(bad.box.kind, BoxKind::Error);
    EXPECT_EQ(bad.box.text, "Nie udało się zapisać: odmowa dostępu");
    // Root's data directory: the box says how to save.
    EXPECT_EQ(save_outcome(false, save_error("Permission denied", false)).box.text,
              "Nie udało się zapisać: Permission denied — do zapisu potrzebne są uprawnienia roota "
              "(uruchom okno ustawień jako root: sudo kelvane-gui config)");
    EXPECT_EQ(save_error("Read-only file system", true), "Read-only file system");
}

// Through the real loader and writer: the display name goes, a null section
// shows the defaults, and a number field with no number leaves the file as it was.
TEST(SettingsSave, RoundTripThroughTheConfigFile) {
    test::TempDataDir data;
    // reload_paths follows the temporary data directory, so the config path below lies inside it.
    reload_paths();
    const std::string wizard_file =
        R"({"check_interval_minutes": 30, "smartctl_path": "", "extra": 1, "thresholds": null,)"
        R"( "notify": {"send_ok_report": true}, "email": {"enabled": true, "smtp_host": "smtp.x.pl", "smtp_port": 465,)"
        R"( "use_tls": false, "use_ssl": true, "username": "jan@x.pl", "password": "", "from": "jan@x.pl",)"
        R"( "from_name": "Jan", "to": ["a@x.pl"]}, "extras": {"alert_self_test": true, "self_test_long_every_days": 30,)"
        R"( "alert_error_log": true, "self_test_short_every_days": 7}})";
    test::write_text(paths().config_path, wizard_file);
    // A null section makes the whole file unusable for the window: defaults.
    auto v = form_values(load_config_merged());
    EXPECT_EQ(v.text("thresholds.health_min_percent"), "90");
    EXPECT_EQ(v.text("check_interval_minutes"), "60");

    // Without the null section, the file's values load: interval 30 and port 465. The missing
    // thresholds come from defaults, such as 55.
    test::write_text(paths().config_path, replace_all(wizard_file, "\"thresholds\": null,", ""));
    v = form_values(load_config_merged());
    EXPECT_EQ(v.text("check_interval_minutes"), "30");
    EXPECT_EQ(v.text("thresholds.temperature_warn_c"), "55");
    EXPECT_EQ(v.text("email.smtp_port"), "465");

    v.set_text("check_interval_minutes", "abc");
    const std::string before = test::read_text(paths().config_path);
    EXPECT_FALSE(plan_save(v).write);
    // A plan that cannot write leaves the file byte-for-byte unchanged.
    EXPECT_EQ(test::read_text(paths().config_path), before);

    v.set_text("check_interval_minutes", "45");
    auto plan = plan_save(v);
    ASSERT_TRUE(plan.write);
    std::string error;
    ASSERT_TRUE(save_config(*plan.write, &error)) << error;
    const json written = test::read_json(paths().config_path);
    EXPECT_EQ(written["check_interval_minutes"], 45);
    // The unknown top-level "extra" and the email "from_name" are not written back.
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_FALSE(written["email"].contains("from_name"));
    EXPECT_EQ(written["email"]["to"], json::array({"a@x.pl"}));
    // notify.send_ok_report was set in the file and shows no field in these tests, yet its true
    // value is written back.
    EXPECT_EQ(written["notify"]["send_ok_report"], true);
    // The self-test keys the file set, kept, in the writers' order.
    EXPECT_EQ(json_dump(written["extras"], JsonStyle::OneLine),
              R"({"skip_standby": false, "standby_max_skips": 24, "alert_missing_disk": false, "notify_resolved": false, )"
              R"("remind_every_hours": 0, "report_plots": false, "prometheus_textfile": "", )"
              R"("self_test_short_every_days": 7, "self_test_long_every_days": 30, "self_test_hour": -1, )"
              R"("alert_self_test": true, "alert_error_log": true})");
    // Reading back through read_extras confirms that the monitor sees the saved self-test values.
    const ExtrasSettings read_back = read_extras(load_config());
    EXPECT_EQ(read_back.self_test_short_every_days, 7);
    EXPECT_EQ(read_back.self_test_long_every_days, 30);
    EXPECT_TRUE(read_back.alert_self_test);
    EXPECT_TRUE(read_back.alert_error_log);
}

TEST(SettingsRun, LogLinesAndBoxes) {
    EXPECT_EQ(run_start_line("test-email"), "Uruchamiam: test-email ...");
    // Blank lines are dropped and CRs stripped. Every kept line is indented two spaces, stderr
    // lines follow stdout, and the end marker is appended last.
    EXPECT_EQ(run_output_lines("\n  ok\r\nline 2\n", "warn\n", TEST_EMAIL_END),
              (std::vector<std::string>{"  ok", "  line 2", "  warn", "— koniec testu maila —"}));
    // Output that is all blank gives only the end marker.
    EXPECT_EQ(run_output_lines("", " \n", CHECK_NOW_END), (std::vector<std::string>{"— koniec sprawdzania —"}));
    EXPECT_EQ(run_error_line("przekroczono czas"), "Błąd: przekroczono czas");
    EXPECT_EQ(missing_monitor_log("C:\\K"), "BLAD: brak disk_monitor w katalogu C:\\K");
    const auto box = missing_monitor_box("C:\\K\\disk_monitor.exe", "C:\\K");
    EXPECT_EQ(box.title, "Brak pliku disk_monitor");
    EXPECT_EQ(box.text,
              "Nie znaleziono pliku:\nC:\\K\\disk_monitor.exe\n\nPlik 'disk_monitor' musi lezec w tym samym "
              "folderze\nco 'config_gui'. Skopiuj go do:\nC:\\K");
}

TEST(SettingsWheel, Units) {
    // One unit is 120 wheel delta, with the sign inverted and the division cut toward zero. So 119
    // gives 0, and 359 gives -2 because 359/120 is 2.99, cut to 2, then negated.
    const std::pair<int, int> cases[] = {{120, -1}, {-120, 1}, {240, -2}, {-240, 2}, {60, 0}, {-60, 0}, {119, 0}, {359, -2}};
    for (const auto& [delta, want] : cases) EXPECT_EQ(wheel_units(delta), want) << delta;
}
