// Stand-in for the label-manager service on a (private) system bus, and the
// scriptable peer that tests use to control answers and read what the
// library sent. `labelmgr-standin --help` says how to drive it; the control
// commands are the rows of Peer::commands(), which both the parser and the
// help text read.

#include <dbus/dbus.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "standin_service.h"
#include "wire_text.h"

#include "write_all.h"

namespace {

// Serves the label-manager interface on a private D-Bus connection: main() parses the options,
// owns the service name and announces "ready". It then runs one loop that moves bus traffic, sends
// held answers that have come due, hands each queued message to a Peer and, in command modes,
// reads newline-ended control lines from standard input. Peer records every method call and
// answers it with standin::serviceAnswer or, under --peer, from per-member Scripts, holding
// delayed answers until ppoll's timeout brings them due. Stop signals only set a flag and are let
// in during ppoll; "quit" or the end of input also stops the bus daemon named by --bus-pid.
struct Script {
    // hasReply and hasError exclude each other because doReplyAny and doError each clear the
    // other, so the later of reply and error wins. When both are false only a delay was set, and
    // calls get the unscripted error.
    bool hasReply = false;
    // The reply signature, empty for none (the command's "-").
    std::string signature;
    // Kept as text and parsed again by standin::appendArgs for every answer.
    std::string values;
    bool hasError = false;
    std::string errorName;
    std::string errorMessage;
    // Set only by delay and kept across reply and error. It takes effect only once a reply or an
    // error is scripted, and forget drops it.
    int delayMs = 0;
};

// One recorded method call. Header fields the message lacks are kept as empty strings, and body is
// standin::printArgs' text of the arguments, empty when there are none.
struct Call {
    std::string sender, path, interface, member, signature, body;
};

using Clock = std::chrono::steady_clock;

// An answer held back by "delay", sent once it is due.
struct Held {
    Clock::time_point due;
    // Owned: released when sendDue sends it or, if it never comes due, by ~Peer.
    DBusMessage* reply;
};

// Written by onStop and read by the main loop; volatile sig_atomic_t is the type the C standard
// lets a handler write.
volatile sig_atomic_t stopRequested = 0;

void onStop(int)
{
    stopRequested = 1;
}

const char* orEmpty(const char* s)
{
    // libdbus getters return null for a header field the message lacks.
    return s ? s : "";
}

// A signature as the commands write it: "-" for none.
std::string orNone(const char* signature)
{
    // Takes a non-null C string: "" gives "-", and "ati" stays "ati".
    return *signature ? signature : "-";
}

std::string field(const std::string& s)
{
    std::string out;
    // Tabs and newlines become spaces so that each value stays one tab-separated field on one
    // answer line: "a<tab>b" gives "a b".
    for (char c : s) out += (c == '\t' || c == '\n') ? ' ' : c;
    return out;
}

using vorxtool::writeAll;

// Stops the test's bus daemon and removes what its fixture left: config,
// socket, the fixture's lock file, directory.
void stopBus(long pid, const std::string& dir)
{
    // pid 0 means no --bus-pid was given; processId never admits 0 or 1.
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
    if (dir.empty()) return;
    // Waits at most 100 × 10 ms = 1 s for the socket file to disappear, then unlinks whatever is
    // left either way.
    for (int i = 0; i < 100 && access((dir + "/socket").c_str(), F_OK) == 0; ++i) usleep(10000);
    for (const char* name : {"/socket", "/bus.conf", "/lock"}) unlink((dir + name).c_str());
    // rmdir leaves the directory in place if anything else remains in it.
    rmdir(dir.c_str());
}

// Holds the connection it answers on (closed by main, not by Peer), the mode, the scripts by
// member, the call record and the held answers.
class Peer {
public:
    Peer(DBusConnection* conn, bool scripted) : conn_(conn), scripted_(scripted) {}
    ~Peer()
    {
        // Answers still held at destruction are released unsent.
        for (Held& h : held_) dbus_message_unref(h.reply);
    }
    // Copying is disabled because held_ owns message references that each copy would release
    // again.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Milliseconds until the next held answer is due; -1 when none is held.
    int msUntilDue() const
    {
        if (held_.empty()) return -1;
        Clock::time_point next = held_.front().due;
        // held_ is in arrival order, not due order, because delays differ per member, so the
        // earliest due time is found by a full scan.
        for (const Held& h : held_) next = std::min(next, h.due);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // duration_cast truncates, so one millisecond is added to wake after the due time rather
        // than just before it: 2.4 ms left becomes 2, then 3. An overdue answer gives 0, which
        // makes ppoll return at once.
        return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms + 1, INT_MAX));
    }

    // Sends every held answer whose time has come.
    void sendDue()
    {
        Clock::time_point now = Clock::now();
        bool sent = false;
        // erase returns the next element, so the walk goes on after a removal; answers not yet due
        // stay where they are.
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            dbus_connection_send(conn_, it->reply, nullptr);
            dbus_message_unref(it->reply);
            it = held_.erase(it);
            sent = true;
        }
        // One flush covers the whole batch.
        if (sent) dbus_connection_flush(conn_);
    }

    void handle(DBusMessage* msg)
    {
        // Signals, replies and errors arriving on the connection are dropped without being
        // recorded.
        if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
        Call c;
        c.sender = orEmpty(dbus_message_get_sender(msg));
        c.path = orEmpty(dbus_message_get_path(msg));
        c.interface = orEmpty(dbus_message_get_interface(msg));
        c.member = orEmpty(dbus_message_get_member(msg));
        c.signature = orEmpty(dbus_message_get_signature(msg));
        DBusMessageIter it;
        if (dbus_message_iter_init(msg, &it)) c.body = standin::printArgs(&it);
        // Every method call is recorded before it is answered, including calls to other paths or
        // interfaces and calls that want no reply.
        calls_.push_back(c);

        DBusMessage* reply = nullptr;
        int delayMs = 0;
        // Only the exact path and interface reach the scripts or the service rules; anything else
        // gets UnknownMethod.
        bool ours = c.path == standin::kObjectPath && c.interface == standin::kInterface;
        if (!ours) {
            reply = dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_METHOD, "no such object or interface");
        } else if (scripted_) {
            reply = scriptedAnswer(msg, c.member, &delayMs);
        } else {
            reply = standin::serviceAnswer(msg);
        }
        // A null answer sends nothing.
        if (reply == nullptr) return;
        // For a call flagged no-reply, the answer is still built (and under --peer checked), then
        // discarded.
        if (dbus_message_get_no_reply(msg)) {
            dbus_message_unref(reply);
            return;
        }
        // Only scripted answers carry a delay. The reply is queued, and the loop keeps serving
        // other calls meanwhile.
        if (delayMs > 0) {
            held_.push_back(Held{Clock::now() + std::chrono::milliseconds(delayMs), reply});
            return;
        }
        dbus_connection_send(conn_, reply, nullptr);
        dbus_message_unref(reply);
        dbus_connection_flush(conn_);
    }

    // One control command. The parser finds verbs here and --help prints
    // these rows, so what is documented is what is accepted.
    struct Command {
        const char* verb;
        // Empty when the verb takes no arguments; helpText then prints the verb alone.
        const char* args;
        const char* what;
        const char* answers;
        // Refused with "err the service answers by its own rules" unless the program was started
        // with --peer.
        bool scriptedOnly;
        // The handler receives everything after the verb and returns the full answer text, newline
        // included.
        std::string (Peer::*run)(const std::string& rest);  // null: quit
    };

    static const std::vector<Command>& commands()
    {
        // Built once on first use and shared by command() and helpText(). If a verb were repeated,
        // command() would take its last matching row.
        static const std::vector<Command> table = {
            {"reply", "<member> <signature|-> <values>",
             "answer every later call of <member> with these values, of the member's own\n"
             "      reply signature (\"members\" lists them; \"-\": none)",
             "ok | err <why> (an unknown member, another signature, or values\n"
             "      that do not fit it)",
             true, &Peer::doReply},
            {"reply-any", "<member> <signature|-> <values>",
             "the same, unchecked: any member name, any signature, to see how the\n"
             "      client takes a reply of the wrong shape",
             "ok | err <why> (the values do not fit the signature given)", true, &Peer::doReplyAny},
            {"error", "<member> <error name> <message>", "answer every later call of <member> with this D-Bus error",
             "ok | err usage: ...", true, &Peer::doError},
            {"delay", "<member> <ms>", "hold the answers to <member> this long; the rest goes on meanwhile",
             "ok | err usage: ...", true, &Peer::doDelay},
            {"forget", "<member>", "drop what was scripted for <member>", "ok", true, &Peer::doForget},
            {"members", "", "every member of the interface with its argument and reply signatures",
             "one \"member\" line per member, then \"end\"; tab-separated: member,\n"
             "      name, argument signature, reply signature (\"-\": none)",
             false, &Peer::doMembers},
            {"calls", "", "the record of method calls received since start or clear, in arrival order",
             "one \"call\" line per call, then \"end\"", false, &Peer::doCalls},
            {"clear", "", "empty the record", "ok", false, &Peer::doClear},
            {"has-owner", "<bus name>", "whether the name has an owner on the bus", "ok yes | ok no | err <why>", false,
             &Peer::doHasOwner},
            {"quit", "", "exit; with --bus-pid also stop that bus daemon (and remove --bus-dir)", "ok", false, nullptr},
        };
        return table;
    }

    // One control line; returns false on "quit".
    bool command(const std::string& line, int out)
    {
        // The verb is the first blank-separated word, and the handler gets what follows it: "delay
        // getPkgIds 200" runs doDelay on "getPkgIds 200". An empty line answers "err unknown
        // command".
        std::string verb = word(line, 0);
        const Command* found = nullptr;
        for (const Command& c : commands())
            if (verb == c.verb) found = &c;
        std::string answer;
        if (found == nullptr) {
            answer = "err unknown command\n";
        } else if (found->scriptedOnly && !scripted_) {
            answer = "err the service answers by its own rules\n";
        } else if (found->run == nullptr) {
            // quit writes its answer before returning false, so the reply is out before the caller
            // stops the bus and exits.
            writeAll(out, "ok\n");
            return false;
        } else {
            answer = (this->*found->run)(after(line, 0));
        }
        writeAll(out, answer);
        return true;
    }

