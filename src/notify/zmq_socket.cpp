#include <vorxlabelmgr/zmq_socket.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <zmq.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "common/cancel_scope.h"
#include "common/descriptor.h"
#include "notify/peer_address.h"
#include "notify/publisher_link.h"
#include "notify/zmq_socket_access.h"

static_assert(ZMQSocket::PAIR == ZMQ_PAIR && ZMQSocket::PUB == ZMQ_PUB && ZMQSocket::SUB == ZMQ_SUB &&
                  ZMQSocket::REQ == ZMQ_REQ && ZMQSocket::REP == ZMQ_REP && ZMQSocket::DEALER == ZMQ_DEALER &&
                  ZMQSocket::ROUTER == ZMQ_ROUTER && ZMQSocket::PULL == ZMQ_PULL && ZMQSocket::PUSH == ZMQ_PUSH &&
                  ZMQSocket::XPUB == ZMQ_XPUB && ZMQSocket::XSUB == ZMQ_XSUB && ZMQSocket::STREAM == ZMQ_STREAM,
              "socketType must carry libzmq's own numbers");

namespace {

// Every descriptor a subscription handle holds once it has joined a
// publisher: the context's mailbox, the reaper's and the I/O thread's
// mailboxes and pollers, the socket's mailbox, the connection, and the socket
// file held open. libzmq aborts the process when a context's threads cannot
// get theirs, so a socket is made only when this many are free.
constexpr int kDescriptorsPerHandle = 8;

bool descriptorsFree()
{
    vorx::Descriptor held[kDescriptorsPerHandle];
    for (vorx::Descriptor& fd : held) {
        fd.reset(eventfd(0, EFD_CLOEXEC));
        if (fd.get() < 0) return false;
    }
    return true;
}

// One libzmq message, initialised here and closed on every way out, also when
// copying it out throws. Used only where cancellation is held off, which its
// whole life spans.
class Frame {
public:
    // An empty frame to receive into.
    Frame() { zmq_msg_init(&msg_); }

    // A frame holding a copy of `bytes`, to send. A frame that cannot be built
    // is a send that did not happen.
    explicit Frame(const std::string& bytes)
    {
        if (zmq_msg_init_size(&msg_, bytes.size()) != 0) throw std::runtime_error("Failed to send message.");
        if (!bytes.empty()) std::memcpy(zmq_msg_data(&msg_), bytes.data(), bytes.size());
    }

    ~Frame() { zmq_msg_close(&msg_); }

    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    zmq_msg_t* get() { return &msg_; }

    std::string bytes() { return std::string(static_cast<const char*>(zmq_msg_data(&msg_)), zmq_msg_size(&msg_)); }
    bool more() { return zmq_msg_more(&msg_) != 0; }

private:
    zmq_msg_t msg_;
};

// Receives a later frame of the message under way into `f`: libzmq has
// queued it with the first, so a signal is no failure here and nothing is
// waited for.
bool recvInsideMessage(void* socket, Frame& f)
{
    return vorx::retryInterrupted([&] { return zmq_recvmsg(socket, f.get(), ZMQ_DONTWAIT); }) != -1;
}

// 1 when libzmq reports `event` on the socket now; 0 when it does not, with
// the descriptor it will signal in *fd; -1 when libzmq fails. Cancellation
// must be held off.
int eventOrDescriptor(void* socket, int event, int* fd)
{
    int events = 0;
    size_t len = sizeof events;
    if (zmq_getsockopt(socket, ZMQ_EVENTS, &events, &len) != 0) return -1;
    if (events & event) return 1;
    len = sizeof *fd;
    return zmq_getsockopt(socket, ZMQ_FD, fd, &len) == 0 ? 0 : -1;
}

// AddressSanitizer does not see the unwinding of a cancel: the frames it
// passes keep their poison, which a later call at that depth trips over. The
// poison is cleared where the unwinding starts, below every such frame.
struct CancelNotice {
    bool returned = false;
#if defined(__SANITIZE_ADDRESS__)
    ~CancelNotice()
    {
        if (!returned) __asan_handle_no_return();
    }
#endif
};

// The library's own wait for libzmq: poll(2) of ZMQ_FD, a cancellation point
// with no libzmq frame on the stack. The descriptor signals edges, so it is
// polled only right after ZMQ_EVENTS said "not yet". False when a signal (or
// anything else) broke the wait off.
bool awaitDescriptor(int fd, int timeoutMs)
{
    CancelNotice unwinding;
    struct pollfd p = {fd, POLLIN, 0};
    const bool woken = poll(&p, 1, timeoutMs) >= 0;
    unwinding.returned = true;
    return woken;
}

// Runs `attempt` (0 when done, else the errno of a try that did not wait)
// with cancellation held off until it is done, waiting for `event` in the
// library's own poll between tries: that poll is the only cancellation point.
// Anything but EAGAIN, or a broken wait, throws `failure`.
template <typename Attempt>
void untilDone(void* socket, int event, const char* failure, Attempt attempt)
{
    for (;;) {
        int fd = -1;
        {
            vorx::CancelDisabled noCancel;
            const int err = attempt();
            if (err == 0) return;
            if (err != EAGAIN || eventOrDescriptor(socket, event, &fd) < 0) throw std::runtime_error(failure);
        }
        if (fd >= 0 && !awaitDescriptor(fd, -1)) throw std::runtime_error(failure);
    }
}

// The uid in libzmq's "Peer-Address" of an ipc peer, "<host>:<uid>:<gid>:<pid>".
// Only the last three fields are read: the host part is not ours to parse.
bool peerUid(zmq_msg_t* msg, uid_t* uid)
{
    const char* addr = zmq_msg_gets(msg, "Peer-Address");
    return addr && vorx::notify::uidOfPeerAddress(addr, uid);
}

}  // namespace

