#ifndef VORX_UTILS_STD_REGEX_H
#define VORX_UTILS_STD_REGEX_H

// GCC 12 with the sanitizers reports a false "may be used uninitialized"
// inside libstdc++'s regex compiler (a std::function in its NFA states).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <functional>
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
