// The cancellation rule, export by export: with a cancel pending, each call
// runs to its end and the cancel acts at the caller's next cancellation point
// after it; recvLabelChangeMsg and the wrapper's send and recv are the
// cancellation points instead. Every export of the committed list has its row.
#include <vorxlabelmgr/cmd_file.h>
#include <vorxlabelmgr/file_label.h>
#include <vorxlabelmgr/label_context.h>
#include <vorxlabelmgr/label_notify.h>
#include <vorxlabelmgr/labelmgr_client.h>
#include <vorxlabelmgr/logger.h>
#include <vorxlabelmgr/path_utils.h>
#include <vorxlabelmgr/pattern.h>
#include <vorxlabelmgr/process_label.h>
#include <vorxlabelmgr/sm3.h>
#include <vorxlabelmgr/zmq_socket.h>

#include <stdio.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "private_bus.h"
#include "test_publisher.h"
#include "text_files.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Declared ahead so that Row's callbacks can take the fixture by reference before its definition.
class CancelRule;

// What a row's call needs besides the private log directories, which every
// row has, since most exports log.
enum class Needs { Nothing, Bus, Publisher };

// Whether the call holds the cancel off or is where it acts.
enum class Kind { HoldsOff, CancellationPoint };

// One row per export: the call to make under a pending cancel, which kind of behaviour to expect,
// and an optional check run after the thread has ended.
struct Row {
    const char* name;     // as the export list names it, up to its arguments
    const char* variant;  // tells overloads apart, "" for none
    Needs needs;
    Kind kind;
    // Runs on the thread with the cancel pending: true when the call gave
    // what it should.
    std::function<bool(CancelRule&)> call;
    // Afterwards, on the test's thread: what the call left is right.
    std::function<bool(CancelRule&)> after = [](CancelRule&) { return true; };
};

// Lets GoogleTest print a row in its messages as name plus variant, such as
// "Logger::Logger(path)", instead of raw bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name << row.variant;
}

// AddressSanitizer does not see the unwinding of a cancel: the frames it
// leaves keep their poison, which the thread's own exit then trips over.
void forgetUnwoundFrames(void*)
{
#if defined(__SANITIZE_ADDRESS__)
    // Tells AddressSanitizer that the current stack is being left, so it clears the shadow of the
    // frames below.
    __asan_handle_no_return();
#endif
}

// Filled in by the cancelled thread and read by the test thread only after the join. The thread is
// expected to end in pthread_testcancel, so survived must stay false.
struct PendingRun {
    const Row* row;
    CancelRule* fixture;
    bool answered = false;
    bool returned = false;
    bool stateKept = false;
    bool survived = false;
};

void* callWithCancelPending(void* arg)
{
    PendingRun* run = static_cast<PendingRun*>(arg);
    // The handler runs only when the cancel unwinds the thread; pthread_cleanup_pop(0) drops it on
    // the normal path. The push and pop macros must stay in the same block.
    pthread_cleanup_push(forgetUnwoundFrames, nullptr);
    // Deferred and enabled, with the cancel already pending.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    pthread_cancel(pthread_self());
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    // An exception out of a row ends the program, which fails its case.
    run->answered = run->row->call(*run->fixture);
    run->returned = true;
    int state = -1;
    // Setting ENABLE again reads out the old state. A call that disabled cancellation without
    // restoring it shows up as stateKept false, and the cancel can still act below.
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
    run->stateKept = state == PTHREAD_CANCEL_ENABLE;
    // For a HoldsOff row, this is where the pending cancel must end the thread.
    pthread_testcancel();
    run->survived = true;
    pthread_cleanup_pop(0);
    return nullptr;
}

// The text every Logger row writes; logged() expects it after the priority tag.
const std::string kMessage = "cancel pending";

