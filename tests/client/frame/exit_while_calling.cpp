// Four threads make client calls without pause while main returns. However
// exit and the calls interleave, no call may read what exit destroyed.
#include <vorxlabelmgr/labelmgr_client.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

// Not on main's stack, which exit() reuses while the threads still run.
std::atomic<unsigned> called{0};

}  // namespace

int main()
{
    alarm(20);  // a hang in exit fails the run instead of stalling the test
    for (int i = 0; i < 4; ++i)
        std::thread([] {
            for (;;) {
                uint64_t id = 0;
                getPkgId("a", &id);
                called.fetch_add(1);
            }
        }).detach();
    while (called.load() < 8) sched_yield();
    return 0;
}
