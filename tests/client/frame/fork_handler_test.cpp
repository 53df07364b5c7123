// Each area puts its fork handlers in place at its first call that needs them.
// When that fails for want of memory, the call fails as it documents for want
// of memory, touching nothing the handlers guard, and the next call tries
// again. pthread_atfork is replaced in this program alone: the static
// archive's reference binds to the one below.
#include <vorxlabelmgr/label_notify.h>
#include <vorxlabelmgr/labelmgr_client.h>
#include <vorxlabelmgr/logger.h>
#include <vorxlabelmgr/zmq_socket.h>

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

// Before any header whose function-local statics make the compiler declare
// __dso_handle itself.
extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(), void* dso);
extern "C" void* __dso_handle;

#include "log_capture.h"
#include "private_bus.h"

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

// What one call that needs an area's handlers gave, as text.
using Call = std::string (*)(vorxtest::LabelMgrPeer& peer);

std::string clientCall(vorxtest::LabelMgrPeer& peer)
{
    const size_t sentBefore = peer.calls().size();
    uint64_t id = 7;
    CaptureStderr();
    const int rc = getPkgId("a", &id);
    const std::string err = GetCapturedStderr();
    return std::to_string(rc) + ", id " + std::to_string(id) + ", '" + err + "', sent " +
           std::to_string(peer.calls().size() - sentBefore);
}

std::string loggerCall(vorxtest::LabelMgrPeer&)
{
    vorxtest::LogTail log(vorxtest::kCapturedLog);
    std::string outcome;
    try {
        Logger::getInstance()->error("logged");
        outcome = "a Logger";
    } catch (const std::bad_alloc&) {
        outcome = "std::bad_alloc";
    }
    return outcome + ", '" + log.takeText() + "'";
}

// The subscriber table's handlers, placed when a handle is made.
std::string subscriberCall(vorxtest::LabelMgrPeer&)
{
    std::string outcome;
    CaptureStderr();
    try {
        delete static_cast<ZMQSocket*>(createSubscriber());
        outcome = "a handle";
    } catch (const std::bad_alloc&) {
        outcome = "std::bad_alloc";
    }
    return outcome + ", '" + GetCapturedStderr() + "'";
}

struct Row {
    const char* area;
    bool (*ready)(std::string* why);  // what the area needs besides the bus
    Call call;
    const char* whenRefused;
    const char* whenPlaced;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.area;
}

const Row kRows[] = {
    {"client", nullptr, clientCall, "-3, id 7, '', sent 0", "0, id 42, '', sent 1"},
    {"logger", vorxtest::captureLog, loggerCall, "std::bad_alloc, ''", "a Logger, '[ERROR] logged\n'"},
    {"subscriber_table", nullptr, subscriberCall, "std::bad_alloc, ''", "a handle, ''"},
};

class ForkHandler : public vorxtest::LabelMgrPeerTest, public testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        // The mount namespace comes before anything that could start a thread.
        if (GetParam().ready) VORX_SKIP_UNLESS(GetParam().ready, "not ready");
        vorxtest::LabelMgrPeerTest::SetUp();
    }
};

TEST_P(ForkHandler, RefusedForWantOfMemoryFailsTheCallAndIsTriedAgain)
{
    const Row& row = GetParam();
    ASSERT_TRUE(peer.reply("getPkgId", "t", "42"));
    const int before = placed.load();
    refusals = 2;
    EXPECT_EQ(row.whenRefused, row.call(peer));
    EXPECT_EQ(row.whenRefused, row.call(peer));
    EXPECT_EQ(before, placed.load());

    EXPECT_EQ(row.whenPlaced, row.call(peer));
    EXPECT_EQ(row.whenPlaced, row.call(peer));
    EXPECT_EQ(before + 1, placed.load()) << "placed once, and only once";
}

INSTANTIATE_TEST_SUITE_P(Areas, ForkHandler, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.area); });

}  // namespace
