#include <vorxlabelmgr/logger.h>

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include "common/cancel_scope.h"
#include "common/line_writer.h"
#include "common/text_escape.h"
#include "log/logger_files.h"
#include "log/logger_lock.h"

using vorx::logging::ConfigurationScope;
using vorx::logging::Hold;
using vorx::logging::LockHold;
using vorx::logging::rootCategory;
using vorx::logging::shutDownAtExitDone;

namespace {

const char kPropertiesFile[] = "/etc/vorx/label/vorx-label-log.properties";
const char kFallbackPattern[] = "%d{%Y-%m-%d %H:%M:%S.%l} %t [%p] %m %n";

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
        vorx::appendEscaped(message, std::string_view(text, static_cast<size_t>(length)));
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
    if (Logger* built = vorx::logging::instance.load(std::memory_order_acquire)) return built;
    vorx::CancelDisabled noCancel;
    vorx::logging::requireForkHandlers();
    return vorx::logging::buildInstance();
}

Logger::Logger() : root(rootCategory())
{
    vorx::CancelDisabled noCancel;
    LockHold hold(Hold::owner);
    // A first use that lost the race with exit() configures nothing.
    if (shutDownAtExitDone()) return;
    ConfigurationScope scope;
    try {
        log4cpp::PropertyConfigurator::configure(kPropertiesFile);
    } catch (const std::runtime_error&) {
        vorx::writeLine(std::cout, {"read log config error."});
        // unique_ptr so that a throwing layout does not leak the appender.
        std::unique_ptr<log4cpp::FileAppender> appender = vorx::logging::makeFallbackAppender();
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
    if (shutDownAtExitDone()) return;
    ConfigurationScope scope;
    log4cpp::PropertyConfigurator::configure(path);
}

Logger::~Logger()
{
    vorx::CancelDisabled noCancel;
    LockHold hold(Hold::owner);
    // After the exit step log4cpp may be gone already.
    if (!shutDownAtExitDone()) log4cpp::Category::shutdown();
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
