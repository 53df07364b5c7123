#ifndef VORX_COMMON_FORK_HANDLERS_H
#define VORX_COMMON_FORK_HANDLERS_H

#include <atomic>

namespace vorx {

// One area's fork handlers, as pthread_atfork takes them. Defined at
// namespace scope and constant-initialised, so nothing runs at load time;
// placed once per process by placeForkHandlers.
class ForkHandlers {
public:
    constexpr ForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) noexcept
        : prepare_(prepare), parent_(parent), child_(child)
    {}
    ForkHandlers(const ForkHandlers&) = delete;
    ForkHandlers& operator=(const ForkHandlers&) = delete;

    // What placeForkHandlers does, with `child` in place of child_.
    bool place(void (*child)()) noexcept;
    // The child handler placeForkHandlers puts in place: in a child forked
    // just as another thread placed them, they are in place already.
    void inChild() noexcept
    {
        state_.store(kPlaced, std::memory_order_relaxed);
        child_();
    }

private:
    static constexpr int kNotPlaced = 0;
    static constexpr int kPlaced = -1;

    void (*const prepare_)();
    void (*const parent_)();
    void (*const child_)();
    // kPlaced, kNotPlaced, or the pid of the process one of whose threads is
    // placing them.
    std::atomic<int> state_{kNotPlaced};
};

// Places `handlers` at the first call that needs them. True once they are
// in place. False when they cannot be placed now (pthread_atfork has no
// memory for them): the caller then fails as it documents for want of
// memory, touching nothing they guard, and its next call tries again. This is
// the one rule for every area. Not pthread_once, which cannot try again
// without throwing through it. Not a cancellation point.
template <ForkHandlers& handlers>
bool placeForkHandlers() noexcept
{
    return handlers.place([] { handlers.inChild(); });
}

}  // namespace vorx

#endif
