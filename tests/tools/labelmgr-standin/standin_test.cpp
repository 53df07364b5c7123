// The stand-in service keeps what callers set: what the example and the
// end-to-end tests of every client family rely on.
#include <vorxlabelmgr/labelmgr_client.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frame_run.h"
#include "private_bus.h"

namespace {

using IdMap = std::map<std::string, uint64_t>;
using PathIdMap = std::map<std::string, IdMap>;
using ValueMap = std::map<std::string, uint32_t>;

class StandInService : public vorxtest::LabelMgrServiceTest {
protected:
    // Runs the body against a client through vorxtest::runInFrame; a nonzero result fails the test
    // and prints the error text that call collected.
    void run(const std::function<void(LabelMgrClient&)>& body)
    {
        std::string errors;
        ASSERT_EQ(vorxtest::runInFrame(body, errors), 0) << errors;
    }
};

TEST_F(StandInService, PackageIdsSetThenReadShownAndRemoved)
{
    run([](LabelMgrClient& c) {
        // A package id that was never set reads as UINT64_MAX, and the query for it is empty.
        EXPECT_EQ(c.getPkgId("p1"), UINT64_MAX);
        EXPECT_TRUE(c.queryUserSetPkgId("p1").empty());
        EXPECT_EQ(c.setPkgId("p2", 20), 0);
        EXPECT_EQ(c.setPkgId("p1", 10), 0);
        EXPECT_EQ(c.getPkgId("p1"), 10u);
        EXPECT_EQ(c.queryUserSetPkgId("p1"), (IdMap{{"p1", 10}}));
        // The listing is a std::map, so it comes sorted by name, not in the order the ids were
        // set.
        EXPECT_EQ(c.showUserSetPkgId(), (IdMap{{"p1", 10}, {"p2", 20}}));
        std::vector<uint64_t> ids;
        int32_t status = 0;
        // The ids come back in the order the names were asked for: p2 then p1 gives 20, 10.
        c.getPkgIds({"p2", "p1"}, ids, status);
        EXPECT_EQ(ids, (std::vector<uint64_t>{20, 10}));
        EXPECT_EQ(c.delUserSetPkgId("p1"), 0);
        // Deleting a name that is already gone is refused with a nonzero status.
        EXPECT_NE(c.delUserSetPkgId("p1"), 0);
        EXPECT_TRUE(c.queryUserSetPkgId("p1").empty());
        EXPECT_EQ(c.delAllUserSetPkgId(), 0);
        EXPECT_TRUE(c.showUserSetPkgId().empty());
    });
}

TEST_F(StandInService, FileIdsByPathWithOptionReachingBelowIt)
{
    run([](LabelMgrClient& c) {
        // An unset path reads with all three keys at UINT64_MAX.
        const IdMap none{{"file_id", UINT64_MAX}, {"path_id", UINT64_MAX}, {"pkg_id", UINT64_MAX}};
        EXPECT_EQ(c.getFileOid("/d/a"), none);
        EXPECT_EQ(c.setFileOid("/d/a", {{"pkg_id", 1}, {"file_id", 2}, {"path_id", 3}}, 0), 0);
        EXPECT_EQ(c.setFileOid("/d/b", {{"pkg_id", 4}, {"file_id", 5}, {"path_id", 6}}, 0), 0);
        EXPECT_EQ(c.getFileOid("/d/a"), (IdMap{{"file_id", 2}, {"path_id", 3}, {"pkg_id", 1}}));
        EXPECT_EQ(c.getFileSid("/d/a"), none);  // the families are apart
        // Option 0 matches only /d itself, which has no entry; option 1 reaches /d/a and /d/b
        // below it.
        EXPECT_EQ(c.queryUserSetFileOid("/d", 0).size(), 0u);
        EXPECT_EQ(c.queryUserSetFileOid("/d", 1).size(), 2u);
        EXPECT_EQ(c.showUserSetFileOid().size(), 2u);
        EXPECT_EQ(c.delUserSetFileOid("/d/a", 0), 0);
        // A second delete of the same path returns -1.
        EXPECT_EQ(c.delUserSetFileOid("/d/a", 0), -1);
        EXPECT_EQ(c.showUserSetFileOid(), (PathIdMap{{"/d/b", {{"file_id", 5}, {"path_id", 6}, {"pkg_id", 4}}}}));
        EXPECT_EQ(c.delAllUserSetFileOid(), 0);
        EXPECT_TRUE(c.showUserSetFileOid().empty());
    });
}

TEST_F(StandInService, TidsAndInheritFlags)
{
    run([](LabelMgrClient& c) {
        // An unset tid reads as UINT32_MAX, the 32-bit all-ones value.
        EXPECT_EQ(c.getFileTid("/f"), UINT32_MAX);
        EXPECT_EQ(c.setFileTid("/f", 7, 0), 0);
        EXPECT_EQ(c.setFileInheritFlag("/f", 0, 0), 0);
        EXPECT_EQ(c.getFileTid("/f"), 7u);
        EXPECT_EQ(c.getFileInheritFlag("/f"), 0u);
        EXPECT_EQ(c.queryUserSetFileTid("/f", 0), (ValueMap{{"/f", 7}}));
        // Removing the inherit flag of /f empties the flag listing; clearing all tids then brings
        // getFileTid back to UINT32_MAX.
        EXPECT_EQ(c.delUserSetFileInheritFlag("/f", 0), 0);
        EXPECT_TRUE(c.showUserSetFileInheritFlag().empty());
        EXPECT_EQ(c.delAllUserSetFileTid(), 0);
        EXPECT_EQ(c.getFileTid("/f"), UINT32_MAX);
    });
}

TEST_F(StandInService, DerivedAndPassThroughAnswers)
{
    run([](LabelMgrClient& c) {
        uint64_t dev = c.getDeviceOid("/dev/sda");
        EXPECT_NE(dev, UINT64_MAX);
        // The same device path yields the same id on a second call, while an empty path yields
        // all-ones.
        EXPECT_EQ(c.getDeviceOid("/dev/sda"), dev);
        EXPECT_EQ(c.getDeviceOid(""), UINT64_MAX);
        EXPECT_EQ(c.getDeviceOids({"/dev/sda", "/dev/sdb"}).at("/dev/sda"), dev);
        EXPECT_NE(c.getKernelModuleOid("ext4"), UINT64_MAX);
        EXPECT_EQ(c.getKernelModuleOids({"ext4"}).size(), 1u);
        // A package with no id is refused with -1 and accepted once setPkgId has given it one.
        EXPECT_EQ(c.setLabelForPkg({"/a"}, "unknown"), -1);
        EXPECT_EQ(c.setPkgId("known", 1), 0);
        EXPECT_EQ(c.setLabelForPkg({"/a"}, "known"), 0);
        EXPECT_EQ(c.addTagFullSystem("/a", {"t1"}), 0);
        EXPECT_EQ(c.getLabelSetStatus(), 0);
        // SM3 of "abc", the standard's own example.
        EXPECT_EQ(c.getPathSm3HashValue("abc"), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
        EXPECT_FALSE(c.restoreSingleFileLabel("/a").empty());
        auto parsed = c.policies_parse({{"subject_pkg", {"p"}}});
        ASSERT_EQ(parsed.count("subject_pkg"), 1u);
        // Under subject_pkg, the value p maps to three entries.
        EXPECT_EQ(parsed["subject_pkg"]["p"].size(), 3u);
    });
}

// The ids --pkg takes at its edges: the largest that is not all-ones, hex, 0.
class SeededService : public StandInService {
protected:
    std::vector<std::string> peerArgs() const override
    {
        // The --pkg name=value pairs go to the peer at start-up: 18446744073709551614 is
        // UINT64_MAX - 1, and 0x10 is read as hex.
        return {"--pkg", "max=18446744073709551614", "--pkg", "hex=0x10", "--pkg", "zero=0"};
    }
};

TEST_F(SeededService, PackageIdsGivenAtStartAreShown)
{
    run([](LabelMgrClient& c) {
        // max reads back as UINT64_MAX - 1, hex as 16 and zero as 0.
        EXPECT_EQ(c.showUserSetPkgId(), (IdMap{{"hex", 16}, {"max", UINT64_MAX - 1}, {"zero", 0}}));
    });
}

// Through the exported function, as the example program calls it.
TEST_F(StandInService, UnknownPackageIsAllOnesUntilSet)
{
    uint64_t id = 0;
    // The exported function returns -1 for an unknown package and writes all-ones through the
    // pointer.
    EXPECT_EQ(getPkgId("pkg", &id), -1);
    EXPECT_EQ(id, UINT64_MAX);
    // The peer records exactly one call, whose body is the single string argument shown quoted.
    auto calls = peer.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, "\"pkg\"");
}

}  // namespace
