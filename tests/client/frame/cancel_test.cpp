// pthread_cancel() of a thread inside a client call: the call runs to its end
// (libdbus cannot be unwound through), the cancel acts at the thread's next
// cancellation point after it, and the thread gets its own cancel state back.
#include <vorxlabelmgr/labelmgr_client.h>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "private_bus.h"

namespace {

class CancelDuringCall : public vorxtest::LabelMgrPeerTest {};

// What the cancelled thread saw, read after it is joined. Kept off that
// thread's stack: AddressSanitizer does not clear its marks on the frames a
// cancel unwinds, and the thread's exit then trips over them.
struct Caller {
    bool disablesItself = false;  // the caller holds off cancellation itself
    bool returned = false;
    int rc = 99;
    uint64_t id = 0;
    int stateAfter = -1;
    int ignored = 0;
};

void* callThenWait(void* arg)
{
    Caller& c = *static_cast<Caller*>(arg);
    if (c.disablesItself) pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &c.ignored);
    c.rc = getPkgId("held", &c.id);
    // No cancellation point from the call's return to pause().
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &c.stateAfter);
    c.returned = true;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &c.ignored);
    for (;;) pause();
    return nullptr;
}

TEST_F(CancelDuringCall, ThreadEndsAfterTheHeldAnswerAndTheNextCallAnswers)
{
    ASSERT_TRUE(peer.reply("getPkgId", "t", "42"));
    struct Row {
        const char* what;
        bool disablesItself;
        int stateAfter;
    } rows[] = {
        {"cancellation enabled", false, PTHREAD_CANCEL_ENABLE},
        {"cancellation disabled by the caller", true, PTHREAD_CANCEL_DISABLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(peer.delay("getPkgId", 1000));
        ASSERT_TRUE(peer.clearCalls());
        Caller caller;
        caller.disablesItself = row.disablesItself;
        pthread_t thread;
        ASSERT_EQ(0, pthread_create(&thread, nullptr, callThenWait, &caller));
        for (int i = 0; i < 500 && peer.calls().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(1u, peer.calls().size()) << "the call did not reach the peer";
        std::string sender = peer.calls()[0].sender;

        // The answer goes out at most 1 s from here; the thread has one more.
        ASSERT_EQ(0, pthread_cancel(thread));
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 2;
        void* result = nullptr;
        int joined = pthread_timedjoin_np(thread, &result, &deadline);
        ASSERT_EQ(0, joined) << "the cancelled thread did not end within a second of the answer";
        EXPECT_EQ(PTHREAD_CANCELED, result);
        EXPECT_TRUE(caller.returned) << "the cancel cut the call short";
        EXPECT_EQ(0, caller.rc);
        EXPECT_EQ(42u, caller.id);
        EXPECT_EQ(row.stateAfter, caller.stateAfter);
        EXPECT_FALSE(peer.hasOwner(sender)) << "the cancelled call's connection is still open";

        ASSERT_TRUE(peer.delay("getPkgId", 0));
        int rc = 99;
        uint64_t id = 0;
        std::thread next([&] { rc = getPkgId("next", &id); });
        next.join();
        EXPECT_EQ(0, rc);
        EXPECT_EQ(42u, id);
    }
}

}  // namespace
