// Threads that a daemon cancels, and children it forks, while other threads log.
#include <vorxlabelmgr/logger.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/LoggingEvent.hh>

#include "child_process.h"
#include "log_capture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

using testing::Contains;
using testing::Each;
using testing::StartsWith;

namespace {

using LoggerThreads = vorxtest::CapturedLogTest;

// A child forked while other threads held memory sees that memory as
// unreferenced: only the test's own process is checked for leaks.
bool forkedChild = false;

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_is_turned_off()
{
    return forkedChild ? 1 : 0;
}
#endif

namespace {

// AddressSanitizer does not see the unwinding of a cancel: the frames it
// leaves keep their poison, which the thread's own exit then trips over.
void forgetUnwoundFrames(void*)
{
#if defined(__SANITIZE_ADDRESS__)
    __asan_handle_no_return();
#endif
}

std::atomic<unsigned> recordsLogged{0};
std::atomic<bool> stopLogging{false};

// Logs until cancelled (or stopped), with a cancellation point of its own
// after each record, as a worker's loop has.
void* logUntilCancelled(void*)
{
    pthread_cleanup_push(forgetUnwoundFrames, nullptr);
    while (!stopLogging.load()) {
        Logger::getInstance()->error("worker record %u", recordsLogged.load());
        recordsLogged.fetch_add(1);
        pthread_testcancel();
    }
    pthread_cleanup_pop(0);
    return nullptr;
}

std::vector<pthread_t> startLoggers(size_t count)
{
    std::vector<pthread_t> threads(count);
    for (pthread_t& t : threads)
        if (pthread_create(&t, nullptr, logUntilCancelled, nullptr) != 0) ADD_FAILURE() << "pthread_create";
    return threads;
}

// Until `more` records were logged since the call.
void waitForRecords(unsigned more)
{
    const unsigned target = recordsLogged.load() + more;
    while (recordsLogged.load() < target) sched_yield();
}

// The thread's result, or a failure when it has not ended within 10 s.
void* joinWithin10s(pthread_t thread)
{
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    void* result = nullptr;
    const int rc = pthread_timedjoin_np(thread, &result, &deadline);
    EXPECT_EQ(rc, 0) << "thread did not end";
    return result;
}

// A cancel that strikes while a thread is inside a record ends the thread at
// its own next cancellation point; before, the unwind met a no-throw frame of
// log4cpp and the process aborted.
TEST_F(LoggerThreads, ThreadsCancelledWhileTheyLogEndAndLoggingGoesOn)
{
    alarm(120);  // a hang fails the test instead of stalling the suite
    for (int round = 0; round < 40; ++round) {
        std::vector<pthread_t> threads = startLoggers(8);
        waitForRecords(40);
        for (pthread_t t : threads) pthread_cancel(t);
        for (pthread_t t : threads) EXPECT_EQ(joinWithin10s(t), PTHREAD_CANCELED);
    }
    Logger::getInstance()->error("after the cancels");
    alarm(0);

    const std::vector<std::string> lines = log.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[ERROR] after the cancels");
    // No record torn by a cancel.
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.end() - 1), Each(StartsWith("[ERROR] worker record ")));
}

// Every operation, with a format and without one.
using Operation = void (Logger::*)(const char*, ...);
const Operation kOperations[] = {&Logger::debug, &Logger::info, &Logger::warn, &Logger::error, &Logger::fatal};

// No operation is a cancellation point, and each gives the caller's cancel
// state back: a cancel already pending acts at the caller's next
// cancellation point, after the call.
struct CancelCase {
    int state;
    bool pending;
};

std::atomic<int> callsReturned{0};
std::atomic<int> statesKept{0};

void* callEveryOperation(void* arg)
{
    const CancelCase c = *static_cast<CancelCase*>(arg);
    pthread_cleanup_push(forgetUnwoundFrames, nullptr);
    int ignored;
    pthread_setcancelstate(c.state, &ignored);
    if (c.pending) pthread_cancel(pthread_self());
    auto check = [&c] {
        int now;
        pthread_setcancelstate(c.state, &now);
        if (now == c.state) statesKept.fetch_add(1);
        callsReturned.fetch_add(1);
    };
    Logger* logger = Logger::getInstance();
    check();
    for (Operation op : kOperations) {
        (logger->*op)("kept %d", c.state);
        check();
        (logger->*op)(nullptr);
        check();
    }
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &ignored);
    pthread_testcancel();
    pthread_cleanup_pop(0);
    return nullptr;
}

