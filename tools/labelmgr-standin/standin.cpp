// The stand-in service: user-set entries kept in memory for the life of the
// process, answers by the rules the client relies on (all-ones for an
// unknown id, an empty dictionary for a query without entries, -1 or a
// non-zero status for a failed change).
#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "standin_service.h"

namespace standin {

namespace {

using IdDict = std::map<std::string, uint64_t>;

// All-ones, the answer for a package or object id the service does not hold; seedPackage refuses
// it as a seeded id, so a seeded package never reads as unknown.
constexpr uint64_t kNoId = UINT64_MAX;
// All-ones in 32 bits, the answer of the tid and inherit-flag getters for a path with no entry.
constexpr uint32_t kNoValue = UINT32_MAX;

// Every table the members read and change, keyed by package name (pkgIds) or by path; std::map
// keeps keys ordered, so every listing comes out sorted by key.
struct State {
    std::map<std::string, uint64_t> pkgIds;
    // Per path, the id dictionary stored by idSet, which wholeId always normalises to the keys
    // pkg_id, file_id and path_id.
    std::map<std::string, IdDict> fileOids;
    std::map<std::string, IdDict> fileSids;
    std::map<std::string, uint32_t> fileTids;
    std::map<std::string, uint32_t> inheritFlags;
    std::map<std::string, std::string> fileLabels;  // path to package
    // Written by addTagFullSystem; the latest tag list given for a name replaces any earlier one.
    std::map<std::string, std::vector<std::string>> tags;
};

// One instance for the whole process, built on first use, so packages stored by seedPackage before
// the first call are what the members then see.
State& state()
{
    static State s;
    return s;
}

// A stable id for names the service derives rather than stores (devices,
// kernel modules, policy entries): FNV-1a, never all-ones.
uint64_t derivedId(const std::string& text)
{
    // The FNV-1a 64-bit offset basis; each byte is XORed in and then multiplied by the FNV prime.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Folding all-ones down by one keeps every derived id distinct from kNoId, which clients read
    // as "unknown".
    return h == kNoId ? h - 1 : h;
}

// Reading the call's arguments by signature.
class Args {
public:
    Args(DBusMessage* call, const char* signature) : call_(call), signature_(signature)
    {
        // init returns false for a call without arguments, so every reader then fails at `at`
        // instead of reading past the end.
        valid_ = dbus_message_iter_init(call, &it_);
    }

    // The answer to arguments that are not of the member's signature.
    DBusMessage* refused() const
    {
        std::string text = std::string("expected arguments of signature \"") + signature_ + "\"";
        return dbus_message_new_error(call_, DBUS_ERROR_INVALID_ARGS, text.c_str());
    }

