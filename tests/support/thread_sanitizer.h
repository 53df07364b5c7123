#ifndef VORX_TEST_THREAD_SANITIZER_H
#define VORX_TEST_THREAD_SANITIZER_H

// Cases that ThreadSanitizer cannot run skip in its build, saying why; they
// run in the other builds.
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define VORX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORX_THREAD_SANITIZER 1
#endif
#endif

#if defined(VORX_THREAD_SANITIZER)
#define VORX_SKIP_UNDER_THREAD_SANITIZER(why) GTEST_SKIP() << "not under ThreadSanitizer: " << (why)
#else
#define VORX_SKIP_UNDER_THREAD_SANITIZER(why) \
    do {                                      \
    } while (0)
#endif

#endif
