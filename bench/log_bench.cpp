// The cost of one record through Logger: written (formatted, escaped and
// appended to a file by log4cpp) and dropped (below the root's priority),
// beside log4cpp's own category writing the same already formatted text.

#include <vorxlabelmgr/logger.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <log4cpp/Category.hh>

#include "mount_ns.h"
#include "text_files.h"

namespace {

const char kProperties[] = "/etc/vorx/label/vorx-label-log.properties";

// Root at INFO, laid out as the fallback lays records out, into a file that
// keeps nothing: the write is measured, not the file system.
const char kConfiguration[] =
    "log4cpp.rootCategory=INFO, bench\n"
    "log4cpp.appender.bench=FileAppender\n"
    "log4cpp.appender.bench.fileName=/dev/null\n"
    "log4cpp.appender.bench.layout=PatternLayout\n"
    "log4cpp.appender.bench.layout.ConversionPattern=%d{%Y-%m-%d %H:%M:%S.%l} %t [%p] %m %n\n";

// A record as the relabelling writes one: a path, a pid and a label text.
const char kFormat[] = "update the label of the running process %s[%d], attr current value: %s";
const char kPath[] = "/usr/libexec/vorx/label-agent";
const char kLabel[] =
    "0000000000000009-0000000000000009-0000000000000009:00000007:0000000000000004-0000000000000005-"
    "0000000000000006:00000008:000000000000000d-000000000000000e-000000000000000f";
// The same with a name in another script, which the escaping decodes.
const char kUtf8Path[] = "/opt/\xe6\x97\xa5\xe5\xbf\x97/\xd0\xb0\xd0\xb3\xd0\xb5\xd0\xbd\xd1\x82";

void BM_WrittenRecord(benchmark::State& state)
{
    Logger* logger = Logger::getInstance();
    for (auto _ : state) logger->info(kFormat, kPath, 4242, kLabel);
}

void BM_WrittenRecordUtf8(benchmark::State& state)
{
    Logger* logger = Logger::getInstance();
    for (auto _ : state) logger->info(kFormat, kUtf8Path, 4242, kLabel);
}

void BM_DroppedRecord(benchmark::State& state)
{
    Logger* logger = Logger::getInstance();
    for (auto _ : state) logger->debug(kFormat, kPath, 4242, kLabel);
}

// The floor: log4cpp alone, given text the caller formatted.
void BM_RawLog4cpp(benchmark::State& state)
{
    char text[512];
    log4cpp::Category& root = log4cpp::Category::getRoot();
    for (auto _ : state) {
        std::snprintf(text, sizeof text, kFormat, kPath, 4242, kLabel);
        root.info(text);
    }
}

BENCHMARK(BM_WrittenRecord);
BENCHMARK(BM_WrittenRecordUtf8);
BENCHMARK(BM_DroppedRecord);
BENCHMARK(BM_RawLog4cpp);

}  // namespace

int main(int argc, char** argv)
{
    // The configuration and the log are at fixed paths: private ones, never
    // the host's.
    std::string why;
    if (!vorxtest::enterPrivateMountNamespace(&why) || !vorxtest::privateDir("/etc/vorx/label", &why) ||
        !vorxtest::privateDir("/var/log/vorx", &why)) {
        std::fprintf(stderr, "log_bench: no private log directories: %s\n", why.c_str());
        return 1;
    }
    if (!vorxtest::writeTextFile(kProperties, kConfiguration)) {
        std::fprintf(stderr, "log_bench: cannot write %s\n", kProperties);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Logger::getInstance();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
