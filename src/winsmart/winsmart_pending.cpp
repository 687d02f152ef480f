// Temporary: replaced by the Windows storage reader.
#include "winsmart/winsmart.hpp"

namespace kelvane::winsmart {
json build_smart_data_winapi() { return json::array(); }
}  // namespace kelvane::winsmart
