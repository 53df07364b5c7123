// The escaping of records and lines. Whatever the text, what comes out is a
// fixed point of the rule (nothing in it would be escaped again: no control,
// no look-alike line break, no invalid UTF-8), its size is the one promised,
// a cut copy is a prefix of it, and a line built from it is one line.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "common/line_writer.h"
#include "common/text_escape.h"
#include "fuzz_check.h"

namespace {

std::string escaped(std::string_view text)
{
    std::string out;
    vorx::appendEscaped(&out, text);
    return out;
}

bool plainAscii(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string out = escaped(text);
    VORX_FUZZ_CHECK(escaped(out) == out);
    VORX_FUZZ_CHECK(vorx::escapedSize(text) == out.size());
    if (plainAscii(text)) VORX_FUZZ_CHECK(out == text);

    // Cut at every room up to a little past the whole: always a prefix that is
    // itself a fixed point, and the whole when it fits.
    std::string cut(out.size() + 8, '\0');
    for (size_t room = 0; room <= cut.size(); room += 1 + room / 8) {
        const size_t n = vorx::writeEscaped(cut.data(), room, text);
        VORX_FUZZ_CHECK(n <= room);
        const std::string_view piece(cut.data(), n);
        VORX_FUZZ_CHECK(out.compare(0, n, piece) == 0);
        VORX_FUZZ_CHECK(escaped(piece) == piece);
        if (room >= out.size()) VORX_FUZZ_CHECK(n == out.size());
    }

    std::ostringstream line;
    vorx::writeLine(line, {"text: ", vorx::untrusted(text)});
    const std::string written = line.str();
    VORX_FUZZ_CHECK(!written.empty() && written.back() == '\n');
    VORX_FUZZ_CHECK(written.find('\n') == written.size() - 1);
    VORX_FUZZ_CHECK(written.compare(0, 6, "text: ") == 0);
    return 0;
}
