// Text helpers shared by every program: trimming and case as the stored
// texts expect them, UTF-8 repair of outside output, and the quoting used
// when lists and values are written into log lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Strips white space at both ends: ASCII white space, the separators
// 0x1C-0x1F and the Unicode spaces (NBSP, NEL, U+2000.. and friends).
std::string trim(std::string_view s);
// The white space trim strips: ASCII white space, the separators
// 0x1C-0x1F and the Unicode spaces (NBSP, NEL, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);
// The length in bytes of the white-space character at s[i], or 0 (also
// for an invalid sequence or i past the end).
std::size_t white_space_length(std::string_view s, std::size_t i);
// Lower case for ASCII and the Latin letters of U+00C0..U+017F.
std::string lower(std::string_view s);
std::string upper_ascii(std::string_view s);

bool contains(std::string_view haystack, std::string_view needle);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string replace_all(std::string s, std::string_view from, std::string_view to);
std::vector<std::string> split(std::string_view s, char sep);
// Splits at runs of white space, dropping empty pieces.
std::vector<std::string> split_ws(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Replaces every invalid UTF-8 sequence by U+FFFD, so outside output can be
// parsed and stored without failing on a stray byte.
std::string utf8_sanitize(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Code points of a UTF-8 text (invalid bytes become U+FFFD).
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(char32_t cp);
std::string utf8_encode(std::u32string_view s);

// The quoted form of a text inside a list in log lines: 'a', or "it's".
std::string quote_text(std::string_view s);
// ['a', 'b']
std::string quote_list(const std::vector<std::string>& items);

// Whole decimal number with optional sign and surrounding white space.
bool parse_whole_number(std::string_view s, long long& out);
// A form label as error texts quote it: up to its last colon, so the colon
// (and a remark after it, "[0=wył.]") stays outside the quotes.
std::string field_name(std::string_view label);

}  // namespace kelvane
