#ifndef VORX_TEST_CHILD_PROCESS_H
#define VORX_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// Programs the tests start and talk to over pipes.
namespace vorxtest {

// fork() for a child that must not outlive the test, however the test ends:
// the child gets SIGKILL when its parent goes, and ends at once (status 125)
// when the parent is gone before it could ask for that. The kernel sends the
// signal when the thread that forked ends, not the process: fork from the
// thread that waits for the child. It sends it with the parent's rights, so a
// child that became a third user is not reached while the test acts as
// another (seteuid). Only system calls run in the child before this returns,
// so it may be used where other threads hold locks.
pid_t forkChild();

// fork + exec of args[0] (a path) with standard input and output on `in` and
// `out` (-1: /dev/null) and standard error on `err` (-1: this process's own).
// The child ends with the test (as forkChild()). Refused off the main thread,
// whose end would take the child with it while the test goes on. The child's
// pid, or -1 with the reason.
pid_t spawn(const std::vector<std::string>& args, int in, int out, int err, std::string* why);

// One line from `fd`, without its newline, into `line`; `buffered` keeps what
// was read beyond it. False with the reason when no line came within
// `timeoutMs`, or at the end of the stream.
bool readLine(int fd, std::string* buffered, std::string* line, int timeoutMs, std::string* why);

// Everything left to read from `fd` until its end (or an error), a signal's
// interruption retried. The descriptor stays open.
std::string readToEnd(int fd);

}  // namespace vorxtest

#endif