    // Each reader checks the type at the cursor, stores the value and advances; callers must read
    // in signature order, and a false return leaves the cursor where it was.
    bool str(std::string* out)
    {
        if (!at(DBUS_TYPE_STRING)) return false;
        const char* s = nullptr;
        // The string belongs to the message; assigning it to the std::string copies it, so it
        // outlives the call.
        dbus_message_iter_get_basic(&it_, &s);
        *out = s;
        next();
        return true;
    }
    template <class T>
    bool basic(int type, T* out)
    {
        if (!at(type)) return false;
        dbus_message_iter_get_basic(&it_, out);
        next();
        return true;
    }
    bool strings(std::vector<std::string>* out)
    {
        // Only an array whose elements are strings qualifies; an empty array yields an empty
        // vector and true.
        if (!at(DBUS_TYPE_ARRAY) || dbus_message_iter_get_element_type(&it_) != DBUS_TYPE_STRING) return false;
        DBusMessageIter sub;
        dbus_message_iter_recurse(&it_, &sub);
        while (dbus_message_iter_get_arg_type(&sub) == DBUS_TYPE_STRING) {
            const char* s = nullptr;
            dbus_message_iter_get_basic(&sub, &s);
            out->push_back(s);
            dbus_message_iter_next(&sub);
        }
        next();
        return true;
    }
    bool idDict(IdDict* out)
    {
        // The element type is not checked here: the loop stops at the first element that is not a
        // dict entry, and a key or value of the wrong type fails the read.
        if (!at(DBUS_TYPE_ARRAY)) return false;
        DBusMessageIter sub;
        dbus_message_iter_recurse(&it_, &sub);
        while (dbus_message_iter_get_arg_type(&sub) == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter e;
            dbus_message_iter_recurse(&sub, &e);
            const char* k = nullptr;
            dbus_uint64_t v = 0;
            if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_STRING) return false;
            dbus_message_iter_get_basic(&e, &k);
            dbus_message_iter_next(&e);
            if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_UINT64) return false;
            dbus_message_iter_get_basic(&e, &v);
            (*out)[k] = v;
            dbus_message_iter_next(&sub);
        }
        next();
        return true;
    }
    bool policies(std::map<std::string, std::vector<std::string>>* out)
    {
        if (!at(DBUS_TYPE_ARRAY)) return false;
        DBusMessageIter sub;
        dbus_message_iter_recurse(&it_, &sub);
        while (dbus_message_iter_get_arg_type(&sub) == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter e;
            dbus_message_iter_recurse(&sub, &e);
            const char* k = nullptr;
            if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_STRING) return false;
            dbus_message_iter_get_basic(&e, &k);
            dbus_message_iter_next(&e);
            // The entry is created before its value's type is checked, so a category with an empty
            // list still appears in the output with no names.
            std::vector<std::string>& list = (*out)[k];
            if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_ARRAY) return false;
            DBusMessageIter l;
            dbus_message_iter_recurse(&e, &l);
            while (dbus_message_iter_get_arg_type(&l) == DBUS_TYPE_STRING) {
                const char* s = nullptr;
                dbus_message_iter_get_basic(&l, &s);
                list.push_back(s);
                dbus_message_iter_next(&l);
            }
            dbus_message_iter_next(&sub);
        }
        next();
        return true;
    }

private:
    // valid_ turns false once the cursor has moved past the last argument, so reading beyond the
    // end fails.
    bool at(int type) { return valid_ && dbus_message_iter_get_arg_type(&it_) == type; }
    void next() { valid_ = dbus_message_iter_next(&it_); }

    DBusMessage* call_;
    const char* signature_;
    DBusMessageIter it_;
    bool valid_ = false;
};

