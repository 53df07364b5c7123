/*
 * Lists each label-manager member as a compile-time table, with the D-Bus signature of its call
 * arguments and of its reply. The row count is checked when compiling. PrintTo makes gtest show a
 * row by its member name when rows are test parameters.
 */
#ifndef VORX_TEST_INTERFACE_MEMBERS_H
#define VORX_TEST_INTERFACE_MEMBERS_H

// The label-manager interface as the client sends and reads it, written out
// apart from the stand-in's own table so that each checks the other.

#include <iterator>
#include <ostream>

namespace vorxtest {

// Signatures are D-Bus type strings, and an empty one means no arguments. For example,
// showUserSetPkgId is called with nothing and replies a{st}.
struct MemberSignature {
    const char* name;
    const char* in;
    const char* out;
};

inline constexpr MemberSignature kInterface[] = {
    {"getPkgId", "s", "t"},
    {"getPkgIds", "as", "ati"},
    {"setPkgId", "st", "i"},
    {"queryUserSetPkgId", "s", "a{st}"},
    {"showUserSetPkgId", "", "a{st}"},
    {"delUserSetPkgId", "s", "i"},
    {"delAllUserSetPkgId", "", "i"},
    {"getFileOid", "s", "a{st}"},
    {"setFileOid", "sa{st}i", "i"},
    {"queryUserSetFileOid", "si", "a{sa{st}}"},
    {"showUserSetFileOid", "", "a{sa{st}}"},
    {"delUserSetFileOid", "si", "i"},
    {"delAllUserSetFileOid", "", "i"},
    {"getFileSid", "s", "a{st}"},
    {"setFileSid", "sa{st}i", "i"},
    {"queryUserSetFileSid", "si", "a{sa{st}}"},
    {"showUserSetFileSid", "", "a{sa{st}}"},
    {"delUserSetFileSid", "si", "i"},
    {"delAllUserSetFileSid", "", "i"},
    {"getFileTid", "s", "u"},
    {"setFileTid", "sui", "i"},
    {"queryUserSetFileTid", "si", "a{su}"},
    {"showUserSetFileTid", "", "a{su}"},
    {"delUserSetFileTid", "si", "i"},
    {"delAllUserSetFileTid", "", "i"},
    {"getFileInheritFlag", "s", "u"},
    {"setFileInheritFlag", "sui", "i"},
    {"queryUserSetFileInheritFlag", "si", "a{su}"},
    {"showUserSetFileInheritFlag", "", "a{su}"},
    {"delUserSetFileInheritFlag", "si", "i"},
    {"delAllUserSetFileInheritFlag", "", "i"},
    {"setLabelForPkg", "ass", "i"},
    {"getKernelModuleOid", "s", "t"},
    {"getKernelModuleOids", "as", "a{st}"},
    {"getDeviceOid", "s", "t"},
    {"getDeviceOids", "as", "a{st}"},
    {"addTagFullSystem", "sas", "i"},
    {"getPathSm3HashValue", "s", "s"},
    {"policies_parse", "a{sas}", "a{sa{sa{st}}}"},
    {"restoreSingleFileLabel", "s", "s"},
    {"restoreSingleFileInitLabel", "s", "s"},
    {"getLabelSetStatus", "", "i"},
};
// Adding or removing a row without changing this count stops the build.
static_assert(std::size(kInterface) == 42, "the interface has 42 members");

// Names the member in the test's parameters.
inline void PrintTo(const MemberSignature& m, std::ostream* os)
{
    *os << m.name;
}

}  // namespace vorxtest

#endif
