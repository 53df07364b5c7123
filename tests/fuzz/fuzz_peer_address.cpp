// The uid in libzmq's "Peer-Address" metadata, "<host>:<uid>:<gid>:<pid>".
// Read only from the last three fields, which must be decimal digits, and
// only a uid a process can have (below (uid_t)-1) is taken; otherwise the
// output is left alone. The reference reads the fields as decimal text,
// without a number conversion that could wrap.

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "notify/peer_address.h"

namespace {

constexpr uid_t kUntouched = 4242;

bool digits(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The uid field when the address has the shape and the uid fits; "" otherwise.
std::string referenceUid(std::string_view address)
{
    const size_t pidColon = address.rfind(':');
    if (pidColon == std::string_view::npos || pidColon == 0) return "";
    const size_t gidColon = address.rfind(':', pidColon - 1);
    if (gidColon == std::string_view::npos || gidColon == 0) return "";
    const size_t uidColon = address.rfind(':', gidColon - 1);
    if (uidColon == std::string_view::npos) return "";
    const std::string_view uid = address.substr(uidColon + 1, gidColon - uidColon - 1);
    if (!digits(uid) || !digits(address.substr(gidColon + 1, pidColon - gidColon - 1)) ||
        !digits(address.substr(pidColon + 1)))
        return "";
    std::string number(uid.substr(std::min(uid.find_first_not_of('0'), uid.size() - 1)));
    const std::string limit = std::to_string(static_cast<uid_t>(-1));
    if (number.size() > limit.size() || (number.size() == limit.size() && number >= limit)) return "";
    return number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view address(reinterpret_cast<const char*>(data), size);
    uid_t uid = kUntouched;
    const bool ok = vorx::notify::uidOfPeerAddress(address, &uid);
    const std::string want = referenceUid(address);
    VORX_FUZZ_CHECK(ok == !want.empty());
    VORX_FUZZ_CHECK(ok ? std::to_string(uid) == want : uid == kUntouched);
    return 0;
}
