#include "common/line_writer.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/cancel_scope.h"

namespace vorx {

namespace {

// Copies what fits of `parts` into `buf` (room for `cap` bytes, the newline
// included) and returns the line's length.
size_t assemble(char* buf, size_t cap, std::initializer_list<std::string_view> parts) noexcept
{
    size_t used = 0;
    for (std::string_view part : parts) {
        size_t n = part.size() < cap - 1 - used ? part.size() : cap - 1 - used;
        std::memcpy(buf + used, part.data(), n);
        used += n;
    }
    buf[used++] = '\n';
    return used;
}

}  // namespace

void writeLine(std::ostream& out, std::initializer_list<std::string_view> parts) noexcept
{
    // The stream's write may be a cancellation point; a line is never left half out.
    CancelDisabled noCancel;
    size_t size = 1;
    for (std::string_view part : parts) size += part.size();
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
    size_t len = assemble(buf, cap, parts);
    try {
        out.write(buf, static_cast<std::streamsize>(len));
        out.flush();
    } catch (...) {
    }
}

}  // namespace vorx
