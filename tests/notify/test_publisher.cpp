/*
 * Gives a test a libzmq XPUB socket that stands in for the label publisher, and a helper that
 * reads one label-change body through recvLabelChangeMsg. The constructor does not throw: a
 * failure to create or bind the socket is kept in error_, and callers check error() before using
 * the publisher. A test first calls awaitSubscriptions, so its subscriber has joined, and only
 * then calls send.
 */
#include "test_publisher.h"

#include <zmq.h>

#include <cerrno>
#include <cstdlib>

#include <vorxlabelmgr/label_notify.h>

namespace vorxtest {

const char kLabelEndpoint[] = "ipc:///tmp/vorx_label_manager.socket";

TestPublisher::TestPublisher(const std::string& endpoint)
{
    ctx_ = zmq_ctx_new();
    sock_ = ctx_ ? zmq_socket(ctx_, ZMQ_XPUB) : nullptr;
    if (!sock_) {
        error_ = std::string("XPUB socket: ") + zmq_strerror(errno);
        return;
    }
    int linger = 0, timeoutMs = 10000;
    zmq_setsockopt(sock_, ZMQ_LINGER, &linger, sizeof linger);
    // This receive timeout is what bounds awaitSubscriptions to 10 s: past it, zmq_recv returns -1
    // with EAGAIN and the wait gives up with false.
    zmq_setsockopt(sock_, ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
    if (zmq_bind(sock_, endpoint.c_str()) != 0) error_ = "bind " + endpoint + ": " + zmq_strerror(errno);
}

TestPublisher::~TestPublisher()
{
    if (sock_) zmq_close(sock_);
    if (ctx_) zmq_ctx_term(ctx_);
}

bool TestPublisher::awaitSubscriptions(size_t count)
{
    for (size_t seen = 0; seen < count;) {
        char buf[256];
        int n = zmq_recv(sock_, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // XPUB passes a subscription up as a message whose first byte is 1, followed by the topic.
        // Unsubscriptions (first byte 0) and empty messages are not counted. A message longer than
        // buf is cut, but its first byte is still read.
        if (n > 0 && buf[0] == 1) ++seen;
    }
    return true;
}

bool TestPublisher::send(const std::vector<std::string>& frames)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        // Every frame but the last carries ZMQ_SNDMORE, so all the frames leave as one message. An
        // empty vector sends nothing and still returns true.
        int flags = i + 1 < frames.size() ? ZMQ_SNDMORE : 0;
        if (zmq_send(sock_, frames[i].data(), frames[i].size(), flags) < 0) return false;
    }
    return true;
}

std::string nextBody(void* handle)
{
    char* body = nullptr;
    if (recvLabelChangeMsg(handle, &body) != 0) return "<failed>";
    std::string got(body);
    std::free(body);
    return got;
}

}  // namespace vorxtest
