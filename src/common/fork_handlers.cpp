#include "common/fork_handlers.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace vorx {

bool ForkHandlers::place(void (*child)()) noexcept
{
    for (;;) {
        int seen = state_.load(std::memory_order_acquire);
        if (seen == kPlaced) return true;
        const int self = static_cast<int>(getpid());
        // Another thread of this process is placing them: wait for it. In a
        // child forked before they were in place that thread is not there,
        // and the child takes over.
        if (seen == self) {
            sched_yield();
            continue;
        }
        if (!state_.compare_exchange_weak(seen, self, std::memory_order_acquire)) continue;
        const bool placed = pthread_atfork(prepare_, parent_, child) == 0;
        state_.store(placed ? kPlaced : kNotPlaced, std::memory_order_release);
        return placed;
    }
}

}  // namespace vorx
