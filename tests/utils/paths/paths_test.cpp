#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vorxlabelmgr/path_utils.h>

#include "child_process.h"
#include "descriptor_probe.h"
#include "log_capture.h"

using namespace std::string_literals;

namespace {

// Runs before each readdir(3) of the process, the library's included, while
// set: the place where a test changes the tree between the listing of a
// directory and the opening of the subdirectories it listed.
std::function<void(DIR*)> beforeReaddir;

}  // namespace

// This program's readdir comes first for the library too; it hands on to the
// C library's.
extern "C" struct dirent* readdir(DIR* dir)
{
    using Readdir = struct dirent* (*)(DIR*);
    static const Readdir next = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
    if (beforeReaddir) beforeReaddir(dir);
    return next(dir);
}

namespace {

TEST(FormatPath, FoldsSlashRunsAndDropsOneTrailingSlashOrSlashStar)
{
    struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"/a//b/*", "/a/b"},      {"a//*", "a"},          {"/*", "/"},     {"///", "/"}, {"a/b/", "a/b"},
        {"/a/*/*", "/a/*"},       {"a/**", "a/**"},       {"*", "*"},      {"", ""},     {"/", "/"},
        {"a/./../b", "a/./../b"}, {"a\\\\/b", "a\\\\/b"}, {"//a//", "/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatPath(c.in), c.want) << c.in;
}

TEST(IsSubDirectory, PathTextBelowTheDirectoryButNotTheDirectoryItself)
{
    struct {
        const char* path;
        const char* dir;
        bool want;
    } cases[] = {
        {"/a/b", "/a", true},    {"/a/", "/a", true},   {"/a", "/a", false},  {"/ab", "/a", false},
        {"/a/b", "/a/", true},   {"/a/b", "/", true},   {"/a/b", "", true},   {"a/b", "a", true},
        {"/a/../b", "/a", true}, {"/A/b", "/a", false}, {"/a", "/a/", false}, {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSubDirectory(c.path, c.dir), c.want) << c.path << " in " << c.dir;
}

TEST(GetParentDirWithoutWildcard, DirectoryPartCutBeforeTheFirstStarOrQuestionMark)
{
    struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"/a/b", "/a"},
        {"/a/b/", "/a"},
        {"/a", "/"},
        {"//", "/"},
        {"/", ""},
        {"", ""},
        {"abc", "abc"},
        {"abc/", "abc"},
        {"a//b", "a/"},
        {"[x]/y", "[x]"},
        {"/etc/*.conf", "/etc"},
        {"/etc/a*/b", "/etc"},
        {"/a/b?/c", "/a"},
        {"/a/*/", "/a"},
        {"a/b*", "a"},
        {"/*", "/"},
        {"*.conf", "/"},
        {"a?/b", "/"},
        {"/a//b*", "/a/"},
    };
    for (const auto& c : cases) EXPECT_EQ(getParentDirWithoutWildcard(c.in), c.want) << c.in;
}

// A small real tree: root/{d/{f,s/g},file,ld -> d,dangling -> missing}.
class PathTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/paths-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // mkdtemp's 0700 would stop a child that drops its privileges.
        ASSERT_EQ(chmod(tmpl, 0755), 0);
        ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/d/s").c_str(), 0755), 0);
        std::ofstream(root + "/d/f") << "f";
        std::ofstream(root + "/d/s/g") << "g";
        std::ofstream(root + "/file") << "x";
        ASSERT_EQ(symlink("d", (root + "/ld").c_str()), 0);
        ASSERT_EQ(symlink("missing", (root + "/dangling").c_str()), 0);
    }

    void TearDown() override
    {
        if (!root.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
    }

    std::string root;
};

TEST_F(PathTree, KindTestsDoNotFollowLinks)
{
    const std::string d = root + "/d", ld = root + "/ld", file = root + "/file", missing = root + "/nope";
    EXPECT_EQ(pathIsDir(d.c_str()), 1);
    EXPECT_EQ(pathIsDir(ld.c_str()), 0);
    EXPECT_EQ(pathIsDir(file.c_str()), 0);
    EXPECT_EQ(pathIsDir(missing.c_str()), 0);
    EXPECT_EQ(pathIsLinkFile(ld.c_str()), 1);
    EXPECT_EQ(pathIsLinkFile(d.c_str()), 0);
    EXPECT_EQ(pathIsLinkFile(missing.c_str()), 0);
    EXPECT_EQ(pathIsLinkFile((root + "/dangling").c_str()), 1);
}

