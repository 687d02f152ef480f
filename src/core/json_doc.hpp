// The document type by name only, for headers that just pass documents
// around; sources that build or read one include core/json_text.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kelvane {

using json = nlohmann::ordered_json;

}  // namespace kelvane
