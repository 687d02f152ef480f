/*
 * Turns the document type into text and back. json_dump walks the document recursively through
 * write_value, using float_text for doubles and write_string for escaping, in one of three
 * JsonStyle layouts. Parsing copies the text into a NUL-padded buffer and runs RapidJSON's
 * iterative in-place reader into DomBuilder, which rebuilds the ordered document with a stack of
 * pointers to its open containers. Integers beyond both 64-bit ranges are kept as binary values of
 * subtype BIGINT_SUBTYPE holding their decimal digits; they are written back unchanged and read
 * through json_to_u128 and json_integer_text. Both directions refuse nesting at JSON_MAX_DEPTH,
 * and value_text renders values as display text.
 */
#include "core/json_text.hpp"

#include "core/text.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace kelvane {

namespace {

std::string float_text(double d) {
    // NaN and infinities are not valid JSON numbers, so they get these names, which value_text
    // later maps to its own spellings.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci: [-]D[.DDD]e[+-]XX
    std::string sign;
    // The sign is split off so that the digit handling below sees only the bare mantissa.
    if (!sci.empty() && sci[0] == '-') { sign = "-"; sci.erase(0, 1); }
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mant)
        if (c != '.') digits.push_back(c);
    if (exp >= -4 && exp < 16) {
        std::string out;
        if (exp < 0) {
            // A negative exponent needs -exp-1 zeros after the point. For example, 1.5e-4 has
            // digits "15" and exp -4, so it becomes "0.00015".
            out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        } else {
            const size_t int_len = static_cast<size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                // Integral values are padded to the full integer length and get ".0", so the text
                // still reads as a float. For example, 1e+02 becomes "100.0".
                out = digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out = digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        }
        return sign + out;
    }
    std::string out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    // The exponent has at least two digits and always carries a sign, as in "e+20" or "e-05".
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return sign + out + ebuf;
}

// True when every byte is printable ASCII and none is a quote or backslash, so the text can be
// copied out without escaping.
bool plain_ascii(std::string_view s) {
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

void write_string(std::string& out, std::string_view raw, bool ascii) {
    out.push_back('"');
    if (plain_ascii(raw)) {  // nearly every key and value
        out.append(raw);
        out.push_back('"');
        return;
    }
    // Anything that is not plain ASCII is first passed through utf8_sanitize, then escaped one
    // code point at a time.
    const std::string s = utf8_sanitize(raw);
    char buf[16];
    for (char32_t cp : utf8_decode(s)) {
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (cp < 0x20 || (ascii && cp >= 0x7F)) {
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                              static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            } else {
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            }
            out += buf;
        } else {
            out += utf8_encode(cp);
        }
    }
    out.push_back('"');
}

// Raises JsonError only when an array or object would open at depth JSON_MAX_DEPTH or deeper.
// Scalars at that depth are still written.
void write_value(std::string& out, const json& v, JsonStyle style, int depth) {
    if (depth >= JSON_MAX_DEPTH && (v.is_array() || v.is_object()))
        throw JsonError("JSON document nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels");
    // OneLine separates items with ", ". The indented styles instead start each item on a new line
    // indented two spaces per level, and close the container on its own line at the parent's
    // indent.
    const bool indent = style != JsonStyle::OneLine;
    const bool ascii = style == JsonStyle::IndentAscii;
    auto newline = [&](int d) {
        out.push_back('\n');
        out.append(static_cast<size_t>(d) * 2, ' ');
    };
    switch (v.type()) {
        case json::value_t::null: out += "null"; return;
        case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case json::value_t::number_float: out += float_text(v.get<double>()); return;
        case json::value_t::string: write_string(out, v.get_ref<const std::string&>(), ascii); return;
        case json::value_t::binary:
            // A big integer's binary payload is its decimal digits, so they are appended as the
            // number literal. Any other binary value has no JSON form and is written as null.
            if (json_is_bigint(v)) {
                const auto& b = v.get_binary();
                out.append(b.begin(), b.end());
            } else {
                out += "null";
            }
            return;
        case json::value_t::array: {
            if (v.empty()) { out += "[]"; return; }
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += indent ? "," : ", ";
                first = false;
                if (indent) newline(depth + 1);
                write_value(out, item, style, depth + 1);
            }
            if (indent) newline(depth);
            out.push_back(']');
            return;
        }
        case json::value_t::object: {
            if (v.empty()) { out += "{}"; return; }
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += indent ? "," : ", ";
                first = false;
                if (indent) newline(depth + 1);
                write_string(out, key, ascii);
                out += ": ";
                write_value(out, item, style, depth + 1);
            }
            if (indent) newline(depth);
            out.push_back('}');
            return;
        }
        case json::value_t::discarded: out += "null"; return;
    }
}

