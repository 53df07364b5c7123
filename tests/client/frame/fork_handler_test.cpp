// The frame puts its fork handler in place at the first call. When that fails
// for want of memory the call gives -3 with no line and sends nothing, and the
// next call tries again. pthread_atfork is replaced in this program alone: the
// static archive's reference binds to the one below.
#include <vorxlabelmgr/labelmgr_client.h>

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "private_bus.h"
#include "thread_sanitizer.h"

extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(), void* dso);
extern "C" void* __dso_handle;

namespace {

std::atomic<int> refusals{0};
std::atomic<int> placed{0};

}  // namespace

// glibc's own pthread_atfork is this call with the caller's module handle.
extern "C" int pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept
{
    if (refusals.load() > 0) {
        --refusals;
        return ENOMEM;
    }
    ++placed;
    return __register_atfork(prepare, parent, child, __dso_handle);
}

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class ForkHandler : public vorxtest::LabelMgrPeerTest {};

TEST_F(ForkHandler, RefusedForWantOfMemoryGivesMinus3AndIsTriedAgain)
{
    VORX_SKIP_UNDER_THREAD_SANITIZER("its pthread_once keeps a routine that threw as running, so the next call waits");
    ASSERT_TRUE(peer.reply("getPkgId", "t", "42"));
    uint64_t id = 7;
    refusals = 2;
    CaptureStderr();
    EXPECT_EQ(-3, getPkgId("a", &id));
    EXPECT_EQ(-3, getPkgId("a", &id));
    EXPECT_EQ("", GetCapturedStderr());
    EXPECT_EQ(7u, id);
    EXPECT_TRUE(peer.calls().empty());
    EXPECT_EQ(0, placed.load());

    EXPECT_EQ(0, getPkgId("a", &id));
    EXPECT_EQ(42u, id);
    EXPECT_EQ(0, getPkgId("a", &id));
    EXPECT_EQ(1, placed.load()) << "placed once, and only once";
}

}  // namespace
