#include "common/text_escape.h"

#include <cstdint>
#include <cstring>

#include "common/number_text.h"

namespace vorx {

namespace {

// The length of the valid UTF-8 sequence that starts with a byte of 0x80 or
// more at p (left bytes there), with its code point in *cp; 0 when there is
// none: a stray continuation byte, a cut or overlong sequence, a surrogate,
// or a value past U+10FFFF.
size_t decodeUtf8(const unsigned char* p, size_t left, uint32_t* cp) noexcept
{
    const unsigned char lead = p[0];
    size_t length;
    uint32_t c;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        c = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        c = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((p[k] & 0xc0) != 0x80) return 0;
        c = (c << 6) | (p[k] & 0x3f);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10ffff)) || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    *cp = c;
    return length;
}

// Characters that end a line for some readers, that terminals act on, or
// that reorder what is shown around them.
bool changesLayout(uint32_t c) noexcept
{
    return (c >= 0x80 && c <= 0x9f) || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

constexpr size_t kLongestEscape = 4;

// The escape of `byte` at out (room for kLongestEscape), and its length:
// "\n", "\r" and "\t" by name, any other byte as "\x" and two hex digits.
size_t writeEscape(unsigned char byte, char* out) noexcept
{
    const char named = byte == '\n' ? 'n' : byte == '\r' ? 'r' : byte == '\t' ? 't' : 0;
    out[0] = '\\';
    if (named) {
        out[1] = named;
        return 2;
    }
    out[1] = 'x';
    writeHex(out + 2, byte, 2);
    return kLongestEscape;
}

// Walks text and hands the sink runs to keep and bytes to escape, in order;
// stops as soon as the sink says it is full.
template <typename Sink>
void escapeInto(std::string_view text, Sink& sink)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t kept = 0;
    size_t i = 0;
    while (i < n) {
        const unsigned char byte = p[i];
        if (byte >= 0x20 && byte < 0x7f) {
            ++i;
            continue;
        }
        size_t length = 1;
        bool escape = true;
        uint32_t c;
        if (byte >= 0x80) {
            if (const size_t valid = decodeUtf8(p + i, n - i, &c)) {
                length = valid;
                escape = changesLayout(c);
            }
        }
        if (!escape) {
            i += length;
            continue;
        }
        if (!sink.keep(text.substr(kept, i - kept))) return;
        for (size_t k = 0; k < length; ++k)
            if (!sink.escape(p[i + k])) return;
        i += length;
        kept = i;
    }
    sink.keep(text.substr(kept));
}

struct Appender {
    std::string* out;
    bool keep(std::string_view run)
    {
        out->append(run);
        return true;
    }
    bool escape(unsigned char byte)
    {
        char e[kLongestEscape];
        out->append(e, writeEscape(byte, e));
        return true;
    }
};

struct Counter {
    size_t size = 0;
    bool keep(std::string_view run) noexcept
    {
        size += run.size();
        return true;
    }
    bool escape(unsigned char byte) noexcept
    {
        char e[kLongestEscape];
        size += writeEscape(byte, e);
        return true;
    }
};

struct BoundedWriter {
    char* out;
    size_t room;
    size_t used = 0;
    bool keep(std::string_view run) noexcept
    {
        const bool whole = run.size() <= room - used;
        size_t n = whole ? run.size() : room - used;
        // Cut, back to the start of the character that does not fit: a run
        // holds only ASCII and whole UTF-8 sequences.
        if (!whole)
            while (n > 0 && (static_cast<unsigned char>(run[n]) & 0xc0) == 0x80) --n;
        std::memcpy(out + used, run.data(), n);
        used += n;
        return whole;
    }
    bool escape(unsigned char byte) noexcept
    {
        char e[kLongestEscape];
        const size_t n = writeEscape(byte, e);
        if (n > room - used) return false;
        std::memcpy(out + used, e, n);
        used += n;
        return true;
    }
};

}  // namespace

void appendEscaped(std::string* out, std::string_view text)
{
    out->reserve(out->size() + text.size());
    Appender sink{out};
    escapeInto(text, sink);
}

size_t escapedSize(std::string_view text) noexcept
{
    Counter sink;
    escapeInto(text, sink);
    return sink.size;
}

size_t writeEscaped(char* out, size_t room, std::string_view text) noexcept
{
    BoundedWriter sink{out, room};
    escapeInto(text, sink);
    return sink.used;
}

}  // namespace vorx
