#ifndef VORX_COMMON_TEXT_ESCAPE_H
#define VORX_COMMON_TEXT_ESCAPE_H

#include <cstddef>
#include <string>
#include <string_view>

// The one rule for text that others wrote (a path, a program's name, an error
// text) on its way into a record or a line of the library: whatever it holds,
// it can neither end the line nor change how a terminal or a reader shows it.
//
// Escaped, each byte as "\x" and two lowercase hex digits: bytes 0x00-0x1f
// and 0x7f (but "\n", "\r" and "\t" as such), the UTF-8 forms of the C1
// controls U+0080-U+009F, of the line and paragraph separators U+2028 and
// U+2029, and of the bidirectional controls U+200E, U+200F, U+202A-U+202E and
// U+2066-U+2069, and every byte that is not part of valid UTF-8. Everything
// else (printable ASCII, the backslash, valid UTF-8 in any script) is kept.
namespace vorx {

// Appends the escaped text to *out.
void appendEscaped(std::string* out, std::string_view text);

// The escaped text's length.
size_t escapedSize(std::string_view text) noexcept;

// Writes what fits of the escaped text into out (room bytes, no terminator)
// and returns the length written. Cut only between whole escapes and whole
// characters, so a cut text is still valid and still escaped.
size_t writeEscaped(char* out, size_t room, std::string_view text) noexcept;

}  // namespace vorx

#endif