// Writing the answer.
class Reply {
public:
    // msg_ is null when libdbus cannot allocate; every append then does nothing and take returns
    // null.
    explicit Reply(DBusMessage* call) : msg_(dbus_message_new_method_return(call))
    {
        if (msg_) dbus_message_iter_init_append(msg_, &it_);
    }
    DBusMessage* take()
    {
        // Any failed append or container step spoils the whole reply, so it is released and null
        // is returned instead of a truncated answer.
        if (!ok_ && msg_) {
            dbus_message_unref(msg_);
            msg_ = nullptr;
        }
        return msg_;
    }
    // Each writer returns *this, so a reply is built as a chain such as u64s(ids).i32(status),
    // appended in the order of the calls.
    Reply& i32(int32_t v) { return basic(&it_, DBUS_TYPE_INT32, &v); }
    Reply& u32(uint32_t v) { return basic(&it_, DBUS_TYPE_UINT32, &v); }
    Reply& u64(uint64_t v) { return basic(&it_, DBUS_TYPE_UINT64, &v); }
    Reply& str(const std::string& s)
    {
        const char* p = s.c_str();
        return basic(&it_, DBUS_TYPE_STRING, &p);
    }
    Reply& u64s(const std::vector<uint64_t>& v)
    {
        DBusMessageIter a;
        // The array of uint64 ("t") is written even when v is empty, giving an empty array.
        if (!open(&it_, DBUS_TYPE_ARRAY, "t", &a)) return *this;
        for (uint64_t x : v) basic(&a, DBUS_TYPE_UINT64, &x);
        close(&it_, &a);
        return *this;
    }
    Reply& idDict(const IdDict& d)
    {
        idDictInto(&it_, d);
        return *this;
    }
    // Same wire form as idDict (a{st}); used for package ids and derived object ids.
    Reply& ids(const std::map<std::string, uint64_t>& d) { return idDict(d); }
    Reply& u32Dict(const std::map<std::string, uint32_t>& d)
    {
        DBusMessageIter a;
        if (!open(&it_, DBUS_TYPE_ARRAY, "{su}", &a)) return *this;
        for (const auto& kv : d) {
            DBusMessageIter e;
            // If an entry cannot be opened, ok_ is already false, the loop stops and take later
            // discards the message.
            if (!open(&a, DBUS_TYPE_DICT_ENTRY, nullptr, &e)) break;
            const char* k = kv.first.c_str();
            basic(&e, DBUS_TYPE_STRING, &k);
            basic(&e, DBUS_TYPE_UINT32, &kv.second);
            close(&a, &e);
        }
        close(&it_, &a);
        return *this;
    }
    // A user-set listing in the form of its family's table.
    Reply& listing(const std::map<std::string, uint32_t>& d) { return u32Dict(d); }
    // Overloads chosen by value type: tid and inherit-flag tables answer as a{su}, oid and sid
    // tables as a{sa{st}}, matching the reply signatures in kMembers.
    Reply& listing(const std::map<std::string, IdDict>& d) { return pathIds(d); }
    Reply& pathIds(const std::map<std::string, IdDict>& d)
    {
        DBusMessageIter a;
        if (!open(&it_, DBUS_TYPE_ARRAY, "{sa{st}}", &a)) return *this;
        for (const auto& kv : d) {
            DBusMessageIter e;
            if (!open(&a, DBUS_TYPE_DICT_ENTRY, nullptr, &e)) break;
            const char* k = kv.first.c_str();
            basic(&e, DBUS_TYPE_STRING, &k);
            idDictInto(&e, kv.second);
            close(&a, &e);
        }
        close(&it_, &a);
        return *this;
    }
    // Three levels, category to name to id dictionary: the reply shape of policies_parse.
    Reply& policyIds(const std::map<std::string, std::map<std::string, IdDict>>& d)
    {
        DBusMessageIter a;
        if (!open(&it_, DBUS_TYPE_ARRAY, "{sa{sa{st}}}", &a)) return *this;
        for (const auto& cat : d) {
            DBusMessageIter e, names;
            if (!open(&a, DBUS_TYPE_DICT_ENTRY, nullptr, &e)) break;
            const char* k = cat.first.c_str();
            basic(&e, DBUS_TYPE_STRING, &k);
            // If the names array cannot be opened, ok_ is false and the entry is closed without
            // it; take then drops the reply.
            if (open(&e, DBUS_TYPE_ARRAY, "{sa{st}}", &names)) {
                for (const auto& n : cat.second) {
                    DBusMessageIter ne;
                    if (!open(&names, DBUS_TYPE_DICT_ENTRY, nullptr, &ne)) break;
                    const char* nk = n.first.c_str();
                    basic(&ne, DBUS_TYPE_STRING, &nk);
                    idDictInto(&ne, n.second);
                    close(&names, &ne);
                }
                close(&e, &names);
            }
            close(&a, &e);
        }
        close(&it_, &a);
        return *this;
    }

private:
    // Writes the innermost a{st} for idDict, pathIds and policyIds alike.
    void idDictInto(DBusMessageIter* parent, const IdDict& d)
    {
        DBusMessageIter a;
        if (!open(parent, DBUS_TYPE_ARRAY, "{st}", &a)) return;
        for (const auto& kv : d) {
            DBusMessageIter e;
            if (!open(&a, DBUS_TYPE_DICT_ENTRY, nullptr, &e)) break;
            const char* k = kv.first.c_str();
            basic(&e, DBUS_TYPE_STRING, &k);
            basic(&e, DBUS_TYPE_UINT64, &kv.second);
            close(&a, &e);
        }
        close(parent, &a);
    }
    Reply& basic(DBusMessageIter* it, int type, const void* v)
    {
        // ok_ is sticky: after the first failure nothing more is appended.
        if (ok_ && msg_ && !dbus_message_iter_append_basic(it, type, v)) ok_ = false;
        return *this;
    }
    bool open(DBusMessageIter* it, int type, const char* sig, DBusMessageIter* sub)
    {
        if (!ok_ || !msg_ || !dbus_message_iter_open_container(it, type, sig, sub)) {
            ok_ = false;
            return false;
        }
        return true;
    }
    void close(DBusMessageIter* it, DBusMessageIter* sub)
    {
        // Every container that open succeeded on is closed here; a failed close also spoils the
        // reply.
        if (!dbus_message_iter_close_container(it, sub)) ok_ = false;
    }

