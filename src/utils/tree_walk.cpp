#include "utils/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <vorxlabelmgr/logger.h>

#include "common/descriptor.h"

namespace vorx {
namespace utils {
namespace {

// Directories the walk holds open at once, whatever the depth of the tree.
constexpr size_t kHeldLevels = 32;

// One directory of the walk: its path text, and what is left to read of it,
// from its open stream or, once that was let go, from the names read ahead.
struct Level {
    struct Entry {
        std::string name;
        unsigned char type;
    };

    std::string path;
    DirHandle stream;
    std::vector<Entry> rest;
    size_t next = 0;

    Level(std::string p, DirHandle d) : path(std::move(p)), stream(std::move(d)) {}

    // The next entry's name and type, or false at the end.
    bool read(const char** name, unsigned char* type)
    {
        if (stream) {
            const struct dirent* entry = readdir(stream.get());
            if (entry == nullptr) return false;
            *name = entry->d_name;
            *type = entry->d_type;
            return true;
        }
        if (next == rest.size()) return false;
        *name = rest[next].name.c_str();
        *type = rest[next].type;
        ++next;
        return true;
    }

    // Reads the rest ahead and closes the stream.
    void letGo()
    {
        while (const struct dirent* entry = readdir(stream.get())) rest.push_back({entry->d_name, entry->d_type});
        stream.reset();
    }
};

// relative (names joined by "/", none of them "." or "..") below the
// directory dirfd, as a descriptor, or -1. No name on the way may be a
// symbolic link, so the walk never leaves the tree it holds.
int openBeneath(int dirfd, const std::string& relative)
{
    struct open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = retryInterrupted([&] { return syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how); });
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);

    // No openat2 here (an older kernel, or a filter that forbids it): one
    // name at a time, none of them followed.
    Descriptor at;
    for (size_t start = 0;;) {
        const size_t slash = relative.find('/', start);
        const std::string name = relative.substr(start, slash == std::string::npos ? slash : slash - start);
        const int next =
            openRetrying(at.get() < 0 ? dirfd : at.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY);
        if (next < 0 || slash == std::string::npos) return next;
        at.reset(next);
        start = slash + 1;
    }
}

// Lists a tree as traverseDirectory does, depth first. Each subdirectory is
// opened under its parent's descriptor, or, when the parent was let go,
// under the nearest directory still held, through names that may not be
// links: a name swapped for a link, here or above, leads nowhere outside the
// tree. At most kHeldLevels directories are open: going deeper lets go of
// the shallowest one held below the top, whose remaining names are read
// ahead.
class TreeWalk {
public:
    explicit TreeWalk(std::vector<std::string>& list) : list_(list) {}

    void run(const std::string& top, DirHandle dir)
    {
        levels_.emplace_back(top, std::move(dir));
        held_ = 1;
        while (!levels_.empty()) {
            const char* name;
            unsigned char type;
            if (!levels_.back().read(&name, &type)) {
                if (levels_.back().stream) --held_;
                levels_.pop_back();
                continue;
            }
            std::string path;
            path.reserve(levels_.back().path.size() + 1 + std::strlen(name));
            path += levels_.back().path;
            path += '/';
            path += name;
            if (type != DT_DIR) {
                list_.push_back(std::move(path));
            } else if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                list_.push_back(path);
                descend(std::move(path), name);
            }
        }
    }

private:
    // name, a subdirectory of the deepest level, whose path text is path.
    void descend(std::string path, const char* name)
    {
        if (held_ == kHeldLevels) letGoOfOne();
        DirHandle dir = openSubdirectory(path, name);
        if (!dir) {
            Logger::getInstance()->warn("Unable to open directory: %s", path.c_str());
            return;
        }
        levels_.emplace_back(std::move(path), std::move(dir));
        ++held_;
    }

    // The stream of name below the deepest level, or null. A path text that
    // opendir would refuse as too long is refused too, so the walk ends where
    // a walk by path names would end.
    DirHandle openSubdirectory(const std::string& path, const char* name) const
    {
        if (path.size() >= PATH_MAX) return nullptr;
        size_t at = levels_.size() - 1;
        while (!levels_[at].stream) --at;  // the top level is always held
        const int dirfd = ::dirfd(levels_[at].stream.get());
        Descriptor owned(at == levels_.size() - 1 ? openRetrying(dirfd, name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY)
                                                  : openBeneath(dirfd, path.substr(levels_[at].path.size() + 1)));
        if (owned.get() < 0) return nullptr;
        DirHandle dir(fdopendir(owned.get()));
        if (dir) owned.release();  // the stream closes it now
        return dir;
    }

    void letGoOfOne()
    {
        for (size_t i = 1; i + 1 < levels_.size(); ++i) {
            if (levels_[i].stream) {
                levels_[i].letGo();
                --held_;
                return;
            }
        }
    }

    std::vector<std::string>& list_;
    std::vector<Level> levels_;
    size_t held_ = 0;
};

}  // namespace

void walkTree(const std::string& top, DirHandle dir, std::vector<std::string>& list)
{
    TreeWalk(list).run(top, std::move(dir));
}

}  // namespace utils
}  // namespace vorx
