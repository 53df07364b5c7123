#include "client/system_bus.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <dbus/dbus.h>

#include "client/client_config.h"

namespace vorx {
namespace client {

namespace {

// libdbus's own test: the kernel's secure-execution mark, or any real, effective
// and saved ids that differ. Ids that cannot be read count as set-id.
bool setId()
{
    if (getauxval(AT_SECURE) != 0) return true;
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return true;
    return ruid != euid || ruid != suid || rgid != egid || rgid != sgid;
}

std::string pickAddress()
{
    const char* fromEnv = setId() ? nullptr : std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return fromEnv != nullptr && *fromEnv != '\0' ? fromEnv : VORX_SYSTEM_BUS_DEFAULT_ADDRESS;
}

}  // namespace

const char* systemBusAddress()
{
    // Never destroyed: exit() runs the destructors of statics while other
    // threads may still be inside a call.
    static const std::string* const address = new std::string(pickAddress());
    return address->c_str();
}

void registerOnBus(DBus::Connection& connection)
{
    DBus::CallMessage hello(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
    DBus::Message reply = connection.send_blocking(hello, -1);
    DBus::MessageIter it = reply.reader();
    const char* name = it.get_string();
    if (!connection.unique_name(name)) throw std::bad_alloc();
}

}  // namespace client
}  // namespace vorx
