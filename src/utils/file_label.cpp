/*
 * Reads and writes a file's label, kept as text in the "security.vorx" extended attribute and
 * turned to and from context_t by stringToContext and contextToString. Every public function holds
 * off thread cancellation, checks its path and fileType, and reads through readLabel, which
 * fetches the attribute with readLabelAttr and then parses it. For reading, fileType 1 follows
 * links and 3 reads the link itself; other types are refused. The sid and creator oid getters read
 * the whole label through getFileLabelFromXattr and take one id from it. getFileSidFromDescriptor
 * reads the same attribute from a descriptor that is already open.
 */
#include <vorxlabelmgr/file_label.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/xattr.h>

#include <vorxlabelmgr/logger.h>

#include "common/cancel_scope.h"
#include "common/descriptor.h"
#include "utils/file_label_internal.h"

namespace {

const char kLabelAttr[] = "security.vorx";
constexpr size_t kReadBufferSize = 1024;

// The same text strerror() gives, without its shared buffer.
const char* errorText(int err, char* buf, size_t size)
{
    return strerror_r(err, buf, size);
}

// Where a label is read from: a path (links followed or not), or a
// descriptor already open (-1 when its open failed, errno saying why).
struct LabelSource {
    const char* path;
    bool follow;
    int fd;
};

// Reads the attribute into buf. A value that fills the whole buffer leaves
// no room for its terminator and is refused like a longer one.
ssize_t readLabelAttr(const LabelSource& from, char* buf, size_t size)
{
    // With no path and no open descriptor, nothing is read and errno is left as the failed open
    // set it.
    if (from.path == nullptr && from.fd < 0) return -1;
    const ssize_t len = vorx::retryInterrupted([&] {
        if (from.path == nullptr) return fgetxattr(from.fd, kLabelAttr, buf, size);
        if (from.follow) return getxattr(from.path, kLabelAttr, buf, size);
        return lgetxattr(from.path, kLabelAttr, buf, size);
    });
    // With the 1024-byte buffer, a 1023-byte value fits with its terminator at value[1023], but a
    // 1024-byte one is refused with ERANGE like an oversized value.
    if (len >= static_cast<ssize_t>(size)) {
        errno = ERANGE;
        return -1;
    }
    return len;
}

// Reads and parses the label; shown is the path that the lines name.
int readLabel(const LabelSource& from, const char* shown, context_t& ctx)
{
    char value[kReadBufferSize];
    ssize_t len = readLabelAttr(from, value, sizeof value);
    if (len < 0) {
        char err[128];
        const char* text = errorText(errno, err, sizeof err);
        Logger::getInstance()->debug("get file label from xattr error, %s getxattr failed, %s", shown, text);
        return -1;
    }
    // The attribute value has no terminator of its own, and stringToContext needs a string that
    // stops here.
    value[len] = '\0';

    if (stringToContext(std::string(value), ctx) != 0) {
        Logger::getInstance()->error("get file label from xattr, label string to convert context error.");
        return -1;
    }
    return 0;
}

int writeLabelAttr(const char* path, bool follow, const std::string& text)
{
    return vorx::retryInterrupted([&] {
        return follow ? setxattr(path, kLabelAttr, text.data(), text.size(), 0)
                      : lsetxattr(path, kLabelAttr, text.data(), text.size(), 0);
    });
}

}  // namespace

int getFileLabelFromXattr(const char* path, context_t& ctx, unsigned int fileType)
{
    vorx::CancelDisabled noCancel;
    if (path == nullptr || fileType > 3) {
        Logger::getInstance()->error("get file label from xattr error, invalid parameter");
        return -1;
    }
    // Types 0 and 2 pass the range test above but are still refused here, with the type in the
    // line.
    if (fileType != 1 && fileType != 3) {
        Logger::getInstance()->error("get file label from xattr error, file type %d", static_cast<int>(fileType));
        return -1;
    }

    // The path also names the file in the lines; only type 1 follows links.
    return readLabel(LabelSource{path, fileType == 1, -1}, path, ctx);
}

int setFileLabelToXattr(const char* path, const context_t& ctx, int fileType)
{
    vorx::CancelDisabled noCancel;
    if (path == nullptr || fileType > 3) {
        Logger::getInstance()->error("set file label to xattr: parameter error.");
        return -1;
    }
    std::string text = contextToString(ctx);
    // Only type 1 follows a link with setxattr; every other type up to 3 sets the attribute on the
    // link itself. Flags 0 create the attribute or replace it.
    if (writeLabelAttr(path, fileType == 1, text) != 0) {
        char err[128];
        const char* msg = errorText(errno, err, sizeof err);
        Logger::getInstance()->error("set file label to xattr: %s setxattr error, %s", path, msg);
        return -1;
    }
    return 0;
}

namespace {

enum class LabelId { sid, creatorOid };

// The id `which` of a label, or -1 with the id functions' line when the label
// could not be read.
int takeId(bool read, const context_t& label, LabelId which, vorx_id_t& id)
{
    // A failed sid read is logged at error level, a failed creator oid read only at debug.
    if (!read) {
        if (which == LabelId::sid)
            Logger::getInstance()->error("get file sid from xattr error, get file label failed.");
        else
            Logger::getInstance()->debug("get file creator oid from xattr error, get file label failed.");
        return -1;
    }
    // Only reached after a successful read, so id is left untouched on any failure.
    id = which == LabelId::sid ? label.sid : label.creator_oid;
    return 0;
}

int getFileIdFromXattr(const char* path, vorx_id_t& id, unsigned int fileType, LabelId which)
{
    if (path == nullptr || fileType > 3) {
        if (which == LabelId::sid)
            Logger::getInstance()->error("get file sid from xattr error, invalid parameter");
        else
            Logger::getInstance()->error("get file creator oid from xattr error, invalid parameter");
        return -1;
    }
    context_t label;
    memset(&label, 0, sizeof label);
    // A type of 0 or 2 gets past the check above and fails inside getFileLabelFromXattr, which
    // logs it before takeId logs the read failure.
    return takeId(getFileLabelFromXattr(path, label, fileType) == 0, label, which, id);
}

}  // namespace

int getFileSidFromXattr(const char* path, vorx_id_t& id, unsigned int fileType)
{
    vorx::CancelDisabled noCancel;
    return getFileIdFromXattr(path, id, fileType, LabelId::sid);
}

int getFileCreateOidFromXattr(const char* path, vorx_id_t& id, unsigned int fileType)
{
    vorx::CancelDisabled noCancel;
    return getFileIdFromXattr(path, id, fileType, LabelId::creatorOid);
}

int vorx::utils::getFileSidFromDescriptor(int fd, const char* shown, vorx_id_t& id)
{
    context_t label;
    memset(&label, 0, sizeof label);
    // An fd of -1 fails in readLabelAttr without touching errno, so the debug line shows the
    // reason left by the caller's open; the follow flag plays no part for a descriptor.
    return takeId(readLabel(LabelSource{nullptr, true, fd}, shown, label) == 0, label, LabelId::sid, id);
}
