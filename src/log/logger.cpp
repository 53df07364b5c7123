#include <vorxlabelmgr/logger.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <iostream>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/PropertyConfigurator.hh>
#include <log4cpp/RemoteSyslogAppender.hh>

#include "common/cancel_scope.h"
#include "common/line_writer.h"

extern "C" void* __dso_handle;

namespace {

const char kPropertiesFile[] = "/etc/vorx/label/vorx-label-log.properties";
const char kFallbackFile[] = "/var/log/vorx/vorx_label_manager.log";
const char kFallbackPattern[] = "%d{%Y-%m-%d %H:%M:%S.%l} %t [%p] %m %n";

// Records take it shared; the first use's configuration, the shutdown and a
// fork take it exclusively, so no thread of the library is inside log4cpp
// while another configures it, tears it down or forks. Writers first, so that
// a stream of records from many threads cannot hold those steps off.
// Constant-initialised, so nothing runs at load time.
pthread_rwlock_t shutdownLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
// Set under shutdownLock: once set, log4cpp may already be torn down, and
// nothing of the library goes near it.
std::atomic<bool> shutDown{false};

// How the calling thread holds shutdownLock. A hold inside another one of the
// same thread joins it instead of locking again: an appender that forks or
// logs through the library, or a fork handler that logs, must not wait for
// the thread itself.
enum class Hold { none, record, owner, fork };
struct ThreadHold {
    int depth = 0;
    Hold mode = Hold::none;
};
thread_local ThreadHold thisThread;

int take(Hold mode)
{
    return mode == Hold::record ? pthread_rwlock_rdlock(&shutdownLock) : pthread_rwlock_wrlock(&shutdownLock);
}

// Holds shutdownLock for a scope: shared for a record, exclusive for the
// configuration and the shutdown (owner).
class LockHold {
public:
    explicit LockHold(Hold mode) : thread_(thisThread)
    {
        if (thread_.depth == 0) {
            if (take(mode) != 0) return;
            thread_.mode = mode;
        }
        ++thread_.depth;
        in_ = true;
    }
    ~LockHold()
    {
        if (!in_ || --thread_.depth > 0) return;
        thread_.mode = Hold::none;
        pthread_rwlock_unlock(&shutdownLock);
    }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