TEST_F(PathTree, ExistsAnswersZeroForYes)
{
    EXPECT_EQ(pathIsExists((root + "/file").c_str()), 0);
    EXPECT_EQ(pathIsExists((root + "/ld").c_str()), 0);
    EXPECT_EQ(pathIsExists((root + "/dangling").c_str()), -1);
    EXPECT_EQ(pathIsExists((root + "/nope").c_str()), -1);
}

TEST_F(PathTree, RealPathResolvesLinksAndDotsOrIsEmpty)
{
    EXPECT_EQ(getRealPath(""), "");
    EXPECT_EQ(getRealPath(root + "/nope"), "");
    EXPECT_EQ(getRealPath(root + "/dangling"), "");
    EXPECT_EQ(getRealPath(root + "/ld/s/../f"), root + "/d/f");
    EXPECT_EQ(getRealPath(root + "//d///s/"), root + "/d/s");
    EXPECT_EQ(getRealPath(root + "/d\0/s"s), root + "/d");  // the C library sees up to the NUL
    ASSERT_EQ(chdir((root + "/d").c_str()), 0);
    EXPECT_EQ(getRealPath("s/g"), root + "/d/s/g");
}

TEST_F(PathTree, LinkRealPathKeepsTheLastComponent)
{
    EXPECT_EQ(getLinkRealPath(""), "");
    EXPECT_EQ(getLinkRealPath("/x"), "//x");
    EXPECT_EQ(getLinkRealPath("/"), "///");
    EXPECT_EQ(getLinkRealPath(root + "/ld"), root + "/ld");
    EXPECT_EQ(getLinkRealPath(root + "/ld/f"), root + "/d/f");
    EXPECT_EQ(getLinkRealPath(root + "/ld/nothing"), root + "/d/nothing");
    EXPECT_EQ(getLinkRealPath(root + "/nope/x"), "");
    ASSERT_EQ(symlink("d/s", (root + "/ls").c_str()), 0);
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(getLinkRealPath("x"), root + "/x");
    EXPECT_EQ(getLinkRealPath("ld/s/"), root + "/d/s");
    EXPECT_EQ(getLinkRealPath("ls"), root + "/ls");
}

