// Helpers of the DiskInfo.txt parser that its tests call directly; not part
// of the reader's interface.
#pragma once

#include "core/json_doc.hpp"

#include <string>
#include <string_view>

namespace kelvane::cdi {

// The integer in a counter text ("1234 hours", "12 345 godz."), or null.
// Integers of any length; those beyond 64 bits come back as json_bigint_digits.
json _to_int(std::string_view text);
// The readable text of a raw hexadecimal attribute value ("35 °C", "1 234").
std::string _hex_to_readable(std::string_view raw_hex, std::string_view name);

}  // namespace kelvane::cdi
