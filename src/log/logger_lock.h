#ifndef VORX_LOG_LOGGER_LOCK_H
#define VORX_LOG_LOGGER_LOCK_H

#include <atomic>

class Logger;

namespace log4cpp {
class Category;
}

namespace vorx {
namespace logging {

// How the calling thread holds the logger's lock. A hold inside another one
// of the same thread joins it instead of locking again: an appender that
// forks or logs through the library, or a fork handler that logs, must not
// wait for the thread itself.
enum class Hold { none, record, owner, fork };
struct ThreadHold;

// Holds the logger's lock for a scope: shared for a record, exclusive for the
// configuration and the shutdown (owner).
class LockHold {
public:
    explicit LockHold(Hold mode);
    ~LockHold();
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

    // A record may go to log4cpp: log4cpp is up, and the thread is not in the
    // middle of configuring or shutting it down (as from an appender's
    // destructor), which its records would meet half done.
    bool recordsPass() const;

private:
    ThreadHold& thread_;
    bool in_ = false;
};

// Whether the exit step has run: log4cpp may be torn down already, and
// nothing of the library goes near it. Read under the lock.
bool shutDownAtExitDone();

// The fork handlers, placed once per process before log4cpp is touched.
// Throws std::bad_alloc when they cannot be placed now: the caller touches
// nothing of log4cpp then, and its next call tries again.
void requireForkHandlers();

// The library's instance, once built. Never destroyed: a thread may still log
// while the process exits.
extern std::atomic<Logger*> instance;

// Builds the instance, once; a fork or an exit meanwhile waits for it.
Logger* buildInstance();

// The root category every Logger binds, taken with the fork handlers in place
// (std::bad_alloc when they cannot be placed) and cancellation held off; once
// the exit step has run, one outside log4cpp.
log4cpp::Category& rootCategory();

}  // namespace logging
}  // namespace vorx

#endif
