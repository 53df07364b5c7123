// vorx-label-publisher: binds the label-change endpoint and publishes each
// TOPIC BODY pair as one message of two frames, topic then body.

#include <errno.h>
#include <getopt.h>
#include <time.h>
#include <unistd.h>
#include <zmq.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Publishes label-change messages on a ZeroMQ PUB socket: options set the endpoint, a start delay,
// a round count and a pause, and the remaining arguments form TOPIC BODY pairs. After binding and
// waiting, it sends the pairs COUNT times or, with no pairs, one message per line of standard
// input. Each message is a topic frame followed by a body frame. A send failure stops all sending
// and gives status 1; bad options give 2.
const char kDefaultEndpoint[] = "ipc:///tmp/vorx_label_manager.socket";

void usage(std::ostream& out)
{
    out << "usage: vorx-label-publisher [-e ENDPOINT] [-d DELAY_MS] [-n COUNT] [-i INTERVAL_MS] [TOPIC BODY]...\n"
           "       vorx-label-publisher -h | --help\n"
           "Stand-in for the label-change publisher, for tests and examples.\n"
           "  -e ENDPOINT     bind this ZeroMQ endpoint; the default is the one the library\n"
           "                  subscribes to, "
        << kDefaultEndpoint
        << "\n"
           "  -d DELAY_MS     wait this long for subscribers to join before sending (default 500)\n"
           "  -n COUNT        send the pairs COUNT rounds (default 1, 0 = until killed)\n"
           "  -i INTERVAL_MS  pause between rounds (default 0)\n"
           "  -h, --help      this text\n"
           "Each TOPIC BODY pair is one message of two frames, topic then body. Without\n"
           "pairs, sends one message per line \"TOPIC BODY\" read from standard input.\n"
           "Binding the default endpoint takes it over from a publisher already there: run\n"
           "it, and the listener, in a private mount namespace with a tmpfs over /tmp\n"
           "(unshare -m as root, unshare -rm as another user; then mount -t tmpfs tmpfs\n"
           "/tmp), never beside a live one. The tmpfs hides all that was under /tmp:\n"
           "keep the build or install elsewhere, or bind it back over the tmpfs.\n"
           "The socket file gets the permissions of the umask; a listener of another user\n"
           "needs write permission on it (umask 0). The library hears only a publisher\n"
           "of uid 0 or of the listener's own uid.\n";
}

// Accepts only a whole non-negative decimal that fits a long: "250" gives 250, while "", "25ms",
// "-1" and an overflowing value are refused and leave *out untouched.
bool number(const char* text, long* out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

void sleepMs(long ms)
{
    // Splits the milliseconds for nanosleep: 1500 becomes 1 s and 500000000 ns.
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the time still left back into ts, so a wait cut short by a signal resumes
    // for the remainder instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool sendFrame(void* sock, const std::string& data, int flags)
{
    for (;;) {
        // An empty string sends an empty frame. EINTR retries the same frame; any other error is
        // reported and ends the send.
        if (zmq_send(sock, data.data(), data.size(), flags) >= 0) return true;
        if (errno != EINTR) {
            std::cerr << "vorx-label-publisher: send: " << zmq_strerror(errno) << "\n";
            return false;
        }
    }
}

bool publish(void* sock, const std::string& topic, const std::string& body)
{
    // The body frame is sent only after the topic frame went out, and a subscriber receives the
    // two parts as one message.
    return sendFrame(sock, topic, ZMQ_SNDMORE) && sendFrame(sock, body, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string endpoint = kDefaultEndpoint;
    long delayMs = 500, count = 1, intervalMs = 0;
    static const struct option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    int opt;
    while ((opt = getopt_long(argc, argv, "e:d:n:i:h", kLong, nullptr)) != -1) {
        switch (opt) {
        case 'e':
            endpoint = optarg;
            break;
        case 'd':
            if (!number(optarg, &delayMs)) {
                usage(std::cerr);
                return 2;
            }
            break;
        case 'n':
            if (!number(optarg, &count)) {
                usage(std::cerr);
                return 2;
            }
            break;
        case 'i':
            if (!number(optarg, &intervalMs)) {
                usage(std::cerr);
                return 2;
            }
            break;
        case 'h':
            usage(std::cout);
            return std::cout.flush() ? 0 : 1;
        default:
            usage(std::cerr);
            return 2;
        }
    }
    // Positional arguments must pair up: "t1 a t2" is refused with status 2.
    if ((argc - optind) % 2 != 0) {
        usage(std::cerr);
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    // The even count checked above guarantees that argv[i + 1] exists.
    for (int i = optind; i < argc; i += 2) pairs.emplace_back(argv[i], argv[i + 1]);

    void* ctx = zmq_ctx_new();
    // A null context leaves sock null, and the errno left by zmq_ctx_new is the one reported.
    void* sock = ctx ? zmq_socket(ctx, ZMQ_PUB) : nullptr;
    if (!sock) {
        std::cerr << "vorx-label-publisher: " << zmq_strerror(errno) << "\n";
        return 1;
    }
    if (zmq_bind(sock, endpoint.c_str()) != 0) {
        std::cerr << "vorx-label-publisher: cannot bind " << endpoint << ": " << zmq_strerror(errno) << "\n";
        zmq_close(sock);
        zmq_ctx_destroy(ctx);
        return 1;
    }
    // Subscribers that connect now miss what is sent before they have joined.
    sleepMs(delayMs);

    bool ok = true;
    if (pairs.empty()) {
        std::string line;
        while (ok && std::getline(std::cin, line)) {
            // Splits at the first space: "t1 hello world" gives topic "t1" and body "hello world",
            // and a line without a space is all topic with an empty body. COUNT and INTERVAL play
            // no part in this mode.
            size_t sp = line.find(' ');
            ok = sp == std::string::npos ? publish(sock, line, "")
                                         : publish(sock, line.substr(0, sp), line.substr(sp + 1));
        }
    } else {
        // count 0 repeats until a send fails or the process is killed. The pause comes only
        // between rounds: -n 3 -i 100 sends, waits 100 ms, sends, waits, then sends again.
        for (long round = 0; ok && (count == 0 || round < count); ++round) {
            if (round > 0) sleepMs(intervalMs);
            for (size_t i = 0; ok && i < pairs.size(); ++i) ok = publish(sock, pairs[i].first, pairs[i].second);
        }
    }
    // Default linger: what was queued still goes out before the exit.
    zmq_close(sock);
    // The socket is closed before the context is destroyed because zmq_ctx_destroy waits until the
    // context's sockets are closed.
    zmq_ctx_destroy(ctx);
    return ok ? 0 : 1;
}
