/*
 * Reads the uid from a libzmq ipc peer address by taking colon-separated fields from the right, so
 * colons in the host part cannot shift them.
 */
#include "notify/peer_address.h"

#include <charconv>
#include <cstdint>

namespace vorx {
namespace notify {

bool uidOfPeerAddress(std::string_view address, uid_t* uid)
{
    std::string_view rest(address), field;
    // After the third pass `field` holds the uid: "h:1000:100:42" yields 42, then 100, then 1000.
    for (int i = 0; i < 3; ++i) {  // pid, gid, then uid
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return false;
        field = rest.substr(colon + 1);
        if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) return false;
        rest = rest.substr(0, colon);
    }
    uint64_t value = 0;
    // Refuses (uid_t)-1 and above, which also rejects numbers too wide for uid_t.
    if (std::from_chars(field.data(), field.data() + field.size(), value).ec != std::errc() ||
        value >= static_cast<uid_t>(-1))
        return false;
    *uid = static_cast<uid_t>(value);
    return true;
}

}  // namespace notify
}  // namespace vorx
