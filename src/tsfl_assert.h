// TSFL_ASSERT: a bound or an invariant the code relies on. Live in builds
// that define TSFL_ASSERTIONS (the sanitizer and fuzz builds), where a
// broken one stops the process with its place; empty in releases.
#ifndef TSFL_ASSERT_H
#define TSFL_ASSERT_H

#if defined(TSFL_ASSERTIONS)
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void tsfl_assert_failed(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: TSFL_ASSERT(%s) failed\n", file, line, condition);
    std::abort();
}
#define TSFL_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : tsfl_assert_failed(#condition, __FILE__, __LINE__))
#else
#define TSFL_ASSERT(condition) static_cast<void>(0)
#endif

#endif
