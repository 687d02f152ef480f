// How many times slower a sanitizer build runs, the programs it starts
// included: the wall-clock bounds of the tests are multiplied by it.
#pragma once

namespace kelvane::test {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KELVANE_TEST_SANITIZED)
inline constexpr int SLOWDOWN = 4;
#else
inline constexpr int SLOWDOWN = 1;
#endif

}  // namespace kelvane::test
