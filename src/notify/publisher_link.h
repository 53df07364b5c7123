#ifndef VORX_NOTIFY_PUBLISHER_LINK_H
#define VORX_NOTIFY_PUBLISHER_LINK_H

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include <vorxlabelmgr/zmq_socket.h>

namespace vorx {
namespace notify {

// How a subscriber reaches the publisher. The endpoint's socket file lies in
// /tmp, where any local user may bind it while the real publisher is down, and
// libzmq would connect to whoever holds the name, then take an unfinished
// message from it without bound. So the subscriber never connects by that
// name: it opens the file itself (O_PATH, no link followed), accepts it only as
// a socket with one name, owned by root or by the uid the link trusts, and
// connects libzmq to "/proc/self/fd/<n>", the very inode it checked.
//
// Each publisher joined keeps a descriptor of its own for as long as its
// connection may exist: libzmq's own reconnects of that connection go through
// the same number, so they reach that publisher's file and no other, and no
// publisher is ever joined twice. A newer publisher at the path is joined
// beside the one before, which is never left while it may hold messages: it
// is let go only once its file has stopped accepting connections (its
// publisher has gone) at two looks in a row with nothing queued.
//
// Internal, not exported. One link per socket, made at its first use and
// dropped by the socket's destructor; used by the socket's one thread.
class PublisherLink {
public:
    // The link of `s`, made on first use: it trusts root and the effective
    // uid of this moment. Throws std::bad_alloc.
    static PublisherLink& of(const ZMQSocket& s);

    // Forgets the link of `s`. Its descriptors are closed only when
    // `closeDescriptors`, which the caller may say only once the socket's
    // context is gone: until then libzmq may connect through their numbers.
    static void forget(const ZMQSocket* s, bool closeDescriptors) noexcept;

    // Whether `uid` may publish to this link's socket.
    bool trusts(uid_t uid) const { return uid == 0 || uid == trustedUid_; }

    // Looks at the endpoint now and joins a trusted socket there that `s` has
    // not joined yet, unless messages wait in its queue: those of the
    // publisher joined before come first. False when libzmq refused the
    // connection.
    bool look(ZMQSocket& s);

    // Whether a look is due, and the milliseconds until it is, for the
    // caller's wait. Looks come kLookEveryMs apart.
    bool lookDue() const;
    int msUntilLook() const;

    // Leaves every publisher joined: one of them sent a message that failed
    // its check. None of their files is joined again; a newer one at the
    // path is.
    void refuse(ZMQSocket& s);

    static constexpr int kLookEveryMs = 200;

private:
    enum class State { Joined, GoneOnce, Left, Refused };
    struct Publisher {
        int fd;  // O_PATH descriptor of its socket file; -1 once closed
        dev_t dev;
        ino_t ino;
        State state;
    };

    void leave(ZMQSocket& s, Publisher& p, State why);
    void retire(ZMQSocket& s);

    uid_t trustedUid_ = 0;
    std::vector<Publisher> publishers_;  // oldest first; the last is the newest
    int64_t nextLookMs_ = 0;
};

}  // namespace notify
}  // namespace vorx

#endif
