/*
 * Covers where the program keeps its files and how it reads and writes settings and state. paths()
 * is refreshed by reload_paths(), so tests set KELVANE_DATA_DIR first and reload afterwards. The
 * config readers differ on bad input: load_config throws, load_config_if_exists throws on bad text
 * but returns an empty object for a missing file, and load_config_merged returns DEFAULT_CONFIG
 * unless a valid file can be merged over it. save_config and save_state write indented JSON. On
 * Unix, smartctl_path is dropped when other accounts could change the config file.
 */
#include "core/config.hpp"
#include "core/extras.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/state.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace kelvane;
namespace fs = std::filesystem;

// reload_paths must run after the variable is set. The two-level override folder is then created,
// and every file path sits under it.
TEST(Paths, OverrideIsUsedAndCreated) {
    test::TempDir base;
    test::ScopedEnv env("KELVANE_DATA_DIR", (base.path() / "a" / "b").string());
    reload_paths();
    EXPECT_EQ(paths().data_dir, base.path() / "a" / "b");
    EXPECT_TRUE(fs::is_directory(paths().data_dir));
    EXPECT_EQ(paths().config_path.filename(), "config.json");
    EXPECT_EQ(paths().smart_path.filename(), "smart_data.json");
    EXPECT_EQ(paths().check_now_flag, base.path() / "a" / "b" / "check_now.flag");
    EXPECT_EQ(paths().reports_dir, base.path() / "a" / "b" / "reports");
}

// A path below a regular file can never become a folder, so data_dir falls back to
// platform::executable_dir().
TEST(Paths, UncreatableDirectoryFallsBackToTheProgramFolder) {
    test::TempDir base;
    test::write_text(base.file("file"), "x");
    test::ScopedEnv env("KELVANE_DATA_DIR", (base.file("file") / "sub").string());
    reload_paths();
    EXPECT_EQ(paths().data_dir, platform::executable_dir());
}

// The strict loader logs an error naming the config path before throwing ConfigMissing.
// load_config_if_exists treats the same missing file as an empty object.
TEST(Config, StrictLoaderMissingLogsAndThrows) {
    test::TempDataDir data;
    test::LogCapture log;
    EXPECT_THROW(load_config(), ConfigMissing);
    EXPECT_TRUE(log.has(LogLevel::Error, "Brak pliku konfiguracji: " + paths().config_path.string()));
    EXPECT_EQ(load_config_if_exists(), json::object());
}

// The strict loader keeps members in file order ("email" before "x"). It throws ConfigError on
// truncated text, an array, empty text or a bare string, and so does load_config_if_exists.
TEST(Config, StrictLoaderReturnsTheFileAsParsedOrThrows) {
    test::TempDataDir data;
    test::write_text(paths().config_path, R"({"email": {"to": ["a@b"]}, "x": 1})");
    EXPECT_EQ(json_dump(load_config(), JsonStyle::OneLine), R"({"email": {"to": ["a@b"]}, "x": 1})");
    for (const char* bad : {"{", "[]", "", "\"text\""}) {
        test::write_text(paths().config_path, bad);
        EXPECT_THROW(load_config(), ConfigError) << bad;
        EXPECT_THROW(load_config_if_exists(), ConfigError) << bad;
    }
}

// With no file, the merged result equals DEFAULT_CONFIG. A valid file is merged section by
// section: unknown keys are kept, given values win and missing section keys come from the
// defaults. A section of the wrong type, or text that is not a JSON object, discards the whole
// file in favour of the defaults.
TEST(Config, SettingsLoaderMergesOrFallsBackToDefaults) {
    test::TempDataDir data;
    EXPECT_EQ(load_config_merged(), DEFAULT_CONFIG());
    test::write_text(paths().config_path, R"({"extra": 1, "thresholds": {"temperature_warn_c": 50, "new": 2}, "email": {"to": ["x@y"]}})");
    const json merged = load_config_merged();
    EXPECT_EQ(merged["extra"], 1);
    EXPECT_EQ(merged["thresholds"]["temperature_warn_c"], 50);
    EXPECT_EQ(merged["thresholds"]["health_min_percent"], 90);
    EXPECT_EQ(merged["thresholds"]["new"], 2);
    EXPECT_EQ(merged["email"]["to"], json::array({"x@y"}));
    EXPECT_EQ(merged["email"]["smtp_port"], 587);
    test::write_text(paths().config_path, R"({"extras": {"notify_resolved": true}})");
    EXPECT_EQ(load_config_merged()["extras"]["notify_resolved"], true);
    EXPECT_EQ(load_config_merged()["extras"]["standby_max_skips"], 24);
    for (const char* bad : {R"({"thresholds": null})", R"({"email": []})", R"({"extras": 1})", "garbage", "[1]"}) {
        test::write_text(paths().config_path, bad);
        EXPECT_EQ(load_config_merged(), DEFAULT_CONFIG()) << bad;
    }
}