// Each row gets a fresh fixture: a temporary directory holding one file, a private system bus and
// scripted peer for Bus rows, and a publisher plus a subscriber to topic "t" for Publisher rows.
class CancelRule : public testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        VORX_REQUIRE_LOG_CAPTURE();
        log = vorxtest::LogTail(vorxtest::kCapturedLog);
        // mkdtemp rewrites the XXXXXX in place, so pattern then names the created directory.
        char pattern[] = "/tmp/vorx-cancel-rule-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir + "/file";
        // The file holds "text", which the readFile row expects to read back.
        ASSERT_TRUE(vorxtest::writeTextFile(file, "text"));
        if (GetParam().needs == Needs::Bus) {
            unsetenv("DBUSXX_VERBOSE");
            std::string why;
            ASSERT_TRUE(bus.start(&why)) << "private system bus: " << why;
            bus.exportAddress();
            // In Scripted mode, as the client rows below rely on, the peer answers each member
            // with an error.
            ASSERT_TRUE(peer.start(vorxtest::LabelMgrPeer::Mode::Scripted, bus, &why)) << why;
        }
        if (GetParam().needs == Needs::Publisher) {
            publisher = std::make_unique<vorxtest::TestPublisher>();
            ASSERT_EQ(publisher->error(), "");
            subscriber = createSubscriber();
            ASSERT_EQ(subscribeLabelChangeMsg(subscriber, "t"), 0);
            // Waits until the publisher has seen the subscription, so that a message sent later
            // reaches the subscriber.
            ASSERT_TRUE(publisher->awaitSubscriptions(1));
        }
    }

    void TearDown() override
    {
        // Sockets kept by rows, and the subscriber, are deleted here on the test's thread, since
        // the row's thread was cancelled before it could delete them.
        for (ZMQSocket* s : sockets) delete s;
        // subscriber is held as void*, so it is cast back to ZMQSocket* to run the right
        // destructor.
        delete static_cast<ZMQSocket*>(subscriber);
        publisher.reset();
        peer.stop();
        bus.stop();
        // dir stays empty when SetUp failed before mkdtemp, and then nothing is removed.
        if (!dir.empty()) {
            std::vector<std::string> tree;
            traverseDirectory(dir, tree);
            // The list is reversed before removal; each entry is first tried with rmdir and, when
            // that fails, removed with unlink.
            std::reverse(tree.begin(), tree.end());
            for (const std::string& path : tree)
                if (rmdir(path.c_str()) != 0) unlink(path.c_str());
        }
    }

public:
    // A socket the test deletes afterwards, on its own thread.
    ZMQSocket* keep(ZMQSocket* s)
    {
        // Records a socket a row creates so that TearDown deletes it on the test's thread, and
        // returns it so the row can use it in the same expression.
        sockets.push_back(s);
        return s;
    }

    std::string dir, file;
    vorxtest::LogTail log;
    vorxtest::PrivateSystemBus bus;
    vorxtest::LabelMgrPeer peer;
    std::unique_ptr<vorxtest::TestPublisher> publisher;
    void* subscriber = nullptr;
    std::vector<ZMQSocket*> sockets;
    // Logger instances built by the constructor rows, destroyed together with the fixture on the
    // test's thread.
    std::vector<std::unique_ptr<Logger>> loggers;
};

