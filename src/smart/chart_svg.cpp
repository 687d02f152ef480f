/*
 * Renders a chart::Figure as one SVG string. chart::layout computes every position, and this code
 * turns that geometry into elements in painting order: background, title, legend, grid with value
 * labels, time ticks, axes, the no-data text, the dashed limit line, then the series. The end
 * labels come last so they sit above every line. All text passes through xml_escape and all
 * coordinates through num.
 */
#include "smart/chart_svg.hpp"

#include "core/palette.hpp"
#include "core/text.hpp"

#include <cstdio>

namespace kelvane::smart {

namespace {

constexpr std::string_view FONT = "Segoe UI,Arial,sans-serif";
// The legend is sized from this estimate; no font is measured.
constexpr double LEGEND_CHAR_PX = 6.2;  // average width of an 11 px character

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    // Example: 12.04 prints as "12.0" and is cut to "12"; -0.04 prints as "-0.0", becomes "-0",
    // then "0".
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s == "-0" ? "0" : s;
}

std::string points(const std::vector<chart::Point>& run) {
    std::string out;
    for (const auto& p : run) {
        // Pairs are written as "x,y" and separated by single spaces, as the polyline points
        // attribute takes them.
        if (!out.empty()) out += ' ';
        out += num(p.x) + ',' + num(p.y);
    }
    return out;
}

void text(std::string& out, double x, double y, std::string_view anchor, std::string_view colour, int size,
          std::string_view body, bool bold = false) {
    // Only body is escaped; anchor and colour go in as they are, so they must be plain attribute
    // text.
    out += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + std::string(anchor) + "\" fill=\"" +
           std::string(colour) + "\" font-size=\"" + std::to_string(size) + "\"";
    if (bold) out += " font-weight=\"bold\"";
    out += ">" + xml_escape(body) + "</text>";
}

void line(std::string& out, double x1, double y1, double x2, double y2, std::string_view colour) {
    out += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) +
           "\" stroke=\"" + std::string(colour) + "\" stroke-width=\"1\"/>";
}

}  // namespace

std::string xml_escape(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char32_t c : utf8_decode(in)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control characters are not allowed in XML at all.
                if ((c < 0x20 && c != '\t') || c == 0x7f || c == 0xfffe || c == 0xffff) c = 0xfffd;
                out += utf8_encode(c);
        }
    }
    return out;
}

std::string chart_svg(const chart::Figure& figure, int width, int height) {
    const chart::Geometry g = chart::layout(figure, width, height);
    const std::string w = std::to_string(width), h = std::to_string(height);
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
                      "\" viewBox=\"0 0 " + w + " " + h + "\" role=\"img\" font-family=\"" + std::string(FONT) +
                      "\" style=\"display:block;margin:8px 0;\">";
    const std::string title = chart::display_title(figure);
    out += "<title>" + xml_escape(title) + "</title>";
    out += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h + "\" rx=\"4\" fill=\"" +
           std::string(palette::PANEL) + "\"/>";
    text(out, g.left, 17, "start", palette::ACCENT, 12, title, true);

    // The legend, right-aligned on the title's line.
    double legend_width = 0;
    // Each entry is the 16 px swatch and gap, the estimated text and 12 px of spacing. Adding 12
    // back below drops the last entry's spacing, so the legend ends exactly at g.right. Example:
    // the names "Temp" and "Hours" give 52.8 + 59 = 111.8.
    for (const auto& s : figure.series) legend_width += 16 + LEGEND_CHAR_PX * static_cast<double>(utf8_decode(s.name).size()) + 12;
    double x = g.right - legend_width + 12;
    for (const auto& s : figure.series) {
        out += "<rect x=\"" + num(x) + "\" y=\"9\" width=\"11\" height=\"3\" fill=\"" + std::string(s.colour) + "\"/>";
        text(out, x + 16, 15, "start", chart::LEGEND_COLOUR, 11, s.name);
        // This step must match the formula above, or the legend no longer ends at g.right.
        x += 16 + LEGEND_CHAR_PX * static_cast<double>(utf8_decode(s.name).size()) + 12;
    }

    for (const auto& t : g.value_ticks) {
        line(out, g.left, t.pos, g.right, t.pos, chart::GRID_COLOUR);
        // Labels end 6 px left of the axis; the 4 px baseline shift centres the 11 px text on the
        // grid line.
        text(out, g.left - 6, t.pos + 4, "end", chart::LABEL_COLOUR, 11, t.label);
    }
    for (const auto& t : g.time_ticks) {
        // A 4 px tick hangs below the time axis, with its label centred 16 px under the axis.
        line(out, t.pos, g.bottom, t.pos, g.bottom + 4, chart::AXIS_COLOUR);
        text(out, t.pos, g.bottom + 16, "middle", chart::LABEL_COLOUR, 11, t.label);
    }
    line(out, g.left, g.top, g.left, g.bottom, chart::AXIS_COLOUR);
    line(out, g.left, g.bottom, g.right, g.bottom, chart::AXIS_COLOUR);

    if (g.empty) {
        text(out, (g.left + g.right) / 2, (g.top + g.bottom) / 2 + 4, "middle", chart::LABEL_COLOUR, 12, chart::NO_DATA_TEXT);
    }
    if (g.limit) {
        out += "<line x1=\"" + num(g.left) + "\" y1=\"" + num(g.limit->y) + "\" x2=\"" + num(g.right) + "\" y2=\"" +
               num(g.limit->y) + "\" stroke=\"" + std::string(chart::LIMIT_COLOUR) + "\" stroke-width=\"1\" stroke-dasharray=\"5,3\"/>";
        text(out, g.left + 4, g.limit->label_y + 4, "start", chart::LIMIT_COLOUR, 10, g.limit->label);
    }
    for (const auto& l : g.lines) {
        const std::string colour(l.colour);
        // Each run is its own polyline, so gaps between runs are not bridged. A line's weight
        // scales the stroke as 1.6 × weight and the dot radius as 1.5 + weight.
        for (const auto& run : l.runs)
            out += "<polyline points=\"" + points(run) + "\" fill=\"none\" stroke=\"" + colour +
                   "\" stroke-width=\"" + num(1.6 * l.weight) + "\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/>";
        for (const auto& p : l.dots)
            out += "<circle cx=\"" + num(p.x) + "\" cy=\"" + num(p.y) + "\" r=\"" + num(1.5 + l.weight) + "\" fill=\"" + colour + "\"/>";
    }
    // The last values at the lines' ends, on top of every line.
    for (const auto& l : g.lines)
        if (!l.end_label.empty()) text(out, l.end_at.x, l.end_at.y + 4, "start", l.colour, 11, l.end_label, true);
    out += "</svg>";
    return out;
}

}  // namespace kelvane::smart