// The config file must be readable and writable by its owner only (mode 0600 on Unix) and indented
// by two spaces. Non-ASCII text is written as is, and the password reads back through
// config_password.
TEST(Config, WriterIsOwnerOnlyIndentedAndKeepsNonAscii) {
    test::TempDataDir data;
    json doc = DEFAULT_CONFIG();
    doc["email"]["from_name"] = "Zażółć °";
    doc["email"]["password"] = "sekret";
    std::string error;
    ASSERT_TRUE(save_config(doc, &error)) << error;
#ifndef _WIN32
    struct stat st {};
    stat(paths().config_path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    const std::string text = test::read_text(paths().config_path);
    EXPECT_NE(text.find("\"from_name\": \"Zażółć °\""), std::string::npos);
    EXPECT_NE(text.find("\n  \"check_interval_minutes\": 60,\n"), std::string::npos);
    EXPECT_EQ(config_password(load_config()["email"]), "sekret");
}

// The document the settings window writes for a fresh installation and the
// wizard starts from, as text: member order and spelling are what other
// programs and older files rely on.
TEST(Config, DefaultDocumentIsWrittenExactlySo) {
    test::TempDataDir data;
    std::string error;
    ASSERT_TRUE(save_config(DEFAULT_CONFIG(), &error)) << error;
    EXPECT_EQ(test::read_text(paths().config_path), R"({
  "check_interval_minutes": 60,
  "smartctl_path": "",
  "thresholds": {
    "temperature_warn_c": 55,
    "reallocated_sectors_max": 0,
    "pending_sectors_max": 0,
    "ssd_remaining_life_min_percent": 10,
    "health_min_percent": 90,
    "free_space_min_gb": 5
  },
  "notify": {
    "send_ok_report": false
  },
  "email": {
    "enabled": true,
    "smtp_host": "smtp.gmail.com",
    "smtp_port": 587,
    "use_tls": true,
    "use_ssl": false,
    "username": "",
    "password": "",
    "from": "",
    "to": []
  },
  "extras": {
    "skip_standby": false,
    "standby_max_skips": 24,
    "alert_missing_disk": false,
    "notify_resolved": false,
    "remind_every_hours": 0,
    "report_plots": false,
    "prometheus_textfile": "",
    "self_test_short_every_days": 0,
    "self_test_long_every_days": 0,
    "self_test_hour": -1,
    "alert_self_test": false,
    "alert_error_log": false
  }
})");
}

// config_whole_number truncates numbers (90.7 to 90) and accepts whole-number strings with
// surrounding spaces. It rejects fractional or non-numeric strings, null and arrays.
// config_threshold returns a stored number unchanged (50.5 stays fractional), uses the default
// when the key is absent, and throws on a non-numeric string.
TEST(Config, WholeNumbersAndThresholds) {
    EXPECT_EQ(config_whole_number(json(90.7), "x"), 90);
    EXPECT_EQ(config_whole_number(json(-5), "x"), -5);
    EXPECT_EQ(config_whole_number(json(" 15 "), "x"), 15);
    for (const json& bad : {json("15.5"), json("abc"), json(nullptr), json::array()}) {
        EXPECT_THROW(config_whole_number(bad, "x"), ConfigError) << bad.dump();
    }
    EXPECT_EQ(config_interval_minutes(json::object()), 60);
    EXPECT_EQ(config_interval_minutes(json{{"check_interval_minutes", "30"}}), 30);
    const json cfg = json_parse(R"({"thresholds": {"temperature_warn_c": 50.5, "pending_sectors_max": "x"}})");
    EXPECT_EQ(config_threshold(cfg, setting::TEMPERATURE_WARN_C), json(50.5));
    EXPECT_EQ(config_threshold(cfg, setting::SSD_REMAINING_LIFE_MIN_PERCENT), json(10));
    EXPECT_EQ(config_threshold(json::object(), setting::TEMPERATURE_WARN_C), json(55));
    EXPECT_THROW(config_threshold(cfg, setting::PENDING_SECTORS_MAX), ConfigError);
    // A section that is present but null is an error, not a missing section.
    EXPECT_THROW(config_section(json_parse(R"({"thresholds": null})"), "thresholds"), ConfigError);
}