TEST_P(CancelRule, CancelActsAfterTheCallOrInsideItsWait)
{
    // Runs the row on a fresh thread with a cancel already pending, then joins it. Every row must
    // end cancelled and never get past pthread_testcancel.
    const Row& row = GetParam();
    PendingRun run{&row, this};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, callWithCancelPending, &run), 0);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // pthread_timedjoin_np takes an absolute CLOCK_REALTIME deadline, here 30 s ahead.
    deadline.tv_sec += 30;
    void* result = nullptr;
    // A thread that never ends here cannot be taken back: leave the process.
    if (pthread_timedjoin_np(thread, &result, &deadline) != 0) {
        ADD_FAILURE() << "the thread did not end within 30 s";
        // fflush(nullptr) first writes out every stdio buffer, because _exit skips the flushing
        // and destructors that exit would run while the thread still uses the fixture.
        fflush(nullptr);
        _exit(1);
    }
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_FALSE(run.survived);
    // HoldsOff rows must return from the call with the right result and with cancellation still
    // enabled; CancellationPoint rows must instead be ended inside their wait.
    if (row.kind == Kind::HoldsOff) {
        EXPECT_TRUE(run.returned) << "the cancel acted inside the call";
        EXPECT_TRUE(run.answered) << "the call did not give what it should";
        EXPECT_TRUE(run.stateKept) << "the call did not give the thread its cancel state back";
    } else {
        EXPECT_FALSE(run.returned) << "the call returned instead of ending the thread";
    }
    if (row.needs == Needs::Bus) {
        // For Bus rows, exactly one request must have reached the peer, and the sender name it
        // came from must no longer have an owner on the bus.
        EXPECT_EQ(peer.calls().size(), 1u) << "the call did not reach the service";
        // The empty-calls guard avoids indexing an empty vector when the size check above has
        // already failed.
        EXPECT_FALSE(peer.hasOwner(peer.calls().empty() ? "" : peer.calls()[0].sender))
            << "the call's connection is still open";
    }
    // after runs on the test's thread, once the row's thread is gone.
    EXPECT_TRUE(row.after(*this));
}

// A logged record at the given priority, once.
std::function<bool(CancelRule&)> logged(const char* priority)
{
    // For example, logged("WARN") passes only when take() gives exactly the one line "[WARN]
    // cancel pending".
    return [priority](CancelRule& f) {
        return f.log.take() == std::vector<std::string>{std::string("[") + priority + "] " + kMessage};
    };
}

void release(char** lines, int n)
{
    // The null check covers a null array; free(nullptr) is a no-op, so the final free needs no
    // check.
    for (int i = 0; lines != nullptr && i < n; ++i) free(lines[i]);
    free(lines);
}

// One fixed context for the context and xattr rows; only its equality with itself is checked.
const context_t kContext = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 10, 11};