    DBusMessage* msg_;
    DBusMessageIter it_;
    bool ok_ = true;
};

// `option` 0 means the path alone; any other value also reaches the entries
// below it, as a recursive request.
bool covers(const std::string& path, int32_t option, const std::string& entry)
{
    // Example: path "/a" with option 1 covers "/a" and "/a/b" but not "/ab", because the prefix
    // compared is "/a/".
    if (entry == path) return true;
    if (option == 0) return false;
    // A path already ending in '/' is its own prefix; an empty path with a non-zero option gives
    // an empty prefix and so covers every entry.
    std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    return entry.compare(0, prefix.size(), prefix) == 0;
}

template <class V>
std::map<std::string, V> query(const std::map<std::string, V>& table, const std::string& path, int32_t option)
{
    // A copy of the matching entries, still ordered by key; an empty map when none match.
    std::map<std::string, V> out;
    for (const auto& kv : table)
        if (covers(path, option, kv.first)) out.insert(kv);
    return out;
}

template <class V>
int32_t erase(std::map<std::string, V>& table, const std::string& path, int32_t option)
{
    int32_t removed = 0;
    for (auto it = table.begin(); it != table.end();) {
        if (covers(path, option, it->first)) {
            // map::erase returns the following iterator, which keeps the loop valid while entries
            // are removed.
            it = table.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    // 0 when at least one entry went, -1 when nothing matched, the client's status for a failed
    // change.
    return removed > 0 ? 0 : -1;
}

// Keeps exactly the three keys, 0 for any the caller left out, and drops others; e.g.
// {"pkg_id":5,"x":9} becomes {"file_id":0,"path_id":0,"pkg_id":5}.
IdDict wholeId(const IdDict& given)
{
    IdDict out;
    for (const char* key : {"pkg_id", "file_id", "path_id"}) {
        auto it = given.find(key);
        out[key] = it == given.end() ? 0 : it->second;
    }
    return out;
}

const IdDict& noIdDict()
{
    // The answer of getFileOid and getFileSid for a path never set: all three keys at all-ones.
    static const IdDict d = {{"file_id", kNoId}, {"path_id", kNoId}, {"pkg_id", kNoId}};
    return d;
}

std::string sm3Hex(const std::string& text)
{
    // md is null when the OpenSSL in use offers no SM3 digest; then ok stays false and the answer
    // is an empty string.
    const EVP_MD* md = EVP_get_digestbyname("SM3");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = md ? EVP_MD_CTX_new() : nullptr;
    bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, text.data(), text.size()) == 1 &&
              EVP_DigestFinal_ex(ctx, digest, &len) == 1;
    // The context is freed whether or not hashing succeeded.
    EVP_MD_CTX_free(ctx);
    if (!ok) return "";
    std::string out;
    char buf[3];
    // Two lowercase hex digits per byte, so SM3's 32-byte digest becomes 64 characters; buf holds
    // the two digits and the terminator.
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        out += buf;
    }
    return out;
}

// One member's answer, built from the call and a reader of its arguments.
using Answer = DBusMessage* (*)(DBusMessage* call, Args& a);

// The (si) arguments of the file families' query and remove members.
bool pathAndOption(Args& a, std::string* path, int32_t* option)
{
    // Short-circuit: option is read only after the path was read.
    return a.str(path) && a.basic(DBUS_TYPE_INT32, option);
}

// The four file families share everything but their tables, named here by
// their place in `State`.
template <auto Table>
DBusMessage* userSetQuery(DBusMessage* call, Args& a)
{
    std::string path;
    int32_t option = 0;
    if (!pathAndOption(a, &path, &option)) return a.refused();
    // Only entries covered by path and option are listed, in the family's own reply form.
    return Reply(call).listing(query(state().*Table, path, option)).take();
}

template <auto Table>
DBusMessage* userSetShow(DBusMessage* call, Args&)
{
    return Reply(call).listing(state().*Table).take();
}

