#ifndef VORX_NOTIFY_PEER_ADDRESS_H
#define VORX_NOTIFY_PEER_ADDRESS_H

#include <sys/types.h>

#include <string_view>

namespace vorx {
namespace notify {

// The uid in libzmq's "Peer-Address" of an ipc peer, "<host>:<uid>:<gid>:<pid>".
// Only the last three fields are read: the host part is not ours to parse.
// False, *uid untouched, unless all three are decimal digits and the uid is
// one a process can have. Internal, not exported.
bool uidOfPeerAddress(std::string_view address, uid_t* uid);

}  // namespace notify
}  // namespace vorx

#endif