// Builds the document from RapidJSON's reader, which is several times faster
// than nlohmann's lexer on smartctl's large answers. Numbers arrive as their
// literal text, so integers beyond 64 bits keep every digit.
class DomBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DomBuilder> {
public:
    // The finished document. It takes the first value the reader reports, and in a valid text that
    // value encloses everything else.
    json root;
    // Set by the handlers when they stop the parse themselves, so the thrown message can name the
    // real cause rather than RapidJSON's generic termination code.
    std::string error;

    // Top-level members to keep of an object document; nullptr keeps all.
    const std::vector<std::string_view>* keep = nullptr;

    bool Null() { return skip_scalar() || add(json(nullptr)); }
    bool Bool(bool v) { return skip_scalar() || add(json(v)); }
    // Because of kParseNumbersAsStringsFlag, every number arrives here as its literal text. A
    // literal containing '.', 'e' or 'E' becomes a double, and an overflow such as 1e400 fails the
    // parse. Other literals try int64 (negative) or uint64. On overflow they are kept as digits
    // instead: 18446744073709551616 becomes a big integer, and -9223372036854775809 keeps its
    // minus sign in the stored text.
    bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
        if (skip_scalar()) return true;
        const std::string_view lit(s, len);
        if (lit.find_first_of(".eE") != std::string_view::npos) {
            double d = 0;
            const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), d);
            if (r.ec != std::errc() || !std::isfinite(d)) {
                error = "number out of range: " + std::string(lit);
                return false;
            }
            return add(json(d));
        }
        if (lit.front() == '-') {
            std::int64_t i = 0;
            const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), i);
            return add(r.ec == std::errc() ? json(i) : json_bigint_digits(lit));
        }
        std::uint64_t u = 0;
        const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), u);
        return add(r.ec == std::errc() ? json(u) : json_bigint_digits(lit));
    }
    bool String(const char* s, rapidjson::SizeType len, bool) {
        return skip_scalar() || add(json(std::string(s, len)));
    }
    bool StartObject() {
        if (too_deep()) return false;
        if (skip_container()) return true;
        stack_.push_back(add_slot(json(json::value_t::object)));
        return true;
    }
    // The keep filter applies only to members of a root object, meaning when the root is the only
    // open container. Keys inside skipped values are ignored outright.
    bool Key(const char* s, rapidjson::SizeType len, bool) {
        if (skip_depth_ > 0) return true;
        key_.assign(s, len);
        if (keep && stack_.size() == 1 && stack_.front() == &root)
            skip_next_ = std::find(keep->begin(), keep->end(), key_) == keep->end();
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        // Inside a skipped value, closing a container only unwinds the skip count. stack_ never
        // held that container.
        if (skip_depth_ > 0) return --skip_depth_, true;
        stack_.pop_back();
        return true;
    }
    bool StartArray() {
        if (too_deep()) return false;
        if (skip_container()) return true;
        stack_.push_back(add_slot(json(json::value_t::array)));
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        if (skip_depth_ > 0) return --skip_depth_, true;
        stack_.pop_back();
        return true;
    }

