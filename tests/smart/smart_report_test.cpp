// Both SMART reports, byte for byte, over records of every producer's shape.
#include "core/config.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "smart/smart_report.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::smart;

namespace {

const char* const HOST = "host-1";
const char* const TIME = "2025-01-31 14:05:09";
// Thirty-nine digits do not fit a 64-bit integer. It is spliced into the JSON as a bare number,
// and both reports must print it digit for digit.
const std::string BIG = "340282366920938463463374607431768211455";

// One record per producer shape. The hard disk has attributes, drive letters and a health percent.
// The NVMe record has empty strings, nulls and blank attribute ids. The CrystalDiskInfo-style
// record has a health status and an empty attribute list. The card reader has only a model.
json records() {
    json hdd = json_parse(R"J({"device": "/dev/sda", "model": "WDC WD10EZEX <Blue> & Co", "serial": "WD-1",
        "firmware": "01.01A01", "capacity": "1.00 TB", "disk_type": "HDD 7200 obr/min", "temperature": 0,
        "power_hours": 725, "power_str": "725 h (30 dni 5 godz)", "power_cycles": 12, "smart_passed": true,
        "attributes": [
          {"id": 5, "name": "Reallocated_Sector_Ct", "value": 100, "worst": 100, "thresh": 10, "raw": "0"},
          {"id": 194, "name": "Temperature_Celsius_With_A_Very_Long_Name", "value": 0, "worst": 0, "thresh": 0,
           "raw": "35 (Min/Max 20/45)"}],
        "letters": ["C:", "D:"], "health_percent": 85})J");
    json nvme = json_parse(R"J({"device": "\\\\.\\PhysicalDrive1", "model": "Samsung SSD 980 1TB", "serial": "",
        "firmware": "", "capacity": "", "disk_type": "", "temperature": 41, "power_hours": null, "power_str": "",
        "power_cycles": null, "smart_passed": null, "attributes": [
          {"id": "", "name": "Temperatura (°C)", "value": "", "worst": "", "thresh": "", "raw": 41},
          {"id": "", "name": "Zapisane jednostki (x512KB)", "value": "", "worst": "", "thresh": "", "raw": )J" + BIG +
                           R"J(}]})J");
    json cdi = json_parse(R"J({"device": "CT500", "model": "Crucial CT500MX500SSD1", "serial": "", "firmware": "M3CR023",
        "capacity": "500.1 GB", "disk_type": "SSD", "temperature": 60, "power_hours": null, "power_str": "",
        "power_cycles": 0, "smart_passed": false, "attributes": [], "letters": [], "health_raw": "Caution (70 %)",
        "health_percent": 70, "health_status": "Caution"})J");
    json reader = {{"model", "Generic- SD/MMC Card Reader"}};
    return json::array({hdd, nvme, cdi, reader});
}

}  // namespace

