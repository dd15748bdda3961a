#pragma once
// What kind of build the tests run in.

namespace norv_test {

// True in the AddressSanitizer build, where long statistical runs are left to the optimised
// build (they would take many times as long and check nothing the sanitizers see).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace norv_test
