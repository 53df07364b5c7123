#include <vorxlabelmgr/cmd_file.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/cancel_scope.h"
#include "common/descriptor.h"
#include "common/line_writer.h"
#include "utils/cmd_file_internal.h"

namespace {

// The system directories after the caller's PATH, or alone when that is
// unset or empty: an empty element would search the working directory.
const char kPathPrefix[] =
    "export PATH=${PATH:+$PATH:}/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/root/bin:/root/bin && ";
constexpr size_t kPrefixLength = sizeof kPathPrefix - 1;
// The longest command run; a longer one is refused whole.
constexpr size_t kMaxCommandLength = 932;
// The whole shell line with its terminator.
constexpr size_t kCommandSize = kPrefixLength + kMaxCommandLength + 1;
constexpr size_t kLineSize = 1024;
// As fgets() with a size of kLineSize - 1: room for the piece and its NUL.
constexpr size_t kMaxPieceLength = kLineSize - 2;
// The array keeps room for this many lines, then grows one pointer a line.
constexpr size_t kInitialSlots = kLineSize;

static_assert(kPrefixLength == 100, "command prefix");
static_assert(kCommandSize == 1033, "command line");
static_assert(kMaxPieceLength == 1022, "output piece");

// The next piece of output into buf: the bytes up to and including the next
// newline, at most kMaxPieceLength of them, then a NUL. 0 at the end of the
// output or on a read error. Byte by byte so that an interrupted read loses
// nothing when it is retried.
size_t readPiece(FILE* stream, char* buf)
{
    size_t len = 0;
    while (len < kMaxPieceLength) {
        int c = getc(stream);
        if (c == EOF) {
            if (ferror(stream) && errno == EINTR) {
                clearerr(stream);
                continue;
            }
            break;
        }
        buf[len++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[len] = '\0';
    return len;
}

void errorLine(vorx::LinePart head, const std::string& shown)
{
    vorx::writeLine(std::cerr, {head, vorx::untrusted(shown)});
}

using vorx::Descriptor;
using vorx::openRetrying;
using vorx::retryInterrupted;

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = retryInterrupted([&] { return ::write(fd, data, size); });
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

char** excuteCmd(const char* cmd, int* n)
{
    vorx::CancelDisabled noCancel;
    if (cmd == nullptr || n == nullptr) return nullptr;
    // A cut command could do something else than asked: refuse it whole.
    if (strnlen(cmd, kMaxCommandLength + 1) > kMaxCommandLength) return nullptr;

    char* command = static_cast<char*>(calloc(1, kCommandSize));
    if (command == nullptr) return nullptr;
    int len = snprintf(command, kCommandSize, "%s%s", kPathPrefix, cmd);
    if (len < 0 || static_cast<size_t>(len) >= kCommandSize) {
        free(command);
        return nullptr;
    }

    FILE* stream = popen(command, "re");
    if (stream == nullptr) {
        free(command);
        return nullptr;
    }

    char piece[kLineSize];
    char** lines = nullptr;
    size_t count = 0;
    while (count < static_cast<size_t>(INT_MAX) && readPiece(stream, piece) > 0) {
        // The line ends at its first NUL, like the C string it becomes.
        size_t length = strlen(piece);
        if (length > 0 && piece[length - 1] == '\n') piece[length - 1] = '\0';

        size_t slots = (count < kInitialSlots - 1 ? kInitialSlots - 1 : count) + 1;
        char** grown = static_cast<char**>(realloc(lines, slots * sizeof *lines));
        if (grown == nullptr) break;  // hand back what was stored so far
        lines = grown;
        lines[count++] = strdup(piece);
    }
    *n = static_cast<int>(count);

    free(command);
    pclose(stream);
    return lines;
}

namespace vorx {
namespace utils {

std::string readFileAt(int dirfd, const char* name, const std::string& shown)
{
    Descriptor fd(openRetrying(dirfd, name, O_RDONLY));
    if (fd.get() < 0) {
        errorLine("Unable to open file: ", shown);
        return std::string();
    }

    std::string data;
    char buf[4096];
    for (;;) {
        const ssize_t got = retryInterrupted([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (got == 0) break;
        if (got < 0) {
            // Part of a file is no file: a cut label must not be taken as one.
            errorLine("Unable to read file: ", shown);
            return std::string();
        }
        data.append(buf, static_cast<size_t>(got));
    }
    return data;
}

bool writeFileAt(int dirfd, const char* name, const std::string& shown, const std::string& data)
{
    Descriptor fd(openRetrying(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (fd.get() < 0) {
        errorLine("Unable to open file for writing: ", shown);
        return false;
    }
    // Label files refuse a text at write time, and a full disk shows at close.
    bool written = writeAll(fd.get(), data.data(), data.size());
    bool closed = fd.close();
    if (!written || !closed) {
        errorLine("Unable to write file: ", shown);
        return false;
    }
    return true;
}

}  // namespace utils
}  // namespace vorx

std::string readFile(const std::string& path)
{
    vorx::CancelDisabled noCancel;
    return vorx::utils::readFileAt(AT_FDCWD, path.c_str(), path);
}

bool writeFile(const std::string& path, const std::string& data)
{
    vorx::CancelDisabled noCancel;
    return vorx::utils::writeFileAt(AT_FDCWD, path.c_str(), path, data);
}
