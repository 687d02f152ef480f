// DiskInfo.txt parser: one pass over the lines, a record per Model line, the
// label lines and S.M.A.R.T. blocks that follow filling it in.
//
// The line patterns are matched by hand rather than with <regex>: each one is
// a fixed label or a row of whitespace-separated columns, so a direct scan
// gives the same matches in linear time, without the deep recursion std::regex
// falls into on a long line. White space is the Unicode set (the one trim()
// strips); digits and hexadecimal digits are ASCII.
#include "cdi_reader/cdi.hpp"
#include "core/json_text.hpp"

#include "cdi_reader/cdi_detail.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace kelvane::cdi {

namespace {

// ---- character classes ----------------------------------------------------------

// White space as trim counts it, so a label and its value split where trim would.
size_t skip_spaces(std::string_view s, size_t i) {
    while (size_t n = white_space_length(s, i)) i += n;
    return i;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// The underscore counts because ATA value columns pad with it; pads_to_zeros turns the padding
// into zeros once a column is taken.
bool is_hex_or_pad(char c) { return is_hex(c) || c == '_'; }

// ---- line patterns ----------------------------------------------------------------

// "<label>\s*:\s*(.+)" at the start of a trimmed line; the value trimmed.
std::optional<std::string> label_value(std::string_view line, std::string_view label) {
    if (!starts_with(line, label)) return std::nullopt;
    size_t i = skip_spaces(line, label.size());
    // Anything other than white space between the label and the colon rejects the line, so "Model
    // Number : x" does not match the label "Model".
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    i = skip_spaces(line, i + 1);
    // A trimmed line never ends in white space, so nothing left means no value.
    if (i >= line.size()) return std::nullopt;
    return trim(line.substr(i));
}

// "Temperature\s*:\s*(\d+)"
std::optional<std::string> temperature_digits(std::string_view line) {
    constexpr std::string_view label = "Temperature";
    if (!starts_with(line, label)) return std::nullopt;
    size_t i = skip_spaces(line, label.size());
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    i = skip_spaces(line, i + 1);
    size_t j = i;
    while (j < line.size() && is_digit(line[j])) ++j;
    if (j == i) return std::nullopt;
    return std::string(line.substr(i, j - i));
}

// "-{2,}\s*S\.M\.A\.R\.T\."
bool is_block_label(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && line[i] == '-') ++i;
    // At least two dashes are required, then optional white space, so "-- S.M.A.R.T." and
    // "-----S.M.A.R.T. ..." both match but "- S.M.A.R.T." does not.
    if (i < 2) return false;
    return starts_with(line.substr(skip_spaces(line, i)), "S.M.A.R.T.");
}

// "-{10,}"
bool is_rule(std::string_view line) { return line.size() >= 10 && line.substr(0, 10) == "----------"; }

// "[0-9A-Fa-f]{2}\s+"
bool starts_like_row(std::string_view line) {
    // Two hexadecimal digits and white space open every attribute row of either form; read_block
    // uses this to find where the rows begin.
    return line.size() >= 3 && is_hex(line[0]) && is_hex(line[1]) && white_space_length(line, 2) > 0;
}

// A run of `min`..`max` characters of a class followed by white space, then
// the white space skipped: the column of a row. Longer runs do not match.
template <class Pred>
std::optional<std::string_view> column(std::string_view s, size_t& i, Pred pred, size_t min, size_t max) {
    size_t j = i;
    while (j < s.size() && j - i < max && pred(s[j])) ++j;
    if (j - i < min || white_space_length(s, j) == 0) return std::nullopt;
    const auto token = s.substr(i, j - i);
    i = skip_spaces(s, j);
    return token;
}

// The largest size_t, so `j - i < max` never ends the run early.
constexpr size_t UNBOUNDED = static_cast<size_t>(-1);

std::string pads_to_zeros(std::string_view s) { return replace_all(std::string(s), "_", "0"); }

// ATA form. Real exports pad every value column with underscores
// ("01 _82 _63 __6 ..."), not only the threshold, so all three accept them.
std::optional<json> ata_row(std::string_view line) {
    // Traced on "01 _82 _63 __6 0000000000A1 Read Error Rate": id "01", value "082", worst "063",
    // thresh "006", raw "0000000000A1", name "Read Error Rate".
    size_t i = 0;
    const auto id = column(line, i, is_hex, 2, 2);
    if (!id) return std::nullopt;
    const auto value = column(line, i, is_hex_or_pad, 2, 3);
    if (!value) return std::nullopt;
    const auto worst = column(line, i, is_hex_or_pad, 2, 3);
    if (!worst) return std::nullopt;
    const auto thresh = column(line, i, is_hex_or_pad, 2, 3);
    if (!thresh) return std::nullopt;
    const auto raw = column(line, i, is_hex, 1, UNBOUNDED);
    // Nothing left after the raw column means the row has no name, and it is rejected.
    if (!raw || i >= line.size()) return std::nullopt;
    const std::string name = trim(line.substr(i));
    json row = json::object();
    row[key::ROW_ID] = std::string(*id);
    row[key::ROW_NAME] = name;
    row[key::ROW_VALUE] = pads_to_zeros(*value);
    row[key::ROW_WORST] = pads_to_zeros(*worst);
    row[key::ROW_THRESH] = pads_to_zeros(*thresh);
    row[key::ROW_RAW] = _hex_to_readable(*raw, name);
    // The raw hexadecimal text is kept beside its readable form; parse_diskinfo_text reads it back
    // to derive the health percent.
    row["raw_hex"] = std::string(*raw);
    return row;
}

// NVMe form: number, raw value of six or more hexadecimal digits, name.
std::optional<json> nvme_row(std::string_view line) {
    // Tried only when ata_row has failed. The row has no value, worst or threshold columns, so
    // those stay empty strings and keep the same members as an ATA row.
    size_t i = 0;
    const auto id = column(line, i, is_hex, 2, 2);
    if (!id) return std::nullopt;
    const auto raw = column(line, i, is_hex, 6, UNBOUNDED);
    if (!raw || i >= line.size()) return std::nullopt;
    const std::string name = trim(line.substr(i));
    json row = json::object();
    row[key::ROW_ID] = std::string(*id);
    row[key::ROW_NAME] = name;
    row[key::ROW_VALUE] = "";
    row[key::ROW_WORST] = "";
    row[key::ROW_THRESH] = "";
    row[key::ROW_RAW] = _hex_to_readable(*raw, name);
    row["raw_hex"] = std::string(*raw);
    return row;
}

// ---- integers of any length ------------------------------------------------------

// A signed decimal integer as its digits, without leading zeros.
struct Decimal {
    bool negative = false;
    std::string digits = "0";
};

// An empty or all-zero digit text gives the default "0" with no sign.
Decimal make_decimal(bool negative, std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    Decimal d;
    if (first == std::string_view::npos) return d;  // zero has no sign
    d.digits = std::string(digits.substr(first));
    d.negative = negative;
    return d;
}

std::string decimal_text(const Decimal& d) { return (d.negative ? "-" : "") + d.digits; }

// Tries int64, then uint64, then the digit text as a big integer. The ptr check demands that the
// whole text be consumed. "18446744073709551615" fails int64 and fits uint64, while
// "-9223372036854775809" fits neither.
json decimal_json(const Decimal& d) {
    const std::string text = decimal_text(d);
    std::int64_t v = 0;
    if (auto r = std::from_chars(text.data(), text.data() + text.size(), v); r.ec == std::errc() && r.ptr == text.data() + text.size())
        return json(v);
    std::uint64_t u = 0;
    if (auto r = std::from_chars(text.data(), text.data() + text.size(), u); r.ec == std::errc() && r.ptr == text.data() + text.size())
        return json(u);
    return json_bigint_digits(text);
}

// Quotient digits and remainder of a non-negative decimal by a small divisor.
std::pair<std::string, unsigned> divmod_small(const std::string& digits, unsigned divisor) {
    std::string q;
    q.reserve(digits.size());
    unsigned long long rem = 0;
    for (char c : digits) {
        rem = rem * 10 + static_cast<unsigned>(c - '0');
        q.push_back(static_cast<char>('0' + rem / divisor));
        rem %= divisor;
    }
    return {make_decimal(false, q).digits, static_cast<unsigned>(rem)};
}

// Adds from the least significant digit and prepends any carry left: "999" plus 1 gives "1000".
// Leading zeros of the input are kept.
std::string add_small(const std::string& digits, unsigned value) {
    std::string out = digits;
    unsigned long long carry = value;
    for (size_t k = out.size(); k-- > 0 && carry;) {
        carry += static_cast<unsigned>(out[k] - '0');
        out[k] = static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    while (carry) {
        out.insert(out.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    return out;
}

// digits - value for digits >= value.
std::string sub_small(const std::string& digits, unsigned value) {
    std::string out = digits;
    long long borrow = value;
    for (size_t k = out.size(); k-- > 0 && borrow;) {
        long long d = (out[k] - '0') - borrow % 10;
        borrow /= 10;
        if (d < 0) {
            d += 10;
            ++borrow;
        }
        out[k] = static_cast<char>('0' + d);
    }
    return make_decimal(false, out).digits;
}

// "25" times 512: the last digit gives 0 with carry 256, the first gives 0 with carry 128, and
// prepending 8, 2 and 1 yields "12800".
std::string mul_small(const std::string& digits, unsigned factor) {
    std::string out(digits.size(), '0');
    unsigned long long carry = 0;
    for (size_t k = digits.size(); k-- > 0;) {
        carry += static_cast<unsigned long long>(digits[k] - '0') * factor;
        out[k] = static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    while (carry) {
        out.insert(out.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    return make_decimal(false, out).digits;
}

// Compares by length first and then by text. This holds only for digits without leading zeros,
// which is what hex_to_decimal returns.
int compare_small(const std::string& digits, unsigned value) {
    const std::string v = std::to_string(value);
    if (digits.size() != v.size()) return digits.size() < v.size() ? -1 : 1;
    return digits.compare(v) < 0 ? -1 : (digits == v ? 0 : 1);
}

// "{h} h ({d} dni {r} godz)" with the floor quotient and remainder by 24.
std::string power_text_of(const Decimal& h) {
    // Floor division keeps the hours in 0 to 23 for negative totals too. 50 gives "50 h (2 dni 2
    // godz)". -50 gives quotient 2 and remainder 2, moved to -3 days and 22 hours, since -3*24+22
    // = -50.
    auto [q, r] = divmod_small(h.digits, 24);
    Decimal days = make_decimal(h.negative, q);
    if (h.negative && r != 0) {
        days = make_decimal(true, add_small(q, 1));
        r = 24 - r;
    }
    return decimal_text(h) + " h (" + decimal_text(days) + " dni " + std::to_string(r) + " godz)";
}

// A space goes before each digit whose count of digits remaining is a multiple of three, so
// "1234567" becomes "1 234 567".
std::string group_thousands(const std::string& digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t k = 0; k < digits.size(); ++k) {
        if (k && (digits.size() - k) % 3 == 0) out.push_back(' ');
        out.push_back(digits[k]);
    }
    return out;
}

// Converting a hexadecimal value to decimal costs the square of its length;
// no counter needs more than a few dozen digits, so longer ones stay as written.
constexpr size_t MAX_READABLE_HEX_DIGITS = 4096;

// Decimal digits of a hexadecimal text without leading zeros.
std::string hex_to_decimal(std::string_view hex) {
    // Packs the text from the right in 8-digit slices into 32-bit limbs, then repeatedly divides
    // the limb array by 10^9 and collects the remainders. Each pass is linear, which makes the
    // whole quadratic.
    std::vector<std::uint32_t> limbs;  // little-endian, base 2^32
    limbs.reserve(hex.size() / 8 + 1);
    for (size_t end = hex.size(); end > 0;) {
        const size_t begin = end >= 8 ? end - 8 : 0;
        std::uint32_t limb = 0;
        // The from_chars result is not checked; _hex_to_readable passes only texts made entirely
        // of hexadecimal digits.
        std::from_chars(hex.data() + begin, hex.data() + end, limb, 16);
        limbs.push_back(limb);
        end = begin;
    }
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    // An empty or all-zero text gives "0".
    if (limbs.empty()) return "0";
    std::vector<std::uint32_t> chunks;  // base 10^9, least significant first
    while (!limbs.empty()) {
        std::uint64_t rem = 0;
        for (size_t k = limbs.size(); k-- > 0;) {
            const std::uint64_t cur = (rem << 32) | limbs[k];
            limbs[k] = static_cast<std::uint32_t>(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        chunks.push_back(static_cast<std::uint32_t>(rem));
        while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    }
    std::string out = std::to_string(chunks.back());
    // The most significant chunk is written as it is and the rest are padded to nine digits:
    // chunks 5 and 1 (least significant first) give "1000000005".
    for (size_t k = chunks.size() - 1; k-- > 0;) {
        const std::string part = std::to_string(chunks[k]);
        out.append(9 - part.size(), '0');
        out += part;
    }
    return out;
}

std::string fixed_text(double v, int decimals) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    // A failed conversion gives an empty string.
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// ---- records ---------------------------------------------------------------------

json new_record(const std::string& model) {
    json r = json::object();
    r[key::DEVICE] = "";
    r[key::MODEL] = model;
    r[key::SERIAL] = "";
    r[key::FIRMWARE] = "";
    r[key::CAPACITY] = "";
    r[key::DISK_TYPE] = "";
    r[key::TEMPERATURE] = nullptr;
    r[key::POWER_HOURS] = nullptr;
    r[key::POWER_STR] = "";
    r[key::POWER_CYCLES] = nullptr;
    r[key::SMART_PASSED] = nullptr;
    r[key::ATTRIBUTES] = json::array();
    r[key::LETTERS] = json::array();
    r[key::HEALTH_RAW] = "";
    r[key::HEALTH_PERCENT] = nullptr;
    r[key::HEALTH_STATUS] = "";
    return r;
}

// "\(\s*(\d+)\s*%\s*\)" searched.
std::optional<std::string> percent_in_parentheses(std::string_view s) {
    // Each '(' is tried in turn: in "(x) (97 %)" the first fails and the second gives "97".
    for (size_t p = s.find('('); p != std::string_view::npos; p = s.find('(', p + 1)) {
        size_t i = skip_spaces(s, p + 1);
        const size_t d = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == d) continue;
        size_t k = skip_spaces(s, i);
        if (k >= s.size() || s[k] != '%') continue;
        k = skip_spaces(s, k + 1);
        if (k < s.size() && s[k] == ')') return std::string(s.substr(d, i - d));
    }
    return std::nullopt;
}

// "(\d+)\s*(?:°|)\s*C" searched: every start inside one run of digits has the
// same tail, so each run is tried once.
std::optional<std::string> celsius_figure(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        const size_t d = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        size_t k = skip_spaces(s, i);
        // Only an uppercase 'C' counts. In "Good (35 °C)" the run "35" matches, while in "98 % 35
        // C" the run "98" fails at '%' and "35" matches.
        if (s.substr(k, 2) == "\xC2\xB0") k = skip_spaces(s, k + 2);
        if (k < s.size() && s[k] == 'C') return std::string(s.substr(d, i - d));
    }
    return std::nullopt;
}

// The checks run on the lower-cased text in the order good, caution, bad, and the first match
// wins. Text that matches none leaves the pass flag and status as they were.
void apply_health(json& rec, const std::string& hs) {
    rec[key::HEALTH_RAW] = hs;
    const std::string low = lower(hs);
    if (contains(low, "good") || contains(low, "dobry")) {
        rec[key::SMART_PASSED] = true;
        rec[key::HEALTH_STATUS] = "Good";
    } else if (contains(low, "caution") || contains(low, "uwaga")) {
        rec[key::SMART_PASSED] = false;
        rec[key::HEALTH_STATUS] = "Caution";
    } else if (contains(low, "bad") || contains(low, "zly")) {
        rec[key::SMART_PASSED] = false;
        rec[key::HEALTH_STATUS] = "Bad";
    }
    if (auto pct = percent_in_parentheses(hs)) rec[key::HEALTH_PERCENT] = decimal_json(make_decimal(false, *pct));
    // A temperature found here and one on a Temperature line overwrite each other, so whichever
    // line comes later in the export wins.
    if (auto t = celsius_figure(hs)) rec[key::TEMPERATURE] = decimal_json(make_decimal(false, *t));
}

// A plain signed integer is taken whole. Otherwise ASCII spaces are removed and the first run of
// digits is taken, negative only when '-' comes directly before it. "12 345 godz." gives 12345,
// and "abc" gives nothing.
std::optional<Decimal> to_decimal(std::string_view text) {
    const std::string t = trim(text);
    {
        std::string_view v = t;
        bool negative = false;
        if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
            negative = v.front() == '-';
            v.remove_prefix(1);
        }
        if (!v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos) return make_decimal(negative, v);
    }
    const std::string packed = replace_all(t, " ", "");
    size_t p = 0;
    while (p < packed.size() && !is_digit(packed[p])) ++p;
    if (p == packed.size()) return std::nullopt;
    size_t e = p;
    while (e < packed.size() && is_digit(packed[e])) ++e;
    return make_decimal(p > 0 && packed[p - 1] == '-', std::string_view(packed).substr(p, e - p));
}

// Runs the attribute block whose label is at lines[i]; returns the index of
// the line that ended it, always past the label.
size_t read_block(const std::vector<std::string>& lines, size_t i, json& attributes) {
    // First, every line before the first row-like line or rule is passed over, labels included. A
    // rule reached first ends the block with no rows.
    ++i;
    while (i < lines.size()) {
        const std::string t = trim(lines[i]);
        if (starts_like_row(t) || is_rule(t)) break;
        ++i;
    }
    // Then rows are read until a blank line or a rule. A line of neither row form is dropped
    // without ending the block.
    while (i < lines.size()) {
        const std::string t = trim(lines[i]);
        if (t.empty() || is_rule(t)) break;
        if (auto row = ata_row(t)) attributes.push_back(std::move(*row));
        else if (auto nrow = nvme_row(t)) attributes.push_back(std::move(*nrow));
        ++i;
    }
    return i;
}

void finish(json& records, std::optional<json>& current) {
    // Calling this with no open record does nothing, so the final call after the loop holds for an
    // export without a Model line.
    if (current) records.push_back(std::move(*current));
    current.reset();
}

}  // namespace

json _to_int(std::string_view text) {
    const auto d = to_decimal(text);
    return d ? decimal_json(*d) : json(nullptr);
}

std::string _hex_to_readable(std::string_view raw_hex, std::string_view name) {
    // Empty or non-hexadecimal raw text is returned exactly as given.
    if (raw_hex.empty() || !std::all_of(raw_hex.begin(), raw_hex.end(), is_hex)) return std::string(raw_hex);
    std::string_view significant = raw_hex;
    while (significant.size() > 1 && significant.front() == '0') significant.remove_prefix(1);
    if (significant.size() > MAX_READABLE_HEX_DIGITS) return std::string(raw_hex);
    const std::string n = lower(name);
    // "0000002D0019" keeps "2D0019", whose last four digits "0019" give 25 °C.
    if (contains(n, "temperature") && significant.size() > 4) {
        // An ATA temperature raw packs the lowest and highest readings above
        // the current one; the current reading is its lowest two bytes.
        significant = significant.substr(significant.size() - 4);
        while (significant.size() > 1 && significant.front() == '0') significant.remove_prefix(1);
    }
    const std::string v = hex_to_decimal(significant);

    if (contains(n, "temperature")) {
        // Readings above 200 are taken as kelvin: hexadecimal "131" is 305, giving 32 °C, and 250
        // gives "-23 °C". stoi sees only values below 273 here.
        if (compare_small(v, 200) > 0) {
            const std::string c = compare_small(v, 273) >= 0 ? sub_small(v, 273) : "-" + std::to_string(273 - std::stoi(v));
            return c + " \xC2\xB0" "C";
        }
        return v + " \xC2\xB0" "C";
    }
    if (contains(n, "power on hours")) return power_text_of(make_decimal(false, v));
    if (contains(n, "data units")) {
        // One data unit is 512,000 bytes: GB = v * 512 / 10^6, rounded once.
        const std::string scaled = mul_small(v, 512) + "e-6";
        const double gb = std::strtod(scaled.c_str(), nullptr);
        if (!std::isfinite(gb)) return group_thousands(v);
        // For v = 2000000 the product is 1024000000e-6, or 1024 GB, which shows as "2 000 000
        // (1.02 TB)". A product too large for a double shows only the grouped digits.
        if (gb >= 1000) return group_thousands(v) + " (" + fixed_text(gb / 1000, 2) + " TB)";
        return group_thousands(v) + " (" + fixed_text(gb, 1) + " GB)";
    }
    if (contains(n, "percentage used") || contains(n, "available spare")) return v + "%";
    if (v == "0") return "0";
    return group_thousands(v);
}

json parse_diskinfo_text(std::string_view text) {
    const std::vector<std::string> lines = split_export_lines(text);
    json records = json::array();
    std::optional<json> current;

    size_t i = 0;
    while (i < lines.size()) {
        const std::string line = trim(lines[i]);
        // Each Model line closes the open record and starts a new one, so records follow the order
        // of the Model lines.
        if (auto model = label_value(line, "Model")) {
            finish(records, current);
            current = new_record(*model);
            ++i;
            continue;
        }
        // Lines before the first Model line are ignored; an export without one gives [].
        if (!current) {
            ++i;
            continue;
        }
        json& rec = *current;
        if (auto v = label_value(line, "Firmware")) {
            rec[key::FIRMWARE] = *v;
        } else if (auto v = label_value(line, "Serial Number")) {
            rec[key::SERIAL] = *v;
        } else if (auto v = label_value(line, "Disk Size")) {
            rec[key::CAPACITY] = *v;
        } else if (auto v = label_value(line, "Interface")) {
            // Exports name NVMe drives "NVM Express"; "NVMe" alone never appears there.
            if (contains(*v, "NVMe") || contains(*v, "NVM Express")) rec[key::DISK_TYPE] = "NVMe SSD";
        } else if (auto v = label_value(line, "Rotation Rate")) {
            // An SSD rate sets the type only when it is still empty, so an earlier "NVMe SSD" from
            // Interface stays. A rate with RPM replaces any type: "7200 RPM" gives "HDD 7200 RPM".
            if (contains(*v, "SSD") || contains(*v, "Solid")) {
                if (rec[key::DISK_TYPE].get_ref<const std::string&>().empty()) rec[key::DISK_TYPE] = "SSD";
            } else if (contains(*v, "RPM") || contains(*v, "min")) {
                rec[key::DISK_TYPE] = "HDD " + *v;
            }
        } else if (auto v = label_value(line, "Drive Letter")) {
            json letters = json::array();
            // Takes each uppercase letter that is followed by a colon, and the ++k skips that
            // colon: "C: D:" gives ["C:", "D:"]. Lowercase letters are not taken.
            for (size_t k = 0; k + 1 < v->size(); ++k) {
                if ((*v)[k] >= 'A' && (*v)[k] <= 'Z' && (*v)[k + 1] == ':') {
                    letters.push_back(v->substr(k, 2));
                    ++k;
                }
            }
            rec[key::LETTERS] = std::move(letters);
        } else if (auto v = label_value(line, "Health Status")) {
            apply_health(rec, *v);
        } else if (auto v = temperature_digits(line)) {
            rec[key::TEMPERATURE] = decimal_json(make_decimal(false, *v));
        } else if (auto v = label_value(line, "Power On Hours")) {
            // A value without digits leaves the hours null and the text empty.
            if (auto h = to_decimal(*v)) {
                rec[key::POWER_HOURS] = decimal_json(*h);
                rec[key::POWER_STR] = power_text_of(*h);
            }
        } else if (auto v = label_value(line, "Power On Count")) {
            rec[key::POWER_CYCLES] = _to_int(*v);
        } else if (is_block_label(line)) {
            // read_block returns the line that ended the block, and continue skips ++i, so that
            // line is examined again by the label checks.
            i = read_block(lines, i, rec[key::ATTRIBUTES]);
            continue;
        }
        ++i;
    }
    finish(records, current);

    // Device repeats the model, and the physical index is the record's position. A health percent
    // missing from the Health Status line is derived from the first "percentage used" row only.
    for (size_t k = 0; k < records.size(); ++k) {
        json& rec = records[k];
        rec[key::DEVICE] = rec[key::MODEL];
        rec[key::PHYS_INDEX] = k;
        if (!rec[key::HEALTH_PERCENT].is_null()) continue;
        for (const auto& row : rec[key::ATTRIBUTES]) {
            if (!contains(lower(row[key::ROW_NAME].get_ref<const std::string&>()), "percentage used")) continue;
            const std::string& hex = row["raw_hex"].get_ref<const std::string&>();
            if (!hex.empty() && std::all_of(hex.begin(), hex.end(), is_hex)) {
                std::string_view sig = hex;
                while (sig.size() > 1 && sig.front() == '0') sig.remove_prefix(1);
                unsigned used = 0;
                // "0000000003" trims to "3", used 3, health 97. "64" is 100, giving 0. Three or
                // more significant digits are always beyond 100.
                if (sig.size() <= 2) std::from_chars(sig.data(), sig.data() + sig.size(), used, 16);
                else used = 256;  // beyond 100 either way
                rec[key::HEALTH_PERCENT] = used >= 100 ? 0 : 100 - static_cast<int>(used);
            }
            break;
        }
    }
    return records;
}

// The raw bytes are decoded to UTF-8 before any line is split or matched.
json parse_diskinfo_bytes(std::string_view bytes) { return parse_diskinfo_text(decode_export(bytes).text); }

json parse_diskinfo(const std::filesystem::path& path) {
    // A file that cannot be read, or any exception while parsing it, gives [] rather than an
    // error.
    try {
        const auto bytes = platform::read_file(path);
        if (!bytes) return json::array();
        return parse_diskinfo_bytes(*bytes);
    } catch (const std::exception&) {
        return json::array();  // a reader never fails towards the aggregation
    }
}

}  // namespace kelvane::cdi
