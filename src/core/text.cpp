/*
 * UTF-8 text helpers built around decode_one, which reads one code point and returns 0 for
 * truncated or malformed sequences, overlong forms, surrogates and values past U+10FFFF. trim,
 * white_space_length, lower, utf8_sanitize, is_valid_utf8 and utf8_decode all step through text
 * with it, and each handles a 0 in its own way: trim stops, lower copies the byte, and sanitize
 * and decode put in U+FFFD, each moving on by one byte. quote_text decodes, escapes and re-encodes
 * with utf8_encode. The remaining helpers compare and cut plain bytes.
 */
#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace kelvane {

namespace {

// Decodes one code point at s[i]; returns its length, or 0 for an invalid sequence.
size_t decode_one(std::string_view s, size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) { cp = b0; return 1; }
    size_t len;
    char32_t min;
    // A lead byte 110xxxxx starts a 2-byte form and keeps its low 5 bits; a continuation byte
    // 10xxxxxx or a byte 11111xxx in lead position falls through to the final else and fails.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the text is invalid; no byte past the end is read.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds 6 bits, e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so the sequence is
    // invalid.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool is_white_space(char32_t c) {
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // Only U+2000..U+200A count here, so U+200B and later code points in that block are
            // not white space.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::size_t white_space_length(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    char32_t cp;
    const size_t n = decode_one(s, i, cp);
    // An invalid sequence counts as no white space, length 0.
    return n != 0 && is_white_space(cp) ? n : 0;
}

std::string trim(std::string_view s) {
    size_t begin = 0, end = s.size();
    while (begin < end) {
        char32_t cp;
        const size_t n = decode_one(s, begin, cp);
        if (n == 0 || !is_white_space(cp)) break;
        begin += n;
    }
    while (end > begin) {
        // step back to the start of the last code point
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t cp;
        const size_t n = decode_one(s, start, cp);
        // The decoded length must end exactly at end; stray continuation bytes make it fall short,
        // and trimming then stops, leaving them in place.
        if (n == 0 || start + n != end || !is_white_space(cp)) break;
        end = start;
    }
    // e.g. "\xC2\xA0 ab \n" gives "ab": the NBSP and the space go from the front, the newline and
    // the space from the back.
    return std::string(s.substr(begin, end - begin));
}

std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t n = decode_one(s, i, cp);
        // An undecodable byte is copied unchanged, so lower never fails and keeps the bytes it
        // cannot read.
        if (n == 0) { out.push_back(s[i]); ++i; continue; }
        if (cp >= 'A' && cp <= 'Z') cp += 32;
        else if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) cp += 32;
        else if (cp >= 0x100 && cp <= 0x17F) {
            // Latin Extended-A pairs: even upper/odd lower, except the
            // stretch 0x139..0x148 and 0x179..0x17E where odd is upper.
            const bool odd_upper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
            // U+0130 becomes plain 'i'; U+0131, U+0138, U+0149 and U+017F have no partner in this
            // even/odd scheme and stay as they are.
            if (cp == 0x130 || cp == 0x131 || cp == 0x138 || cp == 0x149 || cp == 0x17F) {
                if (cp == 0x130) cp = 'i';
            } else if (odd_upper ? (cp % 2 == 1) : (cp % 2 == 0)) {
                // e.g. U+0104 is even and outside the odd stretches, so it becomes U+0105; U+0141
                // is odd inside 0x139..0x148, so it becomes U+0142.
                cp += 1;
            }
        }
        out += utf8_encode(cp);
        i += n;
    }
    return out;
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}
// substr clamps to the size, so a shorter s simply compares unequal and never throws.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // An empty `from` would match at every position without end, so the text is returned
    // unchanged.
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Skipping past the inserted text keeps a `to` that contains `from` from being replaced
        // again: "a" with "a" -> "aa" gives "aa".
        pos += to.size();
    }
    return s;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        // Empty pieces are kept: "a,,b" gives {"a", "", "b"}, and "" gives {""}.
        out.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || (s[i] >= 0x09 && s[i] <= 0x0D))) ++i;
        size_t j = i;
        while (j < s.size() && !(s[j] == ' ' || (s[j] >= 0x09 && s[j] <= 0x0D))) ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string utf8_sanitize(std::string_view s) {
    // Valid text is returned as a copy without walking it code point by code point.
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        const size_t n = decode_one(s, i, cp);
        // Each invalid byte becomes one U+FFFD (EF BF BD) and scanning resumes at the next byte,
        // so a 3-byte sequence cut to two bytes yields two replacement characters.
        if (n == 0) { out += "\xEF\xBF\xBD"; ++i; }
        else { out.append(s.substr(i, n)); i += n; }
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
        char32_t cp;
        const size_t n = decode_one(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::u32string utf8_decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        const size_t n = decode_one(s, i, cp);
        if (n == 0) { out.push_back(0xFFFD); ++i; }
        else { out.push_back(cp); i += n; }
    }
    return out;
}

// The code point is not checked here; within this file it comes from decode_one or from lower's
// mapping. e.g. 0xE9 gives C3 A9.
std::string utf8_encode(char32_t cp) {
    std::string out;
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

std::string utf8_encode(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) out += utf8_encode(c);
    return out;
}

std::string quote_text(std::string_view s) {
    // Single quotes unless the text holds a single quote and no double one.
    const bool has_single = contains(s, "'");
    const bool has_double = contains(s, "\"");
    // e.g. it's is written "it's"; a text holding both kinds of quote gets single quotes, and its
    // single quotes are escaped.
    const char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    for (char32_t cp : utf8_decode(s)) {
        char buf[16];
        if (cp == static_cast<char32_t>(q) || cp == '\\') { out.push_back('\\'); out.push_back(static_cast<char>(cp)); }
        else if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp == '\t') out += "\\t";
        else if (cp < 0x20 || cp == 0x7F) { std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp)); out += buf; }
        else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD) { std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp)); out += buf; }
        else out += utf8_encode(cp);
    }
    out.push_back(q);
    return out;
}

std::string quote_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += quote_text(items[i]);
    }
    out += "]";
    return out;
}

bool parse_whole_number(std::string_view s, long long& out) {
    // Trimming first lets Unicode spaces surround the number.
    const std::string t = trim(s);
    std::string_view v = t;
    if (v.empty()) return false;
    // One leading '+' is dropped here because from_chars does not take it; "++5" fails the next
    // check, and '-' is left to from_chars.
    if (v.front() == '+') v.remove_prefix(1);
    if (v.empty() || v.front() == '+') return false;
    const auto res = std::from_chars(v.data(), v.data() + v.size(), out);
    // The rest must be consumed whole: "12x" fails on ptr, and a value beyond long long fails with
    // result_out_of_range.
    return res.ec == std::errc() && res.ptr == v.data() + v.size();
}

std::string field_name(std::string_view label) {
    const size_t colon = label.rfind(':');
    // e.g. "Limit: [0=off]" gives "Limit"; a label without a colon is returned trimmed and whole.
    return trim(colon == std::string_view::npos ? label : label.substr(0, colon));
}

}  // namespace kelvane
