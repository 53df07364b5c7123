#ifndef VORX_FUZZ_CHECK_H
#define VORX_FUZZ_CHECK_H

// What a fuzz target holds for every input. A broken rule aborts, which
// libFuzzer reports as a crash with the input, and the replay driver as a
// failed test.

#include <cstdio>
#include <cstdlib>

#define VORX_FUZZ_CHECK(cond)                                                             \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

#endif
