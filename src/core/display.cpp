/*
 * Maps record values to the text shown for them and to the number their colour is judged by;
 * display_member and letters_text build on display_text.
 */
#include "core/display.hpp"
#include "core/json_text.hpp"

#include "core/text.hpp"

#include <cstdint>
#include <vector>

namespace kelvane {

std::string display_text(const json& value) {
    if (value.is_null()) return {};
    // Texts come back as their own characters rather than through value_text.
    if (value.is_string()) return value.get<std::string>();
    return value_text(value);
}

std::string display_member(const json& record, std::string_view key, std::string_view fallback) {
    const json* v = jmember(record, key);
    // A present non-null value, even the empty text, is shown as it is instead of the fallback.
    if (!v || v->is_null()) return std::string(fallback);
    return display_text(*v);
}

std::string letters_text(const json& letters) {
    if (!letters.is_array()) return display_text(letters);
    std::vector<std::string> items;
    for (const auto& l : letters) items.push_back(display_text(l));
    return join(items, ", ");
}

std::optional<long double> display_number(const json& value) {
    // Unsigned is tested before signed so a count above the signed 64-bit range keeps its value;
    // wider counters come last through json_to_u128.
    if (value.is_number_unsigned()) return static_cast<long double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<long double>(value.get<std::int64_t>());
    if (value.is_number_float()) return static_cast<long double>(value.get<double>());
    if (auto u = json_to_u128(value)) return static_cast<long double>(*u);
    return std::nullopt;
}

}  // namespace kelvane
