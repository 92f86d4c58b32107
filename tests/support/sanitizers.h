#pragma once

// Which sanitizer a test is built under: GCC says so with __SANITIZE_*__,
// clang (the ThreadSanitizer build) with __has_feature.
#if defined(__SANITIZE_THREAD__)
#define PELMOT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELMOT_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define PELMOT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELMOT_ADDRESS_SANITIZER 1
#endif
#endif

namespace pelmot::testing {

// How many times over the sanitizers slow every thread, and a process's
// start and end: the factor by which tests widen their waits under them.
#if defined(PELMOT_ADDRESS_SANITIZER) || defined(PELMOT_THREAD_SANITIZER)
inline constexpr int kSlower = 5;
#else
inline constexpr int kSlower = 1;
#endif

}  // namespace pelmot::testing
