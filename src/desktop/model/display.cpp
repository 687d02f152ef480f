/*
 * Renders shared-file values as cell text: texts as they are, null as empty, others through
 * value_text; has_number tests only the value's type.
 */
#include "desktop/model/display.hpp"

namespace kelvane::desktop {

std::string cell_text(const json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return value_text(v);
}

std::string member_text(const json& record, std::string_view key) { return cell_text(jget(record, key)); }

bool has_number(const json& record, std::string_view key) { return json_is_number(jget(record, key)); }

}  // namespace kelvane::desktop
