// The one writer of every line the library prints: whole, unformatted, and
// still out when the heap has no room.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iomanip>
#include <new>
#include <sstream>
#include <string>

#include "common/line_writer.h"

namespace {

std::atomic<bool> heapFull{false};

void* allocate(size_t size)
{
    if (heapFull.load(std::memory_order_relaxed)) throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size)
{
    return allocate(size);
}

void* operator new[](size_t size)
{
    return allocate(size);
}

// The sanitizer's runtime has its own nothrow forms: all forms come from here.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

namespace {

TEST(LineWriter, WritesWholeLinesWithoutTouchingTheStreamsFormat)
{
    const std::string longPart(2 * vorx::kLineOnStack, 'x');
    const std::string cut(vorx::kLineOnStack - 1 - 5, 'x');
    struct Case {
        const char* name;
        bool heapFull;
        std::string head, text, want;
    } cases[] = {
        {"short", false, "Exception: ", "reason", "Exception: reason\n"},
        {"short, heap full", true, "Exception: ", "reason", "Exception: reason\n"},
        {"empty", true, "", "", "\n"},
        {"long", false, "head ", longPart, "head " + longPart + "\n"},
        {"long, heap full: cut, newline kept", true, "head ", longPart, "head " + cut + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        out.str(std::string(4096, '\0'));  // no growth while the heap is refused
        out.seekp(0);
        out << std::hex << std::setw(40) << std::setfill('*');
        const auto flags = out.flags();
        heapFull = c.heapFull;
        vorx::writeLine(out, {c.head, c.text});
        heapFull = false;
        EXPECT_EQ(out.str().substr(0, static_cast<size_t>(out.tellp())), c.want);
        EXPECT_EQ(out.flags(), flags);
        EXPECT_EQ(out.width(), 40);
        EXPECT_EQ(out.fill(), '*');
    }
}

// A stream whose owner asked for exceptions, on a buffer that refuses
// everything: the writer returns, and the stream reports what happened.
TEST(LineWriter, AStreamThatThrowsCostsTheLineOnly)
{
    struct Refusing : std::streambuf {
        int_type overflow(int_type) override { return traits_type::eof(); }
    } refusing;
    std::ostream out(&refusing);
    out.exceptions(std::ios::badbit | std::ios::failbit);
    vorx::writeLine(out, {"DBus error occurred: ", "reason"});
    EXPECT_TRUE(out.bad());
}

}  // namespace
