#ifndef VORX_LOG_LOGGER_FILES_H
#define VORX_LOG_LOGGER_FILES_H

#include <memory>
#include <set>

namespace log4cpp {
class Appender;
class FileAppender;
}  // namespace log4cpp

namespace vorx {
namespace logging {

// The fallback appender, named "rootAppender", on the fallback file as the
// library opened and checked it; never inherited by a child. Without a usable
// file it writes nothing.
std::unique_ptr<log4cpp::FileAppender> makeFallbackAppender();

using AppenderSet = std::set<log4cpp::Appender*>;

// Configures log4cpp, then keeps the descriptors of the appenders the
// configuration set up (not those the host program had before) from every
// program the process execs later.
class ConfigurationScope {
public:
    ConfigurationScope();
    ~ConfigurationScope();
    ConfigurationScope(const ConfigurationScope&) = delete;
    ConfigurationScope& operator=(const ConfigurationScope&) = delete;

private:
    const AppenderSet before_;
};

}  // namespace logging
}  // namespace vorx

#endif
