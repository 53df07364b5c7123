// Object ids of devices and kernel modules: one implementation per shape
// (single id, list), the twins differ in their proxy member and line.
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <vorxlabelmgr/labelmgr_client.h>

#include "client/call_frame.h"
#include "client/labelmgr_proxy.h"

using vorx::client::callService;

namespace {

using Proxy = com::tarne::vorx::labelmgr_proxy;

// Shared by the device and kernel-module lookups: -1 for a null argument before any bus call, -2
// with an error line on std::cerr when the call fails, kAllocationFailed when memory runs out,
// otherwise what the body returns.
int readObjectId(decltype(&Proxy::getDeviceOid) member, vorx::LinePart label, const char* name, unsigned long* oid)
{
    if (name == nullptr || oid == nullptr) return -1;
    return callService(-2, std::cerr, [&](LabelMgrClient& client) {
        *oid = (client.*member)(std::string(name));
        // UINT64_MAX is the service's not-found value; it is still left in *oid, and no line is
        // printed.
        if (*oid == UINT64_MAX) return -1;
        // Formatted apart: another thread's integers on the same stream keep
        // their base.
        vorx::writeLine(std::cout, {vorx::untrusted(name), label, vorx::hexText(*oid)});
        return 0;
    });
}

// Unlike the single-id lookup, a failed bus call gives -1 here, the same value the single lookup
// uses for a null argument or not found.
int readObjectIds(decltype(&Proxy::getDeviceOids) member, const std::vector<std::string>& names,
                  std::map<std::string, VORX_ID>& oids)
{
    return callService(-1, std::cerr, [&](LabelMgrClient& client) {
        // Only pkg_id is filled from the reply and the other fields stay zero; a returned name
        // overwrites its old entry, and entries for names the reply leaves out are kept.
        VORX_ID record{0, 0, 0};
        for (const auto& entry : (client.*member)(names)) {
            record.pkg_id = entry.second;
            oids[entry.first] = record;
        }
        return 0;
    });
}

}  // namespace

VORX_EXPORT int getDeviceOid(const char* device, unsigned long* oid)
{
    return readObjectId(&Proxy::getDeviceOid, "oid: ", device, oid);
}

VORX_EXPORT int getKernelModuleOid(const char* module, unsigned long* oid)
{
    return readObjectId(&Proxy::getKernelModuleOid, " oid: ", module, oid);
}

VORX_EXPORT int getDeviceOids(std::vector<std::string> devices, std::map<std::string, VORX_ID>& oids)
{
    return readObjectIds(&Proxy::getDeviceOids, devices, oids);
}

VORX_EXPORT int getKernelModuleOids(std::vector<std::string> modules, std::map<std::string, VORX_ID>& oids)
{
    return readObjectIds(&Proxy::getKernelModuleOids, modules, oids);
}
