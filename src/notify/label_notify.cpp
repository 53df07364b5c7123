#include <vorxlabelmgr/label_notify.h>

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <vorxlabelmgr/zmq_socket.h>

#include "common/cancel_scope.h"
#include "common/line_writer.h"
#include "notify/publisher_link.h"
#include "notify/zmq_socket_access.h"

using vorx::notify::PublisherLink;
using vorx::notify::ZMQSocketAccess;

namespace {

// The body of the next message of at least two frames from a trusted
// publisher. A single frame is not a notification; pairing it with the next
// message's topic would shift every later message by one frame, so boundaries
// decide what is topic and body. The wait is the only cancellation point and
// gives way to a signal; it looks at the endpoint now and then, to reach a
// publisher that has bound it since, but only once nothing is queued, so that
// all the publisher joined before has sent comes first.
std::string nextBody(ZMQSocket& s)
{
    PublisherLink& link = PublisherLink::of(s);
    for (;;) {
        ZMQSocketAccess::Message m;
        bool got;
        if (ZMQSocketAccess::messageWaiting(s)) {
            got = ZMQSocketAccess::recvMessage(s, &m);
        } else if (link.lookDue()) {
            // The receive that does not wait also reports a socket that
            // cannot receive at all.
            got = ZMQSocketAccess::recvMessage(s, &m);
            if (!got) link.look(s);
        } else {
            if (!ZMQSocketAccess::awaitSignal(s, link.msUntilLook()))
                throw std::runtime_error("Failed to receive message.");
            continue;
        }
        if (!got) continue;
        // The socket file's owner was checked before joining; this is the
        // same rule for each message, from the connection's own credentials.
        if (!m.sender || !link.trusts(*m.sender)) {
            link.refuse(s);
            continue;
        }
        if (m.frames < 2) continue;  // topic: matched by libzmq, not read here
        return std::move(m.second);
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
    std::unique_ptr<ZMQSocket> s(new ZMQSocket(ZMQSocket::SUB));
    PublisherLink::of(*s);  // whom the handle trusts is settled now
    return s.release();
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
