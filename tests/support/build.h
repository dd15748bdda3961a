#pragma once
// What kind of build the tests run in: the one way the suite shortens what is slow.

namespace norv_test {

// True in the sanitizer build, whose code runs many times slower: there the long statistical
// runs are left to the optimised build (skipped with a message) and the exhaustive loops of
// the fault tests take fewer points; every other test runs the same in every build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace norv_test