private:
    // Pointers into the document stay valid while they are on the stack, because a container's
    // parent receives no new item until that container has been closed.
    std::vector<json*> stack_;
    std::string key_;
    bool skip_next_ = false;  // the value of the current top-level member is not kept
    int skip_depth_ = 0;      // containers open inside a value that is not kept

    // Skipped members count too: the limit is about the text, not what is kept.
    bool too_deep() {
        if (stack_.size() + static_cast<size_t>(skip_depth_) < static_cast<size_t>(JSON_MAX_DEPTH)) return false;
        error = "nesting deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
        return true;
    }
    // Inside a skipped container every scalar is dropped. A top-level scalar that is not kept uses
    // up the one-shot skip_next_ flag.
    bool skip_scalar() {
        if (skip_depth_ > 0) return true;
        if (!skip_next_) return false;
        skip_next_ = false;
        return true;
    }
    // A container that is not kept, or one opened inside a skipped value, raises skip_depth_
    // instead of being built.
    bool skip_container() {
        if (skip_depth_ > 0 || skip_next_) {
            skip_next_ = false;
            ++skip_depth_;
            return true;
        }
        return false;
    }
    bool add(json v) {
        add_slot(std::move(v));
        return true;
    }
    // The first value becomes the root, a value inside an array is appended, and a value inside an
    // object is stored under the last key seen. The returned address is what gets pushed for a
    // container.
    json* add_slot(json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        // A repeated key keeps its first place and takes the last value.
        json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }
};

}  // namespace

// Writing starts at depth 0, so the depth limit counts from the outermost value.
std::string json_dump(const json& doc, JsonStyle style) {
    std::string out;
    write_value(out, doc, style, 0);
    return out;
}

namespace {

// Flags adds to the fixed reader flags; json_parse passes encoding validation, and
// json_parse_members passes none.
template <unsigned Flags>
json parse_in_place(std::string_view text, const std::vector<std::string_view>* keep) {
    // Removing the BOM shifts every offset reported below, so offsets count from after it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // editors on Windows add one
    // The in-place reader would stop at a NUL byte; JSON never holds a raw one.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        throw JsonError("JSON parse error at offset " + std::to_string(nul) + ": NUL byte");
    DomBuilder builder;
    builder.keep = keep;
    // In place: the reader decodes strings in a copy of its own instead of a stack.
    // The encoding check takes the whole of a multi-byte sequence before it
    // looks at it, so a text cut inside one would be read past its end: the
    // NUL bytes behind it (one terminates, three pad) end it as malformed.
    std::string buffer;
    // The copy is what makes in-place parsing possible, since the reader writes decoded strings
    // back into this buffer and leaves the caller's text untouched.
    buffer.reserve(text.size() + 4);
    buffer.append(text);
    buffer.append(3, '\0');
    rapidjson::InsituStringStream stream(buffer.data());
    rapidjson::Reader reader;
    // Iterative: no recursion however deep the input nests.
    constexpr unsigned flags =
        Flags | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;
    const rapidjson::ParseResult ok = reader.Parse<flags>(stream, builder);
    if (!ok) {
        // When the builder refused the text itself (deep nesting, an out-of-range float), its own
        // message replaces RapidJSON's code text.
        const std::string what = builder.error.empty() ? rapidjson::GetParseError_En(ok.Code()) : builder.error;
        throw JsonError("JSON parse error at offset " + std::to_string(ok.Offset()) + ": " + what);
    }
    return std::move(builder.root);
}

}  // namespace

// Checks that every string is valid UTF-8 and keeps every member.
json json_parse(std::string_view text) {
    return parse_in_place<rapidjson::kParseValidateEncodingFlag>(text, nullptr);
}

// Skips encoding validation. Filtering takes effect only when the document is an object, and an
// empty keep list keeps everything.
json json_parse_members(std::string_view text, const std::vector<std::string_view>& keep) {
    return parse_in_place<0>(text, keep.empty() ? nullptr : &keep);
}