TEST_F(PathTree, FirstExistingParentIsTheNearestAncestorDirectoryNeverThePathItself)
{
    struct {
        std::string in, want;
    } cases[] = {
        {root + "/d/f", root + "/d"},
        {root + "/d", root},  // the path itself is no candidate
        {root + "/d/", root + "/d"},
        {root + "/missing/x/y", root},
        {root + "/file/x", root},        // a file is no directory
        {root + "/ld/x", root + "/ld"},  // a link to a directory is one
        {root + "/d/s*/x", root + "/d"},
        {root + "/d/s?", root + "/d"},
        {"/x", "/"},
        {"/missing-vorx-dir/x/y", "/"},
        {"/*x/y", "/"},
        {"/*", "/"},
        {"x", ""},
        {"*", ""},
        {"a*", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(findFirstExistingParentDir(c.in), c.want) << c.in;
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(findFirstExistingParentDir("d/s/nothing"), "d/s");
    EXPECT_EQ(findFirstExistingParentDir("d/nothing/x"), "d");
    EXPECT_EQ(findFirstExistingParentDir("no/such/x"), "");
}

TEST(IsPartitionReadOnly, MissingPathWritesTheStatfsLine)
{
    testing::internal::CaptureStderr();
    const int got = isPartitionReadOnly("/nonexistent-vorx-path/x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "statfs error: No such file or directory\n");
    EXPECT_EQ(got, 0);
}

TEST(IsPartitionReadOnly, ReadOnlyMountGivesOneAndWritableZero)
{
    VORX_REQUIRE_MOUNT_NS();
    ASSERT_EQ(mkdir("/tmp/ro", 0755), 0);
    ASSERT_EQ(mount("tmpfs", "/tmp/ro", "tmpfs", MS_RDONLY, nullptr), 0);
    EXPECT_EQ(isPartitionReadOnly("/tmp/ro"), 1);
    EXPECT_EQ(isPartitionReadOnly("/tmp"), 0);
}

// traverseDirectory may log: it runs in the private namespace.
class Traverse : public PathTree {
protected:
    void SetUp() override
    {
        VORX_REQUIRE_LOG_CAPTURE();
        PathTree::SetUp();
    }

    // The list must be pre-order: each directory directly before the entries
    // below it, with nothing else in between.
    static void expectPreOrder(const std::vector<std::string>& list, size_t from)
    {
        for (size_t i = from; i < list.size(); ++i) {
            const std::string prefix = list[i] + "/";
            size_t j = i + 1;
            while (j < list.size() && list[j].compare(0, prefix.size(), prefix) == 0) ++j;
            for (size_t k = j; k < list.size(); ++k)
                EXPECT_NE(list[k].compare(0, prefix.size(), prefix), 0) << list[k] << " strays from " << list[i];
        }
    }
};

TEST_F(Traverse, PreOrderWithLinksListedNotFollowed)
{
    std::vector<std::string> list{"kept"};
    vorxtest::LogTail log(vorxtest::kCapturedLog);
    EXPECT_EQ(traverseDirectory(root, list), 0);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0], "kept");
    EXPECT_EQ(list[1], root);
    const std::set<std::string> got(list.begin() + 2, list.end());
    const std::set<std::string> want{root + "/d",    root + "/d/f", root + "/d/s",     root + "/d/s/g",
                                     root + "/file", root + "/ld",  root + "/dangling"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(list.size(), want.size() + 2);  // "." and ".." are not listed on tmpfs
    expectPreOrder(list, 1);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(Traverse, TextIsNotNormalised)
{
    std::vector<std::string> list;
    EXPECT_EQ(traverseDirectory(root + "/d/s/", list), 0);
    EXPECT_EQ(list, (std::vector<std::string>{root + "/d/s/", root + "/d/s//g"}));
}

TEST_F(Traverse, UnopenableDirectoryIsListedAndWarned)
{
    std::vector<std::string> list{"kept"};
    vorxtest::LogTail log(vorxtest::kCapturedLog);
    EXPECT_EQ(traverseDirectory(root + "/nope", list), -1);
    EXPECT_EQ(list, (std::vector<std::string>{"kept", root + "/nope"}));
    EXPECT_EQ(traverseDirectory(root + "/file", list), -1);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"[WARN] Unable to open directory: " + root + "/nope",
                                                    "[WARN] Unable to open directory: " + root + "/file"}));
}

// Root opens everything, so the walk runs in a child that gave up root.
TEST_F(Traverse, UnreadableSubdirectoryIsListedWarnedAndSkipped)
{
    ASSERT_EQ(chmod((root + "/d/s").c_str(), 0), 0);
    vorxtest::LogTail log(vorxtest::kCapturedLog);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t parent = getpid();
    pid_t child = vorxtest::forkChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
        // The change of user cleared the death signal.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(2);
        std::vector<std::string> list;
        int rc = traverseDirectory(root, list);
        std::string out = std::to_string(rc) + "\n";
        for (const auto& p : list) out += p + "\n";
        _exit(write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    close(fds[1]);
    const std::string out = vorxtest::readToEnd(fds[0]);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> lines;
    for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(out.substr(pos, nl - pos));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "0");
    const std::set<std::string> got(lines.begin() + 1, lines.end());
    EXPECT_EQ(got, (std::set<std::string>{root, root + "/d", root + "/d/f", root + "/d/s", root + "/file", root + "/ld",
                                          root + "/dangling"}));
    EXPECT_EQ(log.take(), std::vector<std::string>{"[WARN] Unable to open directory: " + root + "/d/s"});
}

// What traverseDirectory listed before it opened subdirectories through
// their parents: the same walk by path names, with opendir on every path.
void walkByPathNames(const std::string& directory, std::vector<std::string>& list, std::vector<std::string>& refused)
{
    list.push_back(directory);
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        refused.push_back("[WARN] Unable to open directory: " + directory);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string path = directory + "/" + entry->d_name;
        if (entry->d_type != DT_DIR)
            list.push_back(path);
        else if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            walkByPathNames(path, list, refused);
    }
    closedir(dir);
}

