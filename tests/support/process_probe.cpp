/*
 * Tells whether a process has ended, counting a zombie as ended, by sending signal 0 and then
 * reading the state letter from /proc/<pid>/stat. The waits poll every 10 ms.
 */
#include "process_probe.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "text_files.h"

namespace vorxtest {

bool processGone(pid_t pid)
{
    if (kill(pid, 0) != 0) return errno == ESRCH;
    const std::string text = readTextFile("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the command name, which may itself hold ')'.
    size_t close = text.rfind(')');
    // The state letter sits two characters after the last ')'. A file too short, or unreadable,
    // counts as not ended.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool endedWithin(pid_t pid, int ms)
{
    for (int i = 0; i < ms / 10; ++i) {
        if (processGone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return processGone(pid);
}

bool goneWithin(pid_t pid, const std::string& path, int ms)
{
    // An `ms` below 10 runs no round, so this returns false.
    for (int i = 0; i < ms / 10; ++i) {
        if (processGone(pid) && !fileExists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace vorxtest