template <auto Table>
DBusMessage* userSetDel(DBusMessage* call, Args& a)
{
    std::string path;
    int32_t option = 0;
    if (!pathAndOption(a, &path, &option)) return a.refused();
    // The reply carries erase's status, 0 when something was removed and -1 otherwise.
    return Reply(call).i32(erase(state().*Table, path, option)).take();
}

template <auto Table>
DBusMessage* userSetClear(DBusMessage* call, Args&)
{
    (state().*Table).clear();
    // Always 0, even when the table was already empty.
    return Reply(call).i32(0).take();
}

template <auto Table>
DBusMessage* idGet(DBusMessage* call, Args& a)
{
    std::string path;
    if (!a.str(&path)) return a.refused();
    const auto& table = state().*Table;
    auto it = table.find(path);
    // A path without an entry is answered with the all-ones dictionary, not an error.
    return Reply(call).idDict(it == table.end() ? noIdDict() : it->second).take();
}

template <auto Table>
DBusMessage* idSet(DBusMessage* call, Args& a)
{
    std::string path;
    IdDict id;
    int32_t option = 0;
    // All three arguments are read in signature order; the stored value is wholeId's normalised
    // dictionary, replacing any earlier one for the path.
    if (!a.str(&path) || !a.idDict(&id) || !a.basic(DBUS_TYPE_INT32, &option)) return a.refused();
    (state().*Table)[path] = wholeId(id);
    return Reply(call).i32(0).take();
}

template <auto Table>
DBusMessage* valueGet(DBusMessage* call, Args& a)
{
    std::string path;
    if (!a.str(&path)) return a.refused();
    const auto& table = state().*Table;
    auto it = table.find(path);
    // A path without an entry is answered with kNoValue.
    return Reply(call).u32(it == table.end() ? kNoValue : it->second).take();
}

template <auto Table>
DBusMessage* valueSet(DBusMessage* call, Args& a)
{
    std::string path;
    uint32_t v = 0;
    int32_t option = 0;
    if (!a.str(&path) || !a.basic(DBUS_TYPE_UINT32, &v) || !a.basic(DBUS_TYPE_INT32, &option)) return a.refused();
    (state().*Table)[path] = v;
    return Reply(call).i32(0).take();
}

DBusMessage* getPkgId(DBusMessage* call, Args& a)
{
    std::string name;
    if (!a.str(&name)) return a.refused();
    auto it = state().pkgIds.find(name);
    // An unknown name answers all-ones rather than an error.
    return Reply(call).u64(it == state().pkgIds.end() ? kNoId : it->second).take();
}

DBusMessage* getPkgIds(DBusMessage* call, Args& a)
{
    std::vector<std::string> names;
    if (!a.strings(&names)) return a.refused();
    std::vector<uint64_t> ids;
    int32_t unknown = 0;
    for (const std::string& n : names) {
        auto it = state().pkgIds.find(n);
        ids.push_back(it == state().pkgIds.end() ? kNoId : it->second);
        // Example: names ["a","b"] with only "a" set to 7 give [7, all-ones] and status -1; an
        // empty list gives [] and 0.
        if (it == state().pkgIds.end()) ++unknown;
    }
    // The array is appended before the status, matching the reply signature "ati".
    return Reply(call).u64s(ids).i32(unknown == 0 ? 0 : -1).take();
}

DBusMessage* setPkgId(DBusMessage* call, Args& a)
{
    std::string name;
    uint64_t id = 0;
    if (!a.str(&name) || !a.basic(DBUS_TYPE_UINT64, &id)) return a.refused();
    // An empty name is refused with -1 and nothing is stored.
    if (name.empty()) return Reply(call).i32(-1).take();
    // A name already present gets the new id.
    state().pkgIds[name] = id;
    return Reply(call).i32(0).take();
}

DBusMessage* queryUserSetPkgId(DBusMessage* call, Args& a)
{
    std::string name;
    if (!a.str(&name)) return a.refused();
    std::map<std::string, uint64_t> out;
    auto it = state().pkgIds.find(name);
    // At most one entry, the name's own; otherwise an empty dictionary.
    if (it != state().pkgIds.end()) out.insert(*it);
    return Reply(call).ids(out).take();
}

DBusMessage* showUserSetPkgId(DBusMessage* call, Args&)
{
    return Reply(call).ids(state().pkgIds).take();
}

