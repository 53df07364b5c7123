/*
 * Runs a private dbus-daemon and a labelmgr-standin peer for the tests. Each bus lives in its own
 * /tmp/vorx-bus-XXXXXX directory, which holds its socket, its config and a lock file that the test
 * process keeps flock'd. removeDeadBusDirs removes only the directories whose lock it can take,
 * meaning their test process is gone. The bus must be started before the peer, because the peer is
 * given the bus's address, pid and directory. LabelMgrPeer drives the peer with one-line commands
 * over pipes, and each answer ends at an "end", "ok…" or "err…" line. The fixture starts the bus
 * and then the peer, and stops them in the reverse order. BusConnection opens a private libdbus
 * connection registered on such a bus.
 */
#include "private_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include <dbus/dbus.h>

#include "child_process.h"
#include "write_all.h"

namespace vorxtest {

namespace {

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

using vorxtool::writeAll;

// Must match the template in makeDir: the sweep only looks at names with this prefix.
constexpr char kBusDirPrefix[] = "vorx-bus-";
// Made in each directory by start() and held locked by its test process.
constexpr char kLockName[] = "lock";

// Removes the entries of the directory open at `dirFd` (all plain files and
// the socket) and the directory itself when `path` still names it.
void removeDir(int dirFd, const std::string& path)
{
    // The descriptor is duplicated because closedir closes the one given to fdopendir. dirFd stays
    // open for unlinkat, fstat and the caller.
    if (int fd = dup(dirFd); fd >= 0) {
        if (DIR* d = fdopendir(fd)) {
            while (struct dirent* e = readdir(d)) {
                std::string name = e->d_name;
                // Flag 0 removes only non-directories, so a subdirectory would stay and the rmdir
                // below would fail.
                if (name != "." && name != "..") unlinkat(dirFd, name.c_str(), 0);
            }
            closedir(d);
        } else {
            close(fd);
        }
    }
    struct stat mine, named;
    // The directory is removed only if `path` still names the very directory that is open (same
    // device and inode), not something put in its place.
    if (fstat(dirFd, &mine) == 0 && lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino)
        rmdir(path.c_str());
}

// Waits up to `ms` for the child `pid` to end and reaps it.
bool reapedWithin(pid_t pid, int ms)
{
    // Polls every 10 ms, ms/10 + 1 times: 5000 gives 501 checks, about 5 s.
    for (int i = 0; i <= ms / 10; ++i) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD means the pid was already reaped or is not our child; it is counted as ended.
        // EINTR falls through to the sleep and is tried again.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (r < 0 && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

void removeDeadBusDirs()
{
    int tmp = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tmp < 0) return;
    struct stat tmpSt;
    std::vector<std::string> names;
    if (fstat(tmp, &tmpSt) == 0) {
        if (int fd = dup(tmp); fd >= 0) {
            if (DIR* d = fdopendir(fd)) {
                while (struct dirent* e = readdir(d)) {
                    // sizeof counts the terminating NUL, so this compares the 9 prefix characters
                    // alone.
                    if (std::strncmp(e->d_name, kBusDirPrefix, sizeof kBusDirPrefix - 1) == 0)
                        names.push_back(e->d_name);
                }
                closedir(d);
            } else {
                close(fd);
            }
        }
    }
    for (const std::string& name : names) {
        // O_NOFOLLOW: a symlink that carries the prefix is skipped, not followed.
        int dir = openat(tmp, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        struct stat st;
        // Another user's, or the host's seen through a mount namespace: not
        // ours to judge.
        bool ours = fstat(dir, &st) == 0 && st.st_uid == geteuid() && st.st_dev == tmpSt.st_dev;
        // No lock file: a folder being made right now, or the script's.
        int lock = ours ? openat(dir, kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) : -1;
        struct stat lockSt;
        // The lock can only be taken once no open descriptor holds it, which is the case when the
        // test process that made the directory has ended. The file must also be a regular file.
        if (lock >= 0 && fstat(lock, &lockSt) == 0 && S_ISREG(lockSt.st_mode) && flock(lock, LOCK_EX | LOCK_NB) == 0) {
            // Its test is gone, and so is its bus (killed with the test).
            removeDir(dir, "/tmp/" + name);
        }
        // Closing the lock file also releases the lock this sweep may have taken.
        if (lock >= 0) close(lock);
        close(dir);
    }
    close(tmp);
}

// ---- PrivateSystemBus ----

PrivateSystemBus::~PrivateSystemBus()
{
    stop();
}

// A fresh directory with its lock file made and held. A removeDeadBusDirs()
// elsewhere may find the lock file in the moment before it is locked and
// remove the directory: then the file is seen unlinked, and another is made.
bool PrivateSystemBus::makeDir(std::string* why)
{
    // Retries with a new directory only when a sweep took the lock file first; any other failure
    // returns at once.
    for (int attempt = 0; attempt < 10; ++attempt) {
        char tmpl[] = "/tmp/vorx-bus-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            *why = errnoText("mkdtemp");
            return false;
        }
        dir_ = tmpl;
        dirFd_ = open(tmpl, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd_ < 0) {
            *why = errnoText("opening the bus directory");
            rmdir(tmpl);
            return false;
        }
        // O_EXCL guarantees a new file in the new directory, never an existing one.
        lockFd_ = openat(dirFd_, kLockName, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lockFd_ < 0) {
            *why = errnoText("creating the bus directory's lock");
            // stop() removes the half-made directory through dirFd_ and resets the fields.
            stop();
            return false;
        }
        struct stat st;
        // st_nlink > 0 confirms the file was not unlinked by a sweep between its creation and this
        // lock. A failed non-blocking flock means a sweep holds it.
        if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0 && fstat(lockFd_, &st) == 0 && st.st_nlink > 0) return true;
        // Taken by a sweep: leave the directory to it.
        close(lockFd_);
        lockFd_ = -1;
        close(dirFd_);
        dirFd_ = -1;
        dir_.clear();
    }
    *why = "no bus directory could be kept";
    return false;
}

bool PrivateSystemBus::start(std::string* why, const std::string& extraConfig)
{
    // Calling start again first tears down any running bus.
    stop();
    // Only the first start in a process sweeps the directories of dead buses.
    static bool swept = false;
    if (!swept) {
        swept = true;
        removeDeadBusDirs();
    }
    if (!makeDir(why)) return false;
    std::ostringstream conf;
    // The socket goes in the private directory, every user is allowed everything, and extraConfig
    // is put just before the closing tag.
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>system</type>\n"
            "  <listen>unix:path="
         << dir_
         << "/socket</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow own=\"*\"/>\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow receive_sender=\"*\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "  </policy>\n"
         << extraConfig << "\n</busconfig>\n";
    const std::string config = dir_ + "/bus.conf";
    int confFd = openat(dirFd_, "bus.conf", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = confFd >= 0 && writeAll(confFd, conf.str());
    // A failed close also counts as a failed write.
    if (confFd >= 0 && close(confFd) != 0) written = false;
    if (!written) {
        *why = errnoText(("writing " + config).c_str());
        stop();
        return false;
    }
    int fds[2];
    // O_CLOEXEC keeps the pipe from leaking into other children. spawn's dup2 onto descriptor 1
    // clears the flag on that copy only.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *why = errnoText("pipe2");
        stop();
        return false;
    }
    // --nofork: the daemon stays this process's child, so that it ends with it.
    pid_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config}, -1, fds[1], -1,
                 why);
    // The parent closes its write end, so readLine sees the end of the stream if the daemon exits
    // without printing.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        stop();
        return false;
    }
    std::string buffered;
    // --print-address=1 makes the daemon write its address as one line on standard output, which
    // is the pipe.
    bool ok = readLine(fds[0], &buffered, &address_, 20000, why);
    close(fds[0]);
    if (!ok || address_.empty()) {
        *why = "dbus-daemon: " + (ok ? std::string("no address") : *why);
        stop();
        return false;
    }
    return true;
}

