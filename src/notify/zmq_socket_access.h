#ifndef VORX_NOTIFY_ZMQ_SOCKET_ACCESS_H
#define VORX_NOTIFY_ZMQ_SOCKET_ACCESS_H

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include <vorxlabelmgr/zmq_socket.h>

namespace vorx {
namespace notify {

// What the subscription code needs beyond the public wrapper: whole messages
// and a wait of its own. Every operation here runs libzmq with cancellation
// held off; only awaitSignal's poll(2) is a cancellation point. Internal, not
// exported.
struct ZMQSocketAccess {
    struct Message {
        std::optional<uid_t> sender;  // the kernel's peer uid of an ipc sender
        size_t frames = 0;
        std::string second;  // the second frame's bytes; the others are not copied
    };

    // Whether a whole message waits in the socket's queue. Lets libzmq take
    // the commands it has pending, after which ZMQ_FD signals anew. Throws
    // "Failed to receive message.".
    static bool messageWaiting(ZMQSocket& s);

    // The next message, taken whole without waiting for it; false when none
    // is queued. This is the one place that reads message boundaries: the
    // rest of a message that an earlier failure left half-read is dropped
    // first; a signal before the first frame is the caller's failure, one
    // later is retried, as libzmq hands over a message's frames together.
    // Throws "Failed to receive message.".
    static bool recvMessage(ZMQSocket& s, Message* m);

    // Waits at most `timeoutMs` (-1: no limit) for libzmq to signal the
    // socket, in a poll(2) of its ZMQ_FD: the caller's cancellation point.
    // Call it only when the last libzmq operation on `s` was messageWaiting,
    // as the descriptor signals edges. False when a signal interrupted the
    // wait; a signal, a time-out or a spurious wake-up alike send the caller
    // back to messageWaiting. Throws "Failed to receive message.".
    static bool awaitSignal(ZMQSocket& s, int timeoutMs);

    // Connects to `endpoint`; false when libzmq refuses it.
    static bool connectTo(ZMQSocket& s, const std::string& endpoint);

    // Leaves every connection to `endpoint`, with what its queue holds. Not
    // connected any more is no failure.
    static void disconnectFrom(ZMQSocket& s, const std::string& endpoint);
};

}  // namespace notify
}  // namespace vorx

#endif
