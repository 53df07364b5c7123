// The label-context codec. stringToContext reads each part as
// strtoull(part, nullptr, 16) confined to the part: a plain reading with
// strtoull is the reference, for the answer and for every part written (also
// those a refused text leaves behind). What parses prints as the canonical 170
// characters, which read back to the same context; and the input's bytes taken
// as a context survive the round trip.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vorxlabelmgr/label_context.h>

#include "fuzz_check.h"
#include "quiet_log.h"

namespace {

// Every part distinct, so that a part written where it should not be shows.
context_t sentinel()
{
    return context_t{{0x5101, 0x5102, 0x5103}, {0x5201, 0x5202, 0x5203}, {0x5301, 0x5302, 0x5303}, 0x5401, 0x5501};
}

// The text's ':'-separated fields, one per call; empty ones once it is used up.
class Fields {
public:
    explicit Fields(const std::string& text) : text_(text) {}
    std::string next()
    {
        if (at_ >= text_.size()) return std::string();
        const size_t colon = text_.find(':', at_);
        const size_t end = colon == std::string::npos ? text_.size() : colon;
        std::string field = text_.substr(at_, end - at_);
        at_ = colon == std::string::npos ? text_.size() : colon + 1;
        return field;
    }

private:
    const std::string& text_;
    size_t at_ = 0;
};

// The next '-'-separated token of field, by strtoull; false for no token, no
// digits or a number past 64 bits.
bool token(std::string& field, bool& used, uint64_t& out)
{
    if (used || field.empty()) return false;
    const size_t dash = field.find('-');
    const std::string tok = field.substr(0, dash);
    if (dash == std::string::npos) {
        used = true;
        field.clear();
    } else {
        field.erase(0, dash + 1);
        used = field.empty();
    }
    const char* start = tok.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(start, &end, 16);
    if (end == start || errno == ERANGE) return false;
    out = value;
    return true;
}

bool referenceId(std::string field, vorx_id_t& id)
{
    bool used = false;
    return token(field, used, id.part0) && token(field, used, id.part1) && token(field, used, id.part2);
}

bool referenceValue(std::string field, uint32_t& value)
{
    bool used = false;
    uint64_t wide = 0;
    if (!token(field, used, wide)) return false;
    value = static_cast<uint32_t>(wide);
    return true;
}

int reference(const std::string& text, context_t& ctx)
{
    Fields fields(text);
    vorx_id_t* const ids[] = {&ctx.sid, &ctx.mid_id, &ctx.creator_oid};
    uint32_t* const values[] = {&ctx.value_a, &ctx.value_b};
    // Ids and values alternate, an id first and last.
    for (int field = 0; field < 5; ++field) {
        const bool read = field % 2 == 0 ? referenceId(fields.next(), *ids[field / 2])
                                         : referenceValue(fields.next(), *values[field / 2]);
        if (!read) return -1;
    }
    return 0;
}

bool canonical(const std::string& text)
{
    if (text.size() != 170) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Ids are 16-16-16 digits, values 8: the separators have fixed places.
        const bool colon = i == 50 || i == 59 || i == 110 || i == 119;
        const bool dash = i == 16 || i == 33 || i == 76 || i == 93 || i == 136 || i == 153;
        if (colon ? c != ':' : dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void roundTrip(const context_t& ctx)
{
    const std::string text = contextToString(ctx);
    VORX_FUZZ_CHECK(canonical(text));
    context_t back = sentinel();
    VORX_FUZZ_CHECK(stringToContext(text, back) == 0);
    VORX_FUZZ_CHECK(compareContext(back, ctx));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vorxfuzz::quietLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    context_t got = sentinel(), want = sentinel();
    const int rc = stringToContext(text, got);
    VORX_FUZZ_CHECK(rc == reference(text, want));
    VORX_FUZZ_CHECK(compareContext(got, want));
    if (rc == 0) roundTrip(got);

    context_t raw;
    if (size >= sizeof raw) {
        std::memcpy(&raw, data, sizeof raw);
        roundTrip(raw);
    }
    return 0;
}