TEST_F(Traverse, HonestTreeGivesTheListOfAWalkByPathNames)
{
    // More of everything: an empty directory, a pipe, a link to a directory
    // outside, a directory nobody may search (root still may), and a chain
    // of directories whose paths grow past PATH_MAX, where opendir stops.
    ASSERT_EQ(mkdir((root + "/empty").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((root + "/d/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/etc", (root + "/d/s/etc").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/closed").c_str(), 0), 0);
    std::ofstream(root + "/closed/inside") << "x";
    int fd = open((root + "/d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string name(200, 'n');
    size_t length = root.size() + 2;
    for (int depth = 0; length < PATH_MAX + 2 * name.size(); ++depth) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        std::ofstream(root + "/d/s/depth" + std::to_string(depth)) << depth;
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        close(file);
        length += 1 + name.size();
    }
    close(fd);

    for (const std::string& top : {root, root + "/", root + "/d/../d", root.substr(1)}) {
        SCOPED_TRACE(top);
        ASSERT_EQ(chdir("/"), 0);
        std::vector<std::string> want{"kept"}, warnings;
        walkByPathNames(top, want, warnings);
        ASSERT_EQ(warnings.size(), 1u);  // the first path too long for opendir

        std::vector<std::string> got{"kept"};
        vorxtest::LogTail log(vorxtest::kCapturedLog);
        EXPECT_EQ(traverseDirectory(top, got), 0);
        EXPECT_EQ(got, want);
        EXPECT_EQ(log.take(), warnings);
    }
}

// The same walk by path names, each directory read whole and closed before
// the ones below it are opened, so that it lists a tree of any depth.
void walkLevelByLevel(const std::string& directory, std::vector<std::string>& list)
{
    list.push_back(directory);
    std::vector<std::pair<std::string, bool>> entries;
    DIR* dir = opendir(directory.c_str());
    ASSERT_NE(dir, nullptr) << directory;
    while (const dirent* entry = readdir(dir)) entries.emplace_back(entry->d_name, entry->d_type == DT_DIR);
    closedir(dir);
    for (const auto& entry : entries) {
        const std::string path = directory + "/" + entry.first;
        if (!entry.second)
            list.push_back(path);
        else if (entry.first != "." && entry.first != "..")
            walkLevelByLevel(path, list);
    }
}

// A chain of `depth` directories "d" below top, each beside a file "f" and,
// with sides, a directory "e" holding a file "x" (made first, so that tmpfs
// lists it after "d": it is opened on the way back up), and a file "bottom"
// in the last one.
void makeChain(const std::string& top, int depth, bool sides = true)
{
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level <= depth; ++level) {
        if (level == depth) {
            const int file = openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            close(file);
            break;
        }
        if (sides) {
            ASSERT_EQ(mkdirat(fd, "e", 0755), 0);
            const int side = openat(fd, "e/x", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(side, 0);
            close(side);
        }
        const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        close(file);
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
}

// Makes openat2(2) fail as a kernel without it does, for this process.
bool withoutOpenat2()
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The open descriptors but the log's, which the Logger opens for its first
// record and keeps.
std::vector<std::string> descriptorsButTheLogs()
{
    std::vector<std::string> open = vorxtest::openDescriptors();
    const std::string log = std::string(" -> ") + vorxtest::kCapturedLog;
    open.erase(std::remove_if(open.begin(), open.end(),
                              [&](const std::string& fd) {
                                  return fd.size() >= log.size() &&
                                         fd.compare(fd.size() - log.size(), log.size(), log) == 0;
                              }),
               open.end());
    return open;
}

// What a walk under a low descriptor limit saw, from a child process.
struct LimitedWalk {
    std::string status;  // "rc <result> refused <EMFILE count> leaked <0|1>"
    std::vector<std::string> list;
};

// Walks top in a child whose soft descriptor limit leaves room for what is
// open and a few dozen more, while another thread of it opens and closes a
// file again and again.
LimitedWalk walkUnderLowLimit(const std::string& top, bool noOpenat2)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {"pipe", {}};
    const pid_t child = vorxtest::forkChild();
    if (child < 0) return {"fork", {}};
    if (child == 0) {
        close(fds[0]);
        if (noOpenat2 && !withoutOpenat2()) _exit(2);
        const std::vector<std::string> before = descriptorsButTheLogs();
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        limit.rlim_cur = before.size() + 48;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(4);
        std::atomic<bool> stop{false};
        std::atomic<long> opened{0}, refused{0};
        std::thread other([&] {
            while (!stop.load()) {
                const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    opened.fetch_add(1);
                    close(fd);
                } else if (errno == EMFILE) {
                    refused.fetch_add(1);
                }
            }
        });
        while (opened.load() == 0) std::this_thread::yield();
        std::vector<std::string> list;
        const int rc = traverseDirectory(top, list);
        stop.store(true);
        other.join();
        std::string out = "rc " + std::to_string(rc) + " refused " + std::to_string(refused.load()) + " leaked " +
                          (descriptorsButTheLogs() == before ? "0" : "1") + "\n";
        for (const std::string& path : list) out += path + "\n";
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) _exit(5);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    const std::string out = vorxtest::readToEnd(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child status " + std::to_string(status), {}};
    LimitedWalk walk;
    for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
        (walk.status.empty() ? walk.status : walk.list.emplace_back()) = out.substr(pos, nl - pos);
    return walk;
}

class DeepTree : public Traverse, public testing::WithParamInterface<bool> {};

TEST_P(DeepTree, DeeperThanTheDescriptorLimitIsListedWholeWhileAnotherThreadOpensFiles)
{
    const std::string top = root + "/deep";
    makeChain(top, 1100);
    if (HasFatalFailure()) return;
    std::vector<std::string> want;
    walkLevelByLevel(top, want);
    ASSERT_EQ(want.size(), 1 + 4 * 1100 + 1u);
    std::string bottom = top;
    for (int level = 0; level < 1100; ++level) bottom += "/d";
    bottom += "/bottom";
    // Below PATH_MAX, so every level is to be listed.
    ASSERT_LT(bottom.size(), static_cast<size_t>(PATH_MAX));
    ASSERT_NE(std::find(want.begin(), want.end(), bottom), want.end());

    vorxtest::LogTail log(vorxtest::kCapturedLog);
    const LimitedWalk walk = walkUnderLowLimit(top, GetParam());
    EXPECT_EQ(walk.status, "rc 0 refused 0 leaked 0");
    EXPECT_EQ(walk.list, want);
    EXPECT_EQ(log.take(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kernel, DeepTree, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "WithoutOpenat2" : "WithOpenat2";
});

// A tree whose owner swaps names for links while it is walked: two
// directories in one parent, the one listed first (the trigger) and the one
// after it (the victim). While the walk reads the trigger, the victim's
// entry has been listed as a directory but not opened yet.
class SwappedTree : public Traverse {
protected:
    void SetUp() override
    {
        Traverse::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        char tmpl[] = "/tmp/outside-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outside = tmpl;
    }

    void TearDown() override
    {
        beforeReaddir = nullptr;
        if (!outside.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(outside, ignored);
        }
        Traverse::TearDown();
    }

    // parent/{x,y}, each holding a file "inside"; names the one readdir gives
    // first the trigger and the other the victim.
    void makePair(const std::string& parent)
    {
        for (const char* n : {"x", "y"}) {
            ASSERT_EQ(mkdir((parent + "/" + n).c_str(), 0755), 0);
            std::ofstream(parent + "/" + n + "/inside") << n;
        }
        DIR* dir = opendir(parent.c_str());
        ASSERT_NE(dir, nullptr);
        while (const dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, "x") != 0 && std::strcmp(e->d_name, "y") != 0) continue;
            (trigger.empty() ? trigger : victim) = e->d_name;
        }
        closedir(dir);
        ASSERT_EQ(trigger.size() + victim.size(), 2u);
    }

    // At the first read of the trigger, `swap` runs once.
    void onTrigger(const std::string& parent, std::function<void()> swap)
    {
        struct stat st;
        ASSERT_EQ(lstat((parent + "/" + trigger).c_str(), &st), 0);
        beforeReaddir = [st, swap, done = false](DIR* dir) mutable {
            struct stat now;
            if (done || fstat(dirfd(dir), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) return;
            done = true;
            swap();
        };
    }

    // Swaps parent/name for a link to target.
    static void swapForLink(const std::string& path, const std::string& target)
    {
        ASSERT_EQ(rename(path.c_str(), (path + ".real").c_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }

    static bool anyBelow(const std::vector<std::string>& list, const std::string& name)
    {
        return std::any_of(list.begin(), list.end(), [&](const std::string& p) {
            return p.size() > name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0;
        });
    }

    std::string outside, trigger, victim;
};

TEST_F(SwappedTree, SubdirectorySwappedForALinkAfterItWasListedIsNotFollowed)
{
    const std::string top = root + "/w";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    makePair(top);
    std::ofstream(outside + "/secret") << "s";
    onTrigger(top, [&] { swapForLink(top + "/" + victim, outside); });

    std::vector<std::string> list;
    vorxtest::LogTail log(vorxtest::kCapturedLog);
    EXPECT_EQ(traverseDirectory(top, list), 0);
    beforeReaddir = nullptr;

    EXPECT_FALSE(anyBelow(list, "/secret"));
    // Handled like a directory that cannot be opened: listed and warned.
    EXPECT_EQ(list, (std::vector<std::string>{top, top + "/" + trigger, top + "/" + trigger + "/inside",
                                              top + "/" + victim}));
    EXPECT_EQ(log.take(), std::vector<std::string>{"[WARN] Unable to open directory: " + top + "/" + victim});
}

TEST_F(SwappedTree, AncestorSwappedForALinkDuringTheWalkIsNotFollowed)
{
    // root/w/up/{x,y}; while x or y is read, "up" becomes a link to a tree
    // outside that has the same names.
    const std::string up = root + "/w/up";
    ASSERT_TRUE(vorxtest::makeDirs(up));
    makePair(up);
    for (const char* n : {"x", "y"}) {
        ASSERT_EQ(mkdir((outside + "/" + n).c_str(), 0755), 0);
        std::ofstream(outside + "/" + n + "/secret") << "s";
    }
    onTrigger(up, [&] { swapForLink(up, outside); });

    std::vector<std::string> list;
    vorxtest::LogTail log(vorxtest::kCapturedLog);
    EXPECT_EQ(traverseDirectory(root + "/w", list), 0);
    beforeReaddir = nullptr;

    // The walk goes on in the directories it holds, under their old names.
    EXPECT_FALSE(anyBelow(list, "/secret"));
    EXPECT_EQ(list, (std::vector<std::string>{root + "/w", up, up + "/" + trigger, up + "/" + trigger + "/inside",
                                              up + "/" + victim, up + "/" + victim + "/inside"}));
    EXPECT_TRUE(log.take().empty());
}

class SwappedDeepTree : public SwappedTree, public testing::WithParamInterface<bool> {};

TEST_P(SwappedDeepTree, AncestorLetGoOfOnTheWayDownAndThenSwappedForALinkIsNotFollowed)
{
    // root/w/up/{x,y}, the trigger holding a chain deeper than the walk holds
    // open, so that "up" has been let go of by the time its other directory
    // is opened; at the bottom of the chain "up" becomes a link to a
    // directory of the tree with the same names.
    const std::string w = root + "/w", up = w + "/up", decoy = w + "/decoy";
    ASSERT_TRUE(vorxtest::makeDirs(up));
    makePair(up);
    makeChain(up + "/" + trigger + "/c", 40, false);
    for (const char* n : {"x", "y"}) {
        ASSERT_TRUE(vorxtest::makeDirs(decoy + "/" + n));
        std::ofstream(decoy + "/" + n + "/secret") << "s";
    }
    std::string bottom = up + "/" + trigger + "/c";
    for (int level = 0; level < 40; ++level) bottom += "/d";
    std::vector<std::string> want;
    walkLevelByLevel(w, want);
    if (HasFatalFailure()) return;
    want.erase(std::find(want.begin(), want.end(), up + "/" + victim + "/inside"));

    struct stat st;
    ASSERT_EQ(lstat(bottom.c_str(), &st), 0);
    beforeReaddir = [up, st, done = false](DIR* dir) mutable {
        struct stat now;
        if (done || fstat(dirfd(dir), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) return;
        done = true;
        // Checked by the test once the walk is over.
        if (rename(up.c_str(), (up + ".real").c_str()) != 0 || symlink("decoy", up.c_str()) != 0) return;
    };

    vorxtest::LogTail log(vorxtest::kCapturedLog);
    const LimitedWalk walk = walkUnderLowLimit(w, GetParam());
    beforeReaddir = nullptr;
    ASSERT_EQ(pathIsLinkFile(up.c_str()), 1);

    // Handled like a directory that cannot be opened: listed and warned.
    EXPECT_EQ(walk.status, "rc 0 refused 0 leaked 0");
    EXPECT_EQ(walk.list, want);
    EXPECT_EQ(log.take(), std::vector<std::string>{"[WARN] Unable to open directory: " + up + "/" + victim});
}

INSTANTIATE_TEST_SUITE_P(Kernel, SwappedDeepTree, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "WithoutOpenat2" : "WithOpenat2";
});

}  // namespace
