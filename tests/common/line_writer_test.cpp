// The one writer of every line the library prints: whole, unformatted, one
// line whatever a caller's text holds, and still out when the heap has no
// room.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "common/line_writer.h"
#include "escape_cases.h"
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
        vorx::writeLine(out, {vorx::untrusted(c.head), vorx::untrusted(c.text)});
        vorxtest::allowAllocations();
        EXPECT_EQ(out.str().substr(0, static_cast<size_t>(out.tellp())), c.want);
        EXPECT_EQ(out.flags(), flags);
        EXPECT_EQ(out.width(), 40);
        EXPECT_EQ(out.fill(), '*');
    }
}

// Stream text with fixed text before and after it: only the untrusted part is
// escaped, and the line stays one line.
TEST(LineWriter, UntrustedPartsAreEscaped)
{
    for (const vorxtest::EscapeCase& c : vorxtest::kEscapeCases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        vorx::writeLine(out, {"Unable to open file: ", vorx::untrusted(c.text), " [", vorx::hexText(0x1b), "]"});
        EXPECT_EQ(out.str(), std::string("Unable to open file: ") + c.escaped + " [1b]\n");
    }
    std::ostringstream out;
    vorx::writeLine(out, {"nul: ", vorx::untrusted(std::string_view("a\0b", 3))});
    EXPECT_EQ(out.str(), "nul: a\\x00b\n");
}

// A line cut for want of memory is cut between whole escapes and whole
// characters, and nothing after the cut part fills the room it left.
TEST(LineWriter, ACutLineEndsOnAWholeEscapeOrCharacter)
{
    const size_t room = vorx::kLineOnStack - 1 - 4;  // after "head", before the newline
    std::string accents, escapes;
    for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
    for (size_t i = 0; i < room / 4; ++i) escapes += "\\x01";
    struct Case {
        const char* name;
        std::string text, want;
    } cases[] = {
        {"two-byte characters", accents, accents.substr(0, room / 2 * 2)},
        {"escapes", std::string(200, '\x01'), escapes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        out.str(std::string(4096, '\0'));
        out.seekp(0);
        vorxtest::refuseAllocationsFrom(0);
        vorx::writeLine(out, {"head", vorx::untrusted(c.text), " tail"});
        vorxtest::allowAllocations();
        EXPECT_EQ(out.str().substr(0, static_cast<size_t>(out.tellp())), "head" + c.want + "\n");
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
