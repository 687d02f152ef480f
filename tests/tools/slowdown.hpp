// How many times slower a sanitizer build or Wine runs, the programs it
// starts included: the wall-clock bounds of the tests are multiplied by it.
#pragma once

namespace kelvane::test {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_TEST_SANITIZED 1
#endif
#endif
// Whether the tests run under Wine, where every process start costs a few
// tenths of a second and the Windows attempt lists start a dozen stand-ins
// per device (defined in testkit.cpp).
bool under_wine();

#if defined(__SANITIZE_ADDRESS__) || defined(KELVANE_TEST_SANITIZED)
inline const int SLOWDOWN = 4;
#else
inline const int SLOWDOWN = under_wine() ? 10 : 1;
#endif

}  // namespace kelvane::test