ZMQSocket::ZMQSocket(socketType type) : context(nullptr), socket(nullptr)
{
    vorx::CancelDisabled noCancel;
    if (!descriptorsFree()) throw std::runtime_error("Failed to create ZMQ context.");
    context = zmq_ctx_new();
    if (!context) throw std::runtime_error("Failed to create ZMQ context.");
    socket = zmq_socket(context, type);
    if (!socket) {
        zmq_ctx_destroy(context);
        throw std::runtime_error("Failed to create ZMQ socket.");
    }
}

ZMQSocket::~ZMQSocket()
{
    vorx::CancelDisabled noCancel;
    if (socket) zmq_close(socket);
    const bool contextGone = !context || zmq_ctx_destroy(context) == 0;
    vorx::notify::PublisherLink::forget(this, contextGone);
}

void ZMQSocket::bind(const std::string& endpoint)
{
    vorx::CancelDisabled noCancel;
    if (zmq_bind(socket, endpoint.c_str()) != 0) throw std::runtime_error("Failed to bind socket.");
}

void ZMQSocket::connect(const std::string& endpoint)
{
    vorx::CancelDisabled noCancel;
    if (zmq_connect(socket, endpoint.c_str()) != 0) throw std::runtime_error("Failed to connect socket.");
}

void ZMQSocket::send(const std::string& data, bool more)
{
    const int flags = ZMQ_DONTWAIT | (more ? ZMQ_SNDMORE : 0);
    untilDone(socket, ZMQ_POLLOUT, "Failed to send message.", [&] {
        // Made anew for each try: a frame must not live across the wait. On
        // success libzmq has taken the content and left the frame empty.
        Frame f(data);
        return zmq_sendmsg(socket, f.get(), flags) != -1 ? 0 : errno;
    });
}

std::string ZMQSocket::recv()
{
    std::string got;
    untilDone(socket, ZMQ_POLLIN, "Failed to receive message.", [&] {
        Frame f;
        if (zmq_recvmsg(socket, f.get(), ZMQ_DONTWAIT) == -1) return errno;
        got = f.bytes();
        return 0;
    });
    return got;
}

void ZMQSocket::subscribe(const std::string& prefix)
{
    vorx::CancelDisabled noCancel;
    if (zmq_setsockopt(socket, ZMQ_SUBSCRIBE, prefix.data(), prefix.size()) != 0)
        throw std::runtime_error("Failed to set subscription filter.");
}

namespace vorx {
namespace notify {

bool ZMQSocketAccess::messageWaiting(ZMQSocket& s)
{
    vorx::CancelDisabled noCancel;
    int events = 0;
    size_t len = sizeof events;
    if (zmq_getsockopt(s.socket, ZMQ_EVENTS, &events, &len) != 0)
        throw std::runtime_error("Failed to receive message.");
    return (events & ZMQ_POLLIN) != 0;
}

bool ZMQSocketAccess::recvMessage(ZMQSocket& s, Message* m)
{
    vorx::CancelDisabled noCancel;
    int more = 0;
    size_t len = sizeof more;
    if (zmq_getsockopt(s.socket, ZMQ_RCVMORE, &more, &len) != 0) throw std::runtime_error("Failed to receive message.");
    while (more) {
        Frame rest;
        if (!recvInsideMessage(s.socket, rest)) throw std::runtime_error("Failed to receive message.");
        more = rest.more();
    }

    Frame first;
    if (zmq_recvmsg(s.socket, first.get(), ZMQ_DONTWAIT) == -1) {
        if (errno == EAGAIN) return false;
        throw std::runtime_error("Failed to receive message.");
    }
    uid_t peer;
    m->sender = peerUid(first.get(), &peer) ? std::optional<uid_t>(peer) : std::nullopt;
    m->frames = 1;
    for (bool later = first.more(); later; ++m->frames) {
        Frame f;
        if (!recvInsideMessage(s.socket, f)) {
            // Without its second frame the message is lost; frames after
            // it are left for the next call to drop.
            if (m->frames == 1) throw std::runtime_error("Failed to receive message.");
            break;
        }
        if (m->frames == 1) m->second = f.bytes();
        later = f.more();
    }
    return true;
}

bool ZMQSocketAccess::awaitSignal(ZMQSocket& s, int timeoutMs)
{
    int fd = -1;
    {
        vorx::CancelDisabled noCancel;
        size_t len = sizeof fd;
        if (zmq_getsockopt(s.socket, ZMQ_FD, &fd, &len) != 0) throw std::runtime_error("Failed to receive message.");
    }
    return awaitDescriptor(fd, timeoutMs);
}

bool ZMQSocketAccess::connectTo(ZMQSocket& s, const std::string& endpoint)
{
    vorx::CancelDisabled noCancel;
    return zmq_connect(s.socket, endpoint.c_str()) == 0;
}

void ZMQSocketAccess::disconnectFrom(ZMQSocket& s, const std::string& endpoint)
{
    vorx::CancelDisabled noCancel;
    zmq_disconnect(s.socket, endpoint.c_str());
}

}  // namespace notify
}  // namespace vorx
