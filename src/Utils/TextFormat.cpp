#include "Utils/TextFormat.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

#ifndef _WIN32
#include <langinfo.h>
#endif

namespace Utils {

namespace {

// Widths and precisions beyond these are left to vsnprintf, so that every conversion made here
// fits the buffers below.
constexpr int LargestCount = 4096;
constexpr int LargestFixedPrecision = 64;

// What vsnprintf keeps of the text: the bytes that fit before the buffer's last one, which takes
// the terminating NUL. The pieces are a few bytes each, copied here rather than by the library.
class Output {
public:
    Output(char* buffer, std::size_t size) : at(buffer), end(buffer + size - 1) {}

    void Put(const char* text, std::size_t length) {
        for (const char* last = text + std::min(length, static_cast<std::size_t>(end - at)); text != last;) {
            *at++ = *text++;
        }
    }

    void Put(char c) {
        if (at != end) {
            *at++ = c;
        }
    }

    void Repeat(char c, int count) {
        for (; count > 0 && at != end; --count) {
            *at++ = c;
        }
    }

    void Finish() { *at = '\0'; }

private:
    char* at;
    char* end;
};

enum class Length { Default, Char, Short, Long, LongLong };

struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    // -1 where none is given.
    int precision = -1;
    Length length = Length::Default;
    char letter = '\0';

