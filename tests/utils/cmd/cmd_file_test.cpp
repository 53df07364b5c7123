/*
 * Tests the command and file helpers from cmd_file.h: excuteCmd, readFile and writeFile. run wraps
 * excuteCmd, copies every returned line into an Output and frees each entry and then the array
 * with free. The TempDir fixture gives each test a fresh directory under /tmp and removes it
 * afterwards. The tests cover null and empty input, how output is split into entries of at most
 * 1022 characters, growth of the result array, the PATH the command sees, refusal of over-long
 * commands, and the exact standard-error lines that file failures print.
 */
#include <vorxlabelmgr/cmd_file.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Negative, so excuteCmd never returns it as a count; a test still seeing it knows the call never
// wrote the count.
constexpr int kUntouched = -7;

// Runs cmd and takes the result apart, releasing it as a caller must.
struct Output {
    bool null = true;
    int n = kUntouched;
    std::vector<std::string> lines;
};

Output run(const std::string& cmd)
{
    Output out;
    // The array and each entry are owned by the caller, so both are released with free once
    // copied.
    char** lines = excuteCmd(cmd.c_str(), &out.n);
    out.null = lines == nullptr;
    for (int i = 0; lines != nullptr && i < out.n; ++i) {
        // A null entry is kept as "<null>" so the copied lines stay aligned with the count and the
        // mismatch shows in an assertion.
        out.lines.push_back(lines[i] != nullptr ? lines[i] : "<null>");
        free(lines[i]);
    }
    free(lines);
    return out;
}

class TempDir : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vorx-cmd-XXXXXX";
        // mkdtemp rewrites the Xs in place; if it fails the fatal assertion returns early and dir
        // stays empty, so TearDown removes nothing.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (!dir.empty()) {
            std::error_code ignored;
            // The error_code overload keeps a failed cleanup from throwing inside TearDown.
            std::filesystem::remove_all(dir, ignored);
        }
    }

    std::string dir;
};

