// The private bus and the peer leave nothing behind, also when the test
// process dies without tearing down.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "child_process.h"
#include "private_bus.h"
#include "process_probe.h"
#include "text_files.h"

namespace {

using vorxtest::endedWithin;
using vorxtest::fileExists;
using vorxtest::goneWithin;
using vorxtest::processGone;

TEST(Harness, StopEndsDaemonAndPeerAndRemovesTheDirectory)
{
    vorxtest::PrivateSystemBus bus;
    vorxtest::LabelMgrPeer peer;
    std::string why;
    ASSERT_TRUE(bus.start(&why)) << why;
    ASSERT_TRUE(peer.start(vorxtest::LabelMgrPeer::Mode::Scripted, bus, &why)) << why;
    pid_t busPid = bus.pid(), peerPid = peer.pid();
    std::string dir = bus.dir();
    ASSERT_FALSE(processGone(busPid));
    ASSERT_TRUE(fileExists(dir + "/socket"));
    peer.stop();
    EXPECT_FALSE(processGone(busPid)) << "an orderly peer stop keeps the bus";
    bus.stop();
    EXPECT_TRUE(processGone(peerPid));
    EXPECT_TRUE(goneWithin(busPid, dir, 5000));
}

// Killed as a time-out kills a test: nothing of it runs any more, yet its
// buses and peer end with it, and the next run removes their folders (the
// peer may get to its own bus's folder first; the bare bus's is left to a
// later run alone).
TEST(Harness, ATestKilledLeavesNoBusBehind)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = vorxtest::forkChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        vorxtest::PrivateSystemBus bus, bareBus;
        vorxtest::LabelMgrPeer peer;
        std::string why;
        if (!bus.start(&why) || !peer.start(vorxtest::LabelMgrPeer::Mode::Scripted, bus, &why) || !bareBus.start(&why))
            _exit(1);
        std::string report = std::to_string(bus.pid()) + " " + std::to_string(peer.pid()) + " " + bus.dir() + " " +
                             std::to_string(bareBus.pid()) + " " + bareBus.dir() + "\n";
        if (write(fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(1);
        for (;;) pause();
    }
    close(fds[1]);
    std::string line, why, buffered;
    bool reported = vorxtest::readLine(fds[0], &buffered, &line, 20000, &why);
    close(fds[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(reported) << why;
    long busPid = 0, peerPid = 0, bareBusPid = 0;
    char dir[400] = {}, bareDir[400] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld %ld %399s %ld %399s", &busPid, &peerPid, dir, &bareBusPid, bareDir), 5)
        << line;
    for (long pid : {busPid, peerPid, bareBusPid})
        EXPECT_TRUE(endedWithin(static_cast<pid_t>(pid), 1000)) << pid << " left, of: " << line;
    // Another test program's sweep may have removed them already, or hold a
    // folder's lock while it removes it: sweep again until both are gone.
    for (int i = 0; i < 300 && (fileExists(dir) || fileExists(bareDir)); ++i) {
        vorxtest::removeDeadBusDirs();
        if (fileExists(dir) || fileExists(bareDir)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fileExists(dir));
    EXPECT_FALSE(fileExists(bareDir));
}

}  // namespace
