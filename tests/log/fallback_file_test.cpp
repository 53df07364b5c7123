// What the fallback writes into: only a regular file of the process's own
// user with one name, whatever another user planted at the path.
#include <vorxlabelmgr/logger.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <log4cpp/Appender.hh>

#include "log_capture.h"
#include "text_files.h"

using vorxtest::kFallbackLog;

namespace {

// The user who plants things in a log folder that is writable by others.
constexpr uid_t kOtherUser = 65534;
constexpr char kElsewhere[] = "/var/log/vorx/elsewhere";

enum class Planted { fifoWithReader, fifoWithoutReader, otherUsersFile, hardLinkedFile, ownFile };
enum class Moment { firstRecord, afterRotation };

const char* name(Planted p)
{
    switch (p) {
    case Planted::fifoWithReader:
        return "FifoWithReader";
    case Planted::fifoWithoutReader:
        return "FifoWithoutReader";
    case Planted::otherUsersFile:
        return "OtherUsersFile";
    case Planted::hardLinkedFile:
        return "HardLinkedFile";
    case Planted::ownFile:
        return "OwnFile";
    }
    return "Unknown";
}

void PrintTo(Planted p, std::ostream* out)
{
    *out << name(p);
}

void PrintTo(Moment m, std::ostream* out)
{
    *out << (m == Moment::afterRotation ? "AfterRotation" : "AtFirstRecord");
}

class FallbackFile : public testing::TestWithParam<std::tuple<Planted, Moment>> {
protected:
    void SetUp() override
    {
        VORX_SKIP_UNLESS(vorxtest::privateLogDirs, "no private mount namespace");
        // No properties file: the fallback is used.
        alarm(30);  // a record that blocks fails the test instead of stalling it
    }
    void TearDown() override
    {
        alarm(0);
        if (reader_ >= 0) close(reader_);
    }

    // Puts the case's object at the fallback path; false on failure.
    bool plant(Planted p)
    {
        switch (p) {
        case Planted::fifoWithReader:
        case Planted::fifoWithoutReader:
            if (mkfifo(kFallbackLog, 0666) != 0 || lchown(kFallbackLog, kOtherUser, kOtherUser) != 0) return false;
            if (p == Planted::fifoWithoutReader) return true;
            reader_ = open(kFallbackLog, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            return reader_ >= 0;
        case Planted::otherUsersFile:
            return vorxtest::writeTextFile(kFallbackLog, "") && lchown(kFallbackLog, kOtherUser, kOtherUser) == 0;
        case Planted::hardLinkedFile:
            // Root's own file, with a second name that the fallback path gives.
            return vorxtest::writeTextFile(kElsewhere, "") && link(kElsewhere, kFallbackLog) == 0;
        case Planted::ownFile:
            return vorxtest::writeTextFile(kFallbackLog, "");
        }
        return false;
    }

    // What reached the planted object.
    std::string planted(Planted p)
    {
        switch (p) {
        case Planted::fifoWithReader: {
            char buffer[256];
            const ssize_t n = read(reader_, buffer, sizeof buffer);
            return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
        }
        case Planted::fifoWithoutReader:
            return std::string();
        case Planted::hardLinkedFile:
            return vorxtest::readTextFile(kElsewhere);
        case Planted::otherUsersFile:
        case Planted::ownFile:
            return vorxtest::readTextFile(kFallbackLog);
        }
        return std::string();
    }

    int reader_ = -1;
};

TEST_P(FallbackFile, IsUsedOnlyWhenItIsTheProcesssOwnRegularFile)
{
    const Planted p = std::get<0>(GetParam());
    const bool rotated = std::get<1>(GetParam()) == Moment::afterRotation;
    testing::internal::CaptureStdout();
    const std::string rotatedLog = std::string(kFallbackLog) + ".1";
    if (rotated) {
        // An honest first file, moved away; the object appears before the
        // appender reopens the path.
        Logger::getInstance()->error("before rotation");
        ASSERT_EQ(rename(kFallbackLog, rotatedLog.c_str()), 0);
    }
    ASSERT_TRUE(plant(p)) << "cannot plant: " << strerror(errno);
    if (rotated) log4cpp::Appender::reopenAll();
    Logger::getInstance()->error("root's record");
    Logger::getInstance()->error("and another");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "read log config error.\n");

    const std::string reached = planted(p);
    if (p == Planted::ownFile) {
        EXPECT_NE(reached.find("[ERROR] root's record \n"), std::string::npos) << reached;
        EXPECT_NE(reached.find("[ERROR] and another \n"), std::string::npos) << reached;
    } else {
        EXPECT_EQ(reached, "");
    }
    if (rotated) {
        // A refused file leaves the records with the one opened before.
        const std::string before = vorxtest::readTextFile(rotatedLog);
        EXPECT_NE(before.find("[ERROR] before rotation \n"), std::string::npos);
        EXPECT_EQ(before.find("root's record") != std::string::npos, p != Planted::ownFile) << before;
    }
}

INSTANTIATE_TEST_SUITE_P(Objects, FallbackFile,
                         testing::Combine(testing::Values(Planted::fifoWithReader, Planted::fifoWithoutReader,
                                                          Planted::otherUsersFile, Planted::hardLinkedFile,
                                                          Planted::ownFile),
                                          testing::Values(Moment::firstRecord, Moment::afterRotation)),
                         [](const testing::TestParamInfo<std::tuple<Planted, Moment>>& info) {
                             return std::string(name(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) == Moment::afterRotation ? "AfterRotation"
                                                                                      : "AtFirstRecord");
                         });

}  // namespace
