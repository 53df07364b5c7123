#include "common/line_writer.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/cancel_scope.h"
#include "common/text_escape.h"

namespace vorx {

namespace {

size_t partSize(const LinePart& part) noexcept
{
    return part.escaped() ? escapedSize(part.text()) : part.text().size();
}

// Copies what fits of `parts` into `buf` (room for `cap` bytes, the newline
// included; `cutting` when the whole line does not fit) and returns the line's
// length. The first part that does not fit whole ends the line, so no later
// part fills the room it left.
size_t assemble(char* buf, size_t cap, bool cutting, std::initializer_list<LinePart> parts) noexcept
{
    size_t used = 0;
    for (const LinePart& part : parts) {
        const size_t room = cap - 1 - used;
        size_t n;
        if (part.escaped()) {
            n = writeEscaped(buf + used, room, part.text());
        } else {
            n = part.text().size() < room ? part.text().size() : room;
            std::memcpy(buf + used, part.text().data(), n);
        }
        used += n;
        if (cutting && n < partSize(part)) break;
    }
    buf[used++] = '\n';
    return used;
}

}  // namespace

void writeLine(std::ostream& out, std::initializer_list<LinePart> parts) noexcept
{
    // The stream's write may be a cancellation point; a line is never left half out.
    CancelDisabled noCancel;
    size_t size = 1;
    for (const LinePart& part : parts) size += partSize(part);
    char stackBuf[kLineOnStack];
    std::unique_ptr<char[]> heapBuf;
    char* buf = stackBuf;
    size_t cap = sizeof stackBuf;
    if (size > cap) {
        heapBuf.reset(new (std::nothrow) char[size]);
        if (heapBuf) {
            buf = heapBuf.get();
            cap = size;
        }
    }
    size_t len = assemble(buf, cap, size > cap, parts);
    try {
        out.write(buf, static_cast<std::streamsize>(len));
        out.flush();
    } catch (...) {
    }
}

}  // namespace vorx