private:
    std::string doReply(const std::string& rest)
    {
        std::string member = word(rest, 0);
        std::string sig = word(rest, 1);
        if (member.empty() || sig.empty()) return "err usage: reply <member> <signature|-> <values>\n";
        const standin::MemberSignatures* m = standin::findMember(member);
        if (m == nullptr) return "err no member " + field(member) + " in the interface (\"members\" lists them)\n";
        // The member's reply signature is empty for none, so "-" is turned into "" before the
        // comparison.
        if ((sig == "-" ? "" : sig) != m->reply)
            return "err " + member + " replies " + orNone(m->reply) + ", not " + field(sig) + "\n";
        // Once the shape is confirmed, the value check and the storing are shared with reply-any.
        return doReplyAny(rest);
    }

    std::string doReplyAny(const std::string& rest)
    {
        std::string member = word(rest, 0);
        std::string sig = word(rest, 1);
        // Values are all the text after the signature, with inner blanks kept: for "m ati [1, 2],
        // 0" they are "[1, 2], 0".
        std::string values = after(rest, 1);
        if (member.empty() || sig.empty()) return "err usage: reply-any <member> <signature|-> <values>\n";
        if (sig == "-") sig.clear();
        std::string why;
        // A throwaway method return is filled only to test that the values fit the signature, so
        // bad values are refused now rather than at the next call.
        DBusMessage* probe = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
        bool ok = probe && standin::appendArgs(probe, sig, values, &why);
        if (probe) dbus_message_unref(probe);
        if (!ok) return "err " + field(why) + "\n";
        // operator[] creates the member's script if it is absent, and an existing delay is kept.
        Script& s = scripts_[member];
        s.hasReply = true;
        s.hasError = false;
        s.signature = sig;
        s.values = values;
        return "ok\n";
    }

    std::string doError(const std::string& rest)
    {
        std::string member = word(rest, 0);
        std::string name = word(rest, 1);
        // dbus_validate_error_name refuses an empty or undotted name, so a missing name also gets
        // the usage answer.
        if (member.empty() || !dbus_validate_error_name(name.c_str(), nullptr))
            return "err usage: error <member> <error name> <message>\n";
        Script& s = scripts_[member];
        s.hasError = true;
        s.hasReply = false;
        s.errorName = name;
        // The message is the rest of the line and may be empty.
        s.errorMessage = after(rest, 1);
        return "ok\n";
    }

    std::string doDelay(const std::string& rest)
    {
        std::string member = word(rest, 0);
        std::string ms = word(rest, 1);
        char* end = nullptr;
        errno = 0;
        // ms[0] of an empty word is '\0'. A missing value therefore fails the digit test, as do
        // "+5" and "-1", which leaves end null and gets the usage answer; strtol alone would
        // accept a sign.
        long v = std::isdigit(static_cast<unsigned char>(ms[0])) ? std::strtol(ms.c_str(), &end, 10) : -1;
        // The accepted range is 0 to INT_MAX so the value fits Script::delayMs: "delay m 250"
        // holds m's answers for 250 ms, and 0 sends them at once.
        if (member.empty() || end == nullptr || *end != '\0' || errno == ERANGE || v < 0 || v > INT_MAX)
            return "err usage: delay <member> <ms> (0 to " + std::to_string(INT_MAX) + ")\n";
        scripts_[member].delayMs = static_cast<int>(v);
        return "ok\n";
    }

    std::string doForget(const std::string& rest)
    {
        // Erasing an unscripted member has no effect and still answers ok.
        scripts_.erase(word(rest, 0));
        return "ok\n";
    }

    std::string doMembers(const std::string&)
    {
        std::string text;
        for (const standin::MemberSignatures& m : standin::interfaceMembers())
            text += std::string("member\t") + m.name + "\t" + orNone(m.args) + "\t" + orNone(m.reply) + "\n";
        return text + "end\n";
    }

    std::string doCalls(const std::string&)
    {
        std::string text;
        for (const Call& c : calls_) {
            // Every field goes through field() so that tabs or newlines inside names or bodies
            // cannot split the line.
            text += "call\t" + field(c.sender) + "\t" + field(c.path) + "\t" + field(c.interface) + "\t" +
                    field(c.member) + "\t" + field(c.signature) + "\t" + field(c.body) + "\n";
        }
        return text + "end\n";
    }

    std::string doClear(const std::string&)
    {
        // Only the record is emptied; scripts and held answers stay.
        calls_.clear();
        return "ok\n";
    }

    std::string doHasOwner(const std::string& rest) { return hasOwner(word(rest, 0)); }

    static std::string word(const std::string& s, int n)
    {
        size_t pos = 0;
        for (int i = 0;; ++i) {
            pos = s.find_first_not_of(' ', pos);
            if (pos == std::string::npos) return "";
            size_t end = s.find(' ', pos);
            if (i == n) return s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (end == std::string::npos) return "";
            pos = end;
        }
    }

    // What follows word n, without the blank after it.
    static std::string after(const std::string& s, int n)
    {
        // after("m ati [1, 2], 0", 1) skips "m" and "ati" and returns "[1, 2], 0". When word n
        // ends the line or is missing, the result is empty.
        size_t pos = 0;
        for (int i = 0; i <= n; ++i) {
            pos = s.find_first_not_of(' ', pos);
            if (pos == std::string::npos) return "";
            pos = s.find(' ', pos);
            if (pos == std::string::npos) return "";
        }
        return s.substr(pos + 1);
    }

    DBusMessage* scriptedAnswer(DBusMessage* msg, const std::string& member, int* delayMs)
    {
        auto it = scripts_.find(member);
        // No script, or a script holding only a delay, answers UnknownMethod naming the member,
        // and delayMs is then left at 0.
        if (it == scripts_.end() || (!it->second.hasReply && !it->second.hasError)) {
            std::string text = "no answer scripted for " + member;
            return dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_METHOD, text.c_str());
        }
        const Script& s = it->second;
        *delayMs = s.delayMs;
        // An error answer is also held for the scripted delay.
        if (s.hasError) return dbus_message_new_error(msg, s.errorName.c_str(), s.errorMessage.c_str());
        DBusMessage* reply = dbus_message_new_method_return(msg);
        std::string why;
        // Values are parsed again for each answer; if they do not fit, the caller gets a Failed
        // error carrying the reason. A null return from libdbus is passed on, and nothing is sent.
        if (reply && !standin::appendArgs(reply, s.signature, s.values, &why)) {
            dbus_message_unref(reply);
            return dbus_message_new_error(msg, DBUS_ERROR_FAILED, why.c_str());
        }
        return reply;
    }

    std::string hasOwner(const std::string& name)
    {
        DBusMessage* q =
            dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner");
        if (!q) return "err out of memory\n";
        const char* n = name.c_str();
        // An invalid name, the empty one included, is refused before anything is sent.
        if (!dbus_validate_bus_name(n, nullptr) ||
            !dbus_message_append_args(q, DBUS_TYPE_STRING, &n, DBUS_TYPE_INVALID)) {
            dbus_message_unref(q);
            return "err bad bus name\n";
        }
        DBusError err;
        dbus_error_init(&err);
        // Blocks for up to 10 s, and meanwhile no bus call is answered and no held answer goes
        // out.
        DBusMessage* r = dbus_connection_send_with_reply_and_block(conn_, q, 10000, &err);
        dbus_message_unref(q);
        if (!r) {
            std::string out = std::string("err ") + orEmpty(err.message) + "\n";
            dbus_error_free(&err);
            return out;
        }
        dbus_bool_t has = FALSE;
        // If the reply's argument cannot be read, has stays FALSE and the answer is "ok no".
        dbus_message_get_args(r, nullptr, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID);
        dbus_message_unref(r);
        return has ? "ok yes\n" : "ok no\n";
    }

    // Not owned: main closes and releases it.
    DBusConnection* conn_;
    bool scripted_;
    // Keyed by member name alone; handle() has already checked the path and interface.
    std::map<std::string, Script> scripts_;
    std::vector<Call> calls_;
    std::list<Held> held_;
};