// Rows whose call answers without a service; the call reaches cancellation
// points of the C library inside (files, processes, the log) wherever the
// function touches any.
const Row kLocalRows[] = {
    {"compareContext", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return compareContext(kContext, kContext); }},
    {"contextToString", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) {
         context_t back{};
         // Round trip: the string form, parsed back, must compare equal to kContext.
         return stringToContext(contextToString(kContext), back) == 0 && compareContext(back, kContext);
     }},
    {"stringToContext", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) {
         context_t ctx{};
         // Text that is not a context must be refused with a non-zero result.
         return stringToContext("no label text", ctx) != 0;
     }},
    {"containsEscapeChars", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return containsEscapeChars("a\\*") != 0; }},
    {"removeEscapeChars", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return removeEscapeChars("a\\*") == "a*"; }},
    {"containsWildcard", "", Needs::Nothing, Kind::HoldsOff, [](CancelRule&) { return containsWildcard("/a/*") != 0; }},
    {"wildcardsToRegex", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return !wildcardsToRegex("/a/*").empty(); }},
    {"matchesPattern", "", Needs::Nothing, Kind::HoldsOff, [](CancelRule&) { return matchesPattern("/a/*", "/a/b"); }},
    {"searchFilesByPattern", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return searchFilesByPattern(f.dir + "/fi*") == std::vector<std::string>{f.file}; }},
    {"getSM3HashValue", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return !getSM3HashValue("abc").empty(); }},
    {"getSM3HashLast32Bits", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return getSM3HashLast32Bits("abc") == getSM3HashLast32Bits("abc"); }},
    {"getSM3HashLast64Bits", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return getSM3HashLast64Bits("abc") == getSM3HashLast64Bits("abc"); }},
    {"getKmodNameHash", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return getKmodNameHash("ext4", 4) == getKmodNameHash("ext4", 4); }},
    {"formatPath", "", Needs::Nothing, Kind::HoldsOff, [](CancelRule&) { return formatPath("//a//b/") == "/a/b"; }},
    {"pathIsDir", "", Needs::Nothing, Kind::HoldsOff, [](CancelRule& f) { return pathIsDir(f.dir.c_str()) == 1; }},
    {"pathIsLinkFile", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return pathIsLinkFile(f.file.c_str()) == 0; }},
    {"pathIsExists", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return pathIsExists(f.file.c_str()) == 0; }},
    {"isPartitionReadOnly", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return isPartitionReadOnly(f.dir.c_str()) == 0; }},
    {"getRealPath", "", Needs::Nothing, Kind::HoldsOff, [](CancelRule& f) { return getRealPath(f.file) == f.file; }},
    {"getLinkRealPath", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return !getLinkRealPath(f.dir + "/missing").empty(); }},
    {"findFirstExistingParentDir", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return findFirstExistingParentDir(f.dir + "/a/b") == f.dir; }},
    {"getParentDirWithoutWildcard", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return getParentDirWithoutWildcard(f.dir + "/*/b").find(f.dir) == 0; }},
    {"isSubDirectory", "", Needs::Nothing, Kind::HoldsOff, [](CancelRule& f) { return isSubDirectory(f.file, f.dir); }},
    {"traverseDirectory", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) {
         std::vector<std::string> tree;
         return traverseDirectory(f.dir, tree) == 0 && !tree.empty();
     }},
    {"getFileLabelFromXattr", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) {
         context_t ctx{};
         // The row writes a label first, so the read has one to find, and the two must compare
         // equal.
         return setFileLabelToXattr(f.file.c_str(), kContext, 1) == 0 &&
                getFileLabelFromXattr(f.file.c_str(), ctx, 1) == 0 && compareContext(ctx, kContext);
     }},
    {"setFileLabelToXattr", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return setFileLabelToXattr(f.file.c_str(), kContext, 1) == 0; }},
    {"getFileSidFromXattr", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) {
         vorx_id_t id{};
         return getFileSidFromXattr(f.file.c_str(), id, 1) == -1;  // no label yet: logged
     }},
    {"getFileCreateOidFromXattr", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) {
         vorx_id_t id{};
         // A path that does not exist must give -1.
         return getFileCreateOidFromXattr((f.dir + "/missing").c_str(), id, 1) == -1;
     }},
    {"findProcessExeFile", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return !findProcessExeFile().empty(); }},
    // No process is given, so no procfs label is touched.
    {"updateProcessAttr", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return updateProcessAttr({}, f.dir + "/missing") == -1; }},
    {"excuteCmd", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) {
         int n = 0;
         // excuteCmd hands back n lines; "echo x" must give exactly one line, "x", which is
         // released with release().
         char** lines = excuteCmd("echo x", &n);
         const bool ok = n == 1 && std::string(lines[0]) == "x";
         release(lines, n);
         return ok;
     }},
    {"readFile", "", Needs::Nothing, Kind::HoldsOff, [](CancelRule& f) { return readFile(f.file) == "text"; }},
    {"writeFile", "", Needs::Nothing, Kind::HoldsOff, [](CancelRule& f) { return writeFile(f.file, "new"); },
     [](CancelRule& f) { return vorxtest::readTextFile(f.file) == "new"; }},

    {"Logger::getInstance", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return Logger::getInstance() != nullptr; }},
    {"Logger::Logger", "()", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) {
         // Kept in the fixture so the object is destroyed later, on the test's thread.
         f.loggers.emplace_back(new Logger());
         return true;
     }},
    {"Logger::Logger", "(path)", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) {
         f.loggers.emplace_back(new Logger(vorxtest::kLogProperties));
         return true;
     }},
    {"Logger::~Logger", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) {
         // Built and destroyed within the call, so the destructor itself runs with the cancel
         // pending.
         delete new Logger(vorxtest::kLogProperties);
         return true;
     }},
    {"Logger::debug", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return Logger::getInstance()->debug("%s", kMessage.c_str()), true; }, logged("DEBUG")},
    {"Logger::info", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return Logger::getInstance()->info("%s", kMessage.c_str()), true; }, logged("INFO")},
    {"Logger::warn", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return Logger::getInstance()->warn("%s", kMessage.c_str()), true; }, logged("WARN")},
    {"Logger::error", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return Logger::getInstance()->error("%s", kMessage.c_str()), true; }, logged("ERROR")},
    {"Logger::fatal", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) { return Logger::getInstance()->fatal("%s", kMessage.c_str()), true; }, logged("FATAL")},

    {"ZMQSocket::ZMQSocket", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return f.keep(new ZMQSocket(ZMQSocket::PUB)) != nullptr; }},
    {"ZMQSocket::~ZMQSocket", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule&) {
         // Same pattern for the socket destructor: it runs inside the call, with the cancel
         // pending.
         delete new ZMQSocket(ZMQSocket::SUB);
         return true;
     }},
    {"ZMQSocket::bind", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) {
         // Binds an ipc endpoint under the temporary directory; the after check finds the socket
         // file there.
         f.keep(new ZMQSocket(ZMQSocket::PUB))->bind("ipc://" + f.dir + "/bound");
         return true;
     },
     [](CancelRule& f) { return vorxtest::fileExists(f.dir + "/bound"); }},
    {"ZMQSocket::connect", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) {
         // Connects to an endpoint nobody has bound; ZeroMQ connects in the background, so the
         // call returns without a peer.
         f.keep(new ZMQSocket(ZMQSocket::SUB))->connect("ipc://" + f.dir + "/nobody");
         return true;
     }},
    {"ZMQSocket::subscribe", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) {
         f.keep(new ZMQSocket(ZMQSocket::SUB))->subscribe("t");
         return true;
     }},
    // A push socket without a peer waits to send; a subscriber without a
    // publisher waits to receive.
    {"ZMQSocket::send", "", Needs::Nothing, Kind::CancellationPoint,
     [](CancelRule& f) {
         ZMQSocket* s = f.keep(new ZMQSocket(ZMQSocket::PUSH));
         s->bind("ipc://" + f.dir + "/push");
         s->send("frame", false);
         // Reached only if send returns, which for a CancellationPoint row counts as a failure.
         return true;
     }},
    {"ZMQSocket::recv", "", Needs::Nothing, Kind::CancellationPoint,
     [](CancelRule& f) {
         ZMQSocket* s = f.keep(new ZMQSocket(ZMQSocket::SUB));
         // An empty prefix subscribes to every message, and binding with no publisher leaves recv
         // waiting.
         s->subscribe("");
         s->bind("ipc://" + f.dir + "/sub");
         return !s->recv().empty();
     }},

    {"createSubscriber", "", Needs::Nothing, Kind::HoldsOff,
     [](CancelRule& f) { return f.keep(static_cast<ZMQSocket*>(createSubscriber())) != nullptr; }},
    {"subscribeLabelChangeMsg", "", Needs::Publisher, Kind::HoldsOff,
     [](CancelRule& f) { return subscribeLabelChangeMsg(f.subscriber, "u") == 0; },
     [](CancelRule& f) { return f.publisher->awaitSubscriptions(1); }},
    // The cancel ends the wait, and the handle still receives.
    {"recvLabelChangeMsg", "", Needs::Publisher, Kind::CancellationPoint,
     [](CancelRule& f) {
         char* body = nullptr;
         // Nothing is published before the cancel, so recvLabelChangeMsg waits and the cancel ends
         // the thread there; body is freed only if the call returns.
         const bool ok = recvLabelChangeMsg(f.subscriber, &body) == 0;
         free(body);
         return ok;
     },
     [](CancelRule& f) {
         char* body = nullptr;
         // The publisher sends on topic "t" afterwards, and receiving exactly that body shows the
         // handle still works.
         const bool sent = f.publisher->send({"t", "after the cancel"});
         const bool ok =
             sent && recvLabelChangeMsg(f.subscriber, &body) == 0 && body == std::string("after the cancel");
         free(body);
         return ok;
     }},
};

