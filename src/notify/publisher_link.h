#ifndef VORX_NOTIFY_PUBLISHER_LINK_H
#define VORX_NOTIFY_PUBLISHER_LINK_H

#include <cstdint>

#include <vorxlabelmgr/zmq_socket.h>

namespace vorx {
namespace notify {

// How a subscriber reaches the publisher. The endpoint's socket file lies in
// /tmp, where any local user may bind it while the real publisher is down, and
// libzmq would connect to whoever holds the name, then take an unfinished
// message from it without bound. So the subscriber never connects by that
// name: it opens the file itself (O_PATH, no link followed), accepts it only as
// a socket owned by root or its own effective uid, and connects libzmq to
// "/proc/self/fd/<n>", the very inode it checked. libzmq's own reconnects go
// there too. The descriptor's number stays the same for the life of the
// handle; a newer trusted socket at the path replaces what it refers to
// (dup3), so whatever libzmq connects to has been checked.
//
// Internal, not exported. One link per socket, made at its first use and
// dropped by the socket's destructor; used by the socket's one thread.
class PublisherLink {
public:
    // The link of `s`, made on first use. Throws std::bad_alloc.
    static PublisherLink& of(const ZMQSocket& s);

    // Forgets the link of `s`. Its descriptor is closed only when
    // `closeDescriptor`, which the caller may say only once the socket's
    // context is gone: until then libzmq may connect through its number.
    static void forget(const ZMQSocket* s, bool closeDescriptor) noexcept;

    // Looks at the endpoint now and connects `s` to a trusted socket there
    // that it is not connected to yet, leaving the one it reached before.
    // Nothing trusted there: `s` stays as it is. False when libzmq refused
    // the connection.
    bool look(ZMQSocket& s);

    // Looks when the last look is kLookEveryMs old; the milliseconds until the
    // next look is due, for the caller's wait.
    int lookWhenDue(ZMQSocket& s);

    // Leaves the socket reached now: its publisher failed the check of a
    // message. It is not reached again; a newer one at the path is.
    void refuse(ZMQSocket& s);

    static constexpr int kLookEveryMs = 200;

private:
    int fd_ = -1;  // O_PATH descriptor of the socket file reached, or -1
    bool joined_ = false;
    bool refused_ = false;
    int64_t nextLookMs_ = 0;
};

}  // namespace notify
}  // namespace vorx

#endif
