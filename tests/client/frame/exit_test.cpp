#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "private_bus.h"

namespace {

class ClientAtExit : public vorxtest::LabelMgrPeerTest {};

// Every run is a chance for exit() to meet a call in flight; a call that read
// the bus address after exit destroyed it would fail with libdbus's complaint
// about the address ("Empty address", "Address does not contain a colon"), or
// crash. The peer answers every call, so no call has a reason to fail.
TEST_F(ClientAtExit, CallsInFlightWhileTheProcessExitsReadNothingDestroyed)
{
    ASSERT_TRUE(peer.reply("getPkgId", "t", "1"));
    std::string failures;
    for (int run = 0; run < 30; ++run) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        std::string why;
        const pid_t pid = vorxtest::spawn({VORX_EXIT_WHILE_CALLING}, -1, fds[1], fds[1], &why);
        close(fds[1]);
        const std::string output = vorxtest::readToEnd(fds[0]);
        close(fds[0]);
        ASSERT_GT(pid, 0) << why;
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures += " run " + std::to_string(run) + ": " +
                        (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                             : "status " + std::to_string(WEXITSTATUS(status)));
        if (!output.empty()) failures += " run " + std::to_string(run) + ": " + output;
    }
    EXPECT_EQ(failures, "");
}

}  // namespace
