// How disk record values read on screen: the texts the SMART reports and
// the desktop windows show for a value, and the numbers their colours
// are judged by.
#pragma once

#include "core/json_doc.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// Texts as they are, numbers in full (also beyond 64 bits), null as the
// empty text; anything else in its quoted form.
std::string display_text(const json& value);
// A record member as display_text shows it; `fallback` when it is missing or null.
std::string display_member(const json& record, std::string_view key, std::string_view fallback = "");
// Drive letters joined by ", " ("C:, D:"); a value that is not a list as display_text.
std::string letters_text(const json& letters);
// The number a value holds (integer of any length or float), for judging a
// colour or a bound; nothing for texts, booleans and null.
std::optional<long double> display_number(const json& value);

}  // namespace kelvane