DBusMessage* delUserSetPkgId(DBusMessage* call, Args& a)
{
    std::string name;
    if (!a.str(&name)) return a.refused();
    // std::map::erase returns how many were removed, 0 or 1; status 1 when the name was not set.
    return Reply(call).i32(state().pkgIds.erase(name) == 1 ? 0 : 1).take();
}

DBusMessage* delAllUserSetPkgId(DBusMessage* call, Args&)
{
    state().pkgIds.clear();
    return Reply(call).i32(0).take();
}

DBusMessage* setLabelForPkg(DBusMessage* call, Args& a)
{
    std::vector<std::string> files;
    std::string name;
    if (!a.strings(&files) || !a.str(&name)) return a.refused();
    // The package must already have an id; otherwise -1 and no file is recorded.
    if (state().pkgIds.find(name) == state().pkgIds.end()) return Reply(call).i32(-1).take();
    // Each file keeps the last package labelled onto it.
    for (const std::string& f : files) state().fileLabels[f] = name;
    return Reply(call).i32(0).take();
}

// Devices and kernel modules have ids derived from the single member's name
// and theirs, the same through either member.
constexpr char kKernelModuleOid[] = "getKernelModuleOid";
// objectId and objectIds take these arrays as template arguments and hash the member name with the
// object's name, so a device and a kernel module of one name get different ids.
constexpr char kDeviceOid[] = "getDeviceOid";

template <const char* Single>
DBusMessage* objectId(DBusMessage* call, Args& a)
{
    std::string name;
    if (!a.str(&name)) return a.refused();
    // An empty name answers all-ones; otherwise the id is that of "getDeviceOid:NAME" or
    // "getKernelModuleOid:NAME", the same that the plural member gives.
    return Reply(call).u64(name.empty() ? kNoId : derivedId(std::string(Single) + ":" + name)).take();
}

template <const char* Single>
DBusMessage* objectIds(DBusMessage* call, Args& a)
{
    std::vector<std::string> names;
    if (!a.strings(&names)) return a.refused();
    std::map<std::string, uint64_t> out;
    for (const std::string& n : names)
        if (!n.empty()) out[n] = derivedId(std::string(Single) + ":" + n);
    return Reply(call).ids(out).take();
}

DBusMessage* addTagFullSystem(DBusMessage* call, Args& a)
{
    std::string name;
    std::vector<std::string> tags;
    if (!a.str(&name) || !a.strings(&tags)) return a.refused();
    // An empty name is refused with -1 and nothing stored.
    if (name.empty()) return Reply(call).i32(-1).take();
    state().tags[name] = tags;
    return Reply(call).i32(0).take();
}

DBusMessage* getPathSm3HashValue(DBusMessage* call, Args& a)
{
    std::string name;
    if (!a.str(&name)) return a.refused();
    // The hash is of the name text given, as returned by sm3Hex: hex, or empty when SM3 is
    // unavailable.
    return Reply(call).str(sm3Hex(name)).take();
}

DBusMessage* policiesParse(DBusMessage* call, Args& a)
{
    std::map<std::string, std::vector<std::string>> policies;
    if (!a.policies(&policies)) return a.refused();
    std::map<std::string, std::map<std::string, IdDict>> out;
    for (const auto& cat : policies) {
        // A category with no names still appears, with an empty inner dictionary.
        std::map<std::string, IdDict>& names = out[cat.first];
        for (const std::string& n : cat.second) {
            std::string key = cat.first + ":" + n;
            // Each id hashes a different prefix of "category:name", so the three differ from one
            // another and repeat for the same pair across calls.
            names[n] = {{"file_id", derivedId("file:" + key)},
                        {"path_id", derivedId("path:" + key)},
                        {"pkg_id", derivedId("pkg:" + key)}};
        }
    }
    return Reply(call).policyIds(out).take();
}

template <bool Init>
DBusMessage* restoreLabel(DBusMessage* call, Args& a)
{
    std::string name;
    if (!a.str(&name)) return a.refused();
    // An empty name gets an empty string as its answer.
    if (name.empty()) return Reply(call).str("").take();
    // Only text comes back; no table is read or changed.
    return Reply(call).str((Init ? "restored the initial label of " : "restored the label of ") + name).take();
}

