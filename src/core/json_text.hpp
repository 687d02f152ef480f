// JSON text of the shared files: one reader that keeps integers of any
// length exactly, and one writer for the three forms the files use.
#pragma once

#include "core/json_doc.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

enum class JsonStyle {
    OneLine,       // [{"a": 1, "b": "°"}]  smart_data.json, smartdump
    Indent,        // two-space indent, non-ASCII as itself: config.json, listings
    IndentAscii,   // two-space indent, non-ASCII as \u escapes: state.json
};

// Writes the document; invalid UTF-8 in texts is written as U+FFFD. Throws
// JsonError for a document nested deeper than JSON_MAX_DEPTH.
std::string json_dump(const json& doc, JsonStyle style);

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Containers nested deeper than this make a text malformed and a document
// unwritable: every walk of a document may then recurse without a stack
// overflow, whatever an outside program or a broken file holds.
inline constexpr int JSON_MAX_DEPTH = 512;

// Parses a whole JSON text. Integers beyond 64 bits keep their digits (see
// json_bigint). Throws JsonError with the parser's message.
json json_parse(std::string_view text);
std::optional<json> json_try_parse(std::string_view text);
// As json_parse, but of an object document only the listed top-level members
// are kept (the rest is still checked, never built): large outside answers
// of which a few members are read. The text must already be valid UTF-8
// (outside output passes through utf8_sanitize first); it is not checked again.
json json_parse_members(std::string_view text, const std::vector<std::string_view>& keep);

// Integers that do not fit 64 bits are held as a binary value with this
// subtype whose bytes are the decimal digits (with an optional '-').
inline constexpr std::uint64_t BIGINT_SUBTYPE = 0x4249;  // "BI"

json json_uint(unsigned __int128 v);   // a plain number when it fits 64 bits
json json_bigint_digits(std::string_view digits);
bool json_is_bigint(const json& v);
bool json_is_integer(const json& v);   // a JSON integer of any length (not bool)
bool json_is_number(const json& v);    // integer of any length or float (not bool)
std::optional<unsigned __int128> json_to_u128(const json& v);
std::optional<long long> json_to_i64(const json& v);
std::string json_integer_text(const json& v);  // decimal digits of an integer
std::string u128_to_string(unsigned __int128 v);

// Member access that tolerates non-objects: nullptr when `obj` is not an
// object or lacks the key.
const json* jmember(const json& obj, std::string_view key);
// The member, or null when absent.
const json& jget(const json& obj, std::string_view key);
// Python-style truth: null/false/0/""/[]/{} are false.
bool truthy(const json& v);
// The text a value reads as in messages: texts unchanged, integers in full,
// floats as shortest round-trip (35.0, 1e-05), True/False, null as the empty
// text (no value is shown as nothing), lists and maps in their quoted form.
std::string value_text(const json& v);

}  // namespace kelvane