// Turns only JsonError into nullopt, so other exceptions, such as allocation failures, still
// propagate.
std::optional<json> json_try_parse(std::string_view text) {
    try {
        return json_parse(text);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

// Collects the digits least significant first and then reverses them, so 120 is built as "021" and
// returned as "120".
std::string u128_to_string(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v) {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return std::string(s.rbegin(), s.rend());
}

// Values that fit 64 bits stay ordinary unsigned numbers, and only larger ones become big
// integers.
json json_uint(unsigned __int128 v) {
    if (v <= std::numeric_limits<std::uint64_t>::max()) return json(static_cast<std::uint64_t>(v));
    return json_bigint_digits(u128_to_string(v));
}

// The bytes are stored as given, so the caller must pass decimal digits for the value to read
// back.
json json_bigint_digits(std::string_view digits) {
    return json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), BIGINT_SUBTYPE);
}

bool json_is_bigint(const json& v) {
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == BIGINT_SUBTYPE;
}

bool json_is_integer(const json& v) { return v.is_number_integer() || json_is_bigint(v); }
bool json_is_number(const json& v) { return v.is_number() || json_is_bigint(v); }

// Negative numbers, floats and any big integer holding a non-digit byte, including a leading
// minus, yield nullopt.
std::optional<unsigned __int128> json_to_u128(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<unsigned __int128>(i);
    }
    if (json_is_bigint(v)) {
        unsigned __int128 r = 0;
        const auto& b = v.get_binary();
        if (b.empty()) return std::nullopt;
        for (auto c : b) {
            if (c < '0' || c > '9') return std::nullopt;
            const unsigned __int128 next = r * 10 + (c - '0');
            if (next / 10 != r) return std::nullopt;  // beyond 128 bits
            r = next;
        }
        return r;
    }
    return std::nullopt;
}

// Big integers and floats yield nullopt, as do unsigned values above the long long maximum.
std::optional<long long> json_to_i64(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    return std::nullopt;
}

// Returns the empty string for anything that is not an integer or a big integer.
std::string json_integer_text(const json& v) {
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (json_is_bigint(v)) {
        const auto& b = v.get_binary();
        return std::string(b.begin(), b.end());
    }
    return {};
}

// A non-object or an absent key both give nullptr, so callers can probe any value without checking
// its type first.
const json* jmember(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const json& jget(const json& obj, std::string_view key) {
    // A shared static null lets a missing member be returned by reference.
    static const json null_value;
    const json* m = jmember(obj, key);
    return m ? *m : null_value;
}

bool truthy(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return false;
        case json::value_t::boolean: return v.get<bool>();
        case json::value_t::number_integer: return v.get<std::int64_t>() != 0;
        case json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
        case json::value_t::number_float: return v.get<double>() != 0.0;
        case json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object: return !v.empty();
        // A big integer is false only when its digits are exactly "0". Other binary values are
        // true when they are not empty.
        case json::value_t::binary: return json_is_bigint(v) ? json_integer_text(v) != "0" : !v.get_binary().empty();
        default: return false;
    }
}

namespace {
// Declared ahead because value_text and item_text call each other when rendering nested
// containers.
std::string item_text(const json& item);
}  // namespace

// Top-level strings come out bare and null comes out empty, while booleans read True and False.
// Inside arrays and objects, item_text quotes strings and spells null out. Keys always go through
// quote_text.
std::string value_text(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return {};
        case json::value_t::boolean: return v.get<bool>() ? "True" : "False";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return json_integer_text(v);
        case json::value_t::number_float: {
            const std::string t = float_text(v.get<double>());
            if (t == "NaN") return "nan";
            if (t == "Infinity") return "inf";
            if (t == "-Infinity") return "-inf";
            return t;
        }
        case json::value_t::string: return v.get<std::string>();
        case json::value_t::binary: return json_is_bigint(v) ? json_integer_text(v) : "b''";
        case json::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                out += item_text(item);
            }
            return out + "]";
        }
        case json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                out += quote_text(key) + ": " + item_text(item);
            }
            return out + "}";
        }
        default: return {};
    }
}

namespace {
// Inside a list or map a missing value still needs a visible place.
std::string item_text(const json& item) {
    if (item.is_null()) return "null";
    return item.is_string() ? quote_text(item.get<std::string>()) : value_text(item);
}
}  // namespace

}  // namespace kelvane
