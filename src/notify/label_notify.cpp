#include <vorxlabelmgr/label_notify.h>

#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <vorxlabelmgr/zmq_socket.h>

#include "common/cancel_scope.h"
#include "common/line_writer.h"
#include "notify/publisher_link.h"
#include "notify/zmq_socket_access.h"

using vorx::notify::PublisherLink;
using vorx::notify::ZMQSocketAccess;

namespace {

// Only root, or whoever this process already acts as, speaks for the
// framework. The socket file's owner was checked before connecting; this is
// the same rule for each message, from the connection's own credentials.
bool trustedPublisher(const std::optional<uid_t>& uid)
{
    return uid && (*uid == 0 || *uid == geteuid());
}

// The body of the next message of at least two frames from a trusted
// publisher. A single frame is not a notification; pairing it with the next
// message's topic would shift every later message by one frame, so boundaries
// decide what is topic and body. Only the wait for a topic gives way to a
// signal: once it has come, the rest of its message is already queued and is
// taken whole. The wait looks at the endpoint now and then, to reach a
// publisher that has bound it since.
std::string nextBody(ZMQSocket& s)
{
    // A receive that failed mid-message earlier leaves its rest queued.
    if (!ZMQSocketAccess::discardRest(s)) throw std::runtime_error("Failed to receive message.");
    PublisherLink& link = PublisherLink::of(s);
    for (;;) {
        std::optional<uid_t> uid;
        // topic: matched by libzmq, not read here
        if (!ZMQSocketAccess::recvFirstFrame(s, link.lookWhenDue(s), &uid)) continue;
        if (!trustedPublisher(uid)) {
            if (!ZMQSocketAccess::discardRest(s)) throw std::runtime_error("Failed to receive message.");
            link.refuse(s);
            continue;
        }
        if (!ZMQSocketAccess::moreFrames(s)) continue;
        std::string body = ZMQSocketAccess::recvRest(s);
        // Frames beyond the body belong to this message; a failure here leaves
        // them for the next call to drop.
        ZMQSocketAccess::discardRest(s);
        return body;
    }
}

// The one guard of both calls: a standard exception's reason on standard
// error and -1, any other C++ exception -1 alone. Cancellation is no C++
// exception (libstdc++ names no type for it) and runs to its end; it is told
// apart that way, not by binding abi::__forced_unwind, which has no object.
template <typename Body>
int failsAsMinusOne(Body&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        vorx::writeLine(std::cerr, {"Exception: ", vorx::untrusted(e.what())});
    } catch (...) {
        if (!abi::__cxa_current_exception_type()) throw;
    }
    return -1;
}

}  // namespace

void* createSubscriber()
{
    vorx::CancelDisabled noCancel;
    return new ZMQSocket(ZMQSocket::SUB);
}

int subscribeLabelChangeMsg(void* handle, const std::string& topic)
{
    if (!handle) return -1;
    vorx::CancelDisabled noCancel;
    return failsAsMinusOne([&] {
        ZMQSocket& s = *static_cast<ZMQSocket*>(handle);
        if (!PublisherLink::of(s).look(s)) throw std::runtime_error("Failed to connect socket.");
        s.subscribe(topic);
        return 0;
    });
}

int recvLabelChangeMsg(void* handle, char** body)
{
    if (!handle || !body) return -1;
    std::string data;
    int rc = failsAsMinusOne([&] {
        data = nextBody(*static_cast<ZMQSocket*>(handle));
        return 0;
    });
    if (rc != 0) return rc;
    *body = static_cast<char*>(std::malloc(data.size() + 1));
    if (!*body) {
        vorx::writeLine(std::cerr, {"malloc error."});
        return -1;
    }
    std::memcpy(*body, data.data(), data.size());
    (*body)[data.size()] = '\0';
    return 0;
}
