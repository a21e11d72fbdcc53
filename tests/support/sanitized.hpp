#pragma once
// Whether this build runs under AddressSanitizer or UndefinedBehaviorSanitizer,
// whose own reports come before the program's for faults and whose runtime
// reserves more address space than any limit a test would set.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