// A switch turns on only for a JSON true; a string, a number or null leaves it off. Counts fall
// back to 24 and 0, accept text such as "6" and truncate 2.9 to 2.
TEST(Config, ExtrasAreOffUnlessSwitchedOn) {
    struct Case {
        const char* config;
        bool standby, missing, resolved;
        long long max_skips, remind;
    };
    const Case cases[] = {
        {R"({})", false, false, false, 24, 0},
        {R"({"extras": {}})", false, false, false, 24, 0},
        {R"({"extras": {"skip_standby": true, "standby_max_skips": 3, "alert_missing_disk": true,
                        "notify_resolved": true, "remind_every_hours": 12}})", true, true, true, 3, 12},
        {R"({"extras": {"skip_standby": "true", "alert_missing_disk": 1, "notify_resolved": null}})", false, false, false, 24, 0},
        {R"({"extras": {"standby_max_skips": 2.9, "remind_every_hours": "6"}})", false, false, false, 2, 6},
    };
    for (const auto& c : cases) {
        const ExtrasSettings e = read_extras(json_parse(c.config));
        EXPECT_EQ(e.skip_standby, c.standby) << c.config;
        EXPECT_EQ(e.alert_missing_disk, c.missing) << c.config;
        EXPECT_EQ(e.notify_resolved, c.resolved) << c.config;
        EXPECT_EQ(e.standby_max_skips, c.max_skips) << c.config;
        EXPECT_EQ(e.remind_every_hours, c.remind) << c.config;
    }
    // Values that cannot be read as the setting throw: a non-object section, non-numeric text, an
    // array count, and a metrics path that is not a string.
    for (const char* bad : {R"({"extras": []})", R"({"extras": {"remind_every_hours": "codziennie"}})",
                            R"({"extras": {"standby_max_skips": [1]}})", R"({"extras": {"prometheus_textfile": 5}})",
                            R"({"extras": {"prometheus_textfile": ["/tmp/a.prom"]}})"})
        EXPECT_THROW(read_extras(json_parse(bad)), ConfigError) << bad;
}

// The string "true" does not turn plots on, and null leaves the metrics path empty. A path that is
// set gets its surrounding spaces trimmed.
TEST(Extras, PlotsAndMetricsFileAreOffUnlessSet) {
    const ExtrasSettings off = read_extras(json_parse(R"({"extras": {"report_plots": "true", "prometheus_textfile": null}})"));
    EXPECT_FALSE(off.report_plots);
    EXPECT_TRUE(off.prometheus_textfile.empty());
    EXPECT_TRUE(read_extras(json_parse("{}")).prometheus_textfile.empty());
    const ExtrasSettings on =
        read_extras(json_parse(R"({"extras": {"report_plots": true, "prometheus_textfile": "  /var/lib/ne/kelvane.prom "}})"));
    EXPECT_TRUE(on.report_plots);
    EXPECT_EQ(on.prometheus_textfile, "/var/lib/ne/kelvane.prom");
}