DBusMessage* getLabelSetStatus(DBusMessage* call, Args&)
{
    // Always 0, whatever the tables hold.
    return Reply(call).i32(0).take();
}

// A row of the dispatch table: the signatures serviceAnswer checks and the function that builds
// the answer.
struct Member {
    MemberSignatures sig;
    Answer answer;
};

// The interface, member by member, in the order of its description: name,
// argument signature, reply signature, answer. The service refuses arguments
// of another signature, and the peer's scripted replies and its listing of
// the members read their signatures here.
constexpr Member kMembers[] = {
    {{"getPkgId", "s", "t"}, getPkgId},
    {{"getPkgIds", "as", "ati"}, getPkgIds},
    {{"setPkgId", "st", "i"}, setPkgId},
    {{"queryUserSetPkgId", "s", "a{st}"}, queryUserSetPkgId},
    {{"showUserSetPkgId", "", "a{st}"}, showUserSetPkgId},
    {{"delUserSetPkgId", "s", "i"}, delUserSetPkgId},
    {{"delAllUserSetPkgId", "", "i"}, delAllUserSetPkgId},

    {{"getFileOid", "s", "a{st}"}, idGet<&State::fileOids>},
    {{"setFileOid", "sa{st}i", "i"}, idSet<&State::fileOids>},
    {{"queryUserSetFileOid", "si", "a{sa{st}}"}, userSetQuery<&State::fileOids>},
    {{"showUserSetFileOid", "", "a{sa{st}}"}, userSetShow<&State::fileOids>},
    {{"delUserSetFileOid", "si", "i"}, userSetDel<&State::fileOids>},
    {{"delAllUserSetFileOid", "", "i"}, userSetClear<&State::fileOids>},

    {{"getFileSid", "s", "a{st}"}, idGet<&State::fileSids>},
    {{"setFileSid", "sa{st}i", "i"}, idSet<&State::fileSids>},
    {{"queryUserSetFileSid", "si", "a{sa{st}}"}, userSetQuery<&State::fileSids>},
    {{"showUserSetFileSid", "", "a{sa{st}}"}, userSetShow<&State::fileSids>},
    {{"delUserSetFileSid", "si", "i"}, userSetDel<&State::fileSids>},
    {{"delAllUserSetFileSid", "", "i"}, userSetClear<&State::fileSids>},

    {{"getFileTid", "s", "u"}, valueGet<&State::fileTids>},
    {{"setFileTid", "sui", "i"}, valueSet<&State::fileTids>},
    {{"queryUserSetFileTid", "si", "a{su}"}, userSetQuery<&State::fileTids>},
    {{"showUserSetFileTid", "", "a{su}"}, userSetShow<&State::fileTids>},
    {{"delUserSetFileTid", "si", "i"}, userSetDel<&State::fileTids>},
    {{"delAllUserSetFileTid", "", "i"}, userSetClear<&State::fileTids>},

    {{"getFileInheritFlag", "s", "u"}, valueGet<&State::inheritFlags>},
    {{"setFileInheritFlag", "sui", "i"}, valueSet<&State::inheritFlags>},
    {{"queryUserSetFileInheritFlag", "si", "a{su}"}, userSetQuery<&State::inheritFlags>},
    {{"showUserSetFileInheritFlag", "", "a{su}"}, userSetShow<&State::inheritFlags>},
    {{"delUserSetFileInheritFlag", "si", "i"}, userSetDel<&State::inheritFlags>},
    {{"delAllUserSetFileInheritFlag", "", "i"}, userSetClear<&State::inheritFlags>},

    {{"setLabelForPkg", "ass", "i"}, setLabelForPkg},
    {{"getKernelModuleOid", "s", "t"}, objectId<kKernelModuleOid>},
    {{"getKernelModuleOids", "as", "a{st}"}, objectIds<kKernelModuleOid>},
    {{"getDeviceOid", "s", "t"}, objectId<kDeviceOid>},
    {{"getDeviceOids", "as", "a{st}"}, objectIds<kDeviceOid>},
    {{"addTagFullSystem", "sas", "i"}, addTagFullSystem},
    {{"getPathSm3HashValue", "s", "s"}, getPathSm3HashValue},
    {{"policies_parse", "a{sas}", "a{sa{sa{st}}}"}, policiesParse},
    {{"restoreSingleFileLabel", "s", "s"}, restoreLabel<false>},
    {{"restoreSingleFileInitLabel", "s", "s"}, restoreLabel<true>},
    {{"getLabelSetStatus", "", "i"}, getLabelSetStatus},
};

