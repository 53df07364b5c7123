#ifndef VORX_COMMON_LINE_WRITER_H
#define VORX_COMMON_LINE_WRITER_H

#include <initializer_list>
#include <ostream>
#include <string_view>

namespace vorx {

// Writes `parts` and a newline to `out` in one unformatted write, then
// flushes: another thread's output never lands inside the line, and the
// stream's width, fill and flags neither shape it nor are changed by it.
// A line of up to kLineOnStack bytes is built on the stack, so it goes out
// even when the heap is full; a longer one that cannot be had from the heap
// goes out cut to that size, still ending in its newline. A stream that
// fails, or throws because its owner asked it to, costs the line and
// nothing else. Never a cancellation point.
void writeLine(std::ostream& out, std::initializer_list<std::string_view> parts) noexcept;

inline constexpr size_t kLineOnStack = 512;

}  // namespace vorx

#endif
