// The trend charts block after the HTML report: which disks, which charts,
// escaping, and the switch in config.json's extras.
#include "core/history.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "smart/smart_report.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::smart;

namespace {

// One day in seconds; NOW lies 40 such days past the base timestamp, so history() can fill exactly
// the 40 days that end at NOW.
constexpr long long DAY = 86400;
constexpr long long NOW = 1767225600 + 40 * DAY;

// Disk and serial carry the same string. Pending and uncorrectable start at zero, so only
// temperature and reallocated vary unless a caller overwrites them.
HistorySample sample(std::string disk, long long t, std::optional<long long> temperature, long long reallocated) {
    HistorySample s;
    s.time = t;
    s.disk = s.serial = std::move(disk);
    s.temperature = temperature;
    s.reallocated = reallocated;
    s.pending = 0;
    s.uncorrectable = 0;
    return s;
}

std::vector<HistorySample> history() {
    std::vector<HistorySample> out;
    // Every 3 hours over 40 days gives 320 WD-1 samples, the last at h=957. Its temperature is 30
    // + 957%24/2 = 30 + 21/2 = 40, and its reallocated count is 957/240 = 3. Temperature cycles
    // 30..41 within each day, and reallocated rises by one every 10 days.
    for (long long h = 0; h < 40 * 24; h += 3) {
        const long long t = NOW - 40 * DAY + h * 3600;
        out.push_back(sample("WD-1", t, 30 + h % 24 / 2, h / 240));
        // OTHER gets one reading per day, at 50 °C with 7 reallocated. No record names it, so any
        // sign of it in the output would mean samples leaked across disks.
        if (h % 24 == 0) out.push_back(sample("OTHER", t, 50, 7));
    }
    return out;
}

// WD-1 has a model that needs HTML escaping and a full history. NEW-2 has no samples at all. The
// card reader is a model the report drops.
json records() {
    return json::array({
        {{"device", "/dev/sda"}, {"model", "WDC <Blue> & \"Co\""}, {"serial", "WD-1"}},
        {{"device", "/dev/sdb"}, {"model", "New disk"}, {"serial", "NEW-2"}},
        {{"device", "/dev/sdc"}, {"model", "Generic- SD/MMC Card Reader"}, {"serial", "CR"}},
    });
}

// Cuts out each span from "<svg" to its closing tag; end + 6 keeps the six characters of "</svg>".
// An unclosed tag ends the scan instead of taking the rest of the page.
std::vector<std::string> svgs_of(const std::string& html) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = html.find("<svg", at)) != std::string::npos;) {
        const size_t end = html.find("</svg>", at);
        if (end == std::string::npos) break;
        out.push_back(html.substr(at, end + 6 - at));
        at = end;
    }
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Advancing by the needle's length counts only non-overlapping matches.
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

}  // namespace

