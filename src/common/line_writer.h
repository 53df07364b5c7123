#ifndef VORX_COMMON_LINE_WRITER_H
#define VORX_COMMON_LINE_WRITER_H

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string_view>

#include "common/number_text.h"

namespace vorx {

// One part of a line: the library's own text (a literal, or digits), written
// as it is, or text from a caller or the service, written escaped under the
// rule of text_escape.h. Text of the second kind has no way in but
// untrusted(), so none slips into a line unescaped.
class LinePart {
public:
    template <size_t N>
    constexpr LinePart(const char (&literal)[N]) noexcept : text_(literal, N - 1)
    {}
    // A buffer filled at run time is no literal.
    template <size_t N>
    LinePart(char (&)[N]) = delete;
    LinePart(const IntegerText& number) noexcept : text_(number) {}

    std::string_view text() const noexcept { return text_; }
    bool escaped() const noexcept { return escaped_; }

private:
    constexpr LinePart(std::string_view text, bool escaped) noexcept : text_(text), escaped_(escaped) {}
    friend constexpr LinePart untrusted(std::string_view text) noexcept;

    std::string_view text_;
    bool escaped_ = false;
};

// A path, a name, an error text: anything the library did not write itself.
constexpr LinePart untrusted(std::string_view text) noexcept
{
    return LinePart(text, true);
}

// Writes `parts` and a newline to `out` in one unformatted write, then
// flushes: another thread's output never lands inside the line, and the
// stream's width, fill and flags neither shape it nor are changed by it.
// A line of up to kLineOnStack bytes is built on the stack, so it goes out
// even when the heap is full; a longer one that cannot be had from the heap
// goes out cut to that size, still ending in its newline. A stream that
// fails, or throws because its owner asked it to, costs the line and
// nothing else. Never a cancellation point.
void writeLine(std::ostream& out, std::initializer_list<LinePart> parts) noexcept;

inline constexpr size_t kLineOnStack = 512;

}  // namespace vorx

#endif