// The client rows: the scripted peer answers each member with an error, so
// each call makes its whole exchange with the bus and fails with its code.
USER_SET_ITEM* gOut = nullptr;
// The client rows write into these globals; only return codes are checked, never what lands here.
const char* gNames[] = {"a"};
uint64_t gIds[1];
uint64_t gId64;
uint32_t gId32;
unsigned long gOid;
VORX_ID gRecord;
std::map<std::string, VORX_ID> gOids;
std::map<std::string, std::map<std::string, std::vector<VORX_ID>>> gPolicyIds;

struct ClientCall {
    const char* name;
    // The return code expected when the peer answers with an error: -2 for most calls, -3 for
    // setLabelForPkg, -1 for the status and map-filling calls, and 0 for calls that give nothing.
    int code;
    int (*call)();
};

const ClientCall kClientCalls[] = {
    {"getPkgId", -2, [] { return getPkgId("a", &gId64); }},
    {"getPkgIds", -2, [] { return getPkgIds(gNames, 1, gIds); }},
    {"setPkgId", -2, [] { return setPkgId("a", 1); }},
    {"queryUserSetPkgId", -2, [] { return queryUserSetPkgId("a", &gId64); }},
    {"showUserSetPkgId", -2, [] { return showUserSetPkgId(&gOut); }},
    {"delUserSetPkgId", -2, [] { return delUserSetPkgId("a"); }},
    {"clearUserSetPkgId", -2, [] { return clearUserSetPkgId(); }},
    {"getFileOid", -2, [] { return getFileOid("/a", &gRecord); }},
    {"setFileOid", -2, [] { return setFileOid("/a", gRecord, 0); }},
    {"queryUserSetFileOid", -2, [] { return queryUserSetFileOid("/a", &gOut, 0); }},
    {"showUserSetFileOid", -2, [] { return showUserSetFileOid(&gOut); }},
    {"delFileOid", -2, [] { return delFileOid("/a", 0); }},
    {"clearFileOid", -2, [] { return clearFileOid(); }},
    {"getFileSid", -2, [] { return getFileSid("/a", &gRecord); }},
    {"setFileSid", -2, [] { return setFileSid("/a", gRecord, 0); }},
    {"queryUserSetFileSid", -2, [] { return queryUserSetFileSid("/a", &gOut, 0); }},
    {"showUserSetFileSid", -2, [] { return showUserSetFileSid(&gOut); }},
    {"delFileSid", -2, [] { return delFileSid("/a", 0); }},
    {"clearFileSid", -2, [] { return clearFileSid(); }},
    {"getFileTid", -2, [] { return getFileTid("/a", &gId32); }},
    {"setFileTid", -2, [] { return setFileTid("/a", 1, 0); }},
    {"queryUserSetFileTid", -2, [] { return queryUserSetFileTid("/a", &gOut, 0); }},
    {"showUserSetFileTid", -2, [] { return showUserSetFileTid(&gOut); }},
    {"delFileTid", -2, [] { return delFileTid("/a", 0); }},
    {"clearFileTid", -2, [] { return clearFileTid(); }},
    {"getFileInheritFlag", -2, [] { return getFileInheritFlag("/a", &gId32); }},
    {"setFileInheritFlag", -2, [] { return setFileInheritFlag("/a", 1, 0); }},
    {"queryUserSetFileInheritFlag", -2, [] { return queryUserSetFileInheritFlag("/a", &gOut, 0); }},
    {"showUserSetFileInheritFlag", -2, [] { return showUserSetFileInheritFlag(&gOut); }},
    {"delFileInheritFlag", -2, [] { return delFileInheritFlag("/a", 0); }},
    {"clearFileInheritFlag", -2, [] { return clearFileInheritFlag(); }},
    {"setLabelForPkg", -3, [] { return setLabelForPkg(gNames, 1, "p"); }},
    {"getLabelSetStatus", -1, [] { return getLabelSetStatus(); }},
    {"getDeviceOid", -2, [] { return getDeviceOid("sdb", &gOid); }},
    {"getKernelModuleOid", -2, [] { return getKernelModuleOid("ext4", &gOid); }},
    {"getDeviceOids", -1, [] { return getDeviceOids({"x"}, gOids); }},
    {"getKernelModuleOids", -1, [] { return getKernelModuleOids({"x"}, gOids); }},
    {"policies_parse", -1,
     [] {
         // A failed call appends nothing, so gPolicyIds stays as it was.
         return policies_parse({{"k", {"v"}}}, gPolicyIds);
     }},
    // These give nothing on a failed call.
    {"addTagFullSystem", 0, [] { return addTagFullSystem("/p", {"t"}), 0; }},
    {"getPathSm3HashValue", 0, [] { return static_cast<int>(getPathSm3HashValue("/p").size()); }},
    {"restoreSingleFileLabel", 0, [] { return static_cast<int>(restoreSingleFileLabel("/p").size()); }},
    {"restoreSingleFileInitLabel", 0, [] { return static_cast<int>(restoreSingleFileInitLabel("/p").size()); }},
};

