// The stand-ins as programs: what --help says, the options they refuse, the
// peer's commands, how a scripted peer ends the bus it was given, and the
// script that starts a private bus.
#include <dbus/dbus.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "interface_members.h"
#include "private_bus.h"
#include "process_probe.h"

namespace {

// A child with pipes on its standard streams (standard error too, so that
// --help can be seen to write nothing there).
class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        std::string why;
        pid_ = vorxtest::spawn(args, in[0], out[1], err[1], &why);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Child()
    {
        closeInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool send(const std::string& line)
    {
        std::string s = line + "\n";
        return write(in_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    void closeInput()
    {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // One line of standard output; "" after 10 s or at its end.
    std::string line()
    {
        std::string l, why;
        return vorxtest::readLine(out_, &buffered_, &l, 10000, &why) ? l : "";
    }

    // Everything until the end of both streams, then the exit status.
    int finish(std::string* out, std::string* err)
    {
        closeInput();
        *out = buffered_ + drain(out_);
        *err = drain(err_);
        return exitStatus(10000);
    }

    // The exit code within `ms`; -1 when still running or killed.
    int exitStatus(int ms)
    {
        for (int i = 0; i < ms / 10; ++i) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    static std::string drain(int& fd)
    {
        std::string text = vorxtest::readToEnd(fd);
        close(fd);
        fd = -1;
        return text;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string buffered_;
};

// The script's bus outlives the script on purpose, so nothing ties it to the
// test. The script runs under a keeper process that adopts what it leaves
// running (a subreaper) and lives on after the test: once the test has ended,
// however it ended, the keeper kills whatever of the script still runs, the
// bus among it, and removes the folder the script worked in. The keeper
// leaves the test's process group, so that a signal from the terminal does
// not end it before the test.
class ScriptKeeper {
public:
    // Runs `args` with `TMPDIR` at a fresh folder, standard output and error
    // on `out` and `err`.
    ScriptKeeper(const std::vector<std::string>& args, int out, int err)
    {
        char tmpl[] = "/tmp/vorx-script-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        tmpDir_ = tmpl;
        int lifeline[2], report[2];
        if (pipe2(lifeline, O_CLOEXEC) != 0) return;
        if (pipe2(report, O_CLOEXEC) != 0) {
            close(lifeline[0]);
            close(lifeline[1]);
            return;
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string tmpdir = "TMPDIR=" + tmpDir_;
        pid_ = fork();
        if (pid_ == 0) {
            close(lifeline[1]);
            close(report[0]);
            setpgid(0, 0);
            // The test may be gone when the script's end is reported.
            signal(SIGPIPE, SIG_IGN);
            prctl(PR_SET_CHILD_SUBREAPER, 1);
            pid_t script = fork();
            if (script == 0) {
                signal(SIGPIPE, SIG_DFL);
                int devnull = open("/dev/null", O_RDONLY);
                if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
                putenv(const_cast<char*>(tmpdir.c_str()));
                execv(argv[0], argv.data());
                _exit(127);
            }
            close(out);
            close(err);
            keep(script, lifeline[0], report[1]);
            removeTree(tmpDir_);
            _exit(0);
        }
        close(lifeline[0]);
        close(report[1]);
        if (pid_ < 0) {
            close(lifeline[1]);
            close(report[0]);
            return;
        }
        lifeline_ = lifeline[1];
        report_ = report[0];
    }
    ~ScriptKeeper()
    {
        if (lifeline_ >= 0) close(lifeline_);
        if (report_ >= 0) close(report_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        else if (!tmpDir_.empty())
            rmdir(tmpDir_.c_str());
    }
    ScriptKeeper(const ScriptKeeper&) = delete;
    ScriptKeeper& operator=(const ScriptKeeper&) = delete;

    // The script's exit code, once it has ended; -1 when it could not run or
    // was killed.
    int exitCode()
    {
        std::string buffered, line, why;
        if (report_ < 0 || !vorxtest::readLine(report_, &buffered, &line, 20000, &why)) return -1;
        return std::atoi(line.c_str());
    }

private:
    // In the keeper: reports the script's exit code, reaps what ends, and at
    // the end of the lifeline kills what is left, rounds until nothing is.
    static void keep(pid_t script, int lifeline, int report)
    {
        // Bounded, should the children list be unreadable.
        int roundsLeft = 500;
        for (bool ending = false;;) {
            int status = 0;
            pid_t done;
            while ((done = waitpid(-1, &status, WNOHANG)) > 0) {
                if (done != script) continue;
                const std::string code = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
                if (write(report, code.data(), code.size()) < 0) {
                }
            }
            if (ending && ((done < 0 && errno == ECHILD) || --roundsLeft == 0)) return;
            if (ending) {
                for (pid_t child : children()) kill(child, SIGKILL);
                usleep(10000);
                continue;
            }
            struct pollfd p = {lifeline, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char c;
                if (read(lifeline, &c, 1) <= 0) ending = true;
            }
        }
    }

    // The keeper's children, adopted ones included.
    static std::vector<pid_t> children()
    {
        std::vector<pid_t> pids;
        const std::string self = std::to_string(getpid());
        std::ifstream list("/proc/" + self + "/task/" + self + "/children");
        for (pid_t pid; list >> pid;) pids.push_back(pid);
        return pids;
    }

    // The folder and the folders in it, with their files.
    static void removeTree(const std::string& dir)
    {
        if (DIR* d = opendir(dir.c_str())) {
            while (struct dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                const std::string path = dir + "/" + name;
                if (e->d_type == DT_DIR)
                    removeTree(path);
                else
                    unlink(path.c_str());
            }
            closedir(d);
        }
        rmdir(dir.c_str());
    }

    std::string tmpDir_;
    pid_t pid_ = -1;
    int lifeline_ = -1;
    int report_ = -1;
};

// The verbs that --help lists under "Commands": the lines indented by two.
std::vector<std::string> helpVerbs(const std::string& help)
{
    std::vector<std::string> verbs;
    std::istringstream in(help);
    std::string l;
    bool inCommands = false;
    while (std::getline(in, l)) {
        if (l.rfind("Commands", 0) == 0) inCommands = true;
        if (!inCommands) continue;
        if (l.empty() && !verbs.empty()) break;
        if (l.size() > 2 && l.compare(0, 2, "  ") == 0 && l[2] != ' ') verbs.push_back(l.substr(2, l.find(' ', 2) - 2));
    }
    return verbs;
}

struct ProgramCase {
    const char* name;
    const char* path;
    const char* mustSay;  // a text the help cannot do without
};

const ProgramCase kPrograms[] = {
    {"standin", VORX_LABELMGR_STANDIN_PROGRAM, "--bus-pid PID"},
    {"publisher", VORX_LABEL_PUBLISHER_PROGRAM, "private mount namespace"},
    {"listen", VORX_LABEL_LISTEN_PROGRAM, "-c COUNT"},
};

TEST(ToolHelp, HelpGoesToStandardOutputWithExitZeroAndAWrongOptionFails)
{
    for (const ProgramCase& p : kPrograms) {
        SCOPED_TRACE(p.name);
        std::string out, err;
        Child help({p.path, "--help"});
        EXPECT_EQ(help.finish(&out, &err), 0);
        EXPECT_EQ(out.rfind("usage: ", 0), 0u) << out;
        EXPECT_NE(out.find(p.mustSay), std::string::npos) << out;
        EXPECT_EQ(err, "");

        Child wrong({p.path, "--no-such-option"});
        EXPECT_EQ(wrong.finish(&out, &err), 2);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find("usage: "), std::string::npos) << err;
    }
}

TEST(ToolHelp, StandinListsEveryCommandAndThePeerKnowsEachOneListed)
{
    std::string help, err;
    Child h({VORX_LABELMGR_STANDIN_PROGRAM, "--help"});
    ASSERT_EQ(h.finish(&help, &err), 0);
    std::vector<std::string> verbs = helpVerbs(help);
    EXPECT_EQ(std::set<std::string>(verbs.begin(), verbs.end()),
              (std::set<std::string>{"reply", "reply-any", "error", "delay", "forget", "members", "calls", "clear",
                                     "has-owner", "quit"}))
        << help;

    vorxtest::PrivateSystemBus bus;
    std::string why;
    ASSERT_TRUE(bus.start(&why)) << why;
    Child peer({VORX_LABELMGR_STANDIN_PROGRAM, "--peer", "--address", bus.address()});
    ASSERT_EQ(peer.line().rfind("ready :", 0), 0u);
    for (const std::string& verb : verbs) {
        if (verb == "quit") continue;
        ASSERT_TRUE(peer.send(verb));
        std::string answer = peer.line();
        if (verb == "calls") {
            EXPECT_EQ(answer, "end");
        } else if (verb == "members") {
            while (answer.rfind("member\t", 0) == 0) answer = peer.line();
            EXPECT_EQ(answer, "end");
        } else {
            EXPECT_TRUE(answer.rfind("ok", 0) == 0 || answer.rfind("err ", 0) == 0) << verb << ": " << answer;
            EXPECT_NE(answer, "err unknown command") << verb;
        }
    }
    ASSERT_TRUE(peer.send("no-such-command"));
    EXPECT_EQ(peer.line(), "err unknown command");
    ASSERT_TRUE(peer.send("quit"));
    EXPECT_EQ(peer.line(), "ok");
    EXPECT_EQ(peer.exitStatus(10000), 0);
}

// The input stays open: the bus must go because of "quit", not because the
// test looks gone.
TEST(StandinQuit, StopsTheBusNamedByBusPidAndRemovesItsDirectory)
{
    for (const char* mode : {"--peer", "--control"}) {
        SCOPED_TRACE(mode);
        vorxtest::PrivateSystemBus bus;
        std::string why;
        ASSERT_TRUE(bus.start(&why)) << why;
        pid_t busPid = bus.pid();
        std::string dir = bus.dir();
        Child peer({VORX_LABELMGR_STANDIN_PROGRAM, mode, "--address", bus.address(), "--bus-pid",
                    std::to_string(busPid), "--bus-dir", dir});
        ASSERT_EQ(peer.line().rfind("ready :", 0), 0u);
        ASSERT_TRUE(peer.send("quit"));
        EXPECT_EQ(peer.line(), "ok");
        EXPECT_EQ(peer.exitStatus(10000), 0);
        EXPECT_TRUE(vorxtest::goneWithin(busPid, dir, 5000)) << "bus " << busPid << " or " << dir << " left";
    }
}

TEST(StandinQuit, WithoutBusPidTheBusStays)
{
    vorxtest::PrivateSystemBus bus;
    std::string why;
    ASSERT_TRUE(bus.start(&why)) << why;
    Child peer({VORX_LABELMGR_STANDIN_PROGRAM, "--peer", "--address", bus.address()});
    ASSERT_EQ(peer.line().rfind("ready :", 0), 0u);
    ASSERT_TRUE(peer.send("quit"));
    EXPECT_EQ(peer.line(), "ok");
    EXPECT_EQ(peer.exitStatus(10000), 0);
    EXPECT_FALSE(vorxtest::processGone(bus.pid()));
}

std::string signatureOrNone(const char* s)
{
    return *s ? s : "-";
}

TEST(StandinMembers, CommandAndHelpListEveryMemberWithItsSignatures)
{
    std::vector<std::string> expected;
    for (const vorxtest::MemberSignature& m : vorxtest::kInterface)
        expected.push_back(std::string("member\t") + m.name + "\t" + signatureOrNone(m.in) + "\t" +
                           signatureOrNone(m.out));

    std::string help, err;
    Child h({VORX_LABELMGR_STANDIN_PROGRAM, "--help"});
    ASSERT_EQ(h.finish(&help, &err), 0);
    std::vector<std::string> inHelp;
    std::istringstream lines(help.substr(help.find("\nMembers")));
    std::string l;
    std::getline(lines, l);
    std::getline(lines, l);
    for (; std::getline(lines, l) && !l.empty();) {
        std::istringstream words(l);
        std::string name, in, arrow, out;
        words >> name >> in >> arrow >> out;
        EXPECT_EQ(arrow, "->") << l;
        inHelp.push_back("member\t" + name + "\t" + in + "\t" + out);
    }
    EXPECT_EQ(inHelp, expected);

    vorxtest::PrivateSystemBus bus;
    std::string why;
    ASSERT_TRUE(bus.start(&why)) << why;
    for (const char* mode : {"--peer", "--control"}) {
        SCOPED_TRACE(mode);
        Child peer({VORX_LABELMGR_STANDIN_PROGRAM, mode, "--address", bus.address()});
        ASSERT_EQ(peer.line().rfind("ready :", 0), 0u);
        ASSERT_TRUE(peer.send("members"));
        std::vector<std::string> listed;
        for (std::string answer = peer.line(); answer != "end" && !answer.empty(); answer = peer.line())
            listed.push_back(answer);
        EXPECT_EQ(listed, expected);
    }
}

// A client of the bus, to see what the peer answers.
class BusClient {
public:
    explicit BusClient(const std::string& address) : bus_(address) {}
    bool connected() const { return bus_.get() != nullptr; }

    // The reply's signature and body, or the error's name, of a call of
    // `member` with one string argument.
    std::string call(const char* member)
    {
        DBusMessage* m = dbus_message_new_method_call(
            "com.tarne.vorx.labelmgr", "/org/freedesktop/DBus/tarne/vorx/labelmgr", "com.tarne.vorx.labelmgr", member);
        const char* arg = "/a";
        if (!m) return "no memory";
        DBusError err;
        dbus_error_init(&err);
        DBusMessage* r = dbus_message_append_args(m, DBUS_TYPE_STRING, &arg, DBUS_TYPE_INVALID)
                             ? dbus_connection_send_with_reply_and_block(bus_.get(), m, 10000, &err)
                             : nullptr;
        dbus_message_unref(m);
        if (!r) {
            std::string name = err.name ? err.name : "";
            dbus_error_free(&err);
            return name;
        }
        std::string out = dbus_message_get_signature(r);
        DBusMessageIter it;
        if (dbus_message_iter_init(r, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT64) {
            dbus_uint64_t v = 0;
            dbus_message_iter_get_basic(&it, &v);
            out += " " + std::to_string(v);
        }
        dbus_message_unref(r);
        return out;
    }

private:
    vorxtest::BusConnection bus_;
};

// "reply" takes only the member's own reply signature, with values that fit
// it; a refused script leaves the earlier one in force. "reply-any" is for
// replies of the wrong shape on purpose.
TEST(StandinReply, RefusesWhatDoesNotFitTheMembersReplySignature)
{
    struct Case {
        const char* command;
        const char* answer;  // the whole answer, or its beginning when it ends in "..."
    };
    const Case cases[] = {
        {"reply getPkgId t 5", "ok"},
        {R"(reply getPkgId s "five")", "err getPkgId replies t, not s"},
        {"reply getPkgId - ", "err getPkgId replies t, not -"},
        {"reply getPkgId tt 5, 6", "err getPkgId replies t, not tt"},
        {"reply getPkgIds at [1]", "err getPkgIds replies ati, not at"},
        {"reply showUserSetPkgId a{su} {}", "err showUserSetPkgId replies a{st}, not a{su}"},
        {"reply delAllUserSetPkgId - ", "err delAllUserSetPkgId replies i, not -"},
        {"reply getPkgId t -1", "err unsigned integer expected..."},
        {"reply getPkgId t 18446744073709551616", "err integer out of range 0 to 18446744073709551615..."},
        {"reply getFileTid u 4294967296", "err integer out of range 0 to 4294967295..."},
        {"reply setPkgId i -2147483649", "err integer out of range -2147483648 to 2147483647..."},
        {"reply setPkgId i 2147483647", "ok"},
        {"reply getPkgId t 5 6", "err text after the last value..."},
        {"reply getPkgIdz t 5", R"(err no member getPkgIdz in the interface ("members" lists them))"},
        {"reply getPkgId", "err usage: reply <member> <signature|-> <values>"},
        {R"(reply getFileOid a{st} {"pkg_id": 1, "file_id": 2, "path_id": 3})", "ok"},
        {R"(reply-any getFileTid s "x")", "ok"},
        {"reply-any getFileTid u 4294967296", "err integer out of range..."},
        {"reply-any noSuchMember t 1", "ok"},
        // strto* skip every blank, strtoull takes a sign after one.
        {"reply getPkgId t \v-1", "err unsigned integer expected..."},
        {"reply getPkgId t \f-1", "err unsigned integer expected..."},
        {"reply getPkgId t \r5", "err unsigned integer expected..."},
        {"reply setPkgId i \v-1", "err integer expected..."},
        {"reply-any noSuchMember d \v1.5", "err number expected..."},
        // A NUL would cut the string short; \x takes exactly two hex digits.
        {R"(reply getPathSm3HashValue s "a\x00")", "err a string cannot hold a NUL..."},
        {R"(reply getPathSm3HashValue s "a\x00b")", "err a string cannot hold a NUL..."},
        {R"(reply getPathSm3HashValue s "a\xZZ")", "err two hex digits expected after \\x..."},
        {R"(reply getPathSm3HashValue s "a\x4")", "err two hex digits expected after \\x..."},
        {R"(reply getPathSm3HashValue s "a\x41\x7e")", "ok"},
        // Refused inside a container, at every depth: the peer's exit status
        // below says that nothing leaked (LeakSanitizer in the ASan build).
        {"reply getPkgIds ati [1, -1], 0", "err unsigned integer expected..."},
        {R"(reply getFileOid a{st} {"pkg_id": 1, "file_id": x})", "err unsigned integer expected..."},
        {R"(reply showUserSetFileOid a{sa{st}} {"a": {"b": 1}, "c": {"d": -1}})", "err unsigned integer expected..."},
        {"reply-any noSuchMember (tt) (1, -1)", "err unsigned integer expected..."},
        {"reply-any noSuchMember v <t -1>", "err unsigned integer expected..."},
        {"reply-any noSuchMember a(vat) [(<t 1>, [1]), (<at [2, -2]>, [])]", "err unsigned integer expected..."},
        {"reply-any noSuchMember a(tt) [(1, 2), (3 4)]", "err ',' expected..."},
    };
    vorxtest::PrivateSystemBus bus;
    std::string why;
    ASSERT_TRUE(bus.start(&why)) << why;
    Child peer({VORX_LABELMGR_STANDIN_PROGRAM, "--peer", "--address", bus.address()});
    ASSERT_EQ(peer.line().rfind("ready :", 0), 0u);
    for (const Case& c : cases) {
        ASSERT_TRUE(peer.send(c.command));
        std::string expected = c.answer, answer = peer.line();
        size_t dots = expected.rfind("...");
        if (dots != std::string::npos && dots + 3 == expected.size())
            EXPECT_EQ(answer.substr(0, dots), expected.substr(0, dots)) << c.command << ": " << answer;
        else
            EXPECT_EQ(answer, expected) << c.command;
    }

    BusClient client(bus.address());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.call("getPkgId"), "t 5");
    EXPECT_EQ(client.call("getFileTid"), "s");
    EXPECT_EQ(client.call("getFileOid"), "a{st}");
    ASSERT_TRUE(peer.send("quit"));
    EXPECT_EQ(peer.line(), "ok");
    EXPECT_EQ(peer.exitStatus(10000), 0);
}

// Each row is refused before any bus is looked for: exit 2, nothing on
// standard output, the reason on standard error.
TEST(StandinOptions, ContradictoryOrMalformedOptionsAreRefused)
{
    // Should a row be taken, the program fails to connect (1), not 2.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorx-no-bus", 1);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--control", "--peer"}, "--control and --peer exclude each other"},
        {{"--peer", "--control"}, "--control and --peer exclude each other"},
        {{"--peer", "--pkg", "a=1"}, "--pkg starts the service with a package id"},
        {{"--pkg", "a=-1"}, "--pkg a: the id must be a number from 0 to 18446744073709551614, got \"-1\""},
        {{"--pkg", "a=18446744073709551615"}, "the id must be a number from 0 to 18446744073709551614"},
        {{"--pkg", "a=18446744073709551616"}, "the id must be a number"},
        {{"--pkg", "a=+1"}, "the id must be a number"},
        {{"--pkg", "a= 1"}, "the id must be a number"},
        {{"--pkg", "a=1x"}, "the id must be a number"},
        {{"--pkg", "a"}, "--pkg wants NAME=ID, got \"a\""},
        {{"--pkg", "=1"}, "--pkg wants NAME=ID"},
        {{"--pkg", "a=1", "--pkg", "a=2"}, "--pkg a given twice"},
        {{"--pkg", "\xff=1"}, "not UTF-8"},
        {{"--pkg"}, "--pkg needs a value"},
        {{"--peer", "--bus-pid", "-1"}, "--bus-pid wants a process id (2 or more), got \"-1\""},
        {{"--peer", "--bus-pid", "1"}, "--bus-pid wants a process id"},
        {{"--peer", "--bus-pid", "0"}, "--bus-pid wants a process id"},
        {{"--peer", "--bus-pid", "12x"}, "--bus-pid wants a process id"},
        {{"--peer", "--bus-pid", "99999999999"}, "--bus-pid wants a process id"},
        {{"--peer", "--bus-pid", "1234", "--bus-pid", "1235"}, "--bus-pid given twice"},
        {{"--bus-pid", "1234"}, "give --control or --peer"},
        {{"--peer", "--bus-dir", "/tmp/x"}, "give --bus-pid too"},
        {{"--peer", "--bus-pid", "1234", "--bus-dir", ""}, "--bus-dir wants a directory"},
        {{"--peer", "--address", "unix:path=/a", "--address", "unix:path=/b"}, "--address given twice"},
        {{"--peer", "extra"}, "unknown option \"extra\""},
        {{"-x"}, "unknown option \"-x\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {VORX_LABELMGR_STANDIN_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        std::string out, err;
        Child p(args);
        EXPECT_EQ(p.finish(&out, &err), 2);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err.rfind("labelmgr-standin: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

TEST(StandinOptions, DashHIsHelp)
{
    std::string help, shortHelp, err;
    Child longForm({VORX_LABELMGR_STANDIN_PROGRAM, "--help"});
    ASSERT_EQ(longForm.finish(&help, &err), 0);
    Child shortForm({VORX_LABELMGR_STANDIN_PROGRAM, "-h"});
    EXPECT_EQ(shortForm.finish(&shortHelp, &err), 0);
    EXPECT_EQ(shortHelp, help);
    EXPECT_EQ(err, "");
}

// The script a developer starts a bus with, used as its help says: the
// stand-in serves on the address it exports, and the stop line it prints
// leaves nothing.
TEST(PrivateBusScript, StartsABusTheStandinServesOnAndSaysHowToStopIt)
{
    int outPipe[2], errPipe[2];
    ASSERT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
    ScriptKeeper script({"/bin/bash", "-c",
                         "bus=$(\"$0\") && eval \"$bus\" && printf '%s\\n' \"$DBUS_SYSTEM_BUS_ADDRESS\" "
                         "\"$VORX_BUS_PID\" \"$VORX_BUS_DIR\" && printf '%s\\n' \"$bus\" | sed -n 's/^# stop it: //p'",
                         VORX_PRIVATE_BUS_SCRIPT},
                        outPipe[1], errPipe[1]);
    close(outPipe[1]);
    close(errPipe[1]);
    std::string out = vorxtest::readToEnd(outPipe[0]), err = vorxtest::readToEnd(errPipe[0]);
    close(outPipe[0]);
    close(errPipe[0]);
    ASSERT_EQ(script.exitCode(), 0) << err;
    std::istringstream lines(out);
    std::string address, pidText, dir, stop;
    std::getline(lines, address);
    std::getline(lines, pidText);
    std::getline(lines, dir);
    std::getline(lines, stop);
    pid_t busPid = static_cast<pid_t>(std::atol(pidText.c_str()));
    ASSERT_GT(busPid, 1) << out;
    EXPECT_EQ(address.rfind("unix:path=" + dir + "/socket,", 0), 0u) << out;

    {
        Child standin({VORX_LABELMGR_STANDIN_PROGRAM, "--control", "--address", address});
        EXPECT_EQ(standin.line().rfind("ready :", 0), 0u);
        ASSERT_TRUE(standin.send("has-owner com.tarne.vorx.labelmgr"));
        EXPECT_EQ(standin.line(), "ok yes");
    }

    Child stopping({"/bin/sh", "-c", stop});
    EXPECT_EQ(stopping.finish(&out, &err), 0) << stop << ": " << err;
    EXPECT_TRUE(vorxtest::goneWithin(busPid, dir, 5000)) << stop;
}

}  // namespace
