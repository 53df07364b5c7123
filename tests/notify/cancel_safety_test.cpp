// libzmq was never written to be unwound: a cancel must never strike inside
// it. This program puts its own definition in front of every libzmq function
// the library calls and counts the calls the library makes while the calling
// thread can be cancelled; there must be none. Receiving threads are then
// cancelled again and again while other threads make and delete handles.
#include <vorxlabelmgr/label_notify.h>
#include <vorxlabelmgr/zmq_socket.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mount_ns.h"
#include "test_publisher.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

std::atomic<long> gLibraryCalls{0};
std::atomic<long> gCancellableCalls{0};
std::atomic<const char*> gFirstCancellable{nullptr};

bool fromTheLibrary(void* caller)
{
    Dl_info info;
    return dladdr(caller, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "libvorxlabelmgr");
}

void noteCall(void* caller, const char* name)
{
    if (!fromTheLibrary(caller)) return;
    ++gLibraryCalls;
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    pthread_setcancelstate(state, nullptr);
    if (state == PTHREAD_CANCEL_ENABLE) {
        ++gCancellableCalls;
        const char* none = nullptr;
        gFirstCancellable.compare_exchange_strong(none, name);
    }
}

}  // namespace

// The library calls libzmq from the shared library, so these definitions in
// the executable come first in the dynamic linker's lookup.
#define VORX_COUNTED(ret, name, params, args)                                        \
    extern "C" ret name params                                                       \
    {                                                                                \
        noteCall(__builtin_return_address(0), #name);                                \
        static auto real = reinterpret_cast<ret(*) params>(dlsym(RTLD_NEXT, #name)); \
        return real args;                                                            \
    }

VORX_COUNTED(void*, zmq_ctx_new, (void), ())
VORX_COUNTED(int, zmq_ctx_destroy, (void* c), (c))
VORX_COUNTED(void*, zmq_socket, (void* c, int type), (c, type))
VORX_COUNTED(int, zmq_close, (void* s), (s))
VORX_COUNTED(int, zmq_bind, (void* s, const char* a), (s, a))
VORX_COUNTED(int, zmq_connect, (void* s, const char* a), (s, a))
VORX_COUNTED(int, zmq_disconnect, (void* s, const char* a), (s, a))
VORX_COUNTED(int, zmq_setsockopt, (void* s, int o, const void* v, size_t n), (s, o, v, n))
VORX_COUNTED(int, zmq_getsockopt, (void* s, int o, void* v, size_t* n), (s, o, v, n))
VORX_COUNTED(int, zmq_sendmsg, (void* s, zmq_msg_t* m, int f), (s, m, f))
VORX_COUNTED(int, zmq_recvmsg, (void* s, zmq_msg_t* m, int f), (s, m, f))
VORX_COUNTED(int, zmq_msg_init, (zmq_msg_t * m), (m))
VORX_COUNTED(int, zmq_msg_init_size, (zmq_msg_t * m, size_t n), (m, n))
VORX_COUNTED(void*, zmq_msg_data, (zmq_msg_t * m), (m))
VORX_COUNTED(size_t, zmq_msg_size, (const zmq_msg_t* m), (m))
VORX_COUNTED(int, zmq_msg_close, (zmq_msg_t * m), (m))
VORX_COUNTED(int, zmq_msg_more, (const zmq_msg_t* m), (m))
VORX_COUNTED(const char*, zmq_msg_gets, (const zmq_msg_t* m, const char* p), (m, p))

namespace {

using vorxtest::TestPublisher;

class CancelSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        VORX_REQUIRE_MOUNT_NS();
        alarm(60);  // a delete that hangs fails the case
    }
    void TearDown() override { alarm(0); }
};

// Every operation of the library, from a thread that can be cancelled all
// along: the subscription functions and the wrapper's blocking send and recv.
TEST_F(CancelSafety, NoLibzmqCallWhileTheThreadCanBeCancelled)
{
    TestPublisher pub;
    ASSERT_EQ(pub.error(), "");
    void* h = createSubscriber();
    ASSERT_EQ(subscribeLabelChangeMsg(h, "t"), 0);
    ASSERT_TRUE(pub.awaitSubscriptions(1));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(pub.send({"t", "m" + std::to_string(i)}));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(vorxtest::nextBody(h), "m" + std::to_string(i));
    delete static_cast<ZMQSocket*>(h);

    {
        ZMQSocket xpub(ZMQSocket::XPUB), sub(ZMQSocket::SUB);
        xpub.bind("ipc:///tmp/wrapper.sock");
        sub.connect("ipc:///tmp/wrapper.sock");
        sub.subscribe("t");
        EXPECT_EQ(xpub.recv(), "\x01t");
        for (int i = 0; i < 20; ++i) {
            xpub.send("t", true);
            xpub.send(std::to_string(i), false);
        }
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(sub.recv(), "t");
            EXPECT_EQ(sub.recv(), std::to_string(i));
        }
    }

    EXPECT_GT(gLibraryCalls.load(), 200) << "the counting definitions were not reached";
    const char* first = gFirstCancellable.load();
    EXPECT_EQ(gCancellableCalls.load(), 0) << "first: " << (first ? first : "");
}

// AddressSanitizer does not see the unwinding of a cancel: the frames it
// leaves keep their poison, which the thread's own exit then trips over.
void forgetUnwoundFrames(void*)
{
#if defined(__SANITIZE_ADDRESS__)
    __asan_handle_no_return();
#endif
}

void* receiveUntilCancelled(void* h)
{
    pthread_cleanup_push(forgetUnwoundFrames, nullptr);
    for (;;) {
        char* body = nullptr;
        if (recvLabelChangeMsg(h, &body) == 0) std::free(body);
    }
    pthread_cleanup_pop(0);
    return nullptr;
}

// A daemon stops its receiving thread by cancelling it, with messages
// flowing and other threads making and deleting handles: each thread ends,
// and deleting its handle then returns.
TEST_F(CancelSafety, CancelledReceiversLeaveHandlesThatCanBeDeleted)
{
    TestPublisher pub;
    ASSERT_EQ(pub.error(), "");
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop.load()) {
            pub.send({"t", "flowing"});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> churn;
    for (int i = 0; i < 2; ++i)
        churn.emplace_back([&] {
            while (!stop.load()) {
                void* h = createSubscriber();
                subscribeLabelChangeMsg(h, "t");
                delete static_cast<ZMQSocket*>(h);
            }
        });

    const int kRounds = 300;
    int cancelled = 0;
    for (int round = 0; round < kRounds; ++round) {
        void* h = createSubscriber();
        ASSERT_EQ(subscribeLabelChangeMsg(h, "t"), 0);
        pthread_t receiver;
        ASSERT_EQ(pthread_create(&receiver, nullptr, receiveUntilCancelled, h), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 300));
        ASSERT_EQ(pthread_cancel(receiver), 0);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(receiver, &result), 0);
        if (result == PTHREAD_CANCELED) ++cancelled;
        delete static_cast<ZMQSocket*>(h);
    }
    stop = true;
    sender.join();
    for (std::thread& t : churn) t.join();

    EXPECT_EQ(cancelled, kRounds);
    const char* first = gFirstCancellable.load();
    EXPECT_EQ(gCancellableCalls.load(), 0) << "first: " << (first ? first : "");
}

}  // namespace