std::vector<Row> clientRows()
{
    std::vector<Row> rows;
    for (const ClientCall& c : kClientCalls)
        rows.push_back(Row{c.name, "", Needs::Bus, Kind::HoldsOff, [c](CancelRule&) { return c.call() == c.code; }});
    return rows;
}

std::string rowName(const testing::TestParamInfo<Row>& info)
{
    // GoogleTest parameter names may hold only letters, digits and underscores. "Logger::~Logger"
    // becomes "Logger_destructor", "Logger::Logger" with variant "(path)" becomes
    // "Logger_Logger_path", and with "()" it becomes "Logger_Logger".
    std::string name = std::string(info.param.name) + info.param.variant;
    const size_t tilde = name.find("::~");
    // Everything from "::~" on is replaced, so the class name appears once, before "_destructor".
    if (tilde != std::string::npos) name = name.substr(0, tilde) + "_destructor";
    if (name.size() > 6 && name.compare(name.size() - 6, 6, "(path)") == 0) name.replace(name.size() - 6, 6, "_path");
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '(' || c == ')'; }), name.end());
    std::string::size_type at;
    while ((at = name.find("::")) != std::string::npos) name.replace(at, 2, "_");
    return name;
}

// Both suites run the same test over their own rows, named by rowName.
INSTANTIATE_TEST_SUITE_P(Local, CancelRule, testing::ValuesIn(kLocalRows), rowName);
INSTANTIATE_TEST_SUITE_P(Client, CancelRule, testing::ValuesIn(clientRows()), rowName);

