// vorx-label-listen: subscribes through the library and prints each body it
// receives on its own line (up to its first NUL byte, as a C caller sees it).
// Its --help says whom it hears, how it stops and what it exits with: keep
// that text true to this code and to the library's rule on publishers.

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include <vorxlabelmgr/label_notify.h>
#include <vorxlabelmgr/zmq_socket.h>

namespace {

// Parses -c COUNT and TOPIC prefixes, makes a subscriber handle through the library and subscribes
// it to each prefix, or to the empty prefix when none is given. It then receives bodies and prints
// them until COUNT have been printed. Any failure of a library call or of writing standard output
// ends the program with status 1, and an option error ends it with 2. With COUNT 0 the loop ends
// only by a failure or a signal.
const char kUsage[] =
    "usage: vorx-label-listen [-c COUNT] [TOPIC]...\n"
    "       vorx-label-listen -h | --help\n";

void help()
{
    std::cout << kUsage
              << "Subscribes through the library to the label-change endpoint, fixed in the\n"
                 "library as \"ipc:///tmp/vorx_label_manager.socket\", and prints the body of\n"
                 "each message whose topic begins with a TOPIC (default: every topic), one a\n"
                 "line, up to its first NUL byte as a C caller sees it; standard output is\n"
                 "flushed after each.\n"
                 "  -c COUNT    exit after COUNT messages (default 0: until stopped)\n"
                 "  -h, --help  this text\n"
                 "\n"
                 "Publishers it hears: only one whose socket credentials name root (uid 0) or\n"
                 "the listener's own effective uid. The library drops the messages of any\n"
                 "other publisher unseen and connects again; nothing is printed for them. To\n"
                 "connect at all it needs write permission on the socket file, which a\n"
                 "publisher of another user creates with its umask (022 shuts others out).\n"
                 "The publisher need not be running yet: the listener waits for it without a\n"
                 "time-out, and misses what was sent before it had joined. Run both in the same\n"
                 "mount namespace (see vorx-label-publisher --help).\n"
                 "\n"
                 "It stops after COUNT messages, or at a signal: SIGINT and SIGTERM end it by\n"
                 "their default action (a shell reports 130 or 143), as does SIGPIPE when\n"
                 "standard output is a closed pipe.\n"
                 "Exit status: 0 after COUNT messages; 1 when the subscriber cannot be made,\n"
                 "subscribing or receiving fails (the library's \"Exception: ...\" line on\n"
                 "standard error) or standard output cannot be written; 2 for a wrong option\n"
                 "or COUNT.\n";
}

}  // namespace

int main(int argc, char** argv)
{
    long count = 0;
    static const struct option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "c:h", kLong, nullptr)) != -1) {
        char* end = nullptr;
        switch (opt) {
        case 'c':
            errno = 0;
            // errno is cleared first so that ERANGE marks an overflow, end == optarg catches an
            // empty value, *end catches trailing text, and a negative count is refused: "-c 3"
            // allows 3 messages, while "-c 3x" and "-c -1" exit 2.
            count = std::strtol(optarg, &end, 10);
            if (errno != 0 || *end != '\0' || end == optarg || count < 0) {
                std::cerr << "vorx-label-listen: bad count\n";
                return 2;
            }
            break;
        case 'h':
            help();
            // Exits 1 when standard output cannot take the help text.
            return std::cout.flush() ? 0 : 1;
        default:
            std::cerr << kUsage << "(--help says more)\n";
            return 2;
        }
    }

    void* handle;
    try {
        // createSubscriber reports failure by throwing; its message goes to standard error behind
        // the program's prefix.
        handle = createSubscriber();
    } catch (const std::exception& e) {
        std::cerr << "vorx-label-listen: " << e.what() << "\n";
        return 1;
    }
    if (optind == argc) {
        // With no TOPIC there is a single subscription to the empty prefix, which the help text
        // describes as every topic.
        if (subscribeLabelChangeMsg(handle, "") != 0) return 1;
    }
    for (int i = optind; i < argc; ++i)
        if (subscribeLabelChangeMsg(handle, argv[i]) != 0) return 1;

    // n counts printed messages, and count 0 keeps the condition true. With -c 2 the loop runs for
    // n = 0 and n = 1, then falls through to the delete.
    for (long n = 0; count == 0 || n < count; ++n) {
        char* body = nullptr;
        // The library hands back a NUL-terminated body that this code releases with std::free
        // after printing, so only the part before its first NUL is printed.
        if (recvLabelChangeMsg(handle, &body) != 0) return 1;
        int rc = std::printf("%s\n", body);
        std::free(body);
        // Flushing after each line lets a reader at the other end of a pipe see each message as it
        // arrives; a failed printf or flush exits 1.
        if (rc < 0 || std::fflush(stdout) != 0) return 1;
    }
    // The handle is released as a ZMQSocket object, and only after COUNT messages.
    delete static_cast<ZMQSocket*>(handle);
    return 0;
}
