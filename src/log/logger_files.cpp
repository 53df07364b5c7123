#include "log/logger_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/RemoteSyslogAppender.hh>

#include "common/descriptor.h"

namespace vorx {
namespace logging {

namespace {

const char kFallbackFile[] = "/var/log/vorx/vorx_label_manager.log";

// The fallback file, or -1 when the path holds anything but a regular file of
// this process's effective user with one name: a FIFO would block the first
// record and hand root's records to whoever reads it, another user's file
// would receive them, and a second name could be anywhere on the file system.
// Opened without waiting for a reader and without following a link.
int openFallbackFile()
{
    Descriptor fd(openRetrying(AT_FDCWD, kFallbackFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (fd.get() < 0) return -1;
    struct stat st;
    const bool ours = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
    const int flags = ours ? fcntl(fd.get(), F_GETFL) : -1;
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

// The fallback appender, on the descriptor the library opened and checked;
// never inherited by a child. log4cpp's appender owns the descriptor and
// closes it. Without a usable file it writes nothing.
class FallbackAppender : public log4cpp::FileAppender {
public:
    explicit FallbackAppender(int fd) : FileAppender("rootAppender", fd) {}

    // log4cpp does nothing here for a descriptor it was handed; reopen the
    // file after an external rotation as it would for a named one, under the
    // same checks. When the new file is refused, records stay with the old
    // one, as log4cpp's own appenders do when they cannot reopen. The number
    // stays, so a record in flight never writes to a closed or reused
    // descriptor.
    bool reopen() override
    {
        Descriptor fd(openFallbackFile());
        if (fd.get() < 0) return false;
        if (_fd < 0) {
            _fd = fd.release();
            return true;
        }
        return moveOnto(fd.get(), _fd);
    }
};

// log4cpp has no accessor for an appender's descriptor; the ones it opens
// are the members its header gives subclasses. A pointer to a member named
// through a subclass reaches them on any appender of that class.
class FileAppenderMembers : public log4cpp::FileAppender {
public:
    using Member = int log4cpp::FileAppender::*;
    static Member fd() { return &FileAppenderMembers::_fd; }
    // What reopen() and a rolling appender's roll-over open the file with.
    static Member flags() { return &FileAppenderMembers::_flags; }
};

class RemoteSyslogMembers : public log4cpp::RemoteSyslogAppender {
public:
    using Member = int log4cpp::RemoteSyslogAppender::*;
    static Member socket() { return &RemoteSyslogMembers::_socket; }
};

// Console appenders write to the standard streams and a local syslog
// appender goes through the C library's socket, which is close-on-exec
// already; the appenders that open descriptors of their own are these.
void keepFromChildren(log4cpp::Appender* appender)
{
    if (auto* file = dynamic_cast<log4cpp::FileAppender*>(appender)) {
        file->*FileAppenderMembers::flags() |= O_CLOEXEC;
        setCloseOnExec(file->*FileAppenderMembers::fd());
    } else if (auto* remote = dynamic_cast<log4cpp::RemoteSyslogAppender*>(appender)) {
        setCloseOnExec(remote->*RemoteSyslogMembers::socket());
    }
}

// Every appender a category holds: the ones a record can reach.
AppenderSet categoryAppenders()
{
    AppenderSet all;
    std::unique_ptr<std::vector<log4cpp::Category*>> categories(log4cpp::Category::getCurrentCategories());
    for (log4cpp::Category* category : *categories) {
        const log4cpp::AppenderSet held = category->getAllAppenders();
        all.insert(held.begin(), held.end());
    }
    return all;
}

}  // namespace

std::unique_ptr<log4cpp::FileAppender> makeFallbackAppender()
{
    Descriptor fd(openFallbackFile());
    auto appender = std::make_unique<FallbackAppender>(fd.get());
    fd.release();  // the appender's now
    return appender;
}

ConfigurationScope::ConfigurationScope() : before_(categoryAppenders()) {}

ConfigurationScope::~ConfigurationScope()
{
    try {
        for (log4cpp::Appender* appender : categoryAppenders())
            if (before_.count(appender) == 0) keepFromChildren(appender);
    } catch (...) {
        // Out of memory while listing: the descriptors stay as log4cpp
        // opened them.
    }
}

}  // namespace logging
}  // namespace vorx
