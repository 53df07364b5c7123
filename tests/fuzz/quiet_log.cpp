/*
 * Writes a logging configuration that keeps FATAL records only into the two directories made
 * private first, then builds the Logger from it.
 */
#include "quiet_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <vorxlabelmgr/logger.h>

#include "mount_ns.h"
#include "text_files.h"

namespace vorxfuzz {

void quietLogger()
{
    const std::string properties =
        "log4cpp.rootCategory=FATAL, quiet\n"
        "log4cpp.appender.quiet=FileAppender\n"
        "log4cpp.appender.quiet.fileName=/var/log/vorx/fuzz.log\n"
        "log4cpp.appender.quiet.layout=BasicLayout\n";
    // This default reason is what gets printed when writeTextFile fails, since only privateDir
    // takes the string to fill in.
    std::string why = "cannot write the log configuration";
    // The directories come first, because the file is written into the first one.
    if (!vorxtest::privateDir("/etc/vorx/label", &why) || !vorxtest::privateDir("/var/log/vorx", &why) ||
        !vorxtest::writeTextFile("/etc/vorx/label/vorx-label-log.properties", properties)) {
        std::fprintf(stderr, "no private log directories, so nothing is run: %s\n", why.c_str());
        std::exit(77);
    }
    Logger::getInstance();  // built here, from the private configuration
}

}  // namespace vorxfuzz
