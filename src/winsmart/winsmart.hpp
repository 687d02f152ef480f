// Windows storage reader: drive identity, capacity, drive letters and the
// NVMe health log read from the Windows storage stack, as disk records.
#pragma once

#include "core/json_text.hpp"

namespace kelvane::winsmart {

// Records of the physical drives in ascending drive number; [] outside Windows.
json build_smart_data_winapi();

}  // namespace kelvane::winsmart
