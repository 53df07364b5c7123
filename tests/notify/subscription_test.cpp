#include <vorxlabelmgr/label_notify.h>
#include <vorxlabelmgr/zmq_socket.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "descriptor_probe.h"
#include "mount_ns.h"
#include "test_publisher.h"
#include "thread_sanitizer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using vorxtest::TestPublisher;

class Subscription : public ::testing::Test {
protected:
    void SetUp() override
    {
        VORX_REQUIRE_MOUNT_NS();
        // A receive that never returns fails the case instead of stalling.
        alarm(30);
    }

    void TearDown() override
    {
        for (void* h : handles_) delete static_cast<ZMQSocket*>(h);
        pub_.reset();
        alarm(0);
    }

    // The publisher lives in this process too and closes its end of a
    // connection on its own I/O thread, a moment after the subscriber's end.
    static void expectDescriptorsBackTo(const std::vector<std::string>& before)
    {
        for (int i = 0; i < 100 && vorxtest::openDescriptors() != before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(vorxtest::openDescriptors(), before);
    }

    void startPublisher()
    {
        pub_ = std::make_unique<TestPublisher>();
        ASSERT_EQ(pub_->error(), "");
    }

    void* subscriber(const std::vector<std::string>& topics)
    {
        void* h = createSubscriber();
        handles_.push_back(h);
        for (const std::string& t : topics) EXPECT_EQ(subscribeLabelChangeMsg(h, t), 0) << t;
        return h;
    }

    // The next body as the library hands it, checked for its terminator.
    static std::string next(void* h, size_t expectLen = std::string::npos)
    {
        char* body = nullptr;
        EXPECT_EQ(recvLabelChangeMsg(h, &body), 0);
        if (!body) return "<none>";
        size_t len = expectLen == std::string::npos ? std::strlen(body) : expectLen;
        std::string got(body, len);
        EXPECT_EQ(body[len], '\0');
        std::free(body);
        return got;
    }

    std::unique_ptr<TestPublisher> pub_;
    std::vector<void*> handles_;
};

TEST_F(Subscription, OnlyTopicsBeginningWithTheSubscribedOneArrive)
{
    startPublisher();
    void* h = subscriber({"label.file"});
    ASSERT_TRUE(pub_->awaitSubscriptions(1));
    const std::vector<std::vector<std::string>> sent = {
        {"label.proc", "other topic"}, {"label.fil", "shorter topic"},  {"", "empty topic"},
        {"label.file", "exact"},       {"xlabel.file", "not a prefix"}, {"label.file.oid", "prefixed"},
        {"LABEL.FILE", "other case"},  {"label.file", "last"},
    };
    for (const auto& m : sent) ASSERT_TRUE(pub_->send(m));
    EXPECT_EQ(next(h), "exact");
    EXPECT_EQ(next(h), "prefixed");
    EXPECT_EQ(next(h), "last");
}

TEST_F(Subscription, EmptyTopicTakesEveryMessage)
{
    startPublisher();
    void* h = subscriber({""});
    ASSERT_TRUE(pub_->awaitSubscriptions(1));
    for (const char* t : {"", "a", "label.file"}) ASSERT_TRUE(pub_->send({t, std::string("body of ") + t}));
    EXPECT_EQ(next(h), "body of ");
    EXPECT_EQ(next(h), "body of a");
    EXPECT_EQ(next(h), "body of label.file");
}

TEST_F(Subscription, TwoTopicsOnOneHandleEachArriveOnce)
{
    startPublisher();
    void* h = subscriber({"a.", "b."});
    ASSERT_TRUE(pub_->awaitSubscriptions(2));
    ASSERT_TRUE(pub_->send({"a.1", "A"}));
    ASSERT_TRUE(pub_->send({"c.1", "C"}));
    ASSERT_TRUE(pub_->send({"b.1", "B"}));
    ASSERT_TRUE(pub_->send({"a.2", "A2"}));
    // Subscribing twice connects twice; no message may come twice.
    EXPECT_EQ(next(h), "A");
    EXPECT_EQ(next(h), "B");
    EXPECT_EQ(next(h), "A2");
}

TEST_F(Subscription, BodyIsCopiedWholeWithTerminator)
{
    std::string everyByte;
    for (int i = 0; i < 256; ++i) everyByte.push_back(static_cast<char>(i));
    const std::vector<std::string> bodies = {
        "", std::string("a\0b\0", 4), std::string(1, '\0'), everyByte, std::string(1 << 20, 'x'),
    };
    startPublisher();
    void* h = subscriber({"t"});
    ASSERT_TRUE(pub_->awaitSubscriptions(1));
    for (const std::string& b : bodies) ASSERT_TRUE(pub_->send({"t", b}));
    for (const std::string& b : bodies) EXPECT_EQ(next(h, b.size()), b) << "body of " << b.size() << " bytes";
}

TEST_F(Subscription, PublisherMayComeAfterTheSubscription)
{
    testing::internal::CaptureStderr();
    void* h = subscriber({"label."});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    startPublisher();
    // The subscriber reaches the publisher while it waits for a message.
    std::thread late([this] {
        if (pub_->awaitSubscriptions(1)) pub_->send({"label.file", "late"});
    });
    EXPECT_EQ(next(h), "late");
    late.join();
}

// A message of one frame, or of more than two, must not shift the messages
// after it: each later well-formed message still hands on its own body.
TEST_F(Subscription, MalformedMessagesDoNotShiftLaterOnes)
{
    startPublisher();
    void* h = subscriber({"t"});
    ASSERT_TRUE(pub_->awaitSubscriptions(1));
    const std::vector<std::vector<std::string>> sent = {
        {"t.lone"},         {"t", "one"},  {"t", "two", "extra", "more extra"}, {"t.lone"}, {"t.lone"},
        {"t", "three", ""}, {"t", "four"},
    };
    for (const auto& m : sent) ASSERT_TRUE(pub_->send(m));
    for (const char* want : {"one", "two", "three", "four"}) EXPECT_EQ(next(h), want);
}

TEST_F(Subscription, HandleThatCannotSubscribeOrReceiveReportsIt)
{
    // A publisher-type socket connects but refuses both subscription and receive.
    ZMQSocket* notSub = new ZMQSocket(ZMQSocket::PUB);
    handles_.push_back(notSub);

    testing::internal::CaptureStderr();
    EXPECT_EQ(subscribeLabelChangeMsg(notSub, "t"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception: Failed to set subscription filter.\n");

    char sentinel = 0;
    char* body = &sentinel;
    testing::internal::CaptureStderr();
    EXPECT_EQ(recvLabelChangeMsg(notSub, &body), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception: Failed to receive message.\n");
    EXPECT_EQ(body, &sentinel);
}

// Null handles and bodies are refused before libzmq is asked anything: no
// line, and the queued message is still there for the next call.
TEST_F(Subscription, NullHandleOrBodyIsMinusOneAtOnce)
{
    startPublisher();
    void* h = subscriber({"t"});
    ASSERT_TRUE(pub_->awaitSubscriptions(1));
    ASSERT_TRUE(pub_->send({"t", "still queued"}));
    // Give libzmq time to move the message into the subscriber's queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    char sentinel = 0;
    char* body = &sentinel;
    const struct {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"subscribe, null handle", [] { return subscribeLabelChangeMsg(nullptr, "t"); }},
        {"receive, null handle", [&] { return recvLabelChangeMsg(nullptr, &body); }},
        {"receive, null body", [&] { return recvLabelChangeMsg(h, nullptr); }},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_EQ(body, &sentinel) << c.what;
    }
    EXPECT_EQ(next(h), "still queued");
}

// The caller's stream state neither shapes the failure lines nor is changed
// by them.
TEST_F(Subscription, FailureLinesIgnoreAndKeepTheStreamsFormat)
{
    ZMQSocket* notSub = new ZMQSocket(ZMQSocket::PUB);
    handles_.push_back(notSub);
    std::cerr << std::hex << std::showbase << std::setfill('*') << std::setw(60);
    const std::ios_base::fmtflags flags = std::cerr.flags();

    testing::internal::CaptureStderr();
    EXPECT_EQ(subscribeLabelChangeMsg(notSub, "t"), -1);
    char* body = nullptr;
    EXPECT_EQ(recvLabelChangeMsg(notSub, &body), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Exception: Failed to set subscription filter.\nException: Failed to receive message.\n");
    EXPECT_EQ(std::cerr.flags(), flags);
    EXPECT_EQ(std::cerr.width(), 60);
    EXPECT_EQ(std::cerr.fill(), '*');
    std::cerr.flags(std::ios_base::fmtflags());
    std::cerr.width(0);
    std::cerr.fill(' ');
}

// A failure line is one piece: another thread's output never lands inside it.
TEST_F(Subscription, FailureLinesStayWholeBesideAnotherThread)
{
    ZMQSocket* notSub = new ZMQSocket(ZMQSocket::PUB);
    handles_.push_back(notSub);
    const int kLines = 20000;
    testing::internal::CaptureStderr();
    // The other thread writes each of its lines in one piece too.
    std::thread other([] {
        for (int i = 0; i < kLines; ++i) std::cerr << std::to_string(i) + "\n";
    });
    for (int i = 0; i < kLines; ++i) {
        char* body = nullptr;
        recvLabelChangeMsg(notSub, &body);
    }
    other.join();
    std::string out = testing::internal::GetCapturedStderr();

    size_t ours = 0, broken = 0, start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (line == "Exception: Failed to receive message.")
            ++ours;
        else if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos)
            ++broken;
    }
    EXPECT_EQ(ours, static_cast<size_t>(kLines));
    EXPECT_EQ(broken, 0u);
}

void onSignal(int) {}

TEST_F(Subscription, SignalInterruptsTheWaitAndTheHandleStaysUsable)
{
    startPublisher();
    void* h = subscriber({"t"});
    ASSERT_TRUE(pub_->awaitSubscriptions(1));

    struct sigaction sa = {};
    sa.sa_handler = onSignal;  // no SA_RESTART: the wait must see EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);

    // Keep signalling until the receive returns: one sent before it blocks
    // would be lost.
    std::atomic<bool> done{false};
    pthread_t waiter = pthread_self();
    std::thread kicker([&] {
        while (!done) {
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    char sentinel = 0;
    char* body = &sentinel;
    testing::internal::CaptureStderr();
    int rc = recvLabelChangeMsg(h, &body);
    done = true;
    kicker.join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Exception: Failed to receive message.\n");
    EXPECT_EQ(body, &sentinel);

    ASSERT_TRUE(pub_->send({"t", "after the signal"}));
    EXPECT_EQ(next(h), "after the signal");
}

// AddressSanitizer does not see the unwinding of a cancel: the frames it
// leaves keep their poison, which the thread's own exit then trips over.
void forgetUnwoundFrames(void*)
{
#if defined(__SANITIZE_ADDRESS__)
    __asan_handle_no_return();
#endif
}

void* receiveOnce(void* h)
{
    pthread_cleanup_push(forgetUnwoundFrames, nullptr);
    char* body = nullptr;
    if (recvLabelChangeMsg(h, &body) == 0) std::free(body);
    pthread_cleanup_pop(0);
    return nullptr;
}

// A daemon stops its receiving thread by cancelling it inside a receive: the
// thread ends, destroying the handle then leaves no descriptor behind, and a
// new subscriber works.
TEST_F(Subscription, CancelEndsAWaitingReceive)
{
    startPublisher();
    const std::vector<std::string> before = vorxtest::openDescriptors();
    void* h = createSubscriber();
    ASSERT_EQ(subscribeLabelChangeMsg(h, "t"), 0);
    ASSERT_TRUE(pub_->awaitSubscriptions(1));
    pthread_t receiver;
    ASSERT_EQ(pthread_create(&receiver, nullptr, receiveOnce, h), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(pthread_cancel(receiver), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(receiver, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    delete static_cast<ZMQSocket*>(h);
    expectDescriptorsBackTo(before);

    // A topic of its own: the publisher reports a topic only while no other
    // connection holds it, and the deleted handle's may not be gone yet.
    void* again = subscriber({"u"});
    ASSERT_TRUE(pub_->awaitSubscriptions(1));
    ASSERT_TRUE(pub_->send({"u", "after the cancel"}));
    EXPECT_EQ(next(again), "after the cancel");
}

struct Created {
    void* handle = nullptr;
    int subscribed = 1;
};

void* createAndSubscribeWithCancelPending(void* arg)
{
    pthread_cleanup_push(forgetUnwoundFrames, nullptr);
    Created* out = static_cast<Created*>(arg);
    pthread_cancel(pthread_self());
    out->handle = createSubscriber();
    out->subscribed = subscribeLabelChangeMsg(out->handle, "t");
    pthread_testcancel();
    pthread_cleanup_pop(0);
    return nullptr;
}

// Making and subscribing a handle hold a cancel off: it acts at the thread's
// next cancellation point after them, and the handle is whole.
TEST_F(Subscription, CancelWaitsForCreateAndSubscribe)
{
    startPublisher();  // so that subscribing connects
    Created out;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, createAndSubscribeWithCancelPending, &out), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(t, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    ASSERT_NE(out.handle, nullptr);
    handles_.push_back(out.handle);
    EXPECT_EQ(out.subscribed, 0);
    ASSERT_TRUE(pub_->awaitSubscriptions(1));
    ASSERT_TRUE(pub_->send({"t", "subscribed"}));
    EXPECT_EQ(next(out.handle), "subscribed");
}

void* deleteWithCancelPending(void* handle)
{
    pthread_cleanup_push(forgetUnwoundFrames, nullptr);
    pthread_cancel(pthread_self());
    delete static_cast<ZMQSocket*>(handle);
    pthread_testcancel();
    pthread_cleanup_pop(0);
    return nullptr;
}

// Deleting a handle waits for libzmq's context to go: a cancel meanwhile
// would leave its threads and descriptors behind.
TEST_F(Subscription, CancelWaitsForAHandleToBeDeleted)
{
    startPublisher();
    const std::vector<std::string> before = vorxtest::openDescriptors();
    void* h = createSubscriber();
    ASSERT_EQ(subscribeLabelChangeMsg(h, "t"), 0);
    ASSERT_TRUE(pub_->awaitSubscriptions(1));
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, deleteWithCancelPending, h), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(t, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    expectDescriptorsBackTo(before);
}

// The stand-in publisher and the listener, as a developer runs them, meet
// through the library at the fixed endpoint.
TEST_F(Subscription, PublisherToolReachesListenerTool)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string why;
    pid_t listener = vorxtest::spawn({VORX_LABEL_LISTEN, "-c", "1", "label.file"}, -1, fds[1], -1, &why);
    close(fds[1]);
    ASSERT_GT(listener, 0) << why;
    // Repeats (for at most 10 s) so that the listener may join at any point.
    pid_t publisher = vorxtest::spawn({VORX_LABEL_PUBLISHER, "-d", "0", "-n", "500", "-i", "20", "label.proc",
                                       "not this", "label.file.oid", "changed /usr/bin/x"},
                                      -1, -1, -1, &why);
    ASSERT_GT(publisher, 0) << why;

    const std::string out = vorxtest::readToEnd(fds[0]);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(listener, &status, 0), listener);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    kill(publisher, SIGTERM);
    ASSERT_EQ(waitpid(publisher, &status, 0), publisher);
    EXPECT_EQ(out, "changed /usr/bin/x\n");
}

// A newer publisher binds the endpoint while messages of the one the handle
// is on wait in the handle's queue, the old one still running or just gone:
// every queued message comes, in order, and then the new publisher's, once.
TEST_F(Subscription, QueuedMessagesComeBeforeANewerPublishers)
{
    for (bool oldGone : {false, true}) {
        SCOPED_TRACE(oldGone ? "the old publisher has gone" : "the old publisher still runs");
        auto old = std::make_unique<TestPublisher>();
        ASSERT_EQ(old->error(), "");
        void* h = subscriber({"t"});
        ASSERT_TRUE(old->awaitSubscriptions(1));
        std::vector<std::string> want;
        for (int i = 0; i < 60; ++i) {
            want.push_back("old " + std::to_string(i));
            ASSERT_TRUE(old->send({"t", want.back()}));
        }
        // Time for libzmq to move them into the handle's queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (oldGone) old.reset();
        TestPublisher newer;
        ASSERT_EQ(newer.error(), "");
        std::thread late([&] {
            if (!newer.awaitSubscriptions(1)) return;
            // Past libzmq's reconnect interval: a connection re-made to the
            // newer publisher would deliver its messages twice.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            newer.send({"t", "new"});
            newer.send({"t", "new 2"});
        });
        want.push_back("new");
        want.push_back("new 2");
        std::vector<std::string> got;
        for (size_t i = 0; i < want.size(); ++i) got.push_back(next(h));
        late.join();
        EXPECT_EQ(got, want);
        old.reset();
    }
}

// At the descriptor limit (a daemon's soft limit, lowered here) a new handle
// is refused with the constructor's exception instead of libzmq aborting the
// process, and every handle made before it has what it needs to join. Each
// handle joins before the next is made: a connection libzmq is still making
// may take descriptors counted free for the next one.
TEST_F(Subscription, HandlesUpToTheDescriptorLimitThenAnException)
{
    // In a process of its own, so that its descriptors do not count here.
    std::string why;
    pid_t publisher = vorxtest::spawn({VORX_LABEL_PUBLISHER, "-d", "0", "-n", "0", "-i", "10", "t", "to every handle"},
                                      -1, -1, -1, &why);
    ASSERT_GT(publisher, 0) << why;
    for (int i = 0; i < 500 && access("/tmp/vorx_label_manager.socket", F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // A limit with exactly 44 numbers free below it: room for a few handles.
    std::vector<int> taken;
    for (const std::string& d : vorxtest::openDescriptors()) taken.push_back(std::atoi(d.c_str()));
    std::sort(taken.begin(), taken.end());
    int limit = 44;
    for (int fd : taken)
        if (fd < limit) ++limit;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(limit);
    std::vector<void*> made;
    made.reserve(1000);
    std::exception_ptr refused;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    while (!refused && made.size() < 1000) {
        try {
            made.push_back(createSubscriber());
            handles_.push_back(made.back());
            EXPECT_EQ(subscribeLabelChangeMsg(made.back(), "t"), 0);
            // Joined, its connection made, before the next handle counts.
            EXPECT_EQ(next(made.back()), "to every handle");
        } catch (...) {
            refused = std::current_exception();
        }
    }
    for (void* h : made) EXPECT_EQ(next(h), "to every handle");  // all still joined
    // Looked at only once the limit is back: the sanitizers need descriptors
    // of their own to inspect an exception object.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    kill(publisher, SIGTERM);
    waitpid(publisher, nullptr, 0);

    EXPECT_GE(made.size(), 4u);
    ASSERT_TRUE(refused);
    try {
        std::rethrow_exception(refused);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to create ZMQ context.");
    } catch (...) {
        ADD_FAILURE() << "not a std::runtime_error";
    }
}

// Other threads subscribe without pause while the process forks: every child
// can still create and subscribe a handle of its own.
TEST_F(Subscription, ChildForkedWhileOtherThreadsSubscribeCanSubscribe)
{
#if defined(__SANITIZE_ADDRESS__)
    // libzmq's I/O threads allocate all the time, and this sanitizer's
    // allocator takes no fork handlers: a child may hang inside it.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe; this case runs in the normal build";
#endif
    VORX_SKIP_UNDER_THREAD_SANITIZER("it kills a child of a multi-threaded fork that starts a thread, as libzmq does");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            void* h = createSubscriber();
            while (!stop.load()) subscribeLabelChangeMsg(h, "label.");
            delete static_cast<ZMQSocket*>(h);
        });
    int hung = 0, failed = 0;
    for (int round = 0; round < 60; ++round) {
        pid_t child = vorxtest::forkChild();
        ASSERT_GE(child, 0) << strerror(errno);
        if (child == 0) {
            void* h = createSubscriber();
            _exit(subscribeLabelChangeMsg(h, "label.") == 0 ? 0 : 1);
        }
        int status = 0;
        pid_t done = 0;
        for (int tries = 0; tries < 500 && done == 0; ++tries) {
            done = waitpid(child, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == 0) {
            ++hung;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}

}  // namespace
