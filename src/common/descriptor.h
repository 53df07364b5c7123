#ifndef VORX_COMMON_DESCRIPTOR_H
#define VORX_COMMON_DESCRIPTOR_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace vorx {

// call() again for as long as a signal interrupts it (-1 with EINTR), as
// glibc's TEMP_FAILURE_RETRY. Never for close(): see Descriptor::close.
template <typename Call>
auto retryInterrupted(Call call) -> decltype(call())
{
    decltype(call()) result;
    do result = call();
    while (result == -1 && errno == EINTR);
    return result;
}

// Closes fd (nothing for -1), once: EINTR still releases it on Linux, and a
// second close could meet a number another thread has just been given.
inline void closeDescriptor(int fd)
{
    if (fd >= 0) ::close(fd);
}

// An open descriptor (or -1), closed on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { closeDescriptor(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }

    // Hands the descriptor over (to fdopendir, say); -1 is left behind.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the one held, if any, and holds fd instead.
    void reset(int fd = -1)
    {
        Descriptor old(release());
        fd_ = fd;
    }

    // Closes now; false when the kernel reports that the data did not make it.
    // EINTR still releases the descriptor on Linux, so it is not retried.
    bool close() { return ::close(release()) == 0 || errno == EINTR; }

private:
    int fd_;
};

// openat(2), always close-on-exec, retried when a signal interrupts it.
inline int openRetrying(int dirfd, const char* name, int flags, mode_t mode = 0)
{
    return retryInterrupted([&] { return ::openat(dirfd, name, flags | O_CLOEXEC, mode); });
}

// "/proc/self/fd/<fd>": the very file fd refers to, for the calls that take
// only a name (a reopen, a socket address), with no name looked up again.
class FdPath {
public:
    explicit FdPath(int fd) noexcept
        : size_(static_cast<size_t>(std::snprintf(text_, sizeof text_, "/proc/self/fd/%d", fd)))
    {}
    const char* c_str() const noexcept { return text_; }
    size_t size() const noexcept { return size_; }

    static constexpr size_t kCapacity = 32;

private:
    char text_[kCapacity];
    size_t size_;
};

// Marks fd close-on-exec, for a descriptor opened by code that does not.
inline void setCloseOnExec(int fd)
{
    if (fd < 0) return;
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Puts what fd refers to under the number target as well (close-on-exec),
// so that whoever holds that number reaches it from now on; fd stays open.
// False when the number could not be reused.
inline bool moveOnto(int fd, int target)
{
    return retryInterrupted([&] { return ::dup3(fd, target, O_CLOEXEC); }) >= 0;
}

}  // namespace vorx

#endif