bool exists(const std::string& path)
{
    struct stat st;
    // lstat, so a dangling link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// The command padded with a shell comment to exactly `length` characters.
std::string padded(const std::string& cmd, size_t length)
{
    std::string text = cmd + " #";
    // Needs length >= cmd.size() + 2: a 10-character cmd padded to 933 gets " #" and 921 'x'.
    text.append(length - text.size(), 'x');
    return text;
}

TEST(ExcuteCmd, NullArgumentsGiveNullAndLeaveTheCountAlone)
{
    int n = kUntouched;
    EXPECT_EQ(excuteCmd(nullptr, &n), nullptr);
    // A refused call must not write the count.
    EXPECT_EQ(n, kUntouched);
    EXPECT_EQ(excuteCmd("echo hi", nullptr), nullptr);
}

TEST(ExcuteCmd, NoOutputGivesNullWithCountZero)
{
    // No output is not a refusal: the result is null but the count is set to 0.
    Output out = run("true");
    EXPECT_TRUE(out.null);
    EXPECT_EQ(out.n, 0);
}

struct SplitCase {
    const char* name;
    const char* cmd;
    std::vector<std::string> lines;
};

// Lets gtest name a failing case instead of dumping the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExcuteCmdSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(ExcuteCmdSplit, OutputBecomesOneEntryPerPiece)
{
    Output out = run(GetParam().cmd);
    EXPECT_FALSE(out.null);
    EXPECT_EQ(out.n, static_cast<int>(GetParam().lines.size()));
    EXPECT_THAT(out.lines, ElementsAreArray(GetParam().lines));
}

// 2000 x's split into 1022 and 978. With exactly 1022 y's the piece is full, so the newline starts
// a new, empty entry; 1021 y's leave room for it and give one entry. Bytes after a NUL in a line
// are dropped, and only standard output is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExcuteCmdSplit,
    testing::Values(
        SplitCase{"TwoLines", "printf 'a\\nb\\n'", {"a", "b"}},
        SplitCase{"NoFinalNewline", "printf 'a\\nb'", {"a", "b"}},
        SplitCase{"EmptyLines", "printf '\\na\\n\\n\\nb\\n'", {"", "a", "", "", "b"}},
        SplitCase{"OnlyANewline", "echo", {""}},
        SplitCase{"LongLineIn1022Pieces",
                  "head -c 2000 /dev/zero | tr '\\0' x; echo",
                  {std::string(1022, 'x'), std::string(978, 'x')}},
        SplitCase{"Exactly1022AndNewline", "head -c 1022 /dev/zero | tr '\\0' y; echo", {std::string(1022, 'y'), ""}},
        SplitCase{"Exactly1021AndNewline", "head -c 1021 /dev/zero | tr '\\0' y; echo", {std::string(1021, 'y')}},
        SplitCase{"NulEndsTheEntry", "printf 'ab\\000cd\\nef\\n'", {"ab", "ef"}},
        SplitCase{"FailingCommandStillGivesItsOutput", "echo out; exit 3", {"out"}},
        SplitCase{"StandardErrorIsNotCaptured", "echo err >&2; echo out", {"out"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(ExcuteCmd, ArrayGrowsPastItsFirst1024Lines)
{
    // 3000 lines force the array past 1024 entries; checking every entry in order shows any line
    // lost or repeated when it grows.
    Output out = run("seq 1 3000");
    ASSERT_EQ(out.n, 3000);
    ASSERT_EQ(out.lines.size(), 3000u);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(out.lines[i], std::to_string(i + 1));
}

TEST(ExcuteCmd, SystemDirectoriesAreAppendedToTheCallersPath)
{
    // setenv changes PATH for the rest of this process; the caller's entries must come first, with
    // the system directories appended.
    ASSERT_EQ(setenv("PATH", "/opt/vorx-test/bin:/bin", 1), 0);
    Output out = run("echo \"$PATH\"");
    EXPECT_THAT(
        out.lines,
        ElementsAre("/opt/vorx-test/bin:/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/root/bin:/root/bin"));
}

// An empty first element would search the working directory: a program the
// user planted there must not run, whether PATH is empty or unset.
TEST_F(TempDir, EmptyOrUnsetPathSearchesTheSystemDirectoriesAlone)
{
    const std::string marker = dir + "/ran";
    const std::string planted = dir + "/vorx-planted";
    // The planted script creates the marker if it ever runs.
    ASSERT_TRUE(writeFile(planted, "#!/bin/sh\ntouch '" + marker + "'\necho planted\n"));
    ASSERT_EQ(chmod(planted.c_str(), 0755), 0);
    const std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    // Working directory and PATH are saved so the test can restore them at its end.
    char oldDir[4096];
    ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::string system = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/root/bin:/root/bin";
    ASSERT_EQ(setenv("PATH", "", 1), 0);
    // With PATH empty, the command name is not looked up in the working directory; its error is
    // discarded.
    EXPECT_THAT(run("vorx-planted 2>/dev/null; echo \"$PATH\"").lines, ElementsAre(system));
    EXPECT_FALSE(exists(marker));
    // Unset, the shell starts from a default of its own, which holds no
    // empty element either.
    ASSERT_EQ(unsetenv("PATH"), 0);
    // Colons around $PATH make an empty element at either end show up as "::".
    Output out = run("vorx-planted 2>/dev/null; echo \":$PATH:\"");
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_THAT(out.lines[0], testing::EndsWith(":" + system + ":"));
    EXPECT_THAT(out.lines[0], testing::Not(testing::HasSubstr("::")));
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(chdir(oldDir), 0);
    setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(TempDir, LongestCommandRunsWhole)
{
    std::string marker = dir + "/ran";
    // The whole command must run: the final echo only appears when nothing was cut.
    std::string tail = "; touch '" + marker + "'; echo start; echo end";
    // ": " is a no-op command and the x's pad the text to 932 characters, the longest accepted;
    // only a full run prints "end".
    std::string cmd = ": " + std::string(932 - 2 - tail.size(), 'x') + tail;
    ASSERT_EQ(cmd.size(), 932u);
    Output out = run(cmd);
    EXPECT_THAT(out.lines, ElementsAre("start", "end"));
    EXPECT_TRUE(exists(marker));
}

TEST_F(TempDir, CommandTooLongForTheLineIsRefusedNotCut)
{
    std::string marker = dir + "/ran";
    // Cut after 932 characters this would still create the marker.
    std::string cmd = padded("touch '" + marker + "'", 933);
    ASSERT_EQ(cmd.size(), 933u);
    Output out = run(cmd);
    EXPECT_TRUE(out.null);
    EXPECT_EQ(out.n, kUntouched);
    EXPECT_FALSE(exists(marker));

    // A command far past the limit is refused the same way.
    out = run(padded("touch '" + marker + "'", 5000));
    EXPECT_EQ(out.n, kUntouched);
    EXPECT_FALSE(exists(marker));
}

TEST_F(TempDir, ReadFileGivesEveryByteOrAnEmptyString)
{
    std::string path = dir + "/data";
    // The explicit length keeps the embedded NUL bytes: the literal is 9 bytes long.
    std::string data("lab\0el\n\xff\0", 9);
    data += std::string(100000, 'z');  // well past any one read
    ASSERT_TRUE(writeFile(path, data));
    EXPECT_EQ(readFile(path), data);

    ASSERT_TRUE(writeFile(path, ""));
    // An empty file gives "" silently; failures also give "" but print a line.
    CaptureStderr();
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(TempDir, ReadFileFailuresGoToStandardError)
{
    CaptureStderr();
    EXPECT_EQ(readFile(dir + "/missing"), "");
    EXPECT_EQ(GetCapturedStderr(), "Unable to open file: " + dir + "/missing\n");

    // A directory opens but cannot be read.
    CaptureStderr();
    // Opening a directory succeeds, so the failure is reported as a read, not an open.
    EXPECT_EQ(readFile(dir), "");
    EXPECT_EQ(GetCapturedStderr(), "Unable to read file: " + dir + "\n");
}

// A path is the caller's text: each failure line stays one line, escaped.
TEST_F(TempDir, FailureLinesEscapeThePath)
{
    // Control and non-ASCII bytes in the path must print as \n or \xHH escapes.
    const std::string name =
        "/a\nforged\x1b[2K\xc2\x85line\xe2\x80\xa8"
        "end\xff";
    const std::string shown = "/a\\nforged\\x1b[2K\\xc2\\x85line\\xe2\\x80\\xa8end\\xff";
    CaptureStderr();
    EXPECT_EQ(readFile(dir + "/missing" + name), "");
    // The missing parent makes the open fail; both messages land in one capture, in call order.
    EXPECT_FALSE(writeFile(dir + "/missing" + name + "/file", "x"));
    EXPECT_EQ(GetCapturedStderr(), "Unable to open file: " + dir + "/missing" + shown + "\n" +
                                       "Unable to open file for writing: " + dir + "/missing" + shown + "/file\n");
}

TEST_F(TempDir, WriteFileReplacesTheWholeContent)
{
    std::string path = dir + "/label";
    // The long content followed by "short" checks that the file is truncated, not overwritten with
    // a 5000-byte tail left behind.
    ASSERT_TRUE(writeFile(path, std::string(5000, 'l')));
    CaptureStderr();
    EXPECT_TRUE(writeFile(path, "short"));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(readFile(path), "short");
}

TEST_F(TempDir, WriteFileReportsARefusedOpen)
{
    std::string path = dir + "/no/such/dir/file";
    CaptureStderr();
    EXPECT_FALSE(writeFile(path, "x"));
    EXPECT_EQ(GetCapturedStderr(), "Unable to open file for writing: " + path + "\n");
    // writeFile must not create missing parent directories.
    EXPECT_FALSE(exists(dir + "/no"));
}

TEST(WriteFile, ReportsAWriteTheKernelRefuses)
{
    // /dev/full opens fine and refuses every write, as a label file refuses a bad text.
    CaptureStderr();
    // Writes to /dev/full fail with ENOSPC, so the open succeeds and the write is reported.
    EXPECT_FALSE(writeFile("/dev/full", "label"));
    EXPECT_EQ(GetCapturedStderr(), "Unable to write file: /dev/full\n");

    // Nothing to write is not a failure.
    EXPECT_TRUE(writeFile("/dev/full", ""));
}

}  // namespace
