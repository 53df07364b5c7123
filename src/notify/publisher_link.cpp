#include "notify/publisher_link.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "common/cancel_scope.h"
#include "notify/zmq_socket_access.h"

namespace vorx {
namespace notify {

namespace {

const char kSocketFile[] = "/tmp/vorx_label_manager.socket";

// The endpoint's socket file, held open without following a link, when it is
// a socket owned by root or by whoever this process acts as: in the sticky
// /tmp no other user can bind a socket file of that owner, with its status in
// *st. -1 otherwise.
int openTrustedSocketFile(struct stat* st)
{
    int fd;
    do {
        fd = open(kSocketFile, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISSOCK(st->st_mode) || (st->st_uid != 0 && st->st_uid != geteuid())) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sameFile(const struct stat& a, int b)
{
    struct stat sb;
    return fstat(b, &sb) == 0 && a.st_dev == sb.st_dev && a.st_ino == sb.st_ino;
}

std::string endpointOf(int fd)
{
    return "ipc:///proc/self/fd/" + std::to_string(fd);
}

int64_t nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::mutex gLinksLock;

// The table's lock is never held across a fork: a child may then create and
// use subscribers of its own, whatever other threads were doing.
void holdForFork()
{
    gLinksLock.lock();
}

void releaseAfterFork()
{
    gLinksLock.unlock();
}

pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;

// pthread_once lets an exception through and runs the routine again later.
void registerForkHandlers()
{
    if (pthread_atfork(holdForFork, releaseAfterFork, releaseAfterFork) != 0) throw std::bad_alloc();
}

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
    pthread_once(&forkHandlersOnce, registerForkHandlers);
    std::lock_guard<std::mutex> hold(gLinksLock);
    // Elements of an unordered_map stay where they are while others come
    // and go, so the reference outlives the lock.
    return links()[&s];
}

void PublisherLink::forget(const ZMQSocket* s, bool closeDescriptor) noexcept
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> hold(gLinksLock);
        auto it = links().find(s);
        if (it == links().end()) return;
        fd = it->second.fd_;
        links().erase(it);
    }
    if (fd >= 0 && closeDescriptor) {
        CancelDisabled noCancel;
        close(fd);
    }
}

bool PublisherLink::look(ZMQSocket& s)
{
    // open and close are cancellation points; a descriptor lost to a cancel
    // between them would leave its number to whatever the caller opens next.
    CancelDisabled noCancel;
    struct stat freshStatus;
    const int fresh = openTrustedSocketFile(&freshStatus);
    if (fresh < 0) return true;
    if (fd_ >= 0 && sameFile(freshStatus, fd_)) {
        close(fresh);
        if (joined_ || refused_) return true;
    } else {
        if (fd_ < 0) {
            fd_ = fresh;
        } else {
            const int rc = dup3(fresh, fd_, O_CLOEXEC);
            close(fresh);
            if (rc < 0) return true;
            // The socket reached before, should it still be up, is left now.
            if (joined_) ZMQSocketAccess::disconnectFrom(s, endpointOf(fd_));
        }
        joined_ = refused_ = false;
    }
    if (!ZMQSocketAccess::connectTo(s, endpointOf(fd_))) return false;
    joined_ = true;
    return true;
}

int PublisherLink::lookWhenDue(ZMQSocket& s)
{
    const int64_t now = nowMs();
    if (now >= nextLookMs_) {
        look(s);
        nextLookMs_ = now + kLookEveryMs;
    }
    return nextLookMs_ - now > 0 ? static_cast<int>(nextLookMs_ - now) : 1;
}

void PublisherLink::refuse(ZMQSocket& s)
{
    if (joined_) ZMQSocketAccess::disconnectFrom(s, endpointOf(fd_));
    joined_ = false;
    refused_ = true;
}

}  // namespace notify
}  // namespace vorx