const char kUsage[] =
    "usage: labelmgr-standin [--address ADDR] [--pkg NAME=ID]...\n"
    "       labelmgr-standin --control [--address ADDR] [--pkg NAME=ID]...\n"
    "                        [--bus-pid PID [--bus-dir DIR]]\n"
    "       labelmgr-standin --peer [--address ADDR] [--bus-pid PID [--bus-dir DIR]]\n"
    "       labelmgr-standin -h | --help\n";

std::string helpText()
{
    std::string text = kUsage;
    text += std::string(
                "\n"
                "Stand-in for the label-manager service, for tests and examples on a private\n"
                "system bus. Owns \"") +
            standin::kServiceName + "\",\nserves the interface of that name at\n\"" + standin::kObjectPath +
            "\",\nand prints \"ready <unique name>\" once the name is owned.\n"
            "\n"
            "Options:\n"
            "  --address ADDR  the bus to serve on (default: $DBUS_SYSTEM_BUS_ADDRESS)\n"
            "  --pkg NAME=ID   start the service with this user-set package id (repeatable;\n"
            "                  each NAME once, ID from 0 to 18446744073709551614)\n"
            "  (neither)       the service, keeping what callers set, until SIGTERM or SIGINT\n"
            "  --control       the service, also reading commands on standard input\n"
            "  --peer          the scriptable peer: answers only what was scripted (other\n"
            "                  members: org.freedesktop.DBus.Error.UnknownMethod \"no answer\n"
            "                  scripted for <member>\"); reads commands on standard input\n"
            "  --bus-pid PID   with commands: at \"quit\" or at the end of standard input\n"
            "                  (the test is gone), also stop (SIGTERM) this bus daemon\n"
            "  --bus-dir DIR   ... and remove its directory (socket, bus.conf, lock)\n"
            "  -h, --help      this text\n"
            "SIGTERM or SIGINT ends the program alone, leaving the bus running.\n"
            "Exit status: 0 at \"quit\", at the end of standard input or at SIGTERM or\n"
            "SIGINT; 1 when the bus cannot be reached, the name is taken or the bus goes\n"
            "away; 2 without a bus address, or for options that are unknown, malformed or\n"
            "contradictory (--control with --peer, --pkg with --peer, --bus-pid without\n"
            "commands, --bus-dir without --bus-pid, an option given twice), with the\n"
            "reason on standard error.\n"
            "\n"
            "Commands (one a line on standard input, each answered on standard output;\n"
            "any may answer \"err <why>\", an unknown one \"err unknown command\"):\n";
    for (const Peer::Command& c : Peer::commands()) {
        std::string head = std::string("  ") + c.verb + (*c.args ? " " : "") + c.args;
        // Pads the head to 42 columns before "(--peer only)", or adds one space when it is longer:
        // "  delay <member> <ms>" has 21 characters and gets 21 spaces.
        if (c.scriptedOnly) head += std::string(head.size() < 42 ? 42 - head.size() : 1, ' ') + "(--peer only)";
        text += head + "\n      " + c.what + "\n      answers: " + c.answers + "\n";
    }
    text +=
        "\n"
        "A call line is tab-separated: call, sender, path, interface, member, signature,\n"
        "body. Calls to other paths or interfaces are recorded too and answered with\n"
        "org.freedesktop.DBus.Error.UnknownMethod.\n"
        "\n"
        "Values (scripted answers and recorded bodies); the signature decides the type:\n"
        "  integers (y n q i u x t) in decimal, 0x... hex on input, each within its\n"
        "  type's range; true / false (b); doubles (d); strings (s o g) in double\n"
        "  quotes with \\\\ \\\" \\n \\t \\xHH escapes, UTF-8 only; arrays [v, v];\n"
        "  dictionaries {k: v, k: v} (entries in the order written, repeats allowed);\n"
        "  structs (v, v); variants <sig v>. Several top-level values are separated\n"
        "  by \", \": reply getPkgIds ati [1, 2], 0\n"
        "\n"
        "Members of the interface (argument signature -> reply signature; -: none):\n";
    for (const standin::MemberSignatures& m : standin::interfaceMembers()) {
        std::string name = std::string("  ") + m.name;
        // Member names are padded to 32 columns in the same way.
        text += name + std::string(name.size() < 32 ? 32 - name.size() : 1, ' ') + orNone(m.args) + " -> " +
                orNone(m.reply) + "\n";
    }
    return text;
}

