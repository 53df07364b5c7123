// A second thread logs without pause while main returns. However exit and the
// records interleave, the process must end with status 0.
// Without argument main returns after 200 records; with one, after that many
// microseconds, so that exit() may overtake the process's first record.
#include <vorxlabelmgr/logger.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// Not on main's stack, which exit() reuses while the thread still runs.
std::atomic<unsigned> logged{0};

}  // namespace

int main(int argc, char** argv)
{
    alarm(20);  // a hang in exit fails the run instead of stalling the test
    std::thread([] {
        for (;;) {
            Logger::getInstance()->error("record %u", logged.load());
            logged.fetch_add(1);
        }
    }).detach();
    if (argc > 1)
        usleep(static_cast<useconds_t>(atoi(argv[1])));
    else
        while (logged.load() < 200) sched_yield();
    return 0;
}
