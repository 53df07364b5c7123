#include "notify/publisher_link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "common/cancel_scope.h"
#include "common/descriptor.h"
#include "common/fork_handlers.h"
#include "notify/zmq_socket_access.h"

namespace vorx {
namespace notify {

namespace {

const char kSocketFile[] = "/tmp/vorx_label_manager.socket";

// The endpoint's socket file, held open without following a link, when it is
// a socket with one name owned by root or by `trusted`: in the sticky /tmp no
// other user can bind a socket file of that owner, and a second name would be
// a link to some other service's socket. Its status in *st. -1 otherwise.
int openTrustedSocketFile(uid_t trusted, struct stat* st)
{
    Descriptor fd(openRetrying(AT_FDCWD, kSocketFile, O_PATH | O_NOFOLLOW));
    if (fd.get() < 0) return -1;
    if (fstat(fd.get(), st) != 0 || !S_ISSOCK(st->st_mode) || st->st_nlink != 1 ||
        (st->st_uid != 0 && st->st_uid != trusted))
        return -1;
    return fd.release();
}

std::string endpointOf(int fd)
{
    return std::string("ipc://") + FdPath(fd).c_str();
}

// Whether the socket file held by `fd` still has a listener. A refused probe
// means its publisher has closed it, and with it the connections it
// accepted; what cannot be told counts as still there.
bool acceptsConnections(int fd)
{
    const FdPath path(fd);
    struct sockaddr_un addr = {};
    static_assert(FdPath::kCapacity <= sizeof addr.sun_path, "the path fits a socket address");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const Descriptor probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) return true;
    const bool refused = connect(probe.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 &&
                         (errno == ECONNREFUSED || errno == ENOENT);
    return !refused;
}

int64_t nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::mutex gLinksLock;

// A fork waits until no other thread is inside the table and keeps them out
// until it is done, so a child finds the table whole and its lock free: it
// may create and use subscribers of its own, whatever other threads were
// doing.
void holdLinksTableForFork()
{
    gLinksLock.lock();
}

void releaseLinksTableAfterFork()
{
    gLinksLock.unlock();
}

ForkHandlers linksTableForkHandlers{holdLinksTableForFork, releaseLinksTableAfterFork, releaseLinksTableAfterFork};

// Never destroyed: a socket may be destroyed during the process's exit, after
// this file's statics.
std::unordered_map<const ZMQSocket*, PublisherLink>& links()
{
    static auto* all = new std::unordered_map<const ZMQSocket*, PublisherLink>;
    return *all;
}

}  // namespace

PublisherLink& PublisherLink::of(const ZMQSocket& s)
{
    if (!placeForkHandlers<linksTableForkHandlers>()) throw std::bad_alloc();
    std::lock_guard<std::mutex> hold(gLinksLock);
    // Elements of an unordered_map stay where they are while others come
    // and go, so the reference outlives the lock.
    auto made = links().try_emplace(&s);
    if (made.second) made.first->second.trustedUid_ = geteuid();
    return made.first->second;
}

void PublisherLink::forget(const ZMQSocket* s, bool closeDescriptors) noexcept
{
    std::vector<Publisher> publishers;
    {
        std::lock_guard<std::mutex> hold(gLinksLock);
        auto it = links().find(s);
        if (it == links().end()) return;
        publishers.swap(it->second.publishers_);
        links().erase(it);
    }
    if (!closeDescriptors) return;
    CancelDisabled noCancel;
    for (const Publisher& p : publishers) closeDescriptor(p.fd);
}

bool PublisherLink::look(ZMQSocket& s)
{
    // open and close are cancellation points; a descriptor lost to a cancel
    // between them would leave its number to whatever the caller opens next.
    CancelDisabled noCancel;
    nextLookMs_ = nowMs() + kLookEveryMs;
    if (!publishers_.empty() && ZMQSocketAccess::messageWaiting(s)) return true;
    retire(s);
    struct stat st;
    Descriptor fresh(openTrustedSocketFile(trustedUid_, &st));
    if (fresh.get() < 0) return true;
    for (const Publisher& p : publishers_)
        if (p.dev == st.st_dev && p.ino == st.st_ino) return true;
    publishers_.reserve(publishers_.size() + 1);
    if (!ZMQSocketAccess::connectTo(s, endpointOf(fresh.get()))) return false;
    publishers_.push_back({fresh.release(), st.st_dev, st.st_ino, State::Joined});
    return true;
}

bool PublisherLink::lookDue() const
{
    return nowMs() >= nextLookMs_;
}

int PublisherLink::msUntilLook() const
{
    const int64_t left = nextLookMs_ - nowMs();
    return left > 0 ? static_cast<int>(left) : 1;
}

void PublisherLink::refuse(ZMQSocket& s)
{
    CancelDisabled noCancel;
    for (Publisher& p : publishers_)
        if (p.state == State::Joined || p.state == State::GoneOnce) leave(s, p, State::Refused);
}

void PublisherLink::leave(ZMQSocket& s, Publisher& p, State why)
{
    ZMQSocketAccess::disconnectFrom(s, endpointOf(p.fd));
    p.state = why;
}

// Called with nothing queued. The newest publisher stays joined whatever
// becomes of it, until a newer one comes; an older one is left once its file
// has refused a probe at two looks in a row, time enough for its connection
// to have handed over all it had. A descriptor is closed one look after its
// connection was left: libzmq drops a connection on its I/O thread, which
// could meanwhile still reconnect through the number.
void PublisherLink::retire(ZMQSocket& s)
{
    for (size_t i = 0; i < publishers_.size(); ++i) {
        Publisher& p = publishers_[i];
        const bool newest = i + 1 == publishers_.size();
        switch (p.state) {
        case State::Joined:
        case State::GoneOnce:
            if (newest || acceptsConnections(p.fd))
                p.state = State::Joined;
            else if (p.state == State::Joined)
                p.state = State::GoneOnce;
            else
                leave(s, p, State::Left);
            break;
        case State::Left:
        case State::Refused:
            closeDescriptor(p.fd);
            p.fd = -1;
            break;
        }
    }
    // A refused file stays listed, so that it is not joined again.
    publishers_.erase(std::remove_if(publishers_.begin(), publishers_.end(),
                                     [](const Publisher& p) { return p.state == State::Left && p.fd < 0; }),
                      publishers_.end());
}

}  // namespace notify
}  // namespace vorx