struct Options {
    bool scripted = false;
    bool control = false;
    const char* address = nullptr;
    // Tracked apart from address so that a second --address is refused.
    bool addressGiven = false;
    // The NAME=ID texts, seeded only after every option has been checked.
    std::vector<const char*> packages;
    // 0 means no --bus-pid, since processId admits only 2 or more; a nonzero value also marks a
    // second --bus-pid.
    long busPid = 0;
    bool busDirGiven = false;
    std::string busDir;
};

// A process id the stand-in may signal: decimal, 2 or more (never init, nor
// what kill() reads as a group or everyone).
bool processId(const char* text, long* out)
{
    // A leading digit is required, so "+5", "-1" and " 5" are refused before strtol can read them.
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // The upper bound INT_MAX keeps the value within pid_t for the cast before kill.
    if (*end != '\0' || errno == ERANGE || v < 2 || v > INT_MAX) return false;
    *out = v;
    return true;
}

enum class Parsed { Run, Help, Refused };

Parsed parseOptions(int argc, char** argv, Options* o, std::string* why)
{
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        bool takesValue = opt == "--address" || opt == "--pkg" || opt == "--bus-pid" || opt == "--bus-dir";
        // The value check comes first, so "--address" as the last argument is refused. The next
        // word is taken as is even when it looks like an option: "--address -h" sets the address
        // to "-h".
        if (takesValue && i + 1 >= argc) {
            *why = opt + " needs a value";
            return Parsed::Refused;
        }
        // Help returns at once and skips the remaining options and every consistency check, so
        // "--peer --control -h" prints the help.
        if (opt == "-h" || opt == "--help") return Parsed::Help;
        if (opt == "--peer") {
            o->scripted = true;
        } else if (opt == "--control") {
            o->control = true;
        } else if (opt == "--address") {
            if (o->addressGiven) {
                *why = "--address given twice";
                return Parsed::Refused;
            }
            o->addressGiven = true;
            o->address = argv[++i];
        } else if (opt == "--pkg") {
            // --pkg may repeat; each text is judged later by standin::seedPackage.
            o->packages.push_back(argv[++i]);
        } else if (opt == "--bus-pid") {
            if (o->busPid != 0) {
                *why = "--bus-pid given twice";
                return Parsed::Refused;
            }
            if (!processId(argv[++i], &o->busPid)) {
                *why = std::string("--bus-pid wants a process id (2 or more), got \"") + argv[i] + "\"";
                return Parsed::Refused;
            }
        } else if (opt == "--bus-dir") {
            if (o->busDirGiven) {
                *why = "--bus-dir given twice";
                return Parsed::Refused;
            }
            o->busDirGiven = true;
            o->busDir = argv[++i];
            // An empty directory name is refused, so busDir is never empty once given.
            if (o->busDir.empty()) {
                *why = "--bus-dir wants a directory";
                return Parsed::Refused;
            }
        } else {
            *why = "unknown option \"" + opt + "\"";
            return Parsed::Refused;
        }
    }
    // The rules are tried in order, and only the first that fails is reported.
    if (o->scripted && o->control) {
        *why = "--control and --peer exclude each other: --control drives the service, --peer the scripted peer";
    } else if (o->scripted && !o->packages.empty()) {
        *why = "--pkg starts the service with a package id; the --peer answers only what is scripted";
    } else if (o->busPid != 0 && !o->scripted && !o->control) {
        *why = "--bus-pid acts at \"quit\" or at the end of the commands: give --control or --peer";
    } else if (o->busDirGiven && o->busPid == 0) {
        *why = "--bus-dir is removed with the bus that --bus-pid names: give --bus-pid too";
    } else {
        // Packages are seeded only when every rule holds, and seedPackage fills why when it
        // refuses one.
        for (const char* p : o->packages)
            if (!standin::seedPackage(p, why)) return Parsed::Refused;
        return Parsed::Run;
    }
    return Parsed::Refused;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string why;
    switch (parseOptions(argc, argv, &o, &why)) {
    case Parsed::Help:
        // Exits 1 when the help text cannot be written.
        return writeAll(STDOUT_FILENO, helpText()) ? 0 : 1;
    case Parsed::Refused:
        std::fprintf(stderr, "labelmgr-standin: %s\n%s(--help says more)\n", why.c_str(), kUsage);
        return 2;
    case Parsed::Run:
        break;
    }
    bool scripted = o.scripted;
    // --peer reads commands too, so in both of these modes standard input is polled.
    bool control = o.scripted || o.control;
    const char* address = o.addressGiven ? o.address : std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    long busPid = o.busPid;
    const std::string& busDir = o.busDir;
    // An empty address, whether given or taken from the environment, counts as none.
    if (address == nullptr || *address == '\0') {
        std::fprintf(stderr, "labelmgr-standin: no bus address (DBUS_SYSTEM_BUS_ADDRESS or --address)\n");
        return 2;
    }
    // With SIGPIPE ignored, a write to a closed standard output fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    // sa is zeroed, so SA_RESTART is not set: a stop signal interrupts ppoll with EINTR, and the
    // loop then checks stopRequested.
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    DBusError err;
    dbus_error_init(&err);
    DBusConnection* conn = dbus_connection_open_private(address, &err);
    if (conn == nullptr || !dbus_bus_register(conn, &err)) {
        std::fprintf(stderr, "labelmgr-standin: cannot connect to %s: %s\n", address, orEmpty(err.message));
        return 1;
    }
    // A lost bus is left to the loop, which sees the connection closed and exits with status 1.
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    // With DO_NOT_QUEUE, a name owned by another connection makes the request fail instead of
    // waiting in line; any result but primary owner exits 1.
    int owned = dbus_bus_request_name(conn, standin::kServiceName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
    if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "labelmgr-standin: cannot own %s: %s\n", standin::kServiceName,
                     dbus_error_is_set(&err) ? err.message : "name taken");
        return 1;
    }
    int busFd = -1;
    // The descriptor lets ppoll wait on the bus and on standard input together.
    if (!dbus_connection_get_unix_fd(conn, &busFd)) {
        std::fprintf(stderr, "labelmgr-standin: connection has no descriptor\n");
        return 1;
    }
    // Printed only after the name is owned, so a test that reads "ready" can call the service at
    // once.
    std::string ready = std::string("ready ") + orEmpty(dbus_bus_get_unique_name(conn)) + "\n";
    if (!writeAll(STDOUT_FILENO, ready)) return 1;

    // The stop signals are let in only while waiting, so that one arriving
    // just before the wait still ends it.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // waitMask receives the mask from before blocking and then drops the two stop signals; only
    // ppoll ever uses it.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);

    Peer peer(conn, scripted);
    std::string pending;
    int status = 0;
    bool running = true;
    while (running && !stopRequested) {
        // Timeout 0 moves pending bus data without waiting; the waiting is left to ppoll.
        dbus_connection_read_write(conn, 0);
        // Before popping: flushing may read calls into the queue.
        peer.sendDue();
        // Every queued message is handled before the wait because ppoll cannot see messages that
        // libdbus has already read.
        while (DBusMessage* msg = dbus_connection_pop_message(conn)) {
            peer.handle(msg);
            dbus_message_unref(msg);
        }
        // The bus went away, so the exit status is 1.
        if (!dbus_connection_get_is_connected(conn)) {
            status = 1;
            break;
        }
        struct pollfd fds[2] = {{busFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int dueMs = peer.msUntilDue();
        // Converts the due time: 1250 ms gives 1 s and 250000000 ns. -1 means no answer is held,
        // and the null timeout then waits without limit.
        struct timespec due = {dueMs / 1000, (dueMs % 1000) * 1000000L};
        // Without command mode only the bus descriptor is watched, and standard input is never
        // read.
        int n = ppoll(fds, control ? 2 : 1, dueMs < 0 ? nullptr : &due, &waitMask);
        if (n < 0) {
            // A stop signal lands here; continue returns to the loop test, which sees
            // stopRequested.
            if (errno == EINTR) continue;
            status = 1;
            break;
        }
        // POLLHUP and POLLERR are taken as well, so a closed input gets read and seen as its end.
        if (control && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            // A read error or the end of input ends the loop with status 0, and stops the
            // --bus-pid daemon if one was given.
            if (got <= 0) {
                // The test that drove us is gone.
                stopBus(busPid, busDir);
                break;
            }
            // Bytes are kept until a newline completes a line, so a command split across reads
            // runs once it is whole; text after the last newline waits for the next read.
            pending.append(buf, static_cast<size_t>(got));
            size_t nl;
            // Lines that follow a quit in the same read are left unrun.
            while (running && (nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                running = peer.command(line, STDOUT_FILENO);
            }
            // quit stops the bus daemon here, while SIGTERM or SIGINT leaves the loop without
            // doing so.
            if (!running) stopBus(busPid, busDir);
        }
    }
    // A private connection is closed before its last reference is dropped, as libdbus requires.
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
    return status;
}
