/*
 * Computes SM3 digests through OpenSSL's EVP interface, looked up by name, and renders them as two
 * hex digits per byte. The 32-bit and 64-bit values are parsed back from the tail of that hex
 * text, so every failure on the way logs a line and yields 0. getKmodNameHash is separate: a
 * xor-then-multiply hash over raw name bytes.
 */
#include <vorxlabelmgr/sm3.h>

#include <memory>
#include <sstream>

#include <openssl/evp.h>

#include <vorxlabelmgr/logger.h>

#include "common/cancel_scope.h"
#include "common/number_text.h"

namespace {

// Deleter for unique_ptr, so the digest context is freed on every return path.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The number in the last 2 * sizeof(T) hex digits of the digest text; the
// stream does the parsing so that a malformed text is reported rather than
// misread. Both number functions are this with their own lines.
template <typename T>
T digestTail(const std::string& data, const char* tooShortLine, const char* invalidLine)
{
    // 8 digits for uint32_t and 16 for uint64_t.
    constexpr size_t digits = 2 * sizeof(T);
    const std::string hex = getSM3HashValue(data);
    // A failed digest comes back empty and lands here. 0 is therefore both a possible value and
    // the error result.
    if (hex.size() < digits) {
        Logger::getInstance()->error("%s", tooShortLine);
        return 0;
    }
    // An SM3 digest is 32 bytes, so the hex text is 64 characters; the 32-bit tail is characters
    // 56 to 63.
    std::istringstream in(hex.substr(hex.size() - digits));
    T value = 0;
    in >> std::hex >> value;
    if (in.fail()) {
        Logger::getInstance()->error("%s", invalidLine);
        return 0;
    }
    return value;
}

}  // namespace

std::string getSM3HashValue(const std::string& data)
{
    vorx::CancelDisabled noCancel;
    // Null when the linked OpenSSL offers no SM3.
    const EVP_MD* md = EVP_get_digestbyname("SM3");
    if (md == nullptr) {
        Logger::getInstance()->error("GetSM3HashValue Error: Unsupported hash function SM3");
        return std::string();
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) {
        Logger::getInstance()->error("GetSM3HashValue Error: cannot create digest context");
        return std::string();
    }
    // Sized for any digest; length then receives the real size, 32 for SM3.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        Logger::getInstance()->error("GetSM3HashValue Error: digest initialisation failed");
        return std::string();
    }
    if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        Logger::getInstance()->error("GetSM3HashValue Error: digest computation failed");
        return std::string();
    }
    // Presized so writeHex can fill each two-character slot in place.
    std::string hex(2 * static_cast<size_t>(length), '\0');
    for (unsigned int i = 0; i < length; ++i) vorx::writeHex(&hex[2 * i], digest[i], 2);
    return hex;
}

uint32_t getSM3HashLast32Bits(const std::string& data)
{
    vorx::CancelDisabled noCancel;
    return digestTail<uint32_t>(data, "GetSM3HashLast32Bits Error: Hash string is too short",
                                "GetSM3HashLast32Bits Error: Invalid hex string for last 32 bits");
}

uint64_t getSM3HashLast64Bits(const std::string& data)
{
    vorx::CancelDisabled noCancel;
    return digestTail<uint64_t>(data, "get sm3 value last 64bits error: Hash string is too short",
                                "get sm3 value last 64bits error: Invalid hex string for last 64 bits");
}

uint32_t getKmodNameHash(const char* name, unsigned int length)
{
    vorx::CancelDisabled noCancel;
    // Per byte: xor, then multiply, with wraparound modulo 2^32. Exactly length bytes are read, so
    // name needs no terminator and an embedded NUL is hashed.
    uint32_t hash = 2166136261u;
    for (unsigned int i = 0; i < length; ++i) {
        // Bytes from 0x80 up are sign-extended: modules were hashed this way.
        const int32_t byte = static_cast<signed char>(name[i]);
        // For example, byte 0xFF becomes -1 and is xored in as 0xFFFFFFFF, not 0x000000FF.
        hash ^= static_cast<uint32_t>(byte);
        hash *= 16777619u;
    }
    return hash;
}