// Fields that are empty or null get no line: the NVMe block shows only health and temperature,
// while a power cycle count of 0 is still printed. smart_passed true, false and null give OK,
// ZAGROZONY! and ?. Names are cut to 33 characters plus a space, so the 41-character name keeps
// "Temperature_Celsius_With_A_Very_L". A value of 0 leaves the value column blank, though a
// temperature of 0 is printed. The card reader is kept in the text report, and the last rule line
// has no trailing newline.
TEST(SmartReportText, WholeReport) {
    const std::string expected =
        "======================================================================\n"
        "  KELVANE - RAPORT SMART\n"
        "  Komputer: host-1\n"
        "  Data:     2025-01-31 14:05:09\n"
        "======================================================================\n"
        "\n"
        "----------------------------------------------------------------------\n"
        "  WDC WD10EZEX <Blue> & Co\n"
        "  1.00 TB  |  HDD 7200 obr/min  |  Partycje: C:, D:\n"
        "----------------------------------------------------------------------\n"
        "  Nr seryjny:    WD-1\n"
        "  Firmware:      01.01A01\n"
        "  Zdrowie:       OK\n"
        "  Kondycja:      85%\n"
        "  Temperatura:   0 °C\n"
        "  Czas pracy:    725 h (30 dni 5 godz)\n"
        "  Cykle zasil.:  12\n"
        "\n"
        "  ID  Atrybut                           Wartosc     Surowa\n"
        "  ----------------------------------------------------------------------\n"
        "  5   Reallocated_Sector_Ct             100         0\n"
        "  194 Temperature_Celsius_With_A_Very_L             35 (Min/Max 20/45)\n"
        "\n"
        "----------------------------------------------------------------------\n"
        "  Samsung SSD 980 1TB\n"
        "----------------------------------------------------------------------\n"
        "  Zdrowie:       ?\n"
        "  Temperatura:   41 °C\n"
        "\n"
        "  ID  Atrybut                           Wartosc     Surowa\n"
        "  ----------------------------------------------------------------------\n"
        "      Temperatura (°C)                              41\n"
        "      Zapisane jednostki (x512KB)                   340282366920938463463374607431768211455\n"
        "\n"
        "----------------------------------------------------------------------\n"
        "  Crucial CT500MX500SSD1\n"
        "  500.1 GB  |  SSD\n"
        "----------------------------------------------------------------------\n"
        "  Firmware:      M3CR023\n"
        "  Zdrowie:       ZAGROZONY!\n"
        "  Kondycja:      70%\n"
        "  Temperatura:   60 °C\n"
        "  Cykle zasil.:  0\n"
        "\n"
        "----------------------------------------------------------------------\n"
        "  Generic- SD/MMC Card Reader\n"
        "----------------------------------------------------------------------\n"
        "  Zdrowie:       ?\n"
        "\n"
        "======================================================================\n"
        "  Wygenerowano przez Kelvane (ORVA)\n"
        "======================================================================";
    EXPECT_EQ(render_smart_report_text(records(), HOST, TIME), expected);
}

TEST(SmartReportHtml, WholeReport) {
    const std::string section = "<div style=\"padding:18px 24px;border-bottom:1px solid #333;\">";
    const std::string title = "<div style=\"font-size:17px;font-weight:bold;color:#e8702a;\">";
    const std::string sub = "<span style=\"color:#888;font-weight:normal;font-size:13px;\"> &nbsp;";
    const std::string meta = "<div style=\"color:#999;font-size:12px;margin:4px 0;\">";
    const std::string badge = "<div style=\"margin:10px 0;\"><span style=\"background:";
    const std::string badge_rest = ";color:#fff;padding:3px 12px;border-radius:4px;font-weight:bold;font-size:13px;\">";
    const std::string small = "<span style=\"margin-left:12px;color:#bbb;font-size:12px;\">";
    const std::string table =
        "<table style=\"width:100%;border-collapse:collapse;font-size:12px;margin-top:6px;\">"
        "<tr style=\"background:#23272f;color:#e8702a;\"><th style=\"text-align:left;padding:5px 8px;\">ID</th>"
        "<th style=\"text-align:left;padding:5px 8px;\">Atrybut</th>"
        "<th style=\"text-align:right;padding:5px 8px;\">Wartosc</th></tr>";
    // Row backgrounds alternate, starting with the lighter #23272f for the first row of each
    // table.
    auto row = [](bool even, const std::string& id, const std::string& name, const std::string& raw) {
        return std::string("<tr style=\"background:") + (even ? "#23272f" : "#1e2127") +
               ";\"><td style=\"padding:4px 8px;color:#888;\">" + id + "</td><td style=\"padding:4px 8px;\">" + name +
               "</td><td style=\"padding:4px 8px;text-align:right;color:#fff;\">" + raw + "</td></tr>";
    };
    // The hard disk's badge is amber "Uwaga (85%)" although smart_passed is true, because the
    // health percent decides the badge. The NVMe record, with neither a verdict nor a percent,
    // gets a green OK, an empty capacity span and an empty meta div. The CrystalDiskInfo record
    // shows its own status text with the percent, and its empty attribute list closes the section
    // without a table.
    const std::string expected =
        "<div style=\"font-family:Segoe UI,Arial,sans-serif;color:#e6e6e6;background:#1a1d23;padding:0;margin:0;\">"
        "<div style=\"background:#1a1d23;border-bottom:3px solid #e8702a;padding:18px 24px;\">"
        "<span style=\"font-size:22px;font-weight:bold;color:#e8702a;\">Kelvane</span>"
        "<span style=\"color:#888;font-size:13px;\"> &nbsp;ORVA</span><br>"
        "<span style=\"color:#bbb;font-size:13px;\">Komputer: <b style=\"color:#fff;\">host-1</b> &nbsp;•&nbsp; "
        "2025-01-31 14:05:09</span></div>"
        // hard disk: amber badge from the health percent, temperature 0 shown in green
        + section + title + "WDC WD10EZEX &lt;Blue&gt; &amp; Co" + sub + "1.00 TB &nbsp;HDD 7200 obr/min</span></div>" +
        meta + "S/N: WD-1 &nbsp;•&nbsp; FW: 01.01A01 &nbsp;•&nbsp; Partycje: C:, D:</div>" + badge + "#d6a000" +
        badge_rest + "Uwaga (85%)</span>" + "<span style=\"margin-left:8px;color:#1faa59;font-weight:bold;\">0°C</span>" +
        small + "Praca: 725 h (30 dni 5 godz)</span>" + small + "Cykle: 12</span>" + "</div>" + table +
        row(true, "5", "Reallocated_Sector_Ct", "0") +
        row(false, "194", "Temperature_Celsius_With_A_Very_Long_Name", "35 (Min/Max 20/45)") + "</table></div>"
        // NVMe: no verdict and no percent is a green OK; empty meta line still written
        + section + title + "Samsung SSD 980 1TB" + sub + " &nbsp;</span></div>" + meta + "</div>" + badge +
        "#1faa59" + badge_rest + "OK</span>" + "<span style=\"margin-left:8px;color:#1faa59;font-weight:bold;\">41°C</span>" +
        "</div>" + table + row(true, "", "Temperatura (°C)", "41") + row(false, "", "Zapisane jednostki (x512KB)", BIG) +
        "</table></div>"
        // CrystalDiskInfo record: red badge with its status, 60 °C red, no table for an empty list
        + section + title + "Crucial CT500MX500SSD1" + sub + "500.1 GB &nbsp;SSD</span></div>" + meta +
        "FW: M3CR023</div>" + badge + "#d64545" + badge_rest + "Caution (70%)</span>" +
        "<span style=\"margin-left:8px;color:#d64545;font-weight:bold;\">60°C</span>" + small + "Cykle: 0</span>" +
        "</div></div>"
        // the card reader has no section
        + "<div style=\"padding:14px 24px;color:#666;font-size:11px;border-top:2px solid #e8702a;\"></div></div>";
    EXPECT_EQ(render_smart_report_html(records(), HOST, TIME), expected);
}

