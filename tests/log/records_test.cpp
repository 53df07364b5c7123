// What one record turns into: text that could end or disguise the line
// escaped, nothing for a null format.
#include <vorxlabelmgr/logger.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "escape_cases.h"
#include "log_capture.h"

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

using LoggerRecords = vorxtest::CapturedLogTest;

using Operation = void (Logger::*)(const char*, ...);

struct NamedOperation {
    const char* name;
    Operation op;
};

const NamedOperation kOperations[] = {
    {"debug", &Logger::debug}, {"info", &Logger::info},   {"warn", &Logger::warn},
    {"error", &Logger::error}, {"fatal", &Logger::fatal},
};

// Before, log4cpp grew its buffer for ever on a null format and the
// process aborted with bad_alloc.
TEST_F(LoggerRecords, ANullFormatLogsNothingForEveryOperation)
{
    Logger* logger = Logger::getInstance();
    for (const NamedOperation& o : kOperations) {
        SCOPED_TRACE(o.name);
        (logger->*o.op)(nullptr);
        (logger->*o.op)(nullptr, 1, "two");
        EXPECT_THAT(log.take(), ElementsAre()) << o.name;
    }
    logger->info("still logging");
    EXPECT_THAT(log.take(), ElementsAre("[INFO] still logging"));
}

TEST_F(LoggerRecords, TextThatCouldBreakOrDisguiseTheLineIsEscaped)
{
    Logger* logger = Logger::getInstance();
    std::vector<std::string> expected;
    for (const vorxtest::EscapeCase& c : vorxtest::kEscapeCases) {
        logger->info("%s", c.text);
        expected.push_back(std::string("[INFO] ") + c.escaped);
    }
    // A forged record of the fallback's layout after a line end.
    logger->info("%s", "proc\n2026-12-12 14:00:00.000 1 [ERROR] forged record ");
    expected.push_back("[INFO] proc\\n2026-12-12 14:00:00.000 1 [ERROR] forged record ");
    // A NUL byte in the formatted text, and a message longer than any buffer
    // the library keeps on its stack: all of it, escaped.
    logger->warn("nul%cin", 0);
    expected.push_back("[WARN] nul\\x00in");
    const std::string longText = std::string(5000, 'y') + "\n" + std::string(5000, 'z');
    logger->error("%s", longText.c_str());
    expected.push_back("[ERROR] " + std::string(5000, 'y') + "\\n" + std::string(5000, 'z'));

    EXPECT_THAT(log.take(), ElementsAreArray(expected));
}

}  // namespace
