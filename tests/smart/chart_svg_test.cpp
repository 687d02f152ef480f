/*
 * Checks that chart_svg turns a chart::Figure into SVG text. The tests look at the structure of
 * the text directly: well-formed XML, escaped outside text, the title, one polyline per unbroken
 * run of samples, a dot for a lone sample, no external references, and the empty-chart message.
 * They also hand the SVG to xmllint and rsvg-convert, and each of those tests skips itself when
 * its tool is not on PATH. The temperatures helper builds the shared input: a 30-day sawtooth
 * series with a stretch of missing readings in it.
 */
#include "smart/chart_svg.hpp"

#include "core/platform.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::smart;

namespace {

// Seconds per day. NOW is a fixed instant, so every run builds the same time window.
constexpr long long DAY = 86400;
constexpr long long NOW = 1767225600 + 30 * DAY;

// Builds one series with a sample every 6 hours over [NOW - 30 days, NOW], which gives 30*24/6 =
// 120 samples.
chart::Figure temperatures(std::string title) {
    chart::Figure figure{std::move(title), {{"temperatura", "#e8702a", {}}}, NOW - 30 * DAY, NOW, false, 0};
    for (long long h = 0; h < 30 * 24; h += 6) {
        // A 48-hour sawtooth from 30 to 40.5. For example, h = 42 gives 30 + 42/4 = 40.5, and h =
        // 48 starts again at 30.
        std::optional<double> v = 30 + (h % 48) / 4.0;
        // The samples at h = 204, 210, ..., 258 (ten of them) have no value. This gap is what
        // splits the line into the two polylines counted below.
        if (h > 200 && h < 260) v.reset();  // the monitor was off for a while
        // Timestamps are in seconds, so the hour offset is multiplied by 3600.
        figure.series[0].samples.push_back({NOW - 30 * DAY + h * 3600, v});
    }
    return figure;
}

bool tool_present(const std::string& name) { return platform::find_in_path(name).has_value(); }

// xmllint's verdict on a text: empty when it is well-formed XML.
std::string xml_errors(const test::TempDir& dir, const std::string& text) {
    // Every call writes to the same file name, so each title overwrites the previous text.
    const auto file = dir.file("chart.svg");
    test::write_text(file, text);
    const auto r = platform::run_process({"xmllint", "--noout", file.string()});
    // On failure it returns both streams and the exit code, so the EXPECT message shows why
    // xmllint rejected the text.
    return r.exit_code == 0 ? "" : r.err + r.out + " (exit " + std::to_string(r.exit_code) + ")";
}

}  // namespace

TEST(ChartSvg, IsWellFormedXmlWithOutsideTextEscaped) {
    if (!tool_present("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) not installed";
    test::TempDir dir;
    // The titles cover markup characters, a CDATA terminator, a comment opener with a script tag,
    // control bytes with a stray high byte, and non-ASCII letters.
    const char* const titles[] = {"Plain", "Disk <A> & \"B\" 'C'", "]]> <!-- <script>", "ctrl \x01\x1f bad \xff byte",
                                  "Zażółć °C"};
    for (const char* title : titles) {
        // Tags any failure with the title that caused it, since all titles run in one test.
        SCOPED_TRACE(title);
        chart::Figure figure = temperatures(title);
        figure.series[0].name = title;  // a legend from outside text too
        const std::string svg = chart_svg(figure);
        // Only the first 400 characters are printed, which is enough to show the header and title.
        EXPECT_EQ(xml_errors(dir, svg), "") << svg.substr(0, 400);
        // With proper escaping, the literal tag from the third title can only appear as an entity,
        // never as "<script".
        EXPECT_EQ(svg.find("<script"), std::string::npos);
    }
}

TEST(ChartSvg, CarriesTitleAxesLinesAndLegendButNothingExternal) {
    chart::Figure figure = temperatures("Temperatura (°C)");
    // A second series with a single sample at NOW - DAY has no neighbour to join, so it must be
    // drawn as a circle.
    figure.series.push_back({"druga", "#1faa59", {{NOW - DAY, 33.0}}});
    const std::string svg = chart_svg(figure);
    // rfind with position 0 can only match at the start, so this tests that the text begins with
    // the svg element.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find("<title>Temperatura (°C)</title>"), std::string::npos);
    EXPECT_NE(svg.find(">temperatura</text>"), std::string::npos);
    EXPECT_NE(svg.find(">druga</text>"), std::string::npos);
    EXPECT_NE(svg.find("<circle"), std::string::npos) << "the single sample is a dot";
    // The hole in the middle splits the line in two.
    size_t lines = 0;
    // Steps one past each match so the same polyline is not counted twice. The gapped series gives
    // 2 and the one-sample series gives none.
    for (size_t at = 0; (at = svg.find("<polyline", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 2u);
    // Each of these would make a viewer fetch or run something beyond the SVG itself.
    for (const char* outside : {"href", "<image", "<script", "url(", "@import", "<foreignObject", " onload"})
        EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
    EXPECT_EQ(svg.find("brak danych"), std::string::npos);
}

TEST(ChartSvg, WithoutSamplesSaysSoInsideTheFrame) {
    // A figure whose only series has no samples at all.
    chart::Figure figure{"Sektory", {{"realokowane", "#d64545", {}}}, NOW - 30 * DAY, NOW, true, 0};
    const std::string svg = chart_svg(figure);
    EXPECT_NE(svg.find(">brak danych</text>"), std::string::npos);
    EXPECT_EQ(svg.find("<polyline"), std::string::npos);
}

TEST(ChartSvg, RendersToAPicture) {
    if (!tool_present("rsvg-convert")) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) not installed";
    test::TempDir dir;
    chart::Figure figure = temperatures("Temperatura (°C)");
    test::write_text(dir.file("chart.svg"), chart_svg(figure));
    // The PNG goes under the build directory rather than the temporary one, so it stays there to
    // be looked at.
    const auto png = test::binary_dir() / "screenshots" / "chart_svg.png";
    std::filesystem::create_directories(png.parent_path());
    const auto r = platform::run_process({"rsvg-convert", "-o", png.string(), dir.file("chart.svg").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string bytes = test::read_text(png);
    ASSERT_GT(bytes.size(), 1000u);
    // A PNG file starts with byte 0x89 followed by "PNG".
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // The picture has the chart's size: width and height in the PNG header.
    auto be32 = [&](size_t at) {
        // Reads a big-endian 32-bit value. Casting each byte to unsigned char stops high bytes
        // from sign-extending.
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    // In a PNG, 8 signature bytes, a 4-byte chunk length and the 4-byte IHDR type come first, so
    // the width sits at offset 16 and the height at 20.
    EXPECT_EQ(be32(16), CHART_SVG_WIDTH);
    EXPECT_EQ(be32(20), CHART_SVG_HEIGHT);
}
