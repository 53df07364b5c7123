/*
 * Path helpers for label work: normalising path text, testing type and existence, resolving real
 * paths, listing a directory tree, and finding the parent directories that lie before a wildcard.
 * Every public function holds off thread cancellation. Most work on the path text alone; the type
 * tests use lstat so links are not followed, while getRealPath and findFirstExistingParentDir
 * resolve through them. traverseDirectory lists the top directory itself, then hands its open
 * handle to walkTree for what lies below.
 */
#include <vorxlabelmgr/path_utils.h>

#include <dirent.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <vorxlabelmgr/logger.h>

#include "common/cancel_scope.h"
#include "utils/dir_handle.h"
#include "utils/tree_walk.h"

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::string formatPath(const std::string& path)
{
    vorx::CancelDisabled noCancel;
    size_t len = path.size();
    if (len >= 2 && path[len - 1] == '*' && path[len - 2] == '/') --len;
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        char c = path[i];
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

int pathIsDir(const char* path)
{
    vorx::CancelDisabled noCancel;
    struct stat st;
    // lstat does not follow links, so a link to a directory gives 0.
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int pathIsLinkFile(const char* path)
{
    vorx::CancelDisabled noCancel;
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
}

int pathIsExists(const char* path)
{
    vorx::CancelDisabled noCancel;
    // Unlike the tests above, 0 means the path exists and -1 means it does not.
    return access(path, F_OK) == 0 ? 0 : -1;
}

int isPartitionReadOnly(const char* path)
{
    vorx::CancelDisabled noCancel;
    struct statvfs st;
    // When the file system cannot be queried, it is reported as writable.
    if (statvfs(path, &st) != 0) {
        perror("statfs error");
        return 0;
    }
    return (st.f_flag & ST_RDONLY) ? 1 : 0;
}

std::string getRealPath(const std::string& path)
{
    vorx::CancelDisabled noCancel;
    if (path.empty()) return std::string();
    // realpath with a null buffer allocates the result, which FreeDeleter frees; a path that does
    // not exist yields an empty string.
    std::unique_ptr<char, FreeDeleter> resolved(realpath(path.c_str(), nullptr));
    if (!resolved) return std::string();
    return std::string(resolved.get());
}

std::string getLinkRealPath(const std::string& path)
{
    vorx::CancelDisabled noCancel;
    if (path.empty()) return std::string();
    // dirname and basename write into their argument: give each its own copy.
    std::string dirCopy(path.c_str());
    std::string baseCopy(dirCopy);
    // Only the directory part is resolved, so a link in the last component stays as it is:
    // "/tmp/x/link" becomes the real path of "/tmp/x" plus "/link".
    std::string dir = getRealPath(dirname(&dirCopy[0]));
    if (dir.empty()) return std::string();
    // The POSIX basename, which ignores trailing slashes ("a/b/" gives "b").
    const char* base = __xpg_basename(&baseCopy[0]);
    std::string out;
    out.reserve(dir.size() + 1 + std::strlen(base));
    out += dir;
    out += '/';
    out += base;
    return out;
}

int traverseDirectory(const std::string& directory, std::vector<std::string>& list)
{
    vorx::CancelDisabled noCancel;
    // The top directory is listed first, even when it cannot be opened.
    list.push_back(directory);
    // The top directory is the caller's, links and all: only what lies below
    // it is held to the tree.
    vorx::utils::DirHandle top(opendir(directory.c_str()));
    if (!top) {
        Logger::getInstance()->warn("Unable to open directory: %s", directory.c_str());
        return -1;
    }
    vorx::utils::walkTree(directory, std::move(top), list);
    return 0;
}

bool isSubDirectory(const std::string& path, const std::string& directory)
{
    vorx::CancelDisabled noCancel;
    std::string prefix(directory);
    // With directory "/a", "/a/b" matches, while "/ab" and "/a" itself do not.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::string getParentDirWithoutWildcard(const std::string& path)
{
    vorx::CancelDisabled noCancel;
    const size_t wildcard = path.find_first_of("*?");
    // Without a wildcard the last component is dropped: "/a/b/" gives "/a", "/a" gives "/", a bare
    // "a" comes back unchanged and "/" gives an empty string.
    if (wildcard == std::string::npos) {
        std::string copy(path);
        if (!copy.empty() && copy.back() == '/') copy.pop_back();
        const size_t slash = copy.rfind('/');
        if (slash == 0) return "/";
        if (copy.empty()) return std::string();
        if (slash == std::string::npos) return copy;
        copy.resize(slash);
        return copy;
    }
    const size_t slash = path.rfind('/', wildcard);
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string findFirstExistingParentDir(const std::string& path)
{
    vorx::CancelDisabled noCancel;
    if (path.empty()) return std::string();
    // The path is cut at its first wildcard and then shortened one component at a time, so the
    // path itself is never tested: "/a/b/c*" checks "/a/b", then "/a", then returns "/" without
    // checking it. A path with no slash gives an empty string.
    std::string current = path.substr(0, path.find_first_of("*?"));
    for (;;) {
        const size_t slash = current.rfind('/');
        if (slash == std::string::npos) return std::string();
        if (slash == 0) return "/";
        current.resize(slash);
        struct stat st;
        if (stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return current;
    }
}