TEST(State, MissingTruncatedOrNonObjectIsEmptyAndTheNextSaveRepairsIt) {
    test::TempDataDir data;
    EXPECT_EQ(load_state(), json::object());
    for (const char* bad : {"{\"a\": {\"problems\": [", "[1, 2]", "\xff\xfe"}) {
        test::write_text(paths().state_path, bad);
        EXPECT_EQ(load_state(), json::object()) << bad;
    }
    json state = json::object();
    state["Z1"] = {{"problems", json::array({"Wysoka temperatura: 60°C (prog 55°C)"})}, {"last_check", "t"}};
    state["A0"] = {{"problems", json::array()}};
    ASSERT_TRUE(save_state(state));
    EXPECT_EQ(test::read_text(paths().state_path),
              "{\n  \"Z1\": {\n    \"problems\": [\n      \"Wysoka temperatura: 60\\u00b0C (prog 55\\u00b0C)\"\n    ],\n"
              "    \"last_check\": \"t\"\n  },\n  \"A0\": {\n    \"problems\": []\n  }\n}");
    EXPECT_EQ(load_state(), state);
}

TEST(State, FailedSaveIsLoggedAndLeavesTheDocument) {
    test::TempDataDir data;
    // A folder in place of the state file makes the write fail. save_state must then return false
    // and log exactly one warning with the fixed prefix.
    fs::create_directory(paths().state_path);  // a folder where the file should be
    test::LogCapture log;
    json state = {{"k", {{"problems", json::array()}}}};
    EXPECT_FALSE(save_state(state));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].first, LogLevel::Warning);
    EXPECT_EQ(log.lines()[0].second.rfind("Nie udalo sie zapisac stanu: ", 0), 0u);
}

#ifndef _WIN32
// The service runs smartctl_path as root: only from a file no other account
// could have written.
TEST(Config, SmartctlPathFromAFileOthersCanWriteIsNotTaken) {
    // smartctl_path is kept only if the config file is owner-only and belongs to the running
    // account, and its folder is not writable by others, sticky bit or not. A path that names no
    // file on disk, as for a document built in memory, is accepted.
    struct Case {
        const char* what;
        mode_t file_mode, dir_mode;
        bool foreign_owner;
        bool kept;
    };
    const Case cases[] = {
        {"owner-only file in a closed folder", 0600, 0755, false, true},
        {"file writable by the group", 0620, 0755, false, false},
        {"file writable by everyone", 0666, 0755, false, false},
        {"folder writable by everyone", 0600, 0777, false, false},
        {"folder writable by everyone, sticky", 0600, 01777, false, false},
        {"file of another account", 0600, 0755, true, false},
    };
    EXPECT_TRUE(smartctl_path_trusted("/opt/x/smartctl", "/nonexistent/config.json")) << "a document built in memory";
    for (const Case& c : cases) {
        if (c.foreign_owner && geteuid() != 0) continue;  // giving a file away needs root
        test::TempDataDir data;
        test::write_text(paths().config_path, R"({"smartctl_path": "/opt/x/smartctl", "check_interval_minutes": 5})");
        ASSERT_EQ(chmod(paths().config_path.c_str(), c.file_mode), 0);
        ASSERT_EQ(chmod(paths().data_dir.c_str(), c.dir_mode), 0);
        if (c.foreign_owner) {
            ASSERT_EQ(chown(paths().config_path.c_str(), 65534, 65534), 0);
        }
        test::LogCapture log;
        const json strict = load_config();
        const json lenient = load_config_if_exists();
        EXPECT_EQ(strict.contains("smartctl_path"), c.kept) << c.what;
        EXPECT_EQ(lenient.contains("smartctl_path"), c.kept) << c.what;
        EXPECT_EQ(strict["check_interval_minutes"], 5) << c.what;
        EXPECT_EQ(smartctl_path_trusted("/opt/x/smartctl", paths().config_path), c.kept) << c.what;
        const std::string warning = "Pomijam smartctl_path (/opt/x/smartctl): plik " + paths().config_path.string() +
                                    " moga zmieniac konta inne niz administratorzy - szukam smartctl samodzielnie.";
        // The warning names the value and the file. It must appear once, even though both loaders
        // read the file.
        const auto told = std::count(log.lines().begin(), log.lines().end(), std::pair{LogLevel::Warning, warning});
        EXPECT_EQ(told, c.kept ? 0 : 1) << c.what << ": once per file";
        // The settings window shows and keeps what the file says.
        EXPECT_EQ(load_config_merged()["smartctl_path"], "/opt/x/smartctl") << c.what;
        // Puts the folder mode back to 0755 before the next case.
        chmod(paths().data_dir.c_str(), 0755);
    }
}
#endif
