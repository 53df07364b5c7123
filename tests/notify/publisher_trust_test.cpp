// Who may publish: publishers run as other users, in children forked while
// this process has no threads yet, against the fixed endpoint on a private
// /tmp.
#include <vorxlabelmgr/label_notify.h>
#include <vorxlabelmgr/zmq_socket.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mount_ns.h"
#include "test_publisher.h"

namespace {

const uid_t kNobody = 65534;
const uid_t kOtherUser = 65533;

bool becomeUser(uid_t uid)
{
    if (uid == 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// Writes all of `data`; false once the reader has gone.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::string& data)
{
    return writeAll(fd, data.data(), data.size());
}

bool readExactly(int fd, size_t size, std::string* data)
{
    data->assign(size, '\0');
    for (size_t got = 0; got < size;) {
        ssize_t n = read(fd, &(*data)[got], size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Forks a child that runs `body` as `uid` once the gate opens (at once
// without one), with a pipe to report on; the child ends with it. Killed
// and reaped on destruction.
class Child {
public:
    Child(uid_t uid, bool gated, const std::function<void(int report)>& body)
    {
        int report[2], gate[2] = {-1, -1};
        if (pipe(report) != 0 || (gated && pipe(gate) != 0)) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            if (gated) {
                close(gate[1]);
                char c;
                if (read(gate[0], &c, 1) != 1) _exit(1);
            }
            // Any subscriber, whatever its uid, may connect to the socket file.
            umask(0);
            if (!becomeUser(uid)) _exit(2);
            // Set after the change of user, which clears it: a case killed by
            // its alarm leaves no child behind.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(5);
            // The kernel sends that signal with the dying parent's rights,
            // which while the case acts as nobody cannot reach a child of
            // another user: the child looks for its parent itself too.
            std::thread([parent] {
                while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                _exit(6);
            }).detach();
            body(report[1]);
            _exit(0);
        }
        close(report[1]);
        report_ = report[0];
        if (gated) {
            close(gate[0]);
            gate_ = gate[1];
        }
    }

    ~Child()
    {
        stop();
        if (report_ >= 0) close(report_);
        if (gate_ >= 0) close(gate_);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool open() { return gate_ >= 0 && write(gate_, "g", 1) == 1; }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Waits for the report `what`; false when the child died first.
    bool reported(char what)
    {
        char c = 0;
        return pid_ > 0 && read(report_, &c, 1) == 1 && c == what;
    }

    // Whether a report is waiting now, without waiting for one.
    bool reportWaiting()
    {
        struct pollfd p = {report_, POLLIN, 0};
        return pid_ > 0 && poll(&p, 1, 0) == 1;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    int gate_ = -1;
};

// A publisher in a child running as `uid`. It binds when the gate opens,
// reports 'b' on its pipe, waits for a subscriber, reports 's', then, when it
// talks, sends {"t", body} every 20 ms until it is killed; a silent one only
// holds the endpoint.
class ChildPublisher : public Child {
public:
    ChildPublisher(uid_t uid, const std::string& body, bool gated, bool talks = true)
        : Child(uid, gated, [body, talks](int report) {
              vorxtest::TestPublisher pub;
              if (!pub.error().empty() || write(report, "b", 1) != 1) _exit(3);
              if (!pub.awaitSubscriptions(1) || write(report, "s", 1) != 1) _exit(4);
              for (int i = 0; i < 1000; ++i) {
                  if (talks) pub.send({"t", body});
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {}
};

// Another user who speaks the wire protocol itself at the endpoint: to each
// connection it answers the handshake as a publisher, sends a topic frame,
// and then a message that never ends, either frames of 1 MiB all marked
// "more" or one frame announced as 256 MiB. libzmq queues an unfinished
// message without bound. Reports 'b' once it listens.
enum class Endless { MoreFrames, HugeFrame };

void serveEndlessMessage(int report, Endless how)
{
    signal(SIGPIPE, SIG_IGN);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/tmp/vorx_label_manager.socket");
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 16) != 0 || write(report, "b", 1) != 1)
        _exit(3);

    std::string greeting(64, '\0');
    greeting[0] = '\xff';
    greeting[8] = 1;
    greeting[9] = 0x7f;
    greeting[10] = 3;  // ZMTP 3.0
    greeting.replace(12, 4, "NULL");
    const std::string ready = std::string("\x04\x19\x05READY\x0bSocket-Type\0\0\0\x03PUB", 27);
    const std::string topic("\x01\x01t", 3);  // "more", 1 byte
    auto longFrame = [](char flags, uint64_t size) {
        std::string head(1, flags);
        for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>(size >> shift));
        return head;
    };
    const std::string mib(1 << 20, 'x');
    for (;;) {
        int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        // Frames go out once the peer's greeting and READY are in, as libzmq
        // takes nothing but commands before that.
        std::string peer;
        bool open = writeAll(conn, greeting) && writeAll(conn, ready) && readExactly(conn, 64 + 2, &peer) &&
                    readExactly(conn, static_cast<unsigned char>(peer.back()), &peer) && writeAll(conn, topic);
        if (how == Endless::HugeFrame) open = open && writeAll(conn, longFrame(0x02, uint64_t(256) << 20));
        while (open) {
            if (how == Endless::MoreFrames) open = writeAll(conn, longFrame(0x03, mib.size()));
            open = open && writeAll(conn, mib);
        }
        close(conn);
    }
}

// Acts as `uid` until destroyed; seteuid keeps root as the saved uid.
class EffectiveUid {
public:
    explicit EffectiveUid(uid_t uid) : changed_(uid != 0) { ok_ = !changed_ || seteuid(uid) == 0; }
    ~EffectiveUid()
    {
        if (changed_ && ok_) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }
    bool ok() const { return ok_; }

private:
    bool changed_, ok_;
};

class PublisherTrust : public ::testing::Test {
protected:
    void SetUp() override
    {
        VORX_REQUIRE_MOUNT_NS();
        alarm(30);
    }
    void TearDown() override { alarm(0); }
};

// Resident memory of this process, in bytes; 0 when it cannot be read.
size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// Receives `count` bodies on a thread of its own, so that the case can watch
// the subscriber while it waits.
class Receiver {
public:
    Receiver(void* h, int count)
        : thread_([this, h, count] {
              for (int i = 0; i < count; ++i) bodies_.push_back(vorxtest::nextBody(h));
          })
    {}
    std::vector<std::string> bodies()
    {
        thread_.join();
        return bodies_;
    }

private:
    std::vector<std::string> bodies_;
    std::thread thread_;
};

// The first publisher binds before the subscriber comes. One that may not
// publish is never heard, whether it talks or stays silent, and never even
// learns the subscriber's topics; the subscriber reaches a root publisher
// that takes the path over while the first one still runs.
TEST_F(PublisherTrust, OnlyRootAndTheSubscribersOwnUidAreHeard)
{
    const struct {
        uid_t subscriber, publisher;
        bool talks, heard;
    } rows[] = {
        {0, 0, true, true},
        {0, kNobody, true, false},
        {0, kNobody, false, false},
        {kNobody, kNobody, true, true},
        {kNobody, 0, true, true},
        {kNobody, kOtherUser, true, false},
        {kNobody, kOtherUser, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("subscriber uid " + std::to_string(row.subscriber) + ", publisher uid " +
                     std::to_string(row.publisher) + (row.talks ? ", talking" : ", silent"));
        // A publisher killed in the row before leaves its socket file, which
        // only root may remove from the sticky /tmp.
        unlink("/tmp/vorx_label_manager.socket");
        ChildPublisher first(row.publisher, "from the first publisher", false, row.talks);
        ChildPublisher root(0, "genuine", true);
        ASSERT_TRUE(first.reported('b'));

        EffectiveUid as(row.subscriber);
        ASSERT_TRUE(as.ok());
        ZMQSocket* h = static_cast<ZMQSocket*>(createSubscriber());
        ASSERT_EQ(subscribeLabelChangeMsg(h, "t"), 0);
        if (row.heard) {
            ASSERT_TRUE(first.reported('s'));
            EXPECT_EQ(vorxtest::nextBody(h), "from the first publisher");
            EXPECT_EQ(vorxtest::nextBody(h), "from the first publisher");
        } else {
            Receiver receiver(h, 2);
            // The subscriber waits at the first publisher's endpoint for a
            // while before the root one replaces it.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_TRUE(root.open());
            ASSERT_TRUE(root.reported('b'));
            EXPECT_EQ(receiver.bodies(), std::vector<std::string>({"genuine", "genuine"}));
            EXPECT_FALSE(first.reportWaiting()) << "the first publisher got a subscription";
        }
        delete h;
    }
}

// A publisher that binds the endpoint over one still running and talking is
// where the subscriber goes: the newest holder of the path is the publisher.
TEST_F(PublisherTrust, NewerPublisherAtThePathTakesOver)
{
    unlink("/tmp/vorx_label_manager.socket");
    ChildPublisher old(0, "old", false);
    ChildPublisher newer(0, "newer", true);
    ASSERT_TRUE(old.reported('b'));
    ZMQSocket* h = static_cast<ZMQSocket*>(createSubscriber());
    ASSERT_EQ(subscribeLabelChangeMsg(h, "t"), 0);
    ASSERT_TRUE(old.reported('s'));
    EXPECT_EQ(vorxtest::nextBody(h), "old");
    ASSERT_TRUE(newer.open());
    ASSERT_TRUE(newer.reported('b'));
    // The old one sends every 20 ms until the subscriber has moved.
    std::string body;
    for (int i = 0; i < 500 && body != "newer"; ++i) body = vorxtest::nextBody(h);
    EXPECT_EQ(body, "newer");
    delete h;
}

// Another user binds the endpoint before the publisher and sends a message
// that never ends. The root subscriber, waiting in a receive, takes none of it
// (its memory stays flat) and hears the genuine publisher once that binds.
TEST_F(PublisherTrust, EndlessMessageOfAnotherUserIsNeverTaken)
{
    const size_t kBound = 64u << 20;
    for (Endless how : {Endless::MoreFrames, Endless::HugeFrame}) {
        SCOPED_TRACE(how == Endless::MoreFrames ? "frames marked more" : "one huge frame");
        unlink("/tmp/vorx_label_manager.socket");
        Child attacker(kNobody, false, [how](int report) { serveEndlessMessage(report, how); });
        ChildPublisher root(0, "genuine", true);
        ASSERT_TRUE(attacker.reported('b'));

        ZMQSocket* h = static_cast<ZMQSocket*>(createSubscriber());
        ASSERT_EQ(subscribeLabelChangeMsg(h, "t"), 0);
        const size_t before = residentBytes();
        ASSERT_GT(before, 0u);
        size_t peak = before;
        {
            Receiver receiver(h, 2);
            for (int i = 0; i < 40; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                peak = std::max(peak, residentBytes());
            }
            // A subscriber that took the attacker's frames is held by it
            // until it goes.
            if (peak - before >= kBound) {
                ADD_FAILURE() << "grew from " << (before >> 20) << " to " << (peak >> 20) << " MiB";
                attacker.stop();
            }
            ASSERT_TRUE(root.open());
            ASSERT_TRUE(root.reported('b'));
            EXPECT_EQ(receiver.bodies(), std::vector<std::string>({"genuine", "genuine"}));
        }
        delete h;
    }
}

// A root daemon acts as another user for a while (seteuid, which glibc
// applies to every thread) while the real publisher is down and that user
// holds the endpoint. The handle trusts root and the uid it was made with:
// the user's publisher is never joined, the real one is once it binds.
TEST_F(PublisherTrust, TrustIsTheUidTheHandleWasMadeWith)
{
    unlink("/tmp/vorx_label_manager.socket");
    ChildPublisher user(kNobody, "forged", false);
    ChildPublisher root(0, "genuine", true);
    ASSERT_TRUE(user.reported('b'));
    ZMQSocket* h = static_cast<ZMQSocket*>(createSubscriber());
    ASSERT_EQ(subscribeLabelChangeMsg(h, "t"), 0);
    {
        EffectiveUid as(kNobody);
        ASSERT_TRUE(as.ok());
        Receiver receiver(h, 2);
        // Several looks at the endpoint as the other user.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_TRUE(root.open());
        ASSERT_TRUE(root.reported('b'));
        EXPECT_EQ(receiver.bodies(), std::vector<std::string>({"genuine", "genuine"}));
    }
    EXPECT_FALSE(user.reportWaiting()) << "the user's publisher got a subscription";
    delete h;
}

// A second name for another root service's socket, put at the free
// endpoint, is not the publisher: a socket file that bind made has one name.
TEST_F(PublisherTrust, SecondNameOfAnotherSocketIsNotJoined)
{
    unlink("/tmp/vorx_label_manager.socket");
    Child other(0, false, [](int report) {
        vorxtest::TestPublisher pub("ipc:///tmp/other_service.socket");
        if (!pub.error().empty() || write(report, "b", 1) != 1) _exit(3);
        if (!pub.awaitSubscriptions(1) || write(report, "s", 1) != 1) _exit(4);
        for (int i = 0; i < 1000; ++i) {
            pub.send({"t", "other service"});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ChildPublisher root(0, "genuine", true);
    ASSERT_TRUE(other.reported('b'));
    ASSERT_EQ(link("/tmp/other_service.socket", "/tmp/vorx_label_manager.socket"), 0) << strerror(errno);

    ZMQSocket* h = static_cast<ZMQSocket*>(createSubscriber());
    ASSERT_EQ(subscribeLabelChangeMsg(h, "t"), 0);
    {
        Receiver receiver(h, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(root.open());
        ASSERT_TRUE(root.reported('b'));
        EXPECT_EQ(receiver.bodies(), std::vector<std::string>({"genuine", "genuine"}));
    }
    EXPECT_FALSE(other.reportWaiting()) << "the other service got a subscription";
    delete h;
}

}  // namespace
