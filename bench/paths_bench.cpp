// getSM3HashValue against a raw EVP digest of the same mebibyte, and
// traverseDirectory against nftw(3) collecting the same paths of a tree of
// 50,000 entries; traverseDirectory also on a chain of 1,100 directories,
// deeper than the directories it holds open. Neither library call logs on
// these inputs.

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vorxlabelmgr/path_utils.h>
#include <vorxlabelmgr/sm3.h>

namespace {

// Builds the 1 MiB input once, on the first call, and reuses it after that; byte i is (i * 131) %
// 251, so every byte is between 0 and 250 (for example, i = 2 gives 262 % 251 = 11).
const std::string& mebibyte()
{
    static const std::string data = [] {
        std::string d(1u << 20, '\0');
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>((i * 131) % 251);
        return d;
    }();
    return data;
}

void BM_getSM3HashValue_1MiB(benchmark::State& state)
{
    const std::string& data = mebibyte();
    for (auto _ : state) benchmark::DoNotOptimize(getSM3HashValue(data));
    // Bytes per iteration times iterations lets the report show throughput, so the two digest
    // benchmarks can be compared in MiB/s.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// The same steps by hand: look up, context, one update, final, hex text.
void BM_rawEvpSm3_1MiB(benchmark::State& state)
{
    const std::string& data = mebibyte();
    for (auto _ : state) {
        const EVP_MD* md = EVP_get_digestbyname("SM3");
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &len);
        EVP_MD_CTX_free(ctx);
        // len is at most EVP_MAX_MD_SIZE, so twice that always fits; an SM3 digest of 32 bytes
        // gives 64 hex characters.
        char hex[2 * EVP_MAX_MD_SIZE + 1];
        for (unsigned int i = 0; i < len; ++i) {
            // The high nibble comes first, then the low one: the byte 0xa7 becomes "a7".
            hex[2 * i] = "0123456789abcdef"[digest[i] >> 4];
            hex[2 * i + 1] = "0123456789abcdef"[digest[i] & 15];
        }
        benchmark::DoNotOptimize(std::string(hex, 2 * len));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// Set by makeTree; it stays empty until makeTree succeeds, and makeDeepTree reads it.
std::string treeRoot;
size_t treeEntries = 0;

// 100 directories of 499 files: 50,000 entries below the root.
bool makeTree()
{
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/vorx-bench-tree-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    treeRoot = tmpl;
    for (int d = 0; d < 100; ++d) {
        const std::string dir = treeRoot + "/dir" + std::to_string(d);
        if (mkdir(dir.c_str(), 0755) != 0) return false;
        for (int f = 0; f < 499; ++f) {
            const std::string file = dir + "/file" + std::to_string(f);
            int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            // When open fails, the || short-circuits, so close is never called on -1.
            if (fd < 0 || close(fd) != 0) return false;
        }
    }
    // 100 directories plus 100 * 499 = 49,900 files gives 50,000; the root is not counted here.
    treeEntries = 100 + 100 * 499;
    return true;
}

std::string deepRoot;
constexpr int kDeepLevels = 1100;
// Each level: the next level "d", a file "f", and a directory "e" with a
// file in it, made before "d" so that tmpfs lists it after "d".
constexpr size_t kDeepEntries = 4 * kDeepLevels;

bool makeDeepTree()
{
    // The deep tree is a sibling named after treeRoot, so makeTree has to run first.
    deepRoot = treeRoot + "-deep";
    if (mkdir(deepRoot.c_str(), 0755) != 0) return false;
    std::string dir = deepRoot;
    for (int level = 0; level < kDeepLevels; ++level) {
        if (mkdir((dir + "/e").c_str(), 0755) != 0) return false;
        for (const char* name : {"/e/x", "/f"}) {
            int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || close(fd) != 0) return false;
        }
        // The path grows by two characters per level, so the last directory lies 2,200 characters
        // below deepRoot.
        dir += "/d";
        if (mkdir(dir.c_str(), 0755) != 0) return false;
    }
    return true;
}

// Used with FTW_DEPTH, so each entry is visited after its children and every directory is empty by
// the time remove reaches it.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

// nftw's callback takes no user pointer, so each walk with collect must point this at its own list
// first.
std::vector<std::string>* nftwList = nullptr;

int collect(const char* path, const struct stat*, int, struct FTW*)
{
    // Records every entry nftw reports, including the root itself.
    nftwList->emplace_back(path);
    return 0;
}

void BM_traverseDirectory_50k(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::string> list;
        traverseDirectory(treeRoot, list);
        // The +1 is the root, which is listed along with its 50,000 entries.
        if (list.size() != treeEntries + 1) state.SkipWithError("traverseDirectory listed the wrong number of entries");
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(treeEntries));
}

void BM_traverseDirectory_deep1100(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::string> list;
        traverseDirectory(deepRoot, list);
        // Four entries per level (e, e/x, f, d) over 1,100 levels makes 4,400; the root brings the
        // total to 4,401.
        if (list.size() != kDeepEntries + 1)
            state.SkipWithError("traverseDirectory listed the wrong number of entries");
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kDeepEntries));
}

void BM_nftw_50k(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::string> list;
        nftwList = &list;
        // FTW_PHYS keeps nftw from following symbolic links; 64 is the most descriptors it holds
        // open at once.
        nftw(treeRoot.c_str(), collect, 64, FTW_PHYS);
        if (list.size() != treeEntries + 1) state.SkipWithError("nftw listed the wrong number of entries");
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(treeEntries));
}

BENCHMARK(BM_getSM3HashValue_1MiB);
BENCHMARK(BM_rawEvpSm3_1MiB);
BENCHMARK(BM_traverseDirectory_50k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nftw_50k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_traverseDirectory_deep1100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // This returns before any tree is built, so nothing is left in /tmp to remove.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!makeTree() || !makeDeepTree()) {
        std::perror("building the benchmark tree");
        return 1;
    }
    // Both walks must see the same paths before their speed means anything.
    std::vector<std::string> ours, theirs;
    traverseDirectory(treeRoot, ours);
    nftwList = &theirs;
    nftw(treeRoot.c_str(), collect, 64, FTW_PHYS);
    // The two walks may list entries in different orders, so both lists are sorted before they are
    // compared.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const bool same = ours == theirs;
    if (same)
        benchmark::RunSpecifiedBenchmarks();
    else
        std::fprintf(stderr, "traverseDirectory and nftw list different paths\n");
    benchmark::Shutdown();
    // Removal runs whether or not the benchmarks ran, so a mismatch still cleans up both trees.
    nftw(treeRoot.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS);
    nftw(deepRoot.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS);
    return same ? 0 : 1;
}
