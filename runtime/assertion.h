// QB_ASSERT(condition): a documented precondition, one that only a caller breaking its contract can
// break and no input can reach. It is checked in the sanitizer build (QB_ASSERTIONS, which CMake
// defines with QB_SANITIZE), where a broken one names itself on standard error and aborts; in every
// other build the condition is not evaluated. Input that may be bad is never asserted: it gets the
// engine's message and a clear result.
#pragma once

#if defined(QB_ASSERTIONS)
#include <cstdio>
#include <cstdlib>

[[noreturn, gnu::cold]] inline void AssertionFailed(const char* condition, const char* file,
                                                    int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
  std::abort();
}

#define QB_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : AssertionFailed(#condition, __FILE__, __LINE__))
#else
#define QB_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
