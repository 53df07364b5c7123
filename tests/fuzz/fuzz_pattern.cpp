// The wildcard translator and the matcher. Input: one byte n, then n bytes of
// pattern (fewer when the input ends first), then the text. Whatever the
// translator writes lies inside what the matcher reads; the matcher answers as
// the public matchesPattern does (which has std::regex compile short
// expressions whole first); and for short patterns and texts, where
// std::regex's own recursion and backtracking stay small, both answer exactly
// as std::regex_match under ECMAScript | icase, errors included.

// Before any header that brings in <functional>.
#include "utils/std_regex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <vorxlabelmgr/pattern.h>

#include "fuzz_check.h"
#include "utils/wildcard_match.h"

namespace {

struct Outcome {
    bool threw = false;
    std::regex_constants::error_type code{};
    bool matched = false;

    bool operator==(const Outcome& o) const
    {
        return threw == o.threw && (threw ? code == o.code : matched == o.matched);
    }
};

template <typename Match>
Outcome outcomeOf(Match match)
{
    Outcome o;
    try {
        o.matched = match();
    } catch (const std::regex_error& e) {
        o.threw = true;
        o.code = e.code();
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t n = std::min<size_t>(data[0], size - 1);
    const std::string pattern(reinterpret_cast<const char*>(data) + 1, n);
    const std::string text(reinterpret_cast<const char*>(data) + 1 + n, size - 1 - n);

    const std::string expr = wildcardsToRegex(pattern);
    Outcome engine;
    try {
        engine = outcomeOf([&] { return vorx::utils::matchTranslatedRegex(expr, text, 0); });
    } catch (const std::invalid_argument&) {
        VORX_FUZZ_CHECK(!"the translator wrote what the matcher does not read");
    }
    const Outcome exported = outcomeOf([&] { return matchesPattern(pattern, text); });
    VORX_FUZZ_CHECK(engine == exported);

    // libstdc++ backtracks: each ".*" multiplies its work by the text's length.
    if (expr.size() <= 24 && text.size() <= 16 && std::count(expr.begin(), expr.end(), '*') <= 3) {
        constexpr auto flags = std::regex_constants::ECMAScript | std::regex_constants::icase;
        const Outcome reference = outcomeOf([&] { return std::regex_match(text, std::regex(expr, flags)); });
        VORX_FUZZ_CHECK(engine == reference);
    }
    return 0;
}
