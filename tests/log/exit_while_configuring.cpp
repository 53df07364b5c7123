// A second thread makes the process's first record, and with it the logger's
// configuration, whose appender file is a FIFO: the configuration blocks in
// the open until a reader comes. Main returns meanwhile; the test opens the
// FIFO only once exit() has begun, so the configuration goes on during exit.
#include <vorxlabelmgr/logger.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::atomic<pid_t> loggingThread{0};

// Whether the thread is in an open: the first field of its syscall file is
// the number of the call it is in.
bool inOpen(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(in >> number)) return false;
#ifdef SYS_open
    if (number == SYS_open) return true;
#endif
    return number == SYS_openat;
}

}  // namespace

int main()
{
    alarm(20);  // a hang in exit fails the run instead of stalling the test
    std::thread([] {
        loggingThread.store(static_cast<pid_t>(syscall(SYS_gettid)));
        Logger::getInstance()->error("first record");
    }).detach();
    // Blocked, not just passing through the open of a regular file.
    for (int seen = 0; seen < 5;) {
        usleep(5000);
        const pid_t tid = loggingThread.load();
        seen = tid != 0 && inOpen(tid) ? seen + 1 : 0;
    }
    std::puts("exiting");
    std::fflush(stdout);
    return 0;
}