    bool OnlyLeftFlag() const { return !plus && !space && !alternate && !zero; }
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool ReadCount(const char*& at, int& count) {
    count = 0;
    for (; IsDigit(*at); ++at) {
        count = count * 10 + (*at - '0');
        if (count > LargestCount) {
            return false;
        }
    }
    return true;
}

// A width or precision given as "*": an int argument.
bool TakeCount(va_list* args, int& count) {
    count = va_arg(*args, int);
    return count >= -LargestCount && count <= LargestCount;
}

// Flags, width, precision and length after a '%', up to the conversion letter. False for what is
// left to vsnprintf (positional arguments, counts out of reach).
bool ReadConversion(const char*& at, va_list* args, Conversion& conversion) {
    for (;; ++at) {
        if (*at == '-') {
            conversion.left = true;
        } else if (*at == '+') {
            conversion.plus = true;
        } else if (*at == ' ') {
            conversion.space = true;
        } else if (*at == '#') {
            conversion.alternate = true;
        } else if (*at == '0') {
            conversion.zero = true;
        } else {
            break;
        }
    }
    if (*at == '*') {
        ++at;
        int width = 0;
        if (!TakeCount(args, width)) {
            return false;
        }
        // A negative width is the '-' flag and the width.
        conversion.left = conversion.left || width < 0;
        conversion.width = width < 0 ? -width : width;
    } else if (!ReadCount(at, conversion.width) || *at == '$') {
        return false;
    }
    if (*at == '.') {
        ++at;
        if (*at == '*') {
            ++at;
            if (!TakeCount(args, conversion.precision)) {
                return false;
            }
            // A negative precision is taken as none.
            conversion.precision = std::max(conversion.precision, -1);
        } else if (!ReadCount(at, conversion.precision)) {
            return false;
        }
    }
    if (*at == 'h' || *at == 'l') {
        const bool halves = *at == 'h';
        const bool twice = at[1] == *at;
        conversion.length = halves  ? (twice ? Length::Char : Length::Short)
                            : twice ? Length::LongLong
                                    : Length::Long;
        at += twice ? 2 : 1;
    }
    conversion.letter = *at;
    if (*at != '\0') {
        ++at;
    }
    return true;
}

long long SignedArgument(Length length, va_list* args) {
    switch (length) {
    case Length::Char:
        return static_cast<signed char>(va_arg(*args, int));
    case Length::Short:
        return static_cast<short>(va_arg(*args, int));
    case Length::Long:
        return va_arg(*args, long);
    case Length::LongLong:
        return va_arg(*args, long long);
    default:
        return va_arg(*args, int);
    }
}

unsigned long long UnsignedArgument(Length length, va_list* args) {
    switch (length) {
    case Length::Char:
        return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::Short:
        return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::Long:
        return va_arg(*args, unsigned long);
    case Length::LongLong:
        return va_arg(*args, unsigned long long);
    default:
        return va_arg(*args, unsigned);
    }
}

// The digits of a number from the end of `end` backwards; where it fits, in 32 bits, which divide
// by a constant base with a multiplication.
template <unsigned Base>
char* WriteDigits(char* end, unsigned long long value, bool upper = false) {
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (; value > UINT32_MAX; value /= Base) {
        *--end = symbols[value % Base];
    }
    for (auto small = static_cast<std::uint32_t>(value); small != 0; small /= Base) {
        *--end = symbols[small % Base];
    }
    return end;
}

// The parts of a conversion's text in printf's order: padding, sign, prefix, leading zeros, the
// digits or characters, a trailing point, and padding after it for the '-' flag. The '0' flag
// pads with zeros after the sign and prefix where `zeroPads` allows it.
struct Parts {
    char sign = '\0';
    const char* prefix = "";
    std::size_t prefixLength = 0;
    int zeros = 0;
    const char* body = "";
    std::size_t bodyLength = 0;
    bool point = false;
};

void PutParts(Output& out, const Conversion& conversion, Parts parts, bool zeroPads) {
    // Without a width there is no padding (most conversions).
    int padding = 0;
    if (conversion.width > 0) {
        // Widths and zeros are at most LargestCount: a longer body pads nothing, whatever its length.
        const int bodyLength = static_cast<int>(std::min<std::size_t>(parts.bodyLength, LargestCount + 1));
        const int length = (parts.sign != '\0' ? 1 : 0) + static_cast<int>(parts.prefixLength) + parts.zeros +
                           bodyLength + (parts.point ? 1 : 0);
        padding = conversion.width - length;
        if (zeroPads && conversion.zero && !conversion.left && padding > 0) {
            parts.zeros += padding;
            padding = 0;
        }
    }
    if (!conversion.left) {
        out.Repeat(' ', padding);
    }
    if (parts.sign != '\0') {
        out.Put(parts.sign);
    }
    out.Put(parts.prefix, parts.prefixLength);
    out.Repeat('0', parts.zeros);
    out.Put(parts.body, parts.bodyLength);
    if (parts.point) {
        out.Put('.');
    }
    if (conversion.left) {
        out.Repeat(' ', padding);
    }
}

template <unsigned Base>
void PutInteger(Output& out, const Conversion& conversion, unsigned long long magnitude, char sign = '\0') {
    char digits[24];
    const bool upper = conversion.letter == 'X';
    const char* first = WriteDigits<Base>(std::end(digits), magnitude, upper);
    Parts parts;
    parts.sign = sign;
    parts.body = first;
    parts.bodyLength = static_cast<std::size_t>(std::end(digits) - first);
    // The precision is the least number of digits; the default is one, so that 0 shows as "0".
    const int precision = conversion.precision < 0 ? 1 : conversion.precision;
    parts.zeros = std::max(precision - static_cast<int>(parts.bodyLength), 0);
    if (conversion.alternate && Base == 8 && parts.zeros == 0 && (parts.bodyLength == 0 || *first != '0')) {
        parts.zeros = 1;
    }
    if (conversion.alternate && Base == 16 && magnitude != 0) {
        parts.prefix = upper ? "0X" : "0x";
        parts.prefixLength = 2;
    }
    PutParts(out, conversion, parts, conversion.precision < 0);
}

// The current locale's decimal point, as printf writes it. glibc's localeconv fills in every field
// of its answer at each call; its langinfo hands back the one asked for.
bool DecimalPointIsDot() {
#ifdef _WIN32
    const char* point = std::localeconv()->decimal_point;
#else
    const char* point = nl_langinfo(RADIXCHAR);
#endif
    return point[0] == '.' && point[1] == '\0';
}

// Numbers below 2^31 (biased exponents below this) with at most this many decimals (what the
// displays show: positions, speeds, times) are written by WriteShortFixed; the others by the
// library's exact conversion.
constexpr int ShortFixedExponent = 1023 + 31;
constexpr int ShortFixedPrecision = 9;

// The digits of a number below 2^31, given as its bits, with `precision` decimals, up to nine,
// written backwards from `end`: the exact value correctly rounded, ties to even, as printf does.
// All in integers: the magnitude is mantissa / 2^shift, and its fraction's bits times
// 10^precision (at most 83 bits) are divided by 2^shift exactly.
char* WriteShortFixed(char* end, std::uint64_t bits, int precision) {
    static constexpr std::uint32_t Scales[ShortFixedPrecision + 1] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    const std::uint32_t scale = Scales[precision];
    const auto exponent = static_cast<int>(bits >> 52 & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
    }
    // At least 22 below 2^31, at most 1074 for the smallest numbers.
    const int shift = 1075 - (exponent != 0 ? exponent : 1);
    std::uint32_t whole = shift < 64 ? static_cast<std::uint32_t>(mantissa >> shift) : 0;
    std::uint32_t decimals = 0;
    // From 84 on, the fraction times 10^9 is below one half.
    if (shift < 84) {
        const std::uint64_t fraction = shift < 64 ? mantissa & ((std::uint64_t{1} << shift) - 1) : mantissa;
        // fraction * scale as high * 2^64 + low.
        const std::uint64_t lowProduct = (fraction & 0xFFFFFFFF) * scale;
        const std::uint64_t highProduct = (fraction >> 32) * scale;
        const std::uint64_t low = lowProduct + (highProduct << 32);
        const std::uint64_t high = (highProduct >> 32) + (low < lowProduct ? 1 : 0);
        // The quotient, and the remainder against one half of the divisor.
        int comparison = 0;
        if (shift < 64) {
            decimals = static_cast<std::uint32_t>(low >> shift | high << (64 - shift));
            const std::uint64_t remainder = low & ((std::uint64_t{1} << shift) - 1);
            const std::uint64_t half = std::uint64_t{1} << (shift - 1);
            comparison = remainder > half ? 1 : remainder < half ? -1 : 0;
        } else {
            const int highShift = shift - 64;
            decimals = static_cast<std::uint32_t>(high >> highShift);
            const std::uint64_t remainder = high & ((std::uint64_t{1} << highShift) - 1);
            // One half of 2^shift is 2^(highShift - 1) in the high word, or the low word's top bit.
            const std::uint64_t halfHigh = highShift > 0 ? std::uint64_t{1} << (highShift - 1) : 0;
            const std::uint64_t halfLow = highShift > 0 ? 0 : std::uint64_t{1} << 63;
            comparison = remainder != halfHigh ? (remainder > halfHigh ? 1 : -1)
                         : low != halfLow      ? (low > halfLow ? 1 : -1)
                                               : 0;
        }
        const std::uint32_t lastDigit = precision > 0 ? decimals : whole;
        if (comparison > 0 || (comparison == 0 && lastDigit % 2 == 1)) {
            ++decimals;
        }
        if (decimals >= scale) {
            decimals -= scale;
            ++whole;
        }
    }
    char* first = end;
    if (precision > 0) {
        for (int i = 0; i < precision; ++i, decimals /= 10) {
            *--first = static_cast<char>('0' + decimals % 10);
        }
        *--first = '.';
    }
    if (whole == 0) {
        *--first = '0';
        return first;
    }
    return WriteDigits<10>(first, whole);
}

bool PutFixed(Output& out, const Conversion& conversion, double value) {
    const int precision = conversion.precision < 0 ? 6 : conversion.precision;
    // Read from the bits, without floating-point instructions.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const auto exponent = static_cast<int>(bits >> 52 & 0x7FF);
    // Infinities and NaNs are spelled by each C library its own way; another locale's point is its.
    if (exponent == 0x7FF || precision > LargestFixedPrecision || !DecimalPointIsDot()) {
        return false;
    }
    // The largest double has 309 digits before the point.
    char digits[310 + 1 + LargestFixedPrecision];
    const char* first = digits;
    const char* last = std::end(digits);
    if (exponent < ShortFixedExponent && precision <= ShortFixedPrecision) {
        first = WriteShortFixed(std::end(digits), bits, precision);
    } else {
        // As printf's "%.Nf" in the C locale: the exact value, correctly rounded.
        const auto written = std::to_chars(std::begin(digits), std::end(digits), std::fabs(value),
                                           std::chars_format::fixed, precision);
        if (written.ec != std::errc()) {
            return false;
        }
        last = written.ptr;
    }
    Parts parts;
    parts.sign = (bits >> 63) != 0 ? '-' : conversion.plus ? '+' : conversion.space ? ' ' : '\0';
    parts.body = first;
    parts.bodyLength = static_cast<std::size_t>(last - first);
    parts.point = conversion.alternate && precision == 0;
    PutParts(out, conversion, parts, true);
    return true;
}

// False for a conversion left to vsnprintf.
bool PutConversion(Output& out, const Conversion& conversion, va_list* args) {
    switch (conversion.letter) {
    case 'd':
    case 'i': {
        const long long value = SignedArgument(conversion.length, args);
        const bool negative = value < 0;
        const unsigned long long magnitude =
            negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        const char sign = negative ? '-' : conversion.plus ? '+' : conversion.space ? ' ' : '\0';
        PutInteger<10>(out, conversion, magnitude, sign);
        return true;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        // C libraries differ on a sign flag of an unsigned conversion and on "%#.0o" of zero.
        if (conversion.plus || conversion.space ||
            (conversion.letter == 'o' && conversion.alternate && conversion.precision >= 0)) {
            return false;
        }
        if (conversion.letter == 'u') {
            PutInteger<10>(out, conversion, UnsignedArgument(conversion.length, args));
        } else if (conversion.letter == 'o') {
            PutInteger<8>(out, conversion, UnsignedArgument(conversion.length, args));
        } else {
            PutInteger<16>(out, conversion, UnsignedArgument(conversion.length, args));
        }
        return true;
    case 'c': {
        if (conversion.length != Length::Default || !conversion.OnlyLeftFlag()) {
            return false;
        }
        const char c = static_cast<char>(va_arg(*args, int));
        Parts parts;
        parts.body = &c;
        parts.bodyLength = 1;
        PutParts(out, conversion, parts, false);
        return true;
    }
    case 's': {
        if (conversion.length != Length::Default || !conversion.OnlyLeftFlag()) {
            return false;
        }
        const char* text = va_arg(*args, const char*);
        // A null pointer is spelled by each C library its own way.
        if (text == nullptr) {
            return false;
        }
        Parts parts;
        parts.body = text;
        parts.bodyLength = conversion.precision < 0
                               ? std::strlen(text)
                               : strnlen(text, static_cast<std::size_t>(conversion.precision));
        PutParts(out, conversion, parts, false);
        return true;
    }
    case 'f':
    case 'F':
        if (conversion.length != Length::Default && conversion.length != Length::Long) {
            return false;
        }
        return PutFixed(out, conversion, va_arg(*args, double));
    default:
        return false;
    }
}

} // namespace

bool FormatTextItself(char* buffer, std::size_t size, const char* format, va_list args) {
    if (size == 0) {
        return true;
    }
    va_list list;
    va_copy(list, args);
    Output out(buffer, size);
    bool formatted = true;
    for (const char* at = format; formatted;) {
        for (; *at != '%' && *at != '\0'; ++at) {
            out.Put(*at);
        }
        if (*at == '\0') {
            break;
        }
        ++at;
        if (*at == '%') {
            out.Put('%');
            ++at;
            continue;
        }
        Conversion conversion;
        formatted = ReadConversion(at, &list, conversion) && PutConversion(out, conversion, &list);
    }
    va_end(list);
    out.Finish();
    return formatted;
}

void FormatText(char* out, std::size_t size, const char* format, va_list args) {
    if (!FormatTextItself(out, size, format, args)) {
        std::vsnprintf(out, size, format, args);
    }
}

} // namespace Utils