TEST_F(LoggerThreads, NoOperationIsACancellationPointAndEachKeepsTheCallersState)
{
    alarm(60);
    const CancelCase cases[] = {
        {PTHREAD_CANCEL_ENABLE, false},
        {PTHREAD_CANCEL_DISABLE, false},
        {PTHREAD_CANCEL_ENABLE, true},
        {PTHREAD_CANCEL_DISABLE, true},
    };
    for (CancelCase c : cases) {
        SCOPED_TRACE(std::string(c.state == PTHREAD_CANCEL_ENABLE ? "enabled" : "disabled") +
                     (c.pending ? ", cancel pending" : ""));
        callsReturned = 0;
        statesKept = 0;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, callEveryOperation, &c), 0);
        EXPECT_EQ(joinWithin10s(thread), c.pending ? PTHREAD_CANCELED : nullptr);
        EXPECT_EQ(callsReturned.load(), 11);
        EXPECT_EQ(statesKept.load(), 11);
    }
    alarm(0);
    // Each case logged its five records, and only those.
    EXPECT_EQ(log.take().size(), 20u);
}

// The child's wait status, or -1 after killing a child that has not ended
// within `seconds`.
int waitOrKill(pid_t pid, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(1000);
    }
}

// A fork while other threads are inside a record: before, most children
// found log4cpp's appender lock held by a thread that does not exist in
// them, and hung at their first record.
TEST_F(LoggerThreads, ChildrenForkedWhileThreadsLogCanLogAndExit)
{
    stopLogging = false;
    std::vector<pthread_t> threads = startLoggers(8);
    waitForRecords(100);
    const int children = 60;
    int hung = 0, failed = 0;
    for (int i = 0; i < children; ++i) {
        waitForRecords(8);
        fflush(nullptr);
        const pid_t pid = vorxtest::forkChild();
        if (pid == 0) {
            forkedChild = true;
            Logger::getInstance()->error("child %d", i);
            exit(0);  // the exit step too must find the lock usable
        }
        ASSERT_GT(pid, 0);
        const int status = waitOrKill(pid, 10);
        if (status < 0)
            ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    stopLogging = true;
    for (pthread_t t : threads) joinWithin10s(t);
    EXPECT_EQ(hung, 0) << "children hung";
    EXPECT_EQ(failed, 0) << "children failed";

    const std::vector<std::string> lines = log.take();
    for (int i = 0; i < children; ++i)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ERROR] child " + std::to_string(i)), 1) << i;
}

// An appender of the caller's that forks from inside a record. The forking
// thread already holds the logger's lock, so the fork must not wait for it,
// and the child, once back out of the record, must find the lock usable.
class ForkingAppender : public log4cpp::AppenderSkeleton {
public:
    ForkingAppender() : AppenderSkeleton("forking") {}
    pid_t child = 0;
    pid_t parent = getpid();

    bool reopen() override { return true; }
    void close() override {}
    bool requiresLayout() const override { return false; }
    void setLayout(log4cpp::Layout* layout) override { delete layout; }

protected:
    void _append(const log4cpp::LoggingEvent& event) override
    {
        if (event.message != "fork here" || getpid() != parent) return;
        fflush(nullptr);
        child = vorxtest::forkChild();
    }
};

TEST_F(LoggerThreads, AForkFromInsideAnAppenderDoesNotWaitForItself)
{
    alarm(60);
    stopLogging = false;
    std::vector<pthread_t> threads = startLoggers(4);
    waitForRecords(100);
    auto* appender = new ForkingAppender;
    Logger::getInstance();
    log4cpp::Category::getRoot().addAppender(appender);
    Logger::getInstance()->error("fork here");
    if (getpid() != appender->parent) {
        forkedChild = true;
        Logger::getInstance()->error("child is back out");
        exit(0);
    }
    ASSERT_GT(appender->child, 0);
    stopLogging = true;
    for (pthread_t t : threads) joinWithin10s(t);
    const int status = waitOrKill(appender->child, 10);
    alarm(0);
    ASSERT_GE(status, 0) << "the child hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(log.take(), Contains("[ERROR] child is back out"));
}

}  // namespace