TEST(SmartReports, NoRecordsNoFooter) {
    // With no records the text report ends on the message line, with no footer rules and no
    // trailing newline.
    EXPECT_EQ(render_smart_report_text(json::array(), "h", "t"),
              "======================================================================\n"
              "  KELVANE - RAPORT SMART\n  Komputer: h\n  Data:     t\n"
              "======================================================================\n"
              "\nNie wykryto dyskow lub brak danych SMART.");
    // The host name is escaped in the HTML header as well, and the footer div is left out when
    // there are no records.
    const std::string html = render_smart_report_html(json::array(), "a<b", "t");
    EXPECT_TRUE(ends_with(html, "Komputer: <b style=\"color:#fff;\">a&lt;b</b> &nbsp;•&nbsp; t</span></div>"
                                "<div style=\"padding:24px;\">Nie wykryto dyskow lub brak danych SMART.</div></div>"))
        << html;
}

TEST(SmartReportHtml, BadgeAndTemperatureColours) {
    struct Case {
        json record;
        // The badge is written as "colour|label", and the loop splits it at the bar.
        std::string badge;  // colour;...>label
        std::string temperature_colour;
    };
    // Health percent 90 stays green "OK (90%)", while 89 turns amber "Uwaga (89%)". A failed
    // verdict or a status of "Bad" makes the badge red. A given health_status becomes the label
    // even when its colour disagrees, so "Good" with a failed verdict is red. Temperature goes
    // green below 50, amber for 50..59 and red from 60, so -5 is green.
    const std::vector<Case> cases = {
        {{{"temperature", 49}, {"smart_passed", true}}, "#1faa59|OK", "#1faa59"},
        {{{"temperature", 50}, {"health_percent", 90}}, "#1faa59|OK (90%)", "#d6a000"},
        {{{"temperature", 59}, {"health_percent", 89}}, "#d6a000|Uwaga (89%)", "#d6a000"},
        {{{"temperature", 60}, {"smart_passed", false}, {"health_percent", 50}}, "#d64545|ZAGROZONY (50%)", "#d64545"},
        {{{"temperature", 75}, {"health_status", "Bad"}, {"smart_passed", true}}, "#d64545|Bad", "#d64545"},
        {{{"temperature", -5}, {"health_status", "Good"}, {"smart_passed", false}}, "#d64545|Good", "#1faa59"},
        {{{"health_status", "Caution"}, {"health_percent", 0}}, "#d64545|Caution (0%)", ""},
    };
    for (const auto& c : cases) {
        json r = c.record;
        r["model"] = "M";
        const std::string html = render_smart_report_html(json::array({r}), "h", "t");
        const auto bar = c.badge.find('|');
        const std::string badge = "<span style=\"background:" + c.badge.substr(0, bar) +
                                  ";color:#fff;padding:3px 12px;border-radius:4px;font-weight:bold;font-size:13px;\">" +
                                  c.badge.substr(bar + 1) + "</span>";
        EXPECT_NE(html.find(badge), std::string::npos) << r.dump() << "\n" << html;
        if (c.temperature_colour.empty()) {
            // A record without a temperature gets no temperature span; in this one-record page
            // that span is the only place margin-left:8px appears.
            EXPECT_EQ(html.find("margin-left:8px"), std::string::npos);
        } else {
            const std::string t = "<span style=\"margin-left:8px;color:" + c.temperature_colour + ";font-weight:bold;\">" +
                                  value_text(r["temperature"]) + "°C</span>";
            EXPECT_NE(html.find(t), std::string::npos) << r.dump();
        }
    }
}

