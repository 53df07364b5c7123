// Every member of the label-manager interface with its signatures, as the
// client sends and reads them: the stand-in must answer each one, with
// replies of the member's output types, and list each with these signatures.
#include <dbus/dbus.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interface_members.h"
#include "standin_service.h"

namespace {

using vorxtest::kInterface;
using vorxtest::MemberSignature;

struct Unref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, Unref>;

// A call of `member`; with `signature`, its arguments: empty strings and
// containers, zero numbers.
Message call(const char* member, const char* signature = nullptr)
{
    Message m(dbus_message_new_method_call(standin::kServiceName, standin::kObjectPath, standin::kInterface, member));
    if (!m) return m;
    dbus_message_set_serial(m.get(), 1);  // answers refer to it
    if (!signature || !*signature) return m;
    DBusMessageIter out;
    dbus_message_iter_init_append(m.get(), &out);
    DBusSignatureIter sig;
    dbus_signature_iter_init(&sig, signature);
    do {
        int type = dbus_signature_iter_get_current_type(&sig);
        bool ok = true;
        if (type == DBUS_TYPE_ARRAY) {
            DBusSignatureIter element;
            dbus_signature_iter_recurse(&sig, &element);
            char* elementSig = dbus_signature_iter_get_signature(&element);
            DBusMessageIter array;
            ok = dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, elementSig, &array) &&
                 dbus_message_iter_close_container(&out, &array);
            dbus_free(elementSig);
        } else if (type == DBUS_TYPE_STRING) {
            const char* empty = "";
            ok = dbus_message_iter_append_basic(&out, type, &empty);
        } else {
            dbus_uint64_t zero = 0;  // read as each type's own width
            ok = dbus_message_iter_append_basic(&out, type, &zero);
        }
        if (!ok) return nullptr;
    } while (dbus_signature_iter_next(&sig));
    return m;
}

std::string errorText(DBusMessage* reply)
{
    const char* text = nullptr;
    dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    return text ? text : "";
}

std::vector<MemberSignature> membersWithInputs()
{
    std::vector<MemberSignature> out;
    for (const MemberSignature& m : kInterface)
        if (*m.in) out.push_back(m);
    return out;
}

std::string memberName(const ::testing::TestParamInfo<MemberSignature>& info)
{
    return info.param.name;
}

class ServiceMember : public ::testing::TestWithParam<MemberSignature> {};

TEST_P(ServiceMember, AnswersWithTheMembersOutputTypes)
{
    const MemberSignature& m = GetParam();
    Message c = call(m.name, m.in);
    ASSERT_TRUE(c);
    Message reply(standin::serviceAnswer(c.get()));
    ASSERT_TRUE(reply);
    ASSERT_EQ(dbus_message_get_type(reply.get()), DBUS_MESSAGE_TYPE_METHOD_RETURN)
        << dbus_message_get_error_name(reply.get()) << ": " << errorText(reply.get());
    EXPECT_STREQ(dbus_message_get_signature(reply.get()), m.out);
}

INSTANTIATE_TEST_SUITE_P(Interface, ServiceMember, ::testing::ValuesIn(kInterface), memberName);

// The service's refusal of `c`, whose arguments are not of the member's own
// signature `expected`.
void expectRefusedExpecting(const Message& c, const std::string& expected)
{
    ASSERT_TRUE(c);
    Message reply(standin::serviceAnswer(c.get()));
    ASSERT_TRUE(reply);
    ASSERT_EQ(dbus_message_get_type(reply.get()), DBUS_MESSAGE_TYPE_ERROR);
    EXPECT_STREQ(dbus_message_get_error_name(reply.get()), DBUS_ERROR_INVALID_ARGS);
    EXPECT_EQ(errorText(reply.get()), "expected arguments of signature \"" + expected + "\"");
}

class MemberWithInputs : public ::testing::TestWithParam<MemberSignature> {};

TEST_P(MemberWithInputs, CallWithoutItsArgumentsIsRefusedNamingThem)
{
    const MemberSignature& m = GetParam();
    expectRefusedExpecting(call(m.name), m.in);
}

INSTANTIATE_TEST_SUITE_P(Interface, MemberWithInputs, ::testing::ValuesIn(membersWithInputs()), memberName);

// The peer's "members" listing and its check of scripted replies read this
// table; the service answers through it.
TEST(ServiceMember, TableListsEveryMemberWithTheInterfacesSignatures)
{
    std::vector<standin::MemberSignatures> listed = standin::interfaceMembers();
    ASSERT_EQ(listed.size(), std::size(kInterface));
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(kInterface[i].name);
        EXPECT_STREQ(listed[i].name, kInterface[i].name);
        EXPECT_STREQ(listed[i].args, kInterface[i].in);
        EXPECT_STREQ(listed[i].reply, kInterface[i].out);
        ASSERT_NE(standin::findMember(kInterface[i].name), nullptr);
        EXPECT_STREQ(standin::findMember(kInterface[i].name)->reply, kInterface[i].out);
    }
    EXPECT_EQ(standin::findMember("getFileOids"), nullptr);
    EXPECT_EQ(standin::findMember(""), nullptr);
}

// Arguments of another signature, also with the member's own in front, are
// refused before any is read: a mis-sent call shows instead of being half
// understood.
TEST(ServiceMember, ArgumentsOfAnotherSignatureAreRefusedNamingTheMembers)
{
    struct Case {
        const char* member;
        const char* sent;
        const char* expected;
    };
    const Case cases[] = {
        {"getPkgId", "ss", "s"},
        {"getPkgId", "t", "s"},
        {"setFileTid", "sii", "sui"},
        {"showUserSetPkgId", "s", ""},
        {"policies_parse", "a{ss}", "a{sas}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " with " + c.sent);
        expectRefusedExpecting(call(c.member, c.sent), c.expected);
    }
}

TEST(ServiceMember, UnknownMemberIsUnknownMethod)
{
    Message c = call("getFileOids", "as");
    ASSERT_TRUE(c);
    Message reply(standin::serviceAnswer(c.get()));
    ASSERT_TRUE(reply);
    ASSERT_EQ(dbus_message_get_type(reply.get()), DBUS_MESSAGE_TYPE_ERROR);
    EXPECT_STREQ(dbus_message_get_error_name(reply.get()), DBUS_ERROR_UNKNOWN_METHOD);
    EXPECT_EQ(errorText(reply.get()), "no method getFileOids in interface com.tarne.vorx.labelmgr");
}

}  // namespace
