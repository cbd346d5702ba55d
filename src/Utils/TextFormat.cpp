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

namespace Utils {

namespace {

// Widths and precisions beyond these are left to vsnprintf, so that every conversion made here
// fits the buffers below.
constexpr int LargestCount = 4096;
constexpr int LargestFixedPrecision = 64;

// What vsnprintf keeps of the text: the bytes that fit before the buffer's last one, which takes
// the terminating NUL.
class Output {
public:
    Output(char* buffer, std::size_t size) : at(buffer), end(buffer + size - 1) {}

    void Put(const char* text, std::size_t length) {
        const std::size_t fits = std::min(length, static_cast<std::size_t>(end - at));
        std::memcpy(at, text, fits);
        at += fits;
    }

    void Put(char c) { Put(&c, 1); }

    void Repeat(char c, long long count) {
        if (count <= 0) {
            return;
        }
        const std::size_t fits =
            std::min(static_cast<std::size_t>(count), static_cast<std::size_t>(end - at));
        std::memset(at, c, fits);
        at += fits;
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

// The digits of a number from the end of `end` backwards; where it fits, in 32 bits, whose
// division is one instruction here.
char* WriteDigits(char* end, unsigned long long value, unsigned base, bool upper) {
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (; value > UINT32_MAX; value /= base) {
        *--end = symbols[value % base];
    }
    for (auto small = static_cast<std::uint32_t>(value); small != 0; small /= base) {
        *--end = symbols[small % base];
    }
    return end;
}

// The parts of a conversion's text in printf's order: padding, sign, prefix, leading zeros, the
// digits or characters, a trailing point, and padding after it for the '-' flag. The '0' flag
// pads with zeros after the sign and prefix where `zeroPads` allows it.
struct Parts {
    char sign = '\0';
    const char* prefix = "";
    long long zeros = 0;
    const char* body = "";
    std::size_t bodyLength = 0;
    bool point = false;
};

void PutParts(Output& out, const Conversion& conversion, Parts parts, bool zeroPads) {
    const std::size_t prefixLength = std::strlen(parts.prefix);
    const long long length = (parts.sign != '\0' ? 1 : 0) + static_cast<long long>(prefixLength) +
                             parts.zeros + static_cast<long long>(parts.bodyLength) + (parts.point ? 1 : 0);
    long long padding = conversion.width - length;
    if (zeroPads && conversion.zero && !conversion.left && padding > 0) {
        parts.zeros += padding;
        padding = 0;
    }
    if (!conversion.left) {
        out.Repeat(' ', padding);
    }
    if (parts.sign != '\0') {
        out.Put(parts.sign);
    }
    out.Put(parts.prefix, prefixLength);
    out.Repeat('0', parts.zeros);
    out.Put(parts.body, parts.bodyLength);
    if (parts.point) {
        out.Put('.');
    }
    if (conversion.left) {
        out.Repeat(' ', padding);
    }
}

void PutInteger(Output& out, const Conversion& conversion, unsigned long long magnitude, char sign,
                unsigned base) {
    char digits[24];
    const bool upper = conversion.letter == 'X';
    const char* first = WriteDigits(std::end(digits), magnitude, base, upper);
    Parts parts;
    parts.sign = sign;
    parts.body = first;
    parts.bodyLength = static_cast<std::size_t>(std::end(digits) - first);
    // The precision is the least number of digits; the default is one, so that 0 shows as "0".
    const int precision = conversion.precision < 0 ? 1 : conversion.precision;
    parts.zeros = std::max(precision - static_cast<long long>(parts.bodyLength), 0LL);
    if (conversion.alternate && base == 8 && parts.zeros == 0 && (parts.bodyLength == 0 || *first != '0')) {
        parts.zeros = 1;
    }
    if (conversion.alternate && base == 16 && magnitude != 0) {
        parts.prefix = upper ? "0X" : "0x";
    }
    PutParts(out, conversion, parts, conversion.precision < 0);
}

bool DecimalPointIsDot() {
    const char* point = std::localeconv()->decimal_point;
    return point[0] == '.' && point[1] == '\0';
}

bool PutFixed(Output& out, const Conversion& conversion, double value) {
    const int precision = conversion.precision < 0 ? 6 : conversion.precision;
    // Infinities and NaNs are spelled by each C library its own way; another locale's point is its.
    if (!std::isfinite(value) || precision > LargestFixedPrecision || !DecimalPointIsDot()) {
        return false;
    }
    // The largest double has 309 digits before the point.
    char digits[310 + 1 + LargestFixedPrecision];
    // As printf's "%.Nf" in the C locale: the exact value, correctly rounded.
    const auto written = std::to_chars(std::begin(digits), std::end(digits), std::fabs(value),
                                       std::chars_format::fixed, precision);
    if (written.ec != std::errc()) {
        return false;
    }
    Parts parts;
    parts.sign = std::signbit(value) ? '-' : conversion.plus ? '+' : conversion.space ? ' ' : '\0';
    parts.body = digits;
    parts.bodyLength = static_cast<std::size_t>(written.ptr - digits);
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
        PutInteger(out, conversion, magnitude, sign, 10);
        return true;
    }
    case 'u':
        PutInteger(out, conversion, UnsignedArgument(conversion.length, args), '\0', 10);
        return true;
    case 'o':
        PutInteger(out, conversion, UnsignedArgument(conversion.length, args), '\0', 8);
        return true;
    case 'x':
    case 'X':
        PutInteger(out, conversion, UnsignedArgument(conversion.length, args), '\0', 16);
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
        const char* percent = std::strchr(at, '%');
        if (percent == nullptr) {
            out.Put(at, std::strlen(at));
            break;
        }
        out.Put(at, static_cast<std::size_t>(percent - at));
        at = percent + 1;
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
