#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "log_capture.h"
#include "text_files.h"

namespace {

// Runs the program once with standard output discarded; its wait status.
int runOnce(const std::vector<std::string>& args)
{
    std::string why;
    const pid_t pid = vorxtest::spawn(args, -1, -1, -1, &why);
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

std::string describe(int run, int status)
{
    return " run " + std::to_string(run) + ": " +
           (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "status " + std::to_string(status));
}

// Every run is a chance for exit() to meet a record in flight; one crash or
// hang in any of them is the fault.
TEST(LoggerAtExit, ARecordLoggedWhileTheProcessExitsIsDroppedNotACrash)
{
    VORX_SKIP_UNLESS(vorxtest::privateLogDirs, "no private mount namespace");
    std::string failures;
    for (int run = 0; run < 30; ++run) {
        const int status = runOnce({VORX_EXIT_WHILE_LOGGING});
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures += describe(run, status);
    }
    EXPECT_EQ(failures, "");
}

// exit() begins before, during or after the process's first record, as the
// runs' delays fall: what log4cpp builds for it must outlive it.
TEST(LoggerAtExit, AFirstRecordThatExitOvertakesIsDroppedNotACrash)
{
    VORX_SKIP_UNLESS(vorxtest::privateLogDirs, "no private mount namespace");
    std::string failures;
    for (int run = 0; run < 30; ++run) {
        const int status = runOnce({VORX_EXIT_WHILE_LOGGING, std::to_string(run * 100)});
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures += describe(run, status);
    }
    EXPECT_EQ(failures, "");
}

// The first record's configuration is still in log4cpp when exit() begins:
// log4cpp's state must outlive it, and the process end with status 0.
TEST(LoggerAtExit, AConfigurationInFlightWhenTheProcessExitsRunsToItsEndFirst)
{
    VORX_SKIP_UNLESS(vorxtest::privateLogDirs, "no private mount namespace");
    const char fifo[] = "/var/log/vorx/blocking.log";
    ASSERT_EQ(mkfifo(fifo, 0600), 0);
    ASSERT_TRUE(vorxtest::writeTextFile(vorxtest::kLogProperties, vorxtest::debugProperties(fifo)));
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::string why;
    const pid_t pid = vorxtest::spawn({VORX_EXIT_WHILE_CONFIGURING}, -1, out[1], -1, &why);
    close(out[1]);
    ASSERT_GT(pid, 0) << why;
    std::string buffered, line;
    const bool exiting = vorxtest::readLine(out[0], &buffered, &line, 15000, &why);
    // Time for exit() to run the handlers registered last.
    if (exiting) usleep(200 * 1000);
    const int reader = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string rest = buffered + vorxtest::readToEnd(out[0]);
    close(out[0]);
    if (reader >= 0) close(reader);
    ASSERT_TRUE(exiting) << why;
    EXPECT_EQ(line, "exiting");
    // A configuration that met freed state fails, and the fallback says so.
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "status " + std::to_string(status));
}

}  // namespace