// Each export of the committed list, by its name up to the arguments, has its
// row above, and each row names an export.
TEST(CancelRuleRows, EveryExportHasItsRow)
{
    // VORX_ABI_SYMBOLS names the list file. Each line is cut at its first '(' or '[', so
    // "name(args)" reduces to the export name and overloads collapse into one entry.
    std::ifstream list(VORX_ABI_SYMBOLS);
    ASSERT_TRUE(list.good()) << VORX_ABI_SYMBOLS;
    std::set<std::string> exported;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) exported.insert(line.substr(0, line.find_first_of("([")));
    std::set<std::string> rows;
    // Both Logger::Logger rows land on one set entry too, matching the collapsed overloads.
    for (const Row& r : kLocalRows) rows.insert(r.name);
    for (const ClientCall& c : kClientCalls) rows.insert(c.name);
    std::vector<std::string> withoutRow, withoutExport;
    // set_difference needs sorted ranges, which std::set supplies; the two directions give exports
    // without a row and rows that name no export.
    std::set_difference(exported.begin(), exported.end(), rows.begin(), rows.end(), std::back_inserter(withoutRow));
    std::set_difference(rows.begin(), rows.end(), exported.begin(), exported.end(), std::back_inserter(withoutExport));
    EXPECT_EQ(withoutRow, std::vector<std::string>{}) << "exports without their row here";
    EXPECT_EQ(withoutExport, std::vector<std::string>{}) << "rows for no export";
}

}  // namespace
