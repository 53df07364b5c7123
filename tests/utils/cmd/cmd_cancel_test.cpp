#include <vorxlabelmgr/cmd_file.h>
#include <vorxlabelmgr/path_utils.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "descriptor_probe.h"

namespace {

void release(char** lines, int n)
{
    for (int i = 0; lines != nullptr && i < n; ++i) free(lines[i]);
    free(lines);
}

// No child of this process is left, running or unreaped.
bool noChildLeft()
{
    int status;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

struct Loop {
    std::atomic<int> calls{0};
};

// In a frame of its own that has returned before the cancel acts: the
// address sanitizer does not clear its marks on the frames a cancel unwinds.
__attribute__((noinline)) void runCommandOnce()
{
    int n = 0;
    char** lines = excuteCmd("sleep 0.01; echo x", &n);
    release(lines, n);
}

// Runs a short command again and again; its only cancellation point outside
// the library is the caller's own.
void* runCommands(void* arg)
{
    Loop* loop = static_cast<Loop*>(arg);
    for (;;) {
        runCommandOnce();
        loop->calls.fetch_add(1);
        pthread_testcancel();
    }
    return nullptr;
}

TEST(CancelledCommand, LeavesNoChildAndNoDescriptor)
{
    const std::vector<std::string> before = vorxtest::openDescriptors();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Loop loop;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, runCommands, &loop), 0);
        // Into a call, at a different moment of it each round.
        while (loop.calls.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + 3 * round));
        ASSERT_EQ(pthread_cancel(thread), 0);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_TRUE(noChildLeft());
    }
    EXPECT_EQ(vorxtest::openDescriptors(), before);
}

// A cancel already pending when the call starts: the call still runs to its
// end and answers, and the cancel acts at the caller's next cancellation
// point. Each row reaches cancellation points of the C library inside.
struct PendingCase {
    const char* name;
    std::function<bool()> call;  // true when the answer is the right one
};

void PrintTo(const PendingCase& c, std::ostream* os)
{
    *os << c.name;
}

struct PendingRun {
    const PendingCase* row;
    bool returned = false;
    bool answered = false;
};

void* callWithCancelPending(void* arg)
{
    PendingRun* run = static_cast<PendingRun*>(arg);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_cancel(pthread_self());
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    run->answered = run->row->call();
    run->returned = true;
    pthread_testcancel();
    return nullptr;
}

class CancelPending : public testing::TestWithParam<PendingCase> {};

TEST_P(CancelPending, CallRunsToItsEndAndTheCancelActsAfterIt)
{
    const std::vector<std::string> before = vorxtest::openDescriptors();
    PendingRun run;
    run.row = &GetParam();
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, callWithCancelPending, &run), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(run.returned);
    EXPECT_TRUE(run.answered);
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(vorxtest::openDescriptors(), before);
}

const std::string kFile = "/tmp/vorx-cancel-" + std::to_string(getpid());

INSTANTIATE_TEST_SUITE_P(Calls, CancelPending,
                         testing::Values(PendingCase{"excuteCmd",
                                                     [] {
                                                         int n = 0;
                                                         char** lines = excuteCmd("echo x", &n);
                                                         const bool ok = n == 1 && std::string(lines[0]) == "x";
                                                         release(lines, n);
                                                         return ok;
                                                     }},
                                         PendingCase{"writeFileThenReadFile",
                                                     [] {
                                                         const bool ok =
                                                             writeFile(kFile, "text") && readFile(kFile) == "text";
                                                         unlink(kFile.c_str());
                                                         return ok;
                                                     }},
                                         PendingCase{"traverseDirectory",
                                                     [] {
                                                         // The test's own set-up must not meet the
                                                         // pending cancel (mkdtemp is a cancellation point).
                                                         int state;
                                                         pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
                                                         char dir[] = "/tmp/vorx-cancel-XXXXXX";
                                                         const bool made = mkdtemp(dir) != nullptr;
                                                         const std::string sub = std::string(dir) + "/s";
                                                         const bool madeSub = made && mkdir(sub.c_str(), 0700) == 0;
                                                         pthread_setcancelstate(state, nullptr);
                                                         std::vector<std::string> list;
                                                         const bool ok = madeSub && traverseDirectory(dir, list) == 0 &&
                                                                         list == std::vector<std::string>{dir, sub};
                                                         rmdir(sub.c_str());
                                                         rmdir(dir);
                                                         return ok;
                                                     }}),
                         [](const testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

}  // namespace
