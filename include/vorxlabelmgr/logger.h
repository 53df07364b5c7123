#ifndef VORXLABELMGR_LOGGER_H
#define VORXLABELMGR_LOGGER_H

#ifndef __cplusplus
#error "<vorxlabelmgr/logger.h> declares C++ functions and types: include it from C++"
#endif

#include <string>

#include <vorxlabelmgr/export.h>

namespace log4cpp {
class Category;
}

/*
 * The library's logging facade over log4cpp's root category. One instance per
 * process, built at the first getInstance() from
 * "/etc/vorx/label/vorx-label-log.properties"; when that file cannot be used,
 * "read log config error." goes to standard output and records go to
 * "/var/log/vorx/vorx_label_manager.log" at INFO. The descriptors of the
 * fallback and of the file and remote-syslog appenders that a configuration
 * sets up are close-on-exec once it is done (appenders that no category holds
 * excepted). When the process exits or the library is unloaded, log4cpp is
 * shut down for the whole process, once a configuration in flight has run to
 * its end; a record logged from then on, from any thread, is dropped, and a
 * Logger built then configures nothing. This holds whether or not the process
 * logged before: when the library is loaded it has log4cpp build its category
 * registry (no file is read then), so that exit() cannot destroy log4cpp's
 * state under a first record. Destroying any Logger also shuts log4cpp down.
 *
 * The fallback file: the library opens it itself, without following a link
 * and without waiting (a FIFO there blocks no one), and uses it only when it
 * is a regular file owned by the process's effective user with one link;
 * otherwise records under the fallback go nowhere, as for a file that cannot
 * be opened. log4cpp::Appender::reopenAll() (after a rotation) applies the
 * same rule to the file then at the path; when it refuses it, records keep
 * going to the file opened before. The log folder must be writable by root
 * alone: the appenders of the properties file are log4cpp's own and follow
 * whatever the folder holds.
 *
 * Records: each operation formats like printf, then writes every control
 * character of the message (bytes 0x00 to 0x1f and 0x7f) as an escape, "\n",
 * "\r" and "\t" for those three and "\x" with two lowercase hex digits (as
 * "\x1b") for the others, and each byte of the C1 controls (U+0080 to
 * U+009F), of U+2028 and U+2029, of the bidirectional controls (U+200E,
 * U+200F, U+202A to U+202E, U+2066 to U+2069) and of anything that is not
 * valid UTF-8 as "\x" with two digits, so that a record stays one line, shown
 * as written, whatever text it quotes. Printable text in any script and the
 * backslash are kept as they are. A null format, a format that vsnprintf rejects, or no memory for the
 * message: no record, and the call returns normally.
 *
 * Every operation, constructors and destructor included, may be called from
 * any thread. Cancellation: no operation is a cancellation point (README,
 * "Threads, fork and cancellation").
 *
 * fork(): a fork waits until the records and the configuration in flight in
 * other threads have left log4cpp, and holds new ones off until it is done.
 * The child may use every operation, including the first getInstance(). A
 * fork made from inside a record (an appender of the caller's that forks)
 * cannot wait for itself: that child gets a usable Logger, but log4cpp as the
 * other threads left it. log4cpp used by the caller directly (its own
 * categories, appenders or reopenAll() outside these operations) is outside
 * what the library can guard. Without memory to put that guard in place,
 * getInstance() and the constructors throw std::bad_alloc before log4cpp is
 * touched, and the next call tries again: no Logger goes on unguarded.
 *
 * Signal handlers and descriptors: no function of the library, Logger
 * included, may be called from a signal handler (a record logged from a
 * handler that interrupted another record deadlocks inside log4cpp). The
 * library holds descriptors of its own (the log file, a subscriber handle's
 * socket file, libzmq's), so a program that closes descriptors it did not
 * open (as a child that closes everything above 2 does) must not use the
 * library afterwards, or its records may land in a file of its own.
 */
class VORX_EXPORT Logger {
public:
    /* The process's instance, built at the first call (thread-safe); never null. */
    static Logger* getInstance();

    /* Configures from the fixed properties file, with the fallback above. */
    Logger();
    /* Configures from the given file; log4cpp's exception reaches the caller. */
    explicit Logger(const std::string& path);
    /* Shuts log4cpp down for the whole process (log4cpp::Category::shutdown),
     * unless the exit step did already. */
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    /*
     * printf-style records on the root category at DEBUG, INFO, WARN, ERROR
     * and FATAL, escaped as above; log4cpp drops those below the configured
     * priority, and the library drops every record once log4cpp has been
     * shut down at exit. A null format logs nothing.
     */
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void fatal(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    log4cpp::Category& root;
};

#endif