    // A record may go to log4cpp: log4cpp is up, and the thread is not in the
    // middle of configuring or shutting it down (as from an appender's
    // destructor), which its records would meet half done.
    bool recordsPass() const { return in_ && !shutDown && thread_.mode != Hold::owner; }

private:
    ThreadHold& thread_;
    bool in_ = false;
};

// The library's instance, once built. Never destroyed: a thread may still log
// while the process exits.
std::atomic<Logger*> instance{nullptr};
alignas(Logger) unsigned char instanceStorage[sizeof(Logger)];
// Threads that build the instance from inside a record only join their shared
// hold, so they take this too. Always under shutdownLock.
pthread_mutex_t buildMutex = PTHREAD_MUTEX_INITIALIZER;
thread_local bool buildingHere = false;
// Under buildMutex.
bool exitStepRegistered = false;

// fork(): the prepare handler waits until no thread is inside log4cpp through
// the library, and keeps others out until the fork is done; a child then
// starts from fresh locks, as the only thread. A thread that forks from inside
// the library (an appender that forks) already holds the lock: waiting would
// wait for itself, so it forks as it is, and its child gets the lock back in
// the mode that thread held it. The client's fork handler touches nothing of
// the logger, so the order of the two does not matter.
thread_local bool forkHolds = false;

void holdForFork()
{
    ThreadHold& thread = thisThread;
    if (thread.depth > 0) return;
    pthread_rwlock_wrlock(&shutdownLock);
    thread.depth = 1;
    thread.mode = Hold::fork;
    forkHolds = true;
}

void releaseAfterFork()
{
    if (!forkHolds) return;
    forkHolds = false;
    thisThread = ThreadHold();
    pthread_rwlock_unlock(&shutdownLock);
}

void renewInChild()
{
    shutdownLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
    buildMutex = PTHREAD_MUTEX_INITIALIZER;
    ThreadHold& thread = thisThread;
    if (forkHolds) {
        forkHolds = false;
        thread = ThreadHold();
    } else if (thread.depth > 0) {
        take(thread.mode);  // the frames that hold it unlock it as they leave
    }
    if (buildingHere) pthread_mutex_lock(&buildMutex);
}

pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;

void registerForkHandlers()
{
    // Without memory for them a fork is as unguarded as before.
    pthread_atfork(holdForFork, releaseAfterFork, renewInChild);
}

// Runs when the process exits or the library is unloaded. It was registered
// after log4cpp built the statics the library reaches, so it runs before any
// of them is destroyed, and waits for a configuration or record in flight; a
// record waiting for the lock then finds shutDown set.
void shutDownAtExitOrUnload(void*)
{
    vorx::CancelDisabled noCancel;
    LockHold hold(Hold::owner);
    const bool wasShutDown = shutDown.exchange(true);
    if (!wasShutDown && instance.load()) log4cpp::Category::shutdown();
}

// The fallback file, or -1 when the path holds anything but a regular file of
// this process's effective user with one name: a FIFO would block the first
// record and hand root's records to whoever reads it, another user's file
// would receive them, and a second name could be anywhere on the file system.
// Opened without waiting for a reader and without following a link.
int openFallbackFile()
{
    int fd;
    do fd = ::open(kFallbackFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    const bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
    const int flags = ours ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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
        const int fd = openFallbackFile();
        if (fd < 0) return false;
        if (_fd < 0) {
            _fd = fd;
            return true;
        }
        int moved;
        do moved = dup3(fd, _fd, O_CLOEXEC);
        while (moved < 0 && errno == EINTR);
        ::close(fd);
        return moved >= 0;
    }
};

std::unique_ptr<log4cpp::FileAppender> makeFallbackAppender()
{
    const int fd = openFallbackFile();
    try {
        return std::make_unique<FallbackAppender>(fd);
    } catch (...) {
        // The appender never took the descriptor over.
        if (fd >= 0) ::close(fd);
        throw;
    }
}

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

void markCloseOnExec(int fd)
{
    if (fd < 0) return;
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Console appenders write to the standard streams and a local syslog
// appender goes through the C library's socket, which is close-on-exec
// already; the appenders that open descriptors of their own are these.
void keepFromChildren(log4cpp::Appender* appender)
{
    if (auto* file = dynamic_cast<log4cpp::FileAppender*>(appender)) {
        file->*FileAppenderMembers::flags() |= O_CLOEXEC;
        markCloseOnExec(file->*FileAppenderMembers::fd());
    } else if (auto* remote = dynamic_cast<log4cpp::RemoteSyslogAppender*>(appender)) {
        markCloseOnExec(remote->*RemoteSyslogMembers::socket());
    }
}

using AppenderSet = std::set<log4cpp::Appender*>;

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

// Configures log4cpp, then keeps the descriptors of the appenders the
// configuration set up (not those the host program had before) from every
// program the process execs later.
class ConfigurationScope {
public:
    ConfigurationScope() : before_(categoryAppenders()) {}
    ~ConfigurationScope()
    {
        try {
            for (log4cpp::Appender* appender : categoryAppenders())
                if (before_.count(appender) == 0) keepFromChildren(appender);
        } catch (...) {
            // Out of memory while listing: the descriptors stay as log4cpp
            // opened them.
        }
    }
    ConfigurationScope(const ConfigurationScope&) = delete;
    ConfigurationScope& operator=(const ConfigurationScope&) = delete;

private:
    const AppenderSet before_;
};

// Held while the instance is built; the child of a fork that the building
// thread makes meanwhile takes buildMutex back for it.
class BuildLock {
public:
    BuildLock()
    {
        pthread_mutex_lock(&buildMutex);
        buildingHere = true;
    }
    ~BuildLock()
    {
        buildingHere = false;
        pthread_mutex_unlock(&buildMutex);
    }
    BuildLock(const BuildLock&) = delete;
    BuildLock& operator=(const BuildLock&) = delete;
};

// log4cpp builds some of its statics at their first use, and exit() destroys
// statics in the reverse order of their building. Each one built after the
// exit step was registered would be destroyed before the step runs, under a
// configuration or a record still inside log4cpp. So they are all built
// first: the category registry, the priority names, and the configurator's
// state, which a configuration from no file at all builds before it fails,
// touching nothing else. Under buildMutex.
void registerExitStep()
{
    if (exitStepRegistered) return;
    log4cpp::Category::getRoot();
    log4cpp::Priority::getPriorityName(log4cpp::Priority::INFO);
    try {
        log4cpp::PropertyConfigurator::configure(std::string());
    } catch (const log4cpp::ConfigureFailure&) {
    }
    // As atexit() in a shared library registers, with this library's handle
    // so that unloading it runs the step too; named directly, since
    // ThreadSanitizer's atexit() runs a handler registered at load after
    // log4cpp's.
    exitStepRegistered = abi::__cxa_atexit(shutDownAtExitOrUnload, nullptr, &__dso_handle) == 0;
}

// At load, so that whenever exit() begins, the step runs before any of
// log4cpp's statics is destroyed: a first use that exit() overtakes would
// otherwise have log4cpp build a static that exit() destroys at once, under
// it. Without memory for it now, the first use tries again.
__attribute__((constructor)) void registerExitStepAtLoad()
{
    try {
        vorx::CancelDisabled noCancel;
        LockHold hold(Hold::owner);
        BuildLock build;
        registerExitStep();
    } catch (...) {
    }
}

Logger* buildInstance()
{
    // Exclusive, so that a fork or an exit during the construction waits for
    // it.
    LockHold hold(Hold::owner);
    BuildLock build;
    if (Logger* built = instance.load()) return built;
    registerExitStep();
    Logger* built = new (instanceStorage) Logger();
    instance.store(built);
    return built;
}

// The root of a Logger built once the exit step has run, when log4cpp's own
// registry may be in the middle of its destruction: outside that registry,
// never reached by a record (none passes then) and never destroyed.
class DetachedCategory : public log4cpp::Category {
public:
    DetachedCategory() : Category(std::string(), nullptr) {}
};

// Every entry: cancellation held off (log4cpp cannot be unwound through) and
// the fork handlers in place before log4cpp is touched.
log4cpp::Category& rootCategory()
{
    vorx::CancelDisabled noCancel;
    pthread_once(&forkHandlersOnce, registerForkHandlers);
    LockHold hold(Hold::owner);
    if (shutDown) {
        static DetachedCategory* const detached = new DetachedCategory();
        return *detached;
    }
    return log4cpp::Category::getRoot();
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7f;
}

// `text` with every control byte written as an escape, so that a record stays
// one line whatever it quotes: "\n", "\r" and "\t", and "\x" with two
// lowercase hex digits for the others. Every other byte, the backslash and
// UTF-8 included, is kept as it is.
void appendEscaped(std::string* out, std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    out->reserve(text.size());
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (!isControl(byte)) continue;
        out->append(text, kept, i - kept);
        kept = i + 1;
        const char named = byte == '\n' ? 'n' : byte == '\r' ? 'r' : byte == '\t' ? 't' : 0;
        if (named)
            out->append({'\\', named});
        else
            out->append({'\\', 'x', digits[byte >> 4], digits[byte & 0xf]});
    }
    out->append(text, kept, std::string_view::npos);
}

// The record's message, formatted as log4cpp would and then escaped. False
// when there is none: a format that vsnprintf rejects, or no memory for it.
__attribute__((format(printf, 2, 0))) bool formatMessage(std::string* message, const char* format,
                                                         va_list args) noexcept
{
    char onStack[1024];
    va_list first;
    va_copy(first, args);
    const int length = vsnprintf(onStack, sizeof onStack, format, first);
    va_end(first);
    if (length < 0) return false;
    try {
        std::unique_ptr<char[]> onHeap;
        const char* text = onStack;
        if (static_cast<size_t>(length) >= sizeof onStack) {
            onHeap.reset(new char[static_cast<size_t>(length) + 1]);
            vsnprintf(onHeap.get(), static_cast<size_t>(length) + 1, format, args);
            text = onHeap.get();
        }
        appendEscaped(message, std::string_view(text, static_cast<size_t>(length)));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

__attribute__((format(printf, 3, 0))) void logRecord(log4cpp::Category& root, log4cpp::Priority::Value priority,
                                                     const char* format, va_list args)
{
    if (!format) return;
    vorx::CancelDisabled noCancel;
    LockHold hold(Hold::record);
    // The priority test comes first, so that a record that is not enabled
    // costs only that.
    if (!hold.recordsPass() || !root.isPriorityEnabled(priority)) return;
    std::string message;
    if (formatMessage(&message, format, args)) root.log(priority, message);
}

}  // namespace

Logger* Logger::getInstance()
{
    // Once built, one load: no cancellation point, no lock.
    if (Logger* built = instance.load(std::memory_order_acquire)) return built;
    vorx::CancelDisabled noCancel;
    pthread_once(&forkHandlersOnce, registerForkHandlers);
    return buildInstance();
}

Logger::Logger() : root(rootCategory())
{
    vorx::CancelDisabled noCancel;
    LockHold hold(Hold::owner);
    // A first use that lost the race with exit() configures nothing.
    if (shutDown) return;
    ConfigurationScope scope;
    try {
        log4cpp::PropertyConfigurator::configure(kPropertiesFile);
    } catch (const std::runtime_error&) {
        vorx::writeLine(std::cout, {"read log config error."});
        // unique_ptr so that a throwing layout does not leak the appender.
        std::unique_ptr<log4cpp::FileAppender> appender = makeFallbackAppender();
        auto layout = std::make_unique<log4cpp::PatternLayout>();
        layout->setConversionPattern(kFallbackPattern);
        appender->setLayout(layout.release());
        root.setPriority(log4cpp::Priority::INFO);
        root.addAppender(appender.release());
    }
}

Logger::Logger(const std::string& path) : root(rootCategory())
{
    vorx::CancelDisabled noCancel;
    LockHold hold(Hold::owner);
    // After the exit step log4cpp may be gone already.
    if (shutDown) return;
    ConfigurationScope scope;
    log4cpp::PropertyConfigurator::configure(path);
}

Logger::~Logger()
{
    vorx::CancelDisabled noCancel;
    LockHold hold(Hold::owner);
    // After the exit step log4cpp may be gone already.
    if (!shutDown) log4cpp::Category::shutdown();
}

#define VORX_LOGGER_OP(name, priority)                              \
    void Logger::name(const char* format, ...)                      \
    {                                                               \
        va_list args;                                               \
        va_start(args, format);                                     \
        logRecord(root, log4cpp::Priority::priority, format, args); \
        va_end(args);                                               \
    }

VORX_LOGGER_OP(debug, DEBUG)
VORX_LOGGER_OP(info, INFO)
VORX_LOGGER_OP(warn, WARN)
VORX_LOGGER_OP(error, ERROR)
VORX_LOGGER_OP(fatal, FATAL)

#undef VORX_LOGGER_OP