void PrivateSystemBus::exportAddress() const
{
    // Overwrites any value, for this process and the children it starts afterwards, so they take
    // this bus as the system bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

void PrivateSystemBus::stop()
{
    if (pid_ > 0) {
        // A stand-in's "quit" may have ended it already: then it waits here
        // to be reaped.
        kill(pid_, SIGTERM);
        // SIGTERM gets up to 5 s, then SIGKILL another 5 s.
        if (!reapedWithin(pid_, 5000)) {
            kill(pid_, SIGKILL);
            reapedWithin(pid_, 5000);
        }
        pid_ = -1;
    }
    if (dirFd_ >= 0) {
        // The directory is removed while the lock is still held, so a sweep elsewhere cannot take
        // the directory at the same moment. The lock is released below.
        removeDir(dirFd_, dir_);
        close(dirFd_);
        dirFd_ = -1;
    }
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
    dir_.clear();
    address_.clear();
}

// ---- LabelMgrPeer ----

LabelMgrPeer::~LabelMgrPeer()
{
    stop();
}

bool LabelMgrPeer::start(Mode mode, const PrivateSystemBus& bus, std::string* why,
                         const std::vector<std::string>& extraArgs)
{
    stop();
    std::string program = standinProgram();
    if (program.empty()) {
        *why = "labelmgr-standin not found (build tools/ or set VORX_LABELMGR_STANDIN)";
        return false;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        *why = errnoText("pipe2");
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        *why = errnoText("pipe2");
        close(in[0]);
        close(in[1]);
        return false;
    }
    // Scripted mode passes --peer; any other mode passes --control.
    std::vector<std::string> args = {program,     mode == Mode::Scripted ? "--peer" : "--control",
                                     "--address", bus.address(),
                                     "--bus-pid", std::to_string(bus.pid()),
                                     "--bus-dir", bus.dir()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The peer's standard input and output are the pipes; its standard error stays this process's
    // own.
    pid_ = spawn(args, in[0], out[1], -1, why);
    // The parent closes the child's ends and keeps in[1] to write commands and out[0] to read
    // answers.
    close(in[0]);
    close(out[1]);
    toPeer_ = in[1];
    fromPeer_ = out[0];
    if (pid_ < 0) {
        stop();
        return false;
    }
    std::string line;
    // The first line must be "ready " followed by the peer's unique name: "ready :1.7" gives
    // ":1.7".
    if (!readLine(fromPeer_, &buffered_, &line, 20000, why) || line.compare(0, 6, "ready ") != 0) {
        // why stays empty (when the caller passed it empty) if a line arrived but was not "ready
        // …".
        if (why->empty()) *why = "unexpected first line from the peer: " + line;
        *why = "labelmgr-standin did not come up: " + *why;
        stop();
        return false;
    }
    uniqueName_ = line.substr(6);
    return true;
}

void LabelMgrPeer::stop()
{
    // SIGTERM ends the peer alone. "quit" or the end of its input (the test
    // died) would take the bus daemon down too, so the pipe stays open until
    // the peer is gone.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        bool reaped = false;
        // Up to 300 polls of 10 ms, about 3 s, then SIGKILL and a blocking wait.
        for (int i = 0; i < 300 && !reaped; ++i) {
            pid_t r = waitpid(pid_, &status, WNOHANG);
            // Any error other than EINTR, such as ECHILD, also ends the wait.
            if (r == pid_ || (r < 0 && errno != EINTR))
                reaped = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
    if (toPeer_ >= 0) close(toPeer_);
    toPeer_ = -1;
    if (fromPeer_ >= 0) close(fromPeer_);
    fromPeer_ = -1;
    // Cleared so that lines left over from this peer are not read as a later peer's answers.
    buffered_.clear();
    uniqueName_.clear();
}

bool LabelMgrPeer::transact(const std::string& line, std::vector<std::string>* answer, std::string* why)
{
    if (toPeer_ < 0) {
        *why = "the peer is not running";
        return false;
    }
    // A newline would reach the peer as two commands.
    if (line.find('\n') != std::string::npos) {
        *why = "a command is one line (escape newlines as \\n)";
        return false;
    }
    if (!writeAll(toPeer_, line + "\n")) {
        *why = errnoText("write to the peer");
        return false;
    }
    for (;;) {
        std::string l;
        // Generous: the peer may be sleeping through a scripted delay.
        if (!readLine(fromPeer_, &buffered_, &l, 120000, why)) return false;
        answer->push_back(l);
        // Lines are collected until one that is "end" or starts with "ok" or "err".
        if (l == "end" || l.compare(0, 2, "ok") == 0 || l.compare(0, 3, "err") == 0) return true;
    }
}

::testing::AssertionResult LabelMgrPeer::simple(const std::string& line)
{
    std::vector<std::string> answer;
    std::string why;
    if (!transact(line, &answer, &why)) return ::testing::AssertionFailure() << line << ": " << why;
    // answer is never empty here: transact returns true only after appending its final line.
    if (answer.back().compare(0, 2, "ok") != 0) return ::testing::AssertionFailure() << line << ": " << answer.back();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult LabelMgrPeer::reply(const std::string& member, const std::string& signature,
                                               const std::string& values)
{
    // An empty signature is sent as "-", so the command keeps all its fields.
    return simple("reply " + member + " " + (signature.empty() ? "-" : signature) + " " + values);
}

::testing::AssertionResult LabelMgrPeer::replyOfAnyShape(const std::string& member, const std::string& signature,
                                                         const std::string& values)
{
    return simple("reply-any " + member + " " + (signature.empty() ? "-" : signature) + " " + values);
}

::testing::AssertionResult LabelMgrPeer::error(const std::string& member, const std::string& name,
                                               const std::string& message)
{
    return simple("error " + member + " " + name + " " + message);
}

::testing::AssertionResult LabelMgrPeer::delay(const std::string& member, int ms)
{
    return simple("delay " + member + " " + std::to_string(ms));
}

::testing::AssertionResult LabelMgrPeer::forget(const std::string& member)
{
    return simple("forget " + member);
}

::testing::AssertionResult LabelMgrPeer::clearCalls()
{
    return simple("clear");
}

std::vector<PeerCall> LabelMgrPeer::calls()
{
    std::vector<std::string> answer;
    std::string why;
    std::vector<PeerCall> out;
    if (!transact("calls", &answer, &why)) {
        // Records a non-fatal test failure and returns no calls.
        ADD_FAILURE() << "reading the peer's call record: " << why;
        return out;
    }
    for (const std::string& l : answer) {
        if (l.compare(0, 5, "call\t") != 0) continue;
        std::vector<std::string> f;
        size_t pos = 5;
        for (;;) {
            size_t tab = l.find('\t', pos);
            f.push_back(l.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        // Pads missing fields with empty strings and drops any extra: "call\ta\tb" gives
        // {"a","b","","","",""}.
        f.resize(6);
        out.push_back(PeerCall{f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return out;
}

bool LabelMgrPeer::hasOwner(const std::string& busName)
{
    std::vector<std::string> answer;
    std::string why;
    if (!transact("has-owner " + busName, &answer, &why)) {
        ADD_FAILURE() << "has-owner: " << why;
        return false;
    }
    // Only an exact "ok yes" answer counts as an owner.
    return answer.back() == "ok yes";
}

// ---- helpers ----

std::string standinProgram()
{
    // A non-empty VORX_LABELMGR_STANDIN wins over the search.
    if (const char* env = std::getenv("VORX_LABELMGR_STANDIN")) {
        if (*env) return env;
    }
    char self[PATH_MAX];
    // One byte is kept free because readlink does not add the terminating NUL.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string dir = self;
    // Walk up from the test program to the build tree's top.
    for (;;) {
        size_t slash = dir.rfind('/');
        // Stops at the root. For /b/tests/t, it tries /b/tests/tools/… and then /b/tools/….
        if (slash == std::string::npos || slash == 0) return "";
        dir.erase(slash);
        std::string candidate = dir + "/tools/labelmgr-standin/labelmgr-standin";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
}

// ---- fixtures ----

void LabelMgrPeerTest::SetUp()
{
    unsetenv("DBUSXX_VERBOSE");
    std::string why;
    // A failed ASSERT returns from SetUp, so the peer is not started without a bus.
    ASSERT_TRUE(bus.start(&why, extraBusConfig())) << "private system bus: " << why;
    bus.exportAddress();
    ASSERT_TRUE(peer.start(peerMode(), bus, &why, peerArgs())) << why;
}

void LabelMgrPeerTest::TearDown()
{
    // The peer goes first, so that stopping it never finds its bus already gone.
    peer.stop();
    bus.stop();
}

BusConnection::BusConnection(const std::string& address)
{
    DBusError err;
    dbus_error_init(&err);
    // A private connection is not shared with other libdbus users. It has to be closed before its
    // last unref.
    conn_ = dbus_connection_open_private(address.c_str(), &err);
    // dbus_bus_register sends Hello. If it fails, the open connection is closed and released, and
    // the constructor reports an error.
    if (conn_ && !dbus_bus_register(conn_, &err)) {
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
        conn_ = nullptr;
    }
    // Falls back to "?" when libdbus gave no message.
    if (!conn_) error_ = err.message ? err.message : "?";
    dbus_error_free(&err);
}

BusConnection::~BusConnection()
{
    if (!conn_) return;
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
}

}  // namespace vorxtest
