// The few calendar primitives the portable clock code needs from each
// system; implemented in clock_posix.cpp and clock_win.cpp.
#pragma once

#include <ctime>

namespace kelvane::platform::detail {

struct tm local_tm(std::time_t t);
struct tm utc_tm(std::time_t t);
// Minutes east of UTC of the local time `local` that instant `t` reads as.
long utc_offset_minutes(std::time_t t, const struct tm& local);

}  // namespace kelvane::platform::detail
