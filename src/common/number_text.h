#ifndef VORX_COMMON_NUMBER_TEXT_H
#define VORX_COMMON_NUMBER_TEXT_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Numbers as text, written by hand: no stream, no locale, no allocation.
namespace vorx {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the low 4 * digits bits of value at out as that many lowercase
// hexadecimal digits, most significant first, zero-padded; no terminator.
inline void writeHex(char* out, uint64_t value, size_t digits) noexcept
{
    for (size_t i = digits; i-- > 0;) {
        out[i] = kHexDigits[value & 0xf];
        value >>= 4;
    }
}

// An unsigned integer in lowercase hexadecimal or in decimal, with no prefix
// and no leading zeros, whatever any stream's state.
class IntegerText {
public:
    IntegerText(uint64_t value, int base) noexcept
        : size_(static_cast<size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value, base).ptr - digits_))
    {}
    operator std::string_view() const noexcept { return std::string_view(digits_, size_); }

private:
    char digits_[24];
    size_t size_;
};

inline IntegerText hexText(uint64_t value) noexcept
{
    return IntegerText(value, 16);
}

inline IntegerText decimalText(uint64_t value) noexcept
{
    return IntegerText(value, 10);
}

}  // namespace vorx

#endif