TEST(ReportPlots, TwoChartsPerReportedDiskFromItsOwnHistory) {
    const std::string html = render_report_plots(records(), history(), NOW, 0);
    EXPECT_EQ(html.rfind("<div style=\"font-family:Segoe UI,Arial,sans-serif;", 0), 0u);
    EXPECT_NE(html.find(">Trendy z ostatnich 30 dni</div>"), std::string::npos);
    // The model is outside text: escaped in the HTML as in the report.
    EXPECT_NE(html.find("WDC &lt;Blue&gt; &amp; \"Co\""), std::string::npos);
    EXPECT_NE(html.find("S/N: WD-1"), std::string::npos);
    EXPECT_EQ(html.find("Card Reader"), std::string::npos) << "card readers get no charts, as in the report";
    EXPECT_EQ(html.find("OTHER"), std::string::npos);
    const auto svgs = svgs_of(html);
    // Four charts means two per charted disk: WD-1 and NEW-2 each get a temperature chart and a
    // sectors chart, in that order, and the card reader gets none.
    ASSERT_EQ(svgs.size(), 4u);
    EXPECT_NE(svgs[0].find("<title>Temperatura (°C)</title>"), std::string::npos);
    EXPECT_NE(svgs[1].find("<title>Sektory</title>"), std::string::npos);
    for (const char* name : {">realokowane<", ">oczekujące<", ">nienaprawialne<"}) EXPECT_NE(svgs[1].find(name), std::string::npos);
    // WD-1 has readings; the new disk has none yet.
    EXPECT_EQ(count(svgs[0] + svgs[1], "brak danych"), 0u);
    // NEW-2 has no samples, so each of its two charts shows the empty-data label once.
    EXPECT_EQ(count(svgs[2] + svgs[3], ">brak danych<"), 2u);
    // WD-1's last reading at its line's end, never the other disk's 50 °C;
    // the alarm threshold drawn as a line.
    EXPECT_NE(svgs[0].find(">40 °C</text>"), std::string::npos);
    // 50 °C is OTHER's reading; finding it in WD-1's chart would mean another disk's samples were
    // drawn.
    EXPECT_EQ(svgs[0].find(">50 °C<"), std::string::npos);
    EXPECT_NE(svgs[0].find(">próg 55 °C</text>"), std::string::npos);
    EXPECT_NE(svgs[0].find("stroke-dasharray"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(ReportPlots, EverySvgIsWellFormedXml) {
    if (!platform::find_in_path("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) not installed";
    test::TempDir dir;
    json rs = records();
    // A control character, a CDATA terminator and raw markup in the model must all be dropped or
    // escaped for xmllint to accept the SVG.
    rs[0]["model"] = "bad \x02 <model> ]]> &";
    for (const auto& svg : svgs_of(render_report_plots(rs, history(), NOW, 3600))) {
        // Each SVG overwrites the same file before xmllint checks it. A nonzero exit prints
        // xmllint's complaint and the SVG's first 300 characters.
        test::write_text(dir.file("c.svg"), svg);
        const auto r = platform::run_process({"xmllint", "--noout", dir.file("c.svg").string()});
        EXPECT_EQ(r.exit_code, 0) << r.err << svg.substr(0, 300);
    }
}

TEST(ReportPlots, NoRecordsNoBlock) {
    // Both an empty array and a JSON null give an empty block, not an empty wrapper.
    EXPECT_EQ(render_report_plots(json::array(), history(), NOW, 0), "");
    EXPECT_EQ(render_report_plots(json(nullptr), history(), NOW, 0), "");
}

TEST(ReportPlots, OnlyTheBooleanTrueSwitchesTheBlockOn) {
    test::TempDataDir data;
    // The clock is pinned to NOW so the single sample, one day old, falls inside the window. It is
    // reset at the test's end so later tests see the real clock.
    platform::set_clock_for_tests([] { return std::chrono::system_clock::from_time_t(NOW); });
    test::write_text(data.file(std::string(HISTORY_FILE)), history_line(sample("WD-1", NOW - DAY, 40, 0)) + "\n");
    struct Case {
        json config;
        bool on;
    };
    // Only a JSON boolean true counts. The string "true", the number 1, and extras that is not an
    // object all leave the block off.
    const Case cases[] = {
        {json::object(), false},
        {{{"extras", json::object()}}, false},
        {{{"extras", {{"report_plots", false}}}}, false},
        {{{"extras", {{"report_plots", "true"}}}}, false},
        {{{"extras", {{"report_plots", 1}}}}, false},
        {{{"extras", "broken"}}, false},  // the pass reports that; the mail goes without charts
        {{{"extras", {{"report_plots", true}}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.dump());
        EXPECT_EQ(report_plots_on(c.config), c.on);
        const std::string block = report_plots_block(c.config, records());
        EXPECT_EQ(block.empty(), !c.on);
        if (c.on) {
            // One sample gives one dot in each series: temperature plus the three sector series
            // (reallocated, pending, uncorrectable) make four.
            EXPECT_EQ(count(block, "<circle"), 4u) << "the file's one sample: a dot in each of the four series";
        }
    }
    platform::set_clock_for_tests(nullptr);
}

// The whole report with its charts as a page, for a look in a browser
// (scripts/show-report.sh); checks that the block follows the report's end.
TEST(ReportPlots, SamplePage) {
    json rs = records();
    rs[0]["smart_passed"] = true;
    rs[0]["temperature"] = 41;
    // A failing disk: thousands of reallocated sectors and the few pending
    // ones that matter more, at a steady temperature far below the limit.
    rs.push_back({{"device", "/dev/sdd"}, {"model", "ST4000DM004"}, {"serial", "ZC-9"}, {"smart_passed", true}, {"temperature", 37}});
    auto samples = history();
    for (long long h = 0; h < 30 * 24; h += 2) {
        // ZC-9 is read every 2 hours over 30 days. Its temperature cycles 36..39 as (h/7)%4, and
        // reallocated starts at 2400 and rises one per 4 hours, reaching 2400 + 718/4 = 2579 at
        // the last sample.
        HistorySample s = sample("ZC-9", NOW - 30 * DAY + h * 3600, 36 + (h / 7) % 4, 2400 + h / 4);
        // Pending stays 0 for the first 20 days, then holds at 8.
        s.pending = h < 20 * 24 ? 0 : 8;
        samples.push_back(s);
    }
    const std::string report = render_smart_report_html(rs, "host-1", "2026-02-10 12:00:00");
    const std::string block = render_report_plots(rs, samples, NOW, 3600);
    // The report must end by closing its two outer divs (12 characters), so the chart block
    // appended after it sits outside the report's body.
    ASSERT_EQ(report.substr(report.size() - 12), "</div></div>");
    ASSERT_FALSE(block.empty());
    const auto page = test::binary_dir() / "screenshots" / "report_with_plots.html";
    std::filesystem::create_directories(page.parent_path());
    // The page background matches the report's own dark colour, so the block and the report read
    // as one page in a browser.
    test::write_text(page, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;background:#1a1d23;\">" +
                               report + block + "</body></html>");
}