// String equality usable in constant expressions, for the compile-time check below.
constexpr bool sameName(const char* a, const char* b)
{
    // Stops at the first difference or at the end of a; the strings are equal only if both end
    // there.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Compares every pair once at compile time, false at the first name that appears twice.
constexpr bool namesDistinct()
{
    for (size_t i = 0; i < std::size(kMembers); ++i)
        for (size_t j = i + 1; j < std::size(kMembers); ++j)
            if (sameName(kMembers[i].sig.name, kMembers[j].sig.name)) return false;
    return true;
}

// A member left out, or one answered twice, shows here; the stand-in's tests
// call every member of the interface by its signature.
static_assert(std::size(kMembers) == 42, "the interface has 42 members");
static_assert(namesDistinct(), "each member is answered once");

}  // namespace

// A copy of each row's signatures, in table order.
std::vector<MemberSignatures> interfaceMembers()
{
    std::vector<MemberSignatures> out;
    for (const Member& m : kMembers) out.push_back(m.sig);
    return out;
}

const MemberSignatures* findMember(const std::string& name)
{
    // The pointer is into the static table and stays valid for the life of the process.
    for (const Member& m : kMembers)
        if (name == m.sig.name) return &m.sig;
    return nullptr;
}

bool seedPackage(const char* text, std::string* why)
{
    std::string t = text;
    // rfind takes the last '=', so "a=b=3" gives name "a=b" and id 3; "=3" and "a=" are refused.
    size_t eq = t.rfind('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == t.size()) {
        *why = "--pkg wants NAME=ID, got \"" + t + "\"";
        return false;
    }
    std::string name = t.substr(0, eq);
    const char* digits = t.c_str() + eq + 1;
    // strtoull would take a sign or blanks, and wrap "-1" round to all-ones.
    char* end = nullptr;
    errno = 0;
    // The first character must be a digit, else end stays null and the check below refuses; base 0
    // reads "0x10" as 16 and "010" as 8.
    unsigned long long id = std::isdigit(static_cast<unsigned char>(*digits)) ? std::strtoull(digits, &end, 0) : 0;
    // end must reach the end of the text, ERANGE catches values beyond 64 bits, and all-ones
    // itself is refused.
    if (end == nullptr || *end != '\0' || errno == ERANGE || id >= kNoId) {
        *why = "--pkg " + name + ": the id must be a number from 0 to " + std::to_string(kNoId - 1) + ", got \"" +
               digits + "\"";
        return false;
    }
    // libdbus would abort the service at the first answer carrying the name.
    if (!dbus_validate_utf8(name.c_str(), nullptr)) {
        *why = "--pkg: the package name is not UTF-8 text";
        return false;
    }
    // emplace leaves an existing entry untouched, so a repeated name is refused and the first id
    // stays.
    if (!state().pkgIds.emplace(name, id).second) {
        *why = "--pkg " + name + " given twice";
        return false;
    }
    return true;
}

DBusMessage* serviceAnswer(DBusMessage* call)
{
    // A call without a member name becomes "" and ends in UnknownMethod.
    const std::string member = dbus_message_get_member(call) ? dbus_message_get_member(call) : "";
    for (const Member& m : kMembers) {
        if (member == m.sig.name) {
            // Built before the check so the refusal can name the expected signature.
            Args a(call, m.sig.args);
            // The whole signature is checked before any answer reads, so answers read arguments
            // only from calls of their own signature.
            if (!dbus_message_has_signature(call, m.sig.args)) return a.refused();
            return m.answer(call, a);
        }
    }
    // Any member name not in kMembers gets UnknownMethod naming the interface.
    std::string text = "no method " + member + " in interface com.tarne.vorx.labelmgr";
    return dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, text.c_str());
}

}  // namespace standin
