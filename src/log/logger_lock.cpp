#include "log/logger_lock.h"

#include <pthread.h>

#include <cxxabi.h>
#include <new>
#include <string>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/PropertyConfigurator.hh>
#include <vorxlabelmgr/logger.h>

#include "common/cancel_scope.h"
#include "common/fork_handlers.h"

extern "C" void* __dso_handle;

namespace vorx {
namespace logging {

struct ThreadHold {
    int depth = 0;
    Hold mode = Hold::none;
};

namespace {

// Records take it shared; the first use's configuration, the shutdown and a
// fork take it exclusively, so no thread of the library is inside log4cpp
// while another configures it, tears it down or forks. Writers first, so that
// a stream of records from many threads cannot hold those steps off.
// Constant-initialised, so nothing runs at load time.
pthread_rwlock_t shutdownLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
// Set under shutdownLock: once set, log4cpp may already be torn down, and
// nothing of the library goes near it.
std::atomic<bool> shutDown{false};

thread_local ThreadHold thisThread;

int take(Hold mode)
{
    return mode == Hold::record ? pthread_rwlock_rdlock(&shutdownLock) : pthread_rwlock_wrlock(&shutdownLock);
}

}  // namespace

LockHold::LockHold(Hold mode) : thread_(thisThread)
{
    if (thread_.depth == 0) {
        if (take(mode) != 0) return;
        thread_.mode = mode;
    }
    ++thread_.depth;
    in_ = true;
}

LockHold::~LockHold()
{
    if (!in_ || --thread_.depth > 0) return;
    thread_.mode = Hold::none;
    pthread_rwlock_unlock(&shutdownLock);
}

bool LockHold::recordsPass() const
{
    return in_ && !shutDown && thread_.mode != Hold::owner;
}

bool shutDownAtExitDone()
{
    return shutDown;
}

std::atomic<Logger*> instance{nullptr};

namespace {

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

void holdLogLockForFork()
{
    ThreadHold& thread = thisThread;
    if (thread.depth > 0) return;
    pthread_rwlock_wrlock(&shutdownLock);
    thread.depth = 1;
    thread.mode = Hold::fork;
    forkHolds = true;
}

void releaseLogLockAfterFork()
{
    if (!forkHolds) return;
    forkHolds = false;
    thisThread = ThreadHold();
    pthread_rwlock_unlock(&shutdownLock);
}

void renewLogLocksInChild()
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

ForkHandlers logLockForkHandlers{holdLogLockForFork, releaseLogLockAfterFork, renewLogLocksInChild};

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

// The root of a Logger built once the exit step has run, when log4cpp's own
// registry may be in the middle of its destruction: outside that registry,
// never reached by a record (none passes then) and never destroyed.
class DetachedCategory : public log4cpp::Category {
public:
    DetachedCategory() : Category(std::string(), nullptr) {}
};

}  // namespace

void requireForkHandlers()
{
    if (!vorx::placeForkHandlers<logLockForkHandlers>()) throw std::bad_alloc();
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

// Every entry: cancellation held off (log4cpp cannot be unwound through) and
// the fork handlers in place before log4cpp is touched.
log4cpp::Category& rootCategory()
{
    vorx::CancelDisabled noCancel;
    requireForkHandlers();
    LockHold hold(Hold::owner);
    if (shutDown) {
        static DetachedCategory* const detached = new DetachedCategory();
        return *detached;
    }
    return log4cpp::Category::getRoot();
}

}  // namespace logging
}  // namespace vorx
