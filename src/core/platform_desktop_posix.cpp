/*
 * Takes no single-instance guard and answers true for every name.
 */
#include "core/platform_desktop.hpp"

namespace kelvane::platform {

bool take_single_instance(std::string_view) { return true; }

}  // namespace kelvane::platform
