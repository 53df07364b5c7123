// The one writer of every line the library prints: whole, unformatted, and
// still out when the heap has no room.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "common/line_writer.h"
#include "refusing_heap.h"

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
        if (c.heapFull) vorxtest::refuseAllocationsFrom(0);
        vorx::writeLine(out, {c.head, c.text});
        vorxtest::allowAllocations();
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
