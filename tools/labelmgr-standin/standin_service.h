#ifndef LABELMGR_STANDIN_SERVICE_H
#define LABELMGR_STANDIN_SERVICE_H

#include <dbus/dbus.h>

#include <string>
#include <vector>

namespace standin {

constexpr const char kServiceName[] = "com.tarne.vorx.labelmgr";
constexpr const char kObjectPath[] = "/org/freedesktop/DBus/tarne/vorx/labelmgr";
constexpr const char kInterface[] = "com.tarne.vorx.labelmgr";

// A member of the label-manager interface with the D-Bus signatures of its
// arguments and of its reply ("" for none).
struct MemberSignatures {
    const char* name;
    const char* args;
    const char* reply;
};

// Every member, in the order of the interface's description: the rows the
// service answers through.
std::vector<MemberSignatures> interfaceMembers();

// The member named `name`; null when the interface has none of that name.
const MemberSignatures* findMember(const std::string& name);

// The stateful service: builds the answer to one method call of the
// label-manager interface (a method return or an error), or null when out of
// memory. A call whose arguments are not of the member's signature is
// answered with InvalidArgs naming that signature.
DBusMessage* serviceAnswer(DBusMessage* call);

// Starts the service with a user-set package id, "NAME=ID". False, with the
// reason in `why` and nothing stored, when the name is empty, not UTF-8 or
// already seeded, or the id is not a number below all-ones (which stands for
// "no id").
bool seedPackage(const char* text, std::string* why);

}  // namespace standin

#endif
