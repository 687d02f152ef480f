// How a value of a shared file reads in a window cell.
#pragma once

#include "core/json_text.hpp"

#include <string>
#include <string_view>

namespace kelvane::desktop {

// Texts as they are, numbers in full (also beyond 64 bits), null and a
// missing member as the empty text.
std::string cell_text(const json& v);
std::string member_text(const json& record, std::string_view key);
// A member holding a number (0 included); null, missing or text do not count.
bool has_number(const json& record, std::string_view key);

}  // namespace kelvane::desktop
