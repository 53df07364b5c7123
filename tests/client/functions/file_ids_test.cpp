// Object and subject ids of files: every case runs for both twins.
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <vorxlabelmgr/labelmgr_client.h>

#include "functions_test.h"

using familytest::FamilyTest;
using familytest::oneCall;
using familytest::Streams;

namespace {

// Bundles one id family's six client functions as plain function pointers, so every test body
// below runs unchanged for the object family and the subject family.
struct Twin {
    const char* family;  // "Oid" or "Sid"
    int (*get)(const char*, VORX_ID*);
    int (*set)(const char*, VORX_ID, int);
    int (*query)(const char*, USER_SET_ITEM**, int);
    int (*show)(USER_SET_ITEM**);
    int (*del)(const char*, int);
    int (*clear)(void);

    // Builds the bus member a call must produce. For example, m("queryUserSet") with family "Sid"
    // gives "queryUserSetFileSid", and the peer is scripted and checked under that name.
    std::string m(const char* prefix) const { return std::string(prefix) + "File" + family; }
};

// Each test loops over both rows, and SCOPED_TRACE then tells which family a failure came from.
const Twin kTwins[] = {
    {"Oid", getFileOid, setFileOid, queryUserSetFileOid, showUserSetFileOid, delFileOid, clearFileOid},
    {"Sid", getFileSid, setFileSid, queryUserSetFileSid, showUserSetFileSid, delFileSid, clearFileSid},
};

// All 64 bits set: the value written 18446744073709551615 in the reply texts.
constexpr uint64_t kOnes = UINT64_MAX;

class FileIds : public FamilyTest {};

TEST_F(FileIds, ReadConvertsTheIdDictionary)
{
    // answer is the a{st} dictionary the peer sends back, expected is the return value and id is
    // the record afterwards. The second case shows that three all-ones values fail the read with
    // -1 and zero the record, while the third, with a real path_id, succeeds.
    struct Case {
        const char* answer;
        int expected;
        VORX_ID id;
    } cases[] = {
        {R"({"pkg_id": 1, "file_id": 2, "path_id": 3})", 0, {1, 2, 3}},
        {R"({"path_id": 18446744073709551615, "file_id": 18446744073709551615, "pkg_id": 18446744073709551615})",
         -1,
         {0, 0, 0}},
        {R"({"pkg_id": 18446744073709551615, "file_id": 18446744073709551615, "path_id": 7})", 0, {kOnes, kOnes, 7}},
        // A missing key reads as 0, so two all-ones values are no failure.
        {R"({"pkg_id": 18446744073709551615, "file_id": 18446744073709551615})", 0, {kOnes, kOnes, 0}},
        {R"({})", 0, {0, 0, 0}},
        {R"({"path_id": 5, "other": 9})", 0, {0, 0, 5}},
        {R"({"pkg_id": 1, "pkg_id": 4})", 0, {4, 0, 0}},  // the last of a repeated key
    };
    for (const auto& t : kTwins) {
        for (const auto& c : cases) {
            SCOPED_TRACE(t.m("get") + " " + c.answer);
            ASSERT_TRUE(peer.reply(t.m("get"), "a{st}", c.answer));
            // Drops the calls made so far, so oneCall sees only the read under test.
            ASSERT_TRUE(peer.clearCalls());
            // Starts from non-zero fields so that any field the read leaves untouched shows up;
            // even the failing case must end at {0, 0, 0}.
            VORX_ID id{11, 12, 13};
            EXPECT_EQ(c.expected, t.get("/etc/passwd", &id));
            EXPECT_EQ(c.id, id);
            // The read sends the path alone, with signature "s".
            EXPECT_EQ(t.m("get") + R"((s) "/etc/passwd")", oneCall(peer));
        }
    }
}

TEST_F(FileIds, SetSendsAllThreeKeysInKeyOrderAndTheOptionUnchanged)
{
    for (const auto& t : kTwins) {
        SCOPED_TRACE(t.family);
        ASSERT_TRUE(peer.reply(t.m("set"), "i", "0"));
        ASSERT_TRUE(peer.clearCalls());
        EXPECT_EQ(0, t.set("/a", VORX_ID{1, 2, 3}, -7));
        // The record goes out as a dictionary ordered by key (file_id, path_id, pkg_id), so {1, 2,
        // 3} in pkg, file, path order reads 2, 3, 1. The option -7 passes through as is.
        EXPECT_EQ(t.m("set") + R"((sa{st}i) "/a", {"file_id": 2, "path_id": 3, "pkg_id": 1}, -7)", oneCall(peer));
        ASSERT_TRUE(peer.clearCalls());
        // An empty path and an all-zero record are sent too, not refused on the client side.
        EXPECT_EQ(0, t.set("", VORX_ID{0, 0, 0}, 0));
        EXPECT_EQ(t.m("set") + R"((sa{st}i) "", {"file_id": 0, "path_id": 0, "pkg_id": 0}, 0)", oneCall(peer));
    }
}

TEST_F(FileIds, OnlyStatusMinusOneFailsSetDelAndClear)
{
    for (const auto& t : kTwins) {
        // The lambdas capture t by reference, so the cases are rebuilt inside each iteration and
        // used before it ends.
        const StatusCase cases[] = {
            {t.m("set"),
             [&] {
                 return t.set("/a", VORX_ID{1, 2, 3}, 1);
             },
             t.m("set") + R"((sa{st}i) "/a", {"file_id": 2, "path_id": 3, "pkg_id": 1}, 1)"},
            {t.m("delUserSet"), [&] { return t.del("/a", -1); }, t.m("delUserSet") + R"((si) "/a", -1)"},
            {t.m("delAllUserSet"), [&] { return t.clear(); }, t.m("delAllUserSet") + "() "},
        };
        // The shared helper scripts the statuses for each case and checks both the result and the
        // single call sent.
        for (const auto& c : cases) expectFileStatuses(c);
    }
}

TEST_F(FileIds, QueryAndShowHandOutOneRecordPerPathInByteOrder)
{
    // Four paths out of order, keys in varying orders, one unknown key and one all-ones record.
    const char* answer =
        R"({"/usr/b": {"pkg_id": 1, "file_id": 2, "path_id": 3},)"
        R"( "/usr/a/x": {"pkg_id": 18446744073709551615, "file_id": 18446744073709551615, "path_id": 18446744073709551615},)"
        R"( "/usr/a": {"path_id": 6, "file_id": 5, "pkg_id": 4, "extra": 9}, "/USR": {"pkg_id": 7, "file_id": 8, "path_id": 9}})";
    for (const auto& t : kTwins) {
        for (bool show : {false, true}) {
            std::string member = t.m(show ? "showUserSet" : "queryUserSet");
            SCOPED_TRACE(member);
            ASSERT_TRUE(peer.reply(member, "a{sa{st}}", answer));
            ASSERT_TRUE(peer.clearCalls());
            USER_SET_ITEM* out = nullptr;
            int n = show ? t.show(&out) : t.query("/usr", &out, -3);
            // Unlike the single read, a listing keeps the all-ones record: all four entries come
            // back.
            ASSERT_EQ(4, n);
            EXPECT_EQ(member + (show ? "() " : R"((si) "/usr", -3)"), oneCall(peer));
            // Byte order puts "/USR" first ('U' is 0x55, 'u' is 0x75) and a path before its
            // extensions, so "/usr/a" precedes "/usr/a/x", which precedes "/usr/b".
            const char* names[] = {"/USR", "/usr/a", "/usr/a/x", "/usr/b"};
            VORX_ID ids[] = {{7, 8, 9}, {4, 5, 6}, {kOnes, kOnes, kOnes}, {1, 2, 3}};
            for (int i = 0; i < 4; ++i) {
                EXPECT_STREQ(names[i], out[i].name);
                EXPECT_EQ(ids[i], out[i].id);
            }
            // The whole listing is released with one std::free of the array.
            std::free(out);
        }
    }
}

TEST_F(FileIds, EmptyListingAndBusErrorLeaveOutAlone)
{
    // Never dereferenced: if out still holds this value, the call did not write it.
    USER_SET_ITEM* const sentinel = reinterpret_cast<USER_SET_ITEM*>(0x10);
    for (const auto& t : kTwins) {
        SCOPED_TRACE(t.family);
        ASSERT_TRUE(peer.reply(t.m("showUserSet"), "a{sa{st}}", "{}"));
        USER_SET_ITEM* out = sentinel;
        EXPECT_EQ(0, t.show(&out));
        EXPECT_EQ(sentinel, out);

        // Built after the show call, so err() holds only what the failing query writes.
        Streams streams;
        // Answers with a{st} where a{sa{st}} is expected, so the client finds a number where it
        // wants a dictionary and fails with -2.
        ASSERT_TRUE(peer.replyOfAnyShape(t.m("queryUserSet"), "a{st}", R"({"/a": 1})"));
        EXPECT_EQ(-2, t.query("/a", &out, 0));
        EXPECT_EQ(sentinel, out);
        EXPECT_EQ("DBus error occurred: dictionary value expected\n", streams.err());
    }
}

// The bus refuses the client's second match rule, so the call fails while the
// client is being built: the record is zero all the same.
class FileIdsRefusedMatch : public FamilyTest {
protected:
    std::string extraBusConfig() const override { return R"(<limit name="max_match_rules_per_connection">1</limit>)"; }
};

TEST_F(FileIdsRefusedMatch, ReadLeavesTheRecordZero)
{
    for (const auto& t : kTwins) {
        SCOPED_TRACE(t.family);
        ASSERT_TRUE(peer.reply(t.m("get"), "a{st}", R"({"pkg_id": 1})"));
        Streams streams;
        VORX_ID id{11, 12, 13};
        // Although the call fails with -2, the record is overwritten with zeros, and the error
        // text begins with the bus error prefix (find returns 0).
        EXPECT_EQ(-2, t.get("/a", &id));
        EXPECT_EQ((VORX_ID{0, 0, 0}), id);
        EXPECT_EQ(0u, streams.err().find("DBus error occurred: ")) << streams.err();
    }
    // The failure comes before any request is sent, so the service never sees a call.
    EXPECT_TRUE(familytest::serviceCalls(peer).empty());
}

}  // namespace