TEST(SmartReportHtml, RecordTextsAreEscapedAndCardReadersDropped) {
    const json list = json::array({
        {{"model", "A&B <x>"}, {"serial", "S<1>"}, {"firmware", "F&"}, {"letters", {"C:"}}, {"disk_type", "<t>"},
         {"power_str", "1 h <x>"}, {"attributes", {{{"id", "<"}, {"name", "n&m"}, {"raw", "1 > 0"}}}}},
        {{"model", "Sony MemoryStick"}},
        {{"model", "USB CARD READER"}},
        {{"model", "generic- sd/mmc"}},
        {{"model", "Realtek MMC"}},  // only the report's three words count here
    });
    const std::string html = render_smart_report_html(list, "h", "t");
    // Every text field is escaped: model, disk type, serial, firmware, power string, and each
    // attribute's id, name and raw value.
    for (const char* piece : {">A&amp;B &lt;x&gt;<span", " &nbsp;&lt;t&gt;</span>", "S/N: S&lt;1&gt; &nbsp;•&nbsp; FW: F&amp;",
                              "Praca: 1 h &lt;x&gt;</span>", ">&lt;</td>", ">n&amp;m</td>", ">1 &gt; 0</td>"})
        EXPECT_NE(html.find(piece), std::string::npos) << piece;
    EXPECT_EQ(html.find("MemoryStick"), std::string::npos);
    EXPECT_EQ(html.find("CARD READER"), std::string::npos);
    EXPECT_EQ(html.find("generic- sd"), std::string::npos);
    EXPECT_NE(html.find("Realtek MMC"), std::string::npos);
    // The text report lists them all, unescaped.
    const std::string text = render_smart_report_text(list, "h", "t");
    for (const char* piece : {"  A&B <x>\n", "  Sony MemoryStick\n", "  USB CARD READER\n", "  generic- sd/mmc\n"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
}

TEST(SmartReportText, ValueColumnAndMissingPieces) {
    // The first row has a value of 0, the second has nulls, the third has no id, a string value
    // and no raw, and the fourth has a text id and a 40-character name.
    const json list = json::array({{{"attributes",
                                     {{{"id", 1}, {"name", "Zero"}, {"value", 0}, {"raw", 5}},
                                      {{"id", 2}, {"name", "Null"}, {"value", nullptr}, {"raw", nullptr}},
                                      {{"name", "Missing id"}, {"value", "07"}},
                                      {{"id", "C2"}, {"name", std::string(40, 'x')}, {"value", 100}, {"raw", "35 °C"}}}}}});
    const std::string text = render_smart_report_text(list, "h", "t");
    // A record without a model is headed by "?".
    EXPECT_NE(text.find("\n  ?\n------"), std::string::npos);  // model missing
    const std::string sp42(42, ' ');
    // Columns are 4 wide for the id, 34 for the name and 12 for the value. "Zero" fills 4 of its
    // 34, and the blank value adds 12, so 42 spaces come before raw 5.
    EXPECT_NE(text.find("\n  1   Zero" + sp42 + "5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  2   Null" + sp42 + "\n"), std::string::npos) << text;
    // A missing id leaves the id column as four spaces. The string "07" is printed as given, not
    // read as a number, and the missing raw adds nothing after the padded value.
    EXPECT_NE(text.find("\n      Missing id" + std::string(24, ' ') + "07" + std::string(10, ' ') + "\n"), std::string::npos)
        << text;
    // Forty x's are cut to 33, and the space after them ends the name column.
    EXPECT_NE(text.find("\n  C2  " + std::string(33, 'x') + " 100" + std::string(9, ' ') + "35 °C\n"), std::string::npos)
        << text;
}

// A failing attribute carries its word in both reports, and is red in HTML.
TEST(SmartReports, FailingAttributesAreMarked) {
    // Reallocated has value 1 under threshold 5, so it fails. Power_On_Hours, at 90 over threshold
    // 0, passes. Spin_Retry passes its threshold but carries a past failure, which earns its own
    // word.
    const json list = json::array({{{"model", "M"},
                                    {"attributes",
                                     {{{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", 1}, {"thresh", 5}, {"raw", "2565"}},
                                      {{"id", 9}, {"name", "Power_On_Hours"}, {"value", 90}, {"thresh", 0}, {"raw", "7"}},
                                      {{"id", 10}, {"name", "Spin_Retry_Count"}, {"value", 100}, {"thresh", 97}, {"raw", "0"},
                                       {"when_failed", "In_the_past"}}}}}});
    const std::string text = render_smart_report_text(list, "h", "t");
    // The marker follows the raw value after two spaces, outside the fixed columns.
    EXPECT_NE(text.find("Reallocated_Sector_Ct" + std::string(13, ' ') + "1" + std::string(11, ' ') + "2565  [PONIZEJ PROGU]\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("7\n"), std::string::npos);
    // The Power_On_Hours row must end at its raw value, with no bracketed word after it.
    EXPECT_EQ(text.find("Power_On_Hours" + std::string(20, ' ') + "90" + std::string(10, ' ') + "7  ["), std::string::npos);
    EXPECT_NE(text.find("0  [AWARIA W PRZESZLOSCI]\n"), std::string::npos) << text;
    const std::string html = render_smart_report_html(list, "h", "t");
    // In HTML the failing name cell turns red and carries the word in bold; a passing name keeps
    // the plain cell style.
    EXPECT_NE(html.find("<td style=\"padding:4px 8px;color:#d64545;\">Reallocated_Sector_Ct <b>[PONIZEJ PROGU]</b></td>"),
              std::string::npos) << html;
    EXPECT_NE(html.find("<td style=\"padding:4px 8px;\">Power_On_Hours</td>"), std::string::npos);
}

TEST(SmartReportBuilders, GatherTheirOwnDataAndLoadTheConfigurationWhenNoneIsGiven) {
    test::TempDataDir data;
    test::FakeSmartctl fake;
    fake.scan({{"/dev/sda", "sat"}});
    fake.on({"-d", "sat", "-a", "-j", "/dev/sda"},
            {{"stdout", R"J({"model_name": "Disk <One>", "smart_status": {"passed": true},
                            "ata_smart_attributes": {"table": [{"id": 9, "name": "Power_On_Hours", "value": 99,
                            "raw": {"string": "48"}}]}})J"}});
    // The builders read this config.json from the temporary data directory when no configuration
    // is passed in.
    test::write_text(data.file("config.json"), json_dump(fake.config(), JsonStyle::Indent));
    const std::string text = build_smart_report_text();
    EXPECT_NE(text.find("\n  Komputer: " + platform::host_name() + "\n"), std::string::npos);
    EXPECT_NE(text.find("\n  Disk <One>\n"), std::string::npos);
    // Raw "48" becomes 48 hours, which splits into 48/24 = 2 days and 0 hours.
    EXPECT_NE(text.find("  Czas pracy:    48 h (2 dni 0 godz)\n"), std::string::npos);
    const json config = fake.config();
    // Given a configuration pointer, the HTML builder uses it directly.
    EXPECT_NE(build_smart_report_html(&config).find("Disk &lt;One&gt;"), std::string::npos);

    test::write_text(data.file("config.json"), "{ broken");
    // With no configuration passed, an unreadable config.json surfaces as a ConfigError rather
    // than an empty report.
    EXPECT_THROW(build_smart_report_html(), ConfigError);
}

TEST(SmartReports, ASelfTestLineOnlyWhileTheRecordsCarryOne) {
    // Disk A's self-test passed and Disk B's failed with an LBA. Disk C's self_test is null, and
    // Disk D has no self_test member at all.
    const json records = json::parse(R"([
        {"device": "/dev/sda", "model": "Disk A", "serial": "A1", "smart_passed": true, "attributes": [],
         "self_test": {"type": "Short offline", "status": "Completed without error", "passed": true, "hours": 8090},
         "error_log_count": 0},
        {"device": "/dev/sdb", "model": "Disk B", "serial": "B1", "smart_passed": true, "attributes": [],
         "self_test": {"type": "Extended offline", "status": "Completed: read failure", "passed": false, "hours": 8100,
                       "lba": 104870168}, "error_log_count": 3},
        {"device": "\\\\.\\PhysicalDrive2", "model": "Disk <C>", "serial": "C1", "smart_passed": true, "attributes": [],
         "self_test": null},
        {"device": "/dev/sdd", "model": "Disk D", "serial": "D1", "smart_passed": true, "attributes": []}])");
    const std::string text = render_smart_report_text(records, HOST, TIME);
    // "Short offline" is shown as "krotki", and the error log count is joined to the same line.
    EXPECT_NE(text.find("\n  Test SMART:    krotki, przy 8090 h pracy, OK  |  Bledy w dzienniku: 0\n"), std::string::npos)
        << text;
    // A failed test shows NIEUDANY with the test's own status and, when present, the LBA.
    EXPECT_NE(text.find("\n  Test SMART:    dlugi, przy 8100 h pracy, NIEUDANY (Completed: read failure, LBA "
                        "104870168)  |  Bledy w dzienniku: 3\n"),
              std::string::npos);
    // A null self_test still gets a line, saying the disk was read without smartctl.
    EXPECT_NE(text.find("\n  Test SMART:    niedostepny (dysk odczytany bez smartctl)\n"), std::string::npos);
    size_t lines = 0;
    // Searching again from one past each hit counts every "Test SMART:" line.
    for (size_t at = text.find("Test SMART:"); at != std::string::npos; at = text.find("Test SMART:", at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << "Disk D carries no member: the switches were off when it was read";

    const std::string html = render_smart_report_html(records, HOST, TIME);
    EXPECT_NE(html.find("<div style=\"color:#bbb;font-size:12px;margin:4px 0;\">Test SMART: krotki, przy 8090 h pracy, "
                        "OK &nbsp;•&nbsp; Bledy w dzienniku: 0</div>"),
              std::string::npos)
        << html;
    // In HTML the failed test's line turns red, while a passing one keeps the grey #bbb.
    EXPECT_NE(html.find("<div style=\"color:#d64545;font-size:12px;margin:4px 0;\">Test SMART: dlugi, przy 8100 h pracy, "
                        "NIEUDANY (Completed: read failure, LBA 104870168) &nbsp;•&nbsp; Bledy w dzienniku: 3</div>"),
              std::string::npos);
    EXPECT_NE(html.find("Test SMART: niedostepny (dysk odczytany bez smartctl)</div>"), std::string::npos);

    // Without the members both reports are what they were.
    json plain = records;
    // The comma operator erases both members from each record in one statement.
    for (auto& r : plain) r.erase("self_test"), r.erase("error_log_count");
    EXPECT_EQ(render_smart_report_text(plain, HOST, TIME).find("Test SMART"), std::string::npos);
    EXPECT_EQ(render_smart_report_html(plain, HOST, TIME).find("Test SMART"), std::string::npos);
}
