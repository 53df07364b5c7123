#ifndef VORX_NOTIFY_ZMQ_SOCKET_ACCESS_H
#define VORX_NOTIFY_ZMQ_SOCKET_ACCESS_H

#include <sys/types.h>

#include <optional>
#include <string>

#include <vorxlabelmgr/zmq_socket.h>

namespace vorx {
namespace notify {

// What the subscription code needs beyond the public wrapper: message
// boundaries. Internal, not exported.
struct ZMQSocketAccess {
    // Receives the first frame of the next message without copying it,
    // waiting at most `timeoutMs`; false when none came in that time. *uid is
    // the uid libzmq names for its sender (the kernel's peer credentials of
    // an ipc connection), empty when the frame carries none. Throws "Failed
    // to receive message." (a signal during the wait included).
    static bool recvFirstFrame(ZMQSocket& s, int timeoutMs, std::optional<uid_t>* uid);

    // Connects to `endpoint`; false when libzmq refuses it.
    static bool connectTo(ZMQSocket& s, const std::string& endpoint);

    // Leaves every connection to `endpoint`. Not connected any more is no
    // failure: libzmq may have dropped it already.
    static void disconnectFrom(ZMQSocket& s, const std::string& endpoint);

    // Whether the frame received last has further frames in its message.
    // Throws "Failed to receive message." when libzmq cannot tell.
    static bool moreFrames(ZMQSocket& s);

    // The next frame of a message whose first frame has been received. libzmq
    // hands over a message's frames together, so an interrupted receive is
    // retried rather than leaving the message half-read. Throws "Failed to
    // receive message." on any other failure.
    static std::string recvRest(ZMQSocket& s);

    // Drops the rest of the current message without copying it, retrying
    // interrupted receives. False when a receive fails; the rest then stays
    // queued.
    static bool discardRest(ZMQSocket& s);
};

}  // namespace notify
}  // namespace vorx

#endif
