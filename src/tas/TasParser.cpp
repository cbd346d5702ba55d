#include "tas/TasParser.hpp"

#include "tas/TasTool.hpp"
#include "Utils/Files.hpp"
#include "Utils/Utils.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

// The parser reads a script in one pass over its text: each line is read once, the common line
// straight into what it sets and any other into tokens in a buffer that every line reuses, and a
// line outside the loops becomes its framebulk at once. The stages keep the order in which their
// errors are reported: a script too large to hold beats any loop error, which beats the start
// line's and the framebulks' errors, so those are kept until the whole text has been read. Loop
// bodies keep their common lines as read; their other lines are read again for each copy.
namespace {

constexpr const char* ButtonLetters = "jduzbo";

// A token as the parser reads it: the text is a view of the script (or of a TasToken's own text),
// so that a script's words are never copied on the way; TasToken and TasScriptLine are what the
// functions of the interface hand out and take in.
struct Token {
    TasTokenType type = TasTokenType::String;
    std::string_view text;
    int intValue = 0;
    float floatValue = 0.0f;
    bool outOfRange = false;

    Token(TasTokenType type, std::string_view text, int intValue = 0, float floatValue = 0.0f,
          bool outOfRange = false)
        : type(type), text(text), intValue(intValue), floatValue(floatValue), outOfRange(outOfRange) {}
};

// What a line costs in memory as the interface holds it, near enough to bound what a script can
// expand to.
std::size_t LineBytes(std::span<const Token> tokens) {
    std::size_t bytes = sizeof(TasScriptLine);
    for (const auto& token : tokens) {
        bytes += sizeof(TasToken) + token.text.size();
    }
    return bytes;
}

std::size_t FramebulkBytes(const TasFramebulk& fb) {
    std::size_t bytes = sizeof(TasFramebulk) + fb.toolCommands.size() * sizeof(TasToolCommand);
    for (const auto& command : fb.commands) {
        bytes += sizeof(std::string) + command.size();
    }
    return bytes;
}

TasParserException TooLarge(const TasParserLimits& limits) {
    return TasParserException(Utils::Format("script too large (more than %u MiB in memory)",
                                            static_cast<unsigned>(limits.memoryBytes >> 20)));
}

std::string TickRangeMessage(const char* what) {
    return Utils::Format("%s out of range (largest tick is %d)", what, TasParser::MaxTick);
}

TasParserException LineError(const std::string& path, int lineNumber, const char* message) {
    return TasParserException(
        Utils::Format("[%s:%u] %s", path.c_str(), static_cast<unsigned>(lineNumber), message));
}

// A space, or one of '\t', '\n', '\v', '\f' and '\r', which are consecutive codes.
bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Texts compared in place: the names and arguments of tools are a few characters long, shorter
// than the way to the C library's compare and back.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Whether the C string `text` is exactly `name` (which may hold a NUL, and then never is).
bool NamedAs(std::string_view name, const char* text) {
    for (const char c : name) {
        if (*text == '\0' || *text != c) {
            return false;
        }
        ++text;
    }
    return *text == '\0';
}

bool CommentAt(std::string_view line, std::size_t p) {
    return p + 1 < line.size() && line[p] == '/' && line[p + 1] == '/';
}

// For a number that from_chars finds beyond a float's range: whether it is too large (rather than
// too small), by the place of its first significant digit and its exponent. `hex` digits count
// four bits each and the exponent counts bits; otherwise both count decimal places.
bool BeyondLargest(std::string_view text, bool hex) {
    std::size_t at = 0;
    long long place = 0;
    bool seenPoint = false;
    bool significant = false;
    const auto isDigit = [hex](char c) {
        return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : IsDigit(c);
    };
    for (; at < text.size() && (isDigit(text[at]) || text[at] == '.'); ++at) {
        if (text[at] == '.') {
            seenPoint = true;
        } else if (!significant && text[at] != '0') {
            significant = true;
            place = seenPoint ? place - 1 : 0;
        } else if (significant && !seenPoint) {
            ++place;
        } else if (!significant && seenPoint) {
            --place;
        }
    }
    long long exponent = 0;
    if (at + 1 < text.size()) {
        std::size_t digits = at + 1;
        const bool negative = text[digits] == '-';
        if (text[digits] == '-' || text[digits] == '+') {
            ++digits;
        }
        for (; digits < text.size(); ++digits) {
            exponent = std::min(exponent * 10 + (text[digits] - '0'), 1LL << 40);
        }
        exponent = negative ? -exponent : exponent;
    }
    return (hex ? place * 4 : place) + exponent >= 0;
}

// Floating-point text as strtof reads it in the "C" locale when it takes the whole text: an
// optional sign, then a decimal number, a hexadecimal one after "0x", or inf, infinity, nan,
// nan(...) in any case. from_chars reads the same forms without the sign and the "0x", gives the
// same correctly rounded value, and does not depend on the locale.
bool ReadFloat(std::string_view text, float& value) {
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
        text.remove_prefix(2);
        if (text.empty() || text[0] == '-' || text[0] == '+') {
            return false;
        }
    }
    // Anything else is no number (from_chars would take inf and nan after "0x" too): most words of
    // a script end here without a search.
    const char lead = text[0];
    const bool digit = hex ? std::isxdigit(static_cast<unsigned char>(lead)) != 0 : IsDigit(lead);
    if (!digit && lead != '.' && (hex || (lead != 'i' && lead != 'I' && lead != 'n' && lead != 'N'))) {
        return false;
    }
    // A decimal number is digits, a point and an exponent only: a word with any other character
    // after a leading digit or point ("300ups") is no number, which from_chars would find by
    // reading it through.
    const auto decimalCharacter = [](char c) {
        return IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    };
    if (!hex && (digit || lead == '.') && !std::all_of(text.begin(), text.end(), decimalCharacter)) {
        return false;
    }
    float read = 0.0f;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), read,
                                        hex ? std::chars_format::hex : std::chars_format::general);
    if (result.ptr != text.data() + text.size()) {
        return false;
    }
    if (result.ec == std::errc::result_out_of_range) {
        // strtof gives the nearest of infinity and zero, as this text's float rounds to one of them.
        read = BeyondLargest(text, hex) ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (result.ec != std::errc()) {
        return false;
    }
    value = negative ? -read : read;
    return true;
}

// Every one a float exactly, so that a quotient of one and a whole number of at most seven
// digits is the correctly rounded value of the decimal they stand for.
constexpr float PowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Exactly doubles, as every power of ten up to 10^22 is: one for each count of decimals a long
// decimal can have here (see MaxDecimalDigits).
constexpr double DoublePowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
// Decimal digits read as two numbers of nine, each of which fits 32 bits.
constexpr std::ptrdiff_t MaxDecimalDigits = 18;

// 10^-d as a 64-bit number with its top bit set, rounded up: ceil(2^shift / 10^d) for the shift
// that puts it in [2^63, 2^64).
struct InverseTen {
    std::uint64_t scaled;
    int shift;
};

constexpr auto InversesOfTen = [] {
    std::array<InverseTen, MaxDecimalDigits + 1> inverses{};
    inverses[0] = {std::uint64_t{1} << 63, 63};
    std::uint64_t power = 1;
    for (std::size_t d = 1; d < inverses.size(); ++d) {
        power *= 10;
        const int length = std::bit_width(power);
        const int shift = 63 + length;
        // 2^shift / power by long division, one bit at a time; the remainder stays below 2^61.
        std::uint64_t quotient = 0;
        std::uint64_t remainder = 0;
        for (int bit = shift; bit >= 0; --bit) {
            remainder = remainder * 2 + (bit == shift ? 1 : 0);
            quotient *= 2;
            if (remainder >= power) {
                remainder -= power;
                quotient |= 1;
            }
        }
        inverses[d] = {quotient + (remainder != 0 ? 1 : 0), shift};
    }
    return inverses;
}();

// The float nearest to digits / 10^decimals, for digits below 2^32, in integers (the floating-point
// path costs an emulated machine the most). With digits shifted up to their top bit (n) and the
// rounded-up inverse of the power (m), the product P = n * m lies less than n < 2^32 above the
// exact scaled quotient. Above its low 32 bits that bounds it to one unit, which decides the
// rounding to 24 bits unless the bits below the float's last one stand exactly at one half: false
// there, where a tie or its neighbour cannot be told apart.
bool NearestFloatInIntegers(std::uint32_t digits, std::size_t decimals, float& magnitude) {
    if (digits == 0) {
        magnitude = 0.0f;
        return true;
    }
    const InverseTen inverse = InversesOfTen[decimals];
    const int lead = std::countl_zero(digits);
    const std::uint64_t n = digits << lead;
    // P = n * m without its low 32 bits, from two products of 32-bit numbers: top bit 62 or 63.
    const std::uint64_t upper = n * static_cast<std::uint32_t>(inverse.scaled >> 32) +
                                (n * static_cast<std::uint32_t>(inverse.scaled) >> 32);
    const int last = (upper >> 63 != 0 ? 63 : 62) - 23;
    const auto mantissa = static_cast<std::uint32_t>(upper >> last);
    const std::uint64_t rest = upper & ((std::uint64_t{1} << last) - 1);
    const std::uint64_t half = std::uint64_t{1} << (last - 1);
    if (rest == half) {
        return false;
    }
    // The value is mantissa * 2^(last + 32 - lead - shift). The mantissa's top bit adds one to the
    // exponent's field, and rounding up from 2^24 - 1 another.
    const int exponent = last + 32 - lead - inverse.shift + 23 + 127;
    const auto bits = (static_cast<std::uint32_t>(exponent - 1) << 23) + mantissa + (rest > half ? 1 : 0);
    magnitude = std::bit_cast<float>(bits);
    return true;
}

// The float nearest to digits / 10^decimals, as from_chars gives it for the decimal they stand
// for. Below 2^32, in integers. Up to 2^53 and 10^18 both are doubles exactly, and one division
// rounds the quotient correctly to a double; rounding that to a float gives the float nearest to
// the decimal too, unless the double lies exactly halfway between two floats (every such point is
// a double), where the decimal may have been on either side of it. False there, and for larger
// numbers.
bool NearestFloat(std::uint64_t digits, std::size_t decimals, float& magnitude) {
    if (digits > (std::uint64_t{1} << 53) || decimals >= std::size(DoublePowersOfTen)) {
        return false;
    }
    if (digits <= UINT32_MAX &&
        NearestFloatInIntegers(static_cast<std::uint32_t>(digits), decimals, magnitude)) {
        return true;
    }
    // Below 2^53 as two ints of at most 27 bits: each converts exactly, and so do the scaling by a
    // power of two and the sum (no 64-bit integer conversion, which 32-bit x86 makes in the x87 unit).
    const double exact = static_cast<double>(static_cast<std::int32_t>(digits >> 26)) * 67108864.0 +
                         static_cast<double>(static_cast<std::int32_t>(digits & 0x3FFFFFF));
    const double quotient = exact / DoublePowersOfTen[decimals];
    // These quotients are floats of normal size, whose 24 bits leave 29 of a double's below them:
    // halfway is the highest of those alone.
    constexpr std::uint64_t BelowFloat = (std::uint64_t{1} << 29) - 1;
    if ((std::bit_cast<std::uint64_t>(quotient) & BelowFloat) == std::uint64_t{1} << 28) {
        return false;
    }
    magnitude = static_cast<float>(quotient);
    return true;
}

// The number at the start of `text` as strtof reads it, where that number is a plain decimal: a
// sign, digits with at most one point, at most seven significant digits and ten decimals, and
// after it nothing that strtof would read on ("e" of an exponent, "x" of a hexadecimal number).
// False for anything else, which is left to strtof; tool arguments ("300ups", "-45deg") are
// plain decimals.
bool ReadLeadingDecimal(std::string_view text, float& value) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        ++at;
    }
    std::int32_t digits = 0;
    int significant = 0;
    std::size_t count = 0;
    std::size_t decimals = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!IsDigit(c)) {
            break;
        }
        significant += significant > 0 || c != '0';
        digits = significant > 7 ? digits : digits * 10 + (c - '0');
        decimals += point;
        ++count;
    }
    if (count == 0 || significant > 7 || decimals >= std::size(PowersOfTen)) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E' || text[at] == 'x' || text[at] == 'X')) {
        return false;
    }
    const float magnitude = static_cast<float>(digits) / PowersOfTen[decimals];
    value = negative ? -magnitude : magnitude;
    return true;
}

// A word as strtol and then strtof would read it when they take the whole word: an Integer
// token (base 10; `outOfRange` beyond an int, as strtol's long is no wider here), a Float token,
// or else a String token. The usual forms (a sign, digits, at most one point) are read in one
// pass: with at most seven significant digits and ten decimals, both the digits as an integer and
// the power of ten that the point stands for are floats exactly, and one division, which rounds
// correctly, gives the correctly rounded value.
void ReadWord(Token& token) {
    const std::string_view text = token.text;
    std::size_t at = 0;
    const bool negative = text[0] == '-';
    if (negative || text[0] == '+') {
        ++at;
    }
    // 32 bits, so that the arithmetic stays in single registers here: from a tenth of 2^31 on,
    // one more digit takes the value beyond any int.
    std::uint32_t magnitude = 0;
    bool beyond = false;
    int significant = 0;
    std::size_t digits = 0;
    const auto addDigit = [&](char c) {
        if (magnitude > 214748364u) {
            beyond = true;
        } else {
            magnitude = magnitude * 10 + static_cast<std::uint32_t>(c - '0');
        }
        significant += significant > 0 || c != '0';
        ++digits;
    };
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        addDigit(text[at]);
    }
    if (at == text.size() && digits > 0) {
        token.type = TasTokenType::Integer;
        token.outOfRange = beyond || magnitude > (negative ? 1u << 31 : (1u << 31) - 1);
        if (!token.outOfRange) {
            token.intValue = static_cast<int>(negative ? -static_cast<std::int64_t>(magnitude) : magnitude);
        }
        return;
    }
    if (at < text.size() && text[at] == '.') {
        std::size_t decimals = 0;
        for (++at; at < text.size() && IsDigit(text[at]); ++at) {
            addDigit(text[at]);
            ++decimals;
        }
        if (at == text.size() && digits > 0 && significant <= 7 && decimals < std::size(PowersOfTen)) {
            const float value =
                static_cast<float>(static_cast<std::int32_t>(magnitude)) / PowersOfTen[decimals];
            token.type = TasTokenType::Float;
            token.floatValue = negative ? -value : value;
            return;
        }
    }
    if (ReadFloat(text, token.floatValue)) {
        token.type = TasTokenType::Float;
    }
}

// Characters that may end a word: blanks, '|', ';' and the '/' of a comment (a '/' ends a word
// only when another follows). Before the tick's '>', '+' and '>' end a word as well.
struct WordEnds {
    bool inTick[256] = {};
    bool inFields[256] = {};
};

constexpr WordEnds MakeWordEnds() {
    WordEnds ends;
    for (const char c : {' ', '\t', '\n', '\v', '\f', '\r', '|', ';', '/'}) {
        ends.inTick[static_cast<unsigned char>(c)] = true;
        ends.inFields[static_cast<unsigned char>(c)] = true;
    }
    ends.inTick[static_cast<unsigned char>('+')] = true;
    ends.inTick[static_cast<unsigned char>('>')] = true;
    return ends;
}

constexpr WordEnds wordEnds = MakeWordEnds();

// Appends one line's tokens to `tokens`. Tokens are made where they are kept: a token built aside
// and copied in is read back in one wide load right after its fields were stored one by one, which
// the processor cannot forward.
[[gnu::flatten]] void ReadTokens(std::string_view line, std::vector<Token>& tokens) {
    const auto add = [&](TasTokenType type, std::size_t at, std::size_t length) {
        return &tokens.emplace_back(type, std::string_view(line.data() + at, length));
    };
    // Separators seen: 0 before the tick's '>', 1 movement, 2 view, 3 buttons, 4 commands, 5 tools.
    int separators = 0;
    std::size_t p = 0;
    for (;;) {
        while (p < line.size() && IsBlank(line[p])) {
            ++p;
        }
        if (p >= line.size() || CommentAt(line, p)) {
            break;
        }
        char c = line[p];
        if (separators == 0 && c == '+') {
            add(TasTokenType::Plus, p, 1);
            ++p;
        } else if (separators == 0 && c == '>') {
            add(TasTokenType::Greater, p, 1);
            ++separators;
            ++p;
        } else if (c == '|') {
            add(TasTokenType::Bar, p, 1);
            ++separators;
            ++p;
        } else if (c == ';') {
            add(TasTokenType::Semicolon, p, 1);
            ++p;
        } else if (separators == 4) {
            // A command line is kept as written; '|' and "//" inside double quotes belong to it.
            std::size_t end = p;
            bool inQuotes = false;
            while (end < line.size() && (inQuotes || (line[end] != '|' && !CommentAt(line, end)))) {
                if (line[end] == '"') {
                    inQuotes = !inQuotes;
                }
                ++end;
            }
            add(TasTokenType::String, p, end - p);
            p = end;
        } else {
            std::size_t end = p + 1;
            if (separators == 3) {
                // Buttons: "JD10u" reads as J, D, 10, u.
                if (IsDigit(c)) {
                    while (end < line.size() && IsDigit(line[end])) {
                        ++end;
                    }
                }
            } else {
                const bool* ends = separators == 0 ? wordEnds.inTick : wordEnds.inFields;
                while (end < line.size() && (!ends[static_cast<unsigned char>(line[end])] ||
                                             (line[end] == '/' && !CommentAt(line, end)))) {
                    ++end;
                }
            }
            ReadWord(*add(TasTokenType::String, p, end - p));
            p = end;
        }
    }
}

// The loop lines are told apart by their first word, whatever its kind of token.
enum class LineKind { Repeat, End, Other };

LineKind KindOf(std::span<const Token> tokens) {
    if (tokens.empty()) {
        return LineKind::Other;
    }
    const std::string_view first = tokens.front().text;
    return first == "repeat" ? LineKind::Repeat : first == "end" ? LineKind::End : LineKind::Other;
}

// A line of a script's text: a loop's copies take its common line as read, or read its tokens
// again.
struct TextLine {
    std::string_view text;
    int lineNumber = 0;
    std::size_t bytes = 0;
    // The common line as read, kept for the copies of a loop, or -1.
    int record = -1;
};

// A line of the interface, whose tokens are read already.
struct TokenLine {
    std::span<const Token> tokens;
    int lineNumber = 0;
    std::size_t bytes = 0;
};

std::span<const Token> TokensOf(const TextLine& line, std::vector<Token>& buffer) {
    buffer.clear();
    ReadTokens(line.text, buffer);
    return buffer;
}

Token ViewOf(const TasToken& token) {
    return Token(token.type, token.text, token.intValue, token.floatValue, token.outOfRange);
}

// The tokens of interface lines, viewed; `store` keeps them while the lines are used.
std::vector<TokenLine> ViewLines(const std::vector<TasScriptLine>& scriptLines, std::vector<Token>& store) {
    std::size_t count = 0;
    for (const auto& line : scriptLines) {
        count += line.tokens.size();
    }
    store.clear();
    store.reserve(count);
    std::vector<TokenLine> lines;
    lines.reserve(scriptLines.size());
    for (const auto& line : scriptLines) {
        const std::size_t first = store.size();
        std::transform(line.tokens.begin(), line.tokens.end(), std::back_inserter(store), ViewOf);
        const auto tokens = std::span<const Token>(store).subspan(first);
        lines.push_back({tokens, line.lineNumber, LineBytes(tokens)});
    }
    return lines;
}

std::vector<Token> ViewTokens(const TasScriptLine& line) {
    std::vector<Token> tokens;
    tokens.reserve(line.tokens.size());
    std::transform(line.tokens.begin(), line.tokens.end(), std::back_inserter(tokens), ViewOf);
    return tokens;
}

TasScriptLine CopyLine(std::span<const Token> tokens, int lineNumber) {
    TasScriptLine copy;
    copy.lineNumber = lineNumber;
    copy.tokens.reserve(tokens.size());
    for (const auto& token : tokens) {
        copy.tokens.push_back(
            {token.type, std::string(token.text), token.intValue, token.floatValue, token.outOfRange});
    }
    return copy;
}

// The float as printf's "%.9f" writes it in the C locale, whatever locale the game runs in. The
// text grows to fit: a float as large as 3e38 takes 39 digits before the point.
void AppendFixed9(std::string& text, float value) {
    char digits[64];
    auto result = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::fixed, 9);
    text.append(digits, result.ptr);
}

// For integer tokens whose value did not fit an int, only the sign is known.
bool IsNegative(const Token& token) {
    return token.outOfRange ? (!token.text.empty() && token.text[0] == '-') : token.intValue < 0;
}

float VectorComponent(const Token& token) {
    float value = token.floatValue;
    if (token.type == TasTokenType::Integer) {
        if (token.outOfRange) {
            // Digits with a sign read as a float whatever their length.
            ReadFloat(token.text, value);
        } else {
            value = static_cast<float>(token.intValue);
        }
    }
    if (!std::isfinite(value)) {
        throw TasParserException(
            Utils::Format("vector component '%s' is not a finite number", std::string(token.text).c_str()));
    }
    return value;
}

bool IsVectorComponent(const Token& token) {
    return token.type == TasTokenType::Integer || token.type == TasTokenType::Float;
}

bool IsWord(const Token& token) {
    return token.type >= TasTokenType::Integer;
}

void ParseButton(std::span<const Token> tokens, std::size_t& i, TasFramebulk& fb,
                 int holdEnd[TasButtonCount]) {
    const Token& token = tokens[i];
    if (token.type != TasTokenType::String) {
        throw TasParserException("expected string token");
    }
    if (token.text.size() != 1) {
        throw TasParserException("button token too long !!! THIS IS A PARSER BUG !!!");
    }
    char letter = token.text[0];
    bool press = letter >= 'A' && letter <= 'Z';
    if (press) {
        letter = static_cast<char>(letter - 'A' + 'a');
    }
    const char* found = std::char_traits<char>::find(ButtonLetters, TasButtonCount, letter);
    if (found == nullptr) {
        throw TasParserException("invalid button character");
    }
    int button = static_cast<int>(found - ButtonLetters);

    std::size_t next = i + 1;
    if (press && next < tokens.size() && tokens[next].type == TasTokenType::Integer) {
        const Token& count = tokens[next];
        if (IsNegative(count) || (!count.outOfRange && count.intValue < 1)) {
            throw TasParserException("button pressed for less than one tick");
        }
        if (count.outOfRange || count.intValue > TasParser::MaxTick - fb.tick) {
            throw TasParserException(TickRangeMessage("button hold"));
        }
        holdEnd[button] = fb.tick + count.intValue;
        ++i;
    }
    fb.buttonStates[button] = press;
    ++i;
}

// The tool named `name` with its parameters read from `params`, as TasParser::ParseToolCommand
// gives it.
TasToolCommand ToolCommand(std::string_view name, const std::vector<std::string>& params) {
    for (TasTool* tool : TasTool::GetList()) {
        if (!NamedAs(name, tool->name)) {
            continue;
        }
        auto parsed = tool->ParseParams(params);
        if (!parsed) {
            throw TasParserException(Utils::Format("bad parameters for tool %s", tool->name));
        }
        return TasToolCommand{tool->GetTool(), std::move(parsed)};
    }
    throw TasParserException(Utils::Format("unknown tool %s", std::string(name).c_str()));
}

// `params` is a buffer the caller keeps for every line, so that its room is reused.
void ParseTools(std::span<const Token> tokens, std::size_t& i, TasFramebulk& fb,
                std::vector<std::string>& params) {
    const std::size_t first = i;
    while (i < tokens.size() && IsWord(tokens[i])) {
        ++i;
    }
    const std::size_t end = i;
    if (i < tokens.size()) {
        TasTokenType stop = tokens[i].type;
        if (stop == TasTokenType::Semicolon) {
            ++i;
        } else if (stop != TasTokenType::Bar) {
            throw TasParserException("unexpected token in tools field");
        }
    }
    if (first == end) {
        return;
    }
    params.clear();
    for (std::size_t word = first + 1; word < end; ++word) {
        params.emplace_back(tokens[word].text);
    }
    if (fb.toolCommands.empty()) {
        // Room for every command of the field at once: lines often name two tools.
        const auto isSemicolon = [](const Token& token) { return token.type == TasTokenType::Semicolon; };
        fb.toolCommands.reserve(
            1 + static_cast<std::size_t>(std::count_if(tokens.begin() + static_cast<std::ptrdiff_t>(end),
                                                       tokens.end(), isSemicolon)));
    }
    fb.toolCommands.push_back(ToolCommand(tokens[first].text, params));
}

TasStartInfo ParseStartLine(std::span<const Token> tokens) {
    if (tokens.front().text != "start") {
        throw TasParserException("expected start line");
    }
    if (tokens.size() < 2) {
        throw TasParserException("invalid start line; expected at least 2 tokens");
    }

    struct StartWord {
        const char* word;
        TasStartType type;
        std::size_t tokenCount;
    };
    static constexpr StartWord startWords[] = {
        {"map", TasStartType::Map, 3},          {"save", TasStartType::Save, 3},
        {"cm", TasStartType::ChallengeMode, 3}, {"now", TasStartType::Now, 2},
        {"next", TasStartType::Next, 2},
    };
    const std::string_view word = tokens[1].text;
    for (const auto& start : startWords) {
        if (word != start.word) {
            continue;
        }
        if (tokens.size() != start.tokenCount) {
            throw TasParserException(Utils::Format("invalid start line; expected %d tokens, got %d\n",
                                                   static_cast<int>(start.tokenCount),
                                                   static_cast<int>(tokens.size())));
        }
        return TasStartInfo{start.type, start.tokenCount == 3 ? std::string(tokens[2].text) : std::string()};
    }
    throw TasParserException(Utils::Format("invalid start type '%s'", std::string(word).c_str()));
}

int ParseTick(int previousTick, std::span<const Token> tokens, std::size_t* firstFieldToken) {
    int tick = 0;
    std::size_t first = 0;
    if (tokens.front().type == TasTokenType::Plus) {
        if (tokens.size() < 3) {
            throw TasParserException("expected at least 3 tokens");
        }
        const Token& delta = tokens[1];
        if (delta.type != TasTokenType::Integer) {
            throw TasParserException("expected integer after +");
        }
        if (tokens[2].type != TasTokenType::Greater) {
            throw TasParserException("expected > after tick");
        }
        if (IsNegative(delta) || (!delta.outOfRange && delta.intValue == 0)) {
            throw TasParserException("expected positive tick delta");
        }
        if (previousTick == -1) {
            throw TasParserException("first framebulk in file is relative");
        }
        if (delta.outOfRange || delta.intValue > TasParser::MaxTick - previousTick) {
            throw TasParserException(TickRangeMessage("tick"));
        }
        tick = previousTick + delta.intValue;
        first = 3;
    } else {
        const Token& absolute = tokens.front();
        if (absolute.type != TasTokenType::Integer) {
            throw TasParserException("expected tick at start of line");
        }
        if (tokens.size() < 2) {
            throw TasParserException("expected at least 2 tokens");
        }
        if (tokens[1].type != TasTokenType::Greater) {
            throw TasParserException("expected > after tick");
        }
        if (IsNegative(absolute)) {
            throw TasParserException("expected non-negative tick");
        }
        if (absolute.outOfRange || absolute.intValue > TasParser::MaxTick) {
            throw TasParserException(TickRangeMessage("tick"));
        }
        if (absolute.intValue <= previousTick) {
            throw TasParserException(Utils::Format("expected tick > %d", previousTick));
        }
        tick = absolute.intValue;
        first = 2;
    }
    if (firstFieldToken != nullptr) {
        *firstFieldToken = first;
    }
    return tick;
}

Vector3f ParseVector(std::span<const Token> tokens, std::size_t i) {
    if (i + 1 >= tokens.size()) {
        throw TasParserException("unexpected eol; expected vector");
    }
    if (!IsVectorComponent(tokens[i])) {
        throw TasParserException("expected vector");
    }
    if (!IsVectorComponent(tokens[i + 1])) {
        throw TasParserException(Utils::Format("expected vector B %d '%s'",
                                               static_cast<int>(tokens[i + 1].type),
                                               std::string(tokens[i + 1].text).c_str()));
    }
    return Vector3f(VectorComponent(tokens[i]), VectorComponent(tokens[i + 1]), 0.0f);
}

// Reads a line's fields into `fb`, which holds what the line starts from.
void ParseFramebulkFields(int previousTick, TasFramebulk& fb, std::span<const Token> tokens,
                          int holdEnd[TasButtonCount], std::vector<std::string>& params) {
    std::size_t i = 0;
    fb.tick = ParseTick(previousTick, tokens, &i);
    int field = 0;
    while (i < tokens.size()) {
        if (tokens[i].type == TasTokenType::Bar) {
            if (++field > 4) {
                throw TasParserException("unexpected |");
            }
            ++i;
            continue;
        }
        switch (field) {
        case 0:
            fb.moveAnalog = ParseVector(tokens, i);
            i += 2;
            break;
        case 1:
            fb.viewAnalog = ParseVector(tokens, i);
            i += 2;
            break;
        case 2:
            ParseButton(tokens, i, fb, holdEnd);
            break;
        case 3:
            if (tokens[i].type != TasTokenType::String) {
                throw TasParserException("unexpected token in command field");
            }
            fb.commands.emplace_back(tokens[i].text);
            ++i;
            break;
        default:
            ParseTools(tokens, i, fb, params);
            break;
        }
    }
}

// The common framebulk line, read straight from its text in one pass over its characters: a tick,
// then movement and view as two plain numbers each, buttons, a command and tool commands, each
// field possibly empty. This is what most lines of a script are; reading it without making tokens
// first halves the time a script takes. Anything else, and anything that would be an error, is
// left to the tokens, which are then read as for any line, so that every result and every message
// is theirs.
struct SimpleLine {
    struct Press {
        std::int8_t button;
        bool press;
        // Ticks the press is held for, or 0.
        int hold;
    };

    bool relative = false;
    bool moves = false;
    bool turns = false;
    bool hasCommand = false;
    std::uint8_t pressCount = 0;
    int tick = 0;
    float move[2] = {};
    float view[2] = {};
    Press presses[8];
    std::string_view command;
    // As the tokens would count them, for the memory budget.
    std::size_t tokens = 0;
    std::size_t characters = 0;

    // Back to an empty line; the presses beyond pressCount are not looked at, so they stay.
    void Clear() {
        relative = false;
        moves = false;
        turns = false;
        hasCommand = false;
        pressCount = 0;
        tokens = 0;
        characters = 0;
    }
};

// The tools field of a line: its words, as views of the text, in groups of one tool command each.
struct ToolField {
    struct Group {
        std::uint8_t first;
        std::uint8_t count;
    };

    std::string_view words[16];
    Group groups[8];
    std::uint8_t wordCount = 0;
    std::uint8_t groupCount = 0;
};

// What the line reader tells characters by: blanks other than the line feed, and the characters
// that end a word in the fields after the tick.
constexpr std::uint8_t BlankClass = 1;
constexpr std::uint8_t WordEndClass = 2;

struct CharClasses {
    std::uint8_t of[256] = {};
};

constexpr CharClasses MakeCharClasses() {
    CharClasses classes;
    for (const char c : {' ', '\t', '\v', '\f', '\r'}) {
        classes.of[static_cast<unsigned char>(c)] = BlankClass | WordEndClass;
    }
    for (const char c : {'\n', '|', ';', '/'}) {
        classes.of[static_cast<unsigned char>(c)] = WordEndClass;
    }
    return classes;
}

constexpr CharClasses charClasses = MakeCharClasses();

// The two functions every common line goes through, reading it and adding its framebulk, each
// start a page of code and fit in it. Where machine code is translated as it runs (an emulator, as
// 32-bit programs run on machines without 32-bit support), a jump goes directly only to code of
// its own page and is looked up otherwise: a line's path that crosses pages pays a lookup for
// every crossing. Natively the alignment costs only the padding.
constexpr std::size_t CodePage = 4096;

// Each button's index from its letter in either case, or -1.
struct ButtonIndices {
    std::int8_t of[256];
};

constexpr ButtonIndices MakeButtonIndices() {
    ButtonIndices indices{};
    for (auto& index : indices.of) {
        index = -1;
    }
    for (int button = 0; button < TasButtonCount; ++button) {
        const char letter = ButtonLetters[button];
        indices.of[static_cast<unsigned char>(letter)] = static_cast<std::int8_t>(button);
        indices.of[static_cast<unsigned char>(letter - 'a' + 'A')] = static_cast<std::int8_t>(button);
    }
    return indices;
}

constexpr ButtonIndices buttonIndices = MakeButtonIndices();

// Reads a line whose end is marked by a line feed, which every loop stops at without a bound of its
// own. A carriage return before the line feed is a blank here and no part of a command, as for
// the lines the tokens are read from.
class SimpleLineReader {
public:
    explicit SimpleLineReader(const char* line) : p(line) {}

    // Everything the reading calls is inlined here: most lines of a script take this path, and a
    // call per field and blank run cost more than the reading itself. It is one page of code of its
    // own, as AddSimple is (see CodePage). False leaves the reading position somewhere in the line,
    // before its line feed.
    [[gnu::flatten, gnu::noinline, gnu::aligned(CodePage)]] bool Read(SimpleLine& out, ToolField& tools) {
        out.Clear();
        tools.wordCount = 0;
        tools.groupCount = 0;
        return Tick(out) && Vector(out.moves, out.move, out) && Separator(out) &&
               Vector(out.turns, out.view, out) && Separator(out) && Buttons(out) && Separator(out) &&
               Command(out) && Separator(out) && Tools(out, tools);
    }

    // Where the reading stopped.
    const char* Position() const { return p; }

private:
    static bool IsDigitAt(const char* at) { return static_cast<unsigned>(*at - '0') < 10; }

    static bool CommentAt(const char* at) { return at[0] == '/' && at[1] == '/'; }

    static bool WordEndAt(const char* at) {
        const std::uint8_t kind = charClasses.of[static_cast<unsigned char>(*at)];
        return (kind & WordEndClass) != 0 && (*at != '/' || at[1] == '/');
    }

    void SkipBlanks() {
        const char* at = p;
        while ((charClasses.of[static_cast<unsigned char>(*at)] & BlankClass) != 0) {
            ++at;
        }
        p = at;
    }

    // Nothing left of the line but a comment.
    bool AtEnd() const { return *p == '\n' || CommentAt(p); }

    static void Count(SimpleLine& out, std::ptrdiff_t length) {
        ++out.tokens;
        out.characters += static_cast<std::size_t>(length);
    }

    // Digits as an int of at most nine digits.
    bool Digits(int& value) {
        const char* at = p;
        int read = 0;
        while (IsDigitAt(at) && at - p < 9) {
            read = read * 10 + (*at - '0');
            ++at;
        }
        const bool whole = at != p && !IsDigitAt(at);
        p = at;
        value = read;
        return whole;
    }

    bool Tick(SimpleLine& out) {
        SkipBlanks();
        if (*p == '+') {
            out.relative = true;
            Count(out, 1);
            ++p;
            SkipBlanks();
        }
        const char* start = p;
        if (!Digits(out.tick)) {
            return false;
        }
        Count(out, p - start);
        SkipBlanks();
        if (*p != '>') {
            return false;
        }
        Count(out, 1);
        ++p;
        return true;
    }

    // A plain number, as ReadWord reads the same text: an int below ten million, or a float with a
    // point. The digits are read as one whole number, whatever the point; with at most nine of
    // them it cannot overflow, and below ten million it has at most seven significant ones. Longer
    // decimals (the raw copy of a script writes nine after the point) are read again aside.
    bool Number(float& value, SimpleLine& out) {
        const char* at = p;
        const bool negative = *at == '-';
        if (*at == '-' || *at == '+') {
            ++at;
        }
        const char* integer = at;
        std::uint32_t digits = 0;
        for (unsigned digit; (digit = static_cast<unsigned>(*at - '0')) < 10; ++at) {
            digits = digits * 10 + digit;
        }
        std::ptrdiff_t count = at - integer;
        const bool point = *at == '.';
        std::ptrdiff_t decimals = 0;
        if (point) {
            const char* fraction = ++at;
            for (unsigned digit; (digit = static_cast<unsigned>(*at - '0')) < 10; ++at) {
                digits = digits * 10 + digit;
            }
            decimals = at - fraction;
            count += decimals;
        }
        if (count == 0 || !WordEndAt(at) || *at == ';') {
            return false;
        }
        const bool plain = count <= 9 && digits < 10000000u;
        if (!point && !plain) {
            return false;
        }
        // An int converts as the tokens' Integer does, which knows no negative zero.
        const auto whole = static_cast<std::int32_t>(digits);
        if (point) {
            float magnitude = 0.0f;
            if (plain) {
                magnitude = static_cast<float>(whole) / PowersOfTen[decimals];
            } else if (!LongDecimal(integer, count, decimals, digits, magnitude)) {
                return false;
            }
            value = negative ? -magnitude : magnitude;
        } else {
            value = static_cast<float>(negative ? -whole : whole);
        }
        Count(out, at - p);
        p = at;
        return true;
    }

    // The digits of a decimal with a point from `integer` on, as one whole number over a power of
    // ten. `read` holds them where they fit 32 bits: ten digits below 4 * 10^9 (the raw copy's
    // numbers of the sticks' range), or fewer. A call out of Read, whose page it would not fit in
    // (see CodePage).
    [[gnu::noinline]] static bool LongDecimal(const char* integer, std::ptrdiff_t count,
                                              std::ptrdiff_t decimals, std::uint32_t read, float& magnitude) {
        const char lead = *integer == '.' ? integer[1] : *integer;
        if (count < 10 || (count == 10 && lead <= '3')) {
            return NearestFloat(read, static_cast<std::size_t>(decimals), magnitude);
        }
        if (count > MaxDecimalDigits) {
            return false;
        }
        // The last nine digits and those before them, each in 32 bits, joined by one product.
        static constexpr std::uint64_t Scales[] = {1,      10,      100,      1000,      10000,
                                                   100000, 1000000, 10000000, 100000000, 1000000000};
        std::uint32_t first = 0;
        std::uint32_t rest = 0;
        int restDigits = 0;
        for (const char* at = integer; count > 0; ++at) {
            if (*at == '.') {
                continue;
            }
            const auto digit = static_cast<std::uint32_t>(*at - '0');
            if (--count >= 9) {
                first = first * 10 + digit;
            } else {
                rest = rest * 10 + digit;
                ++restDigits;
            }
        }
        const std::uint64_t digits = first * Scales[restDigits] + rest;
        return NearestFloat(digits, static_cast<std::size_t>(decimals), magnitude);
    }

    // Nothing, or two numbers: the field's vector.
    bool Vector(bool& present, float (&vector)[2], SimpleLine& out) {
        SkipBlanks();
        if (AtEnd() || *p == '|') {
            return true;
        }
        if (!Number(vector[0], out)) {
            return false;
        }
        SkipBlanks();
        if (!Number(vector[1], out)) {
            return false;
        }
        SkipBlanks();
        present = true;
        return AtEnd() || *p == '|';
    }

    // The bar before the next field, if the line goes on.
    bool Separator(SimpleLine& out) {
        if (AtEnd()) {
            ended = true;
            return true;
        }
        if (ended || *p != '|') {
            return false;
        }
        Count(out, 1);
        ++p;
        return true;
    }

    // Button letters, each possibly followed by a count after a press.
    bool Buttons(SimpleLine& out) {
        if (ended) {
            return true;
        }
        for (;;) {
            SkipBlanks();
            if (AtEnd() || *p == '|') {
                return true;
            }
            const char letter = *p;
            const std::int8_t button = buttonIndices.of[static_cast<unsigned char>(letter)];
            if (button < 0 || out.pressCount == std::size(out.presses)) {
                return false;
            }
            const bool press = letter >= 'A' && letter <= 'Z';
            Count(out, 1);
            ++p;
            SimpleLine::Press& entry = out.presses[out.pressCount++];
            entry = {button, press, 0};
            // A count follows a press only, directly or after blanks; it is a token of its own.
            SkipBlanks();
            if (IsDigitAt(p)) {
                const char* start = p;
                if (!press || !Digits(entry.hold) || entry.hold < 1) {
                    return false;
                }
                Count(out, p - start);
            }
        }
    }

    // The command text, kept as written up to a bar or a comment outside double quotes.
    bool Command(SimpleLine& out) {
        if (ended) {
            return true;
        }
        SkipBlanks();
        if (AtEnd() || *p == '|') {
            return true;
        }
        if (*p == ';') {
            return false;
        }
        const char* start = p;
        const char* at = p;
        bool inQuotes = false;
        while (*at != '\n' && (inQuotes || (*at != '|' && !CommentAt(at)))) {
            inQuotes = inQuotes != (*at == '"');
            ++at;
        }
        p = at;
        // The line's carriage return is no part of its text.
        if (*at == '\n' && at[-1] == '\r') {
            --at;
        }
        out.command = std::string_view(start, static_cast<std::size_t>(at - start));
        out.hasCommand = true;
        Count(out, at - start);
        return true;
    }

    // Words, each group of them up to a semicolon one tool command.
    bool Tools(SimpleLine& out, ToolField& tools) {
        if (ended) {
            return true;
        }
        bool open = false;
        for (;;) {
            SkipBlanks();
            if (AtEnd()) {
                return true;
            }
            if (*p == '|') {
                return false;
            }
            if (*p == ';') {
                Count(out, 1);
                open = false;
                ++p;
                continue;
            }
            const char* start = p;
            do {
                ++p;
            } while (!WordEndAt(p));
            Count(out, p - start);
            if (tools.wordCount == std::size(tools.words)) {
                return false;
            }
            if (!open) {
                if (tools.groupCount == std::size(tools.groups)) {
                    return false;
                }
                tools.groups[tools.groupCount++] = {tools.wordCount, 0};
                open = true;
            }
            tools.words[tools.wordCount++] = std::string_view(start, static_cast<std::size_t>(p - start));
            ++tools.groups[tools.groupCount - 1].count;
        }
    }

    const char* p;
    bool ended = false;
};

// What has been read of a line: its tokens, or the common line read from its text (with its tool
// commands, if any), or neither.
struct ReadLine {
    std::span<const Token> tokens;
    const SimpleLine* simple = nullptr;
    const ToolField* tools = nullptr;
};

// Opens and closes the loops of a script, line by line. A line outside every loop, and each copy
// of a loop's lines when the outermost loop closes, go to `emit` at once, in script order; the
// lines inside open loops are kept until then. What the copies would hold in memory is counted as
// if every line were kept, so that a script too large to expand fails on the same line.
template <typename Line>
class LoopExpander {
public:
    LoopExpander(const std::string& path, const TasParserLimits& limits) : path(path), limits(limits) {}

    // `emit` is called as emit(line, read) with what was read of the line when it is at hand,
    // and with nothing for the copies. Only the loop lines need their tokens.
    template <typename Emit>
    void Add(const Line& line, const ReadLine& read, Emit&& emit) {
        const std::span<const Token> tokens = read.tokens;
        try {
            switch (read.simple != nullptr ? LineKind::Other : KindOf(tokens)) {
            case LineKind::Repeat:
                Open(line, tokens);
                break;
            case LineKind::End:
                Close(tokens, emit);
                break;
            case LineKind::Other:
                currentBytes += line.bytes;
                totalBytes += line.bytes;
                if (!loops.empty()) {
                    current.push_back(line);
                } else {
                    emit(line, read);
                }
                break;
            }
        } catch (const TasParserException& e) {
            throw LineError(path, line.lineNumber, e.what());
        }
    }

    void Finish() const {
        if (!loops.empty()) {
            std::string message = Utils::Format("unterminated loop on line %d", loops.back().startLine);
            for (auto outer = loops.rbegin() + 1; outer != loops.rend(); ++outer) {
                message += Utils::Format("; in an unterminated loop on line %d", outer->startLine);
            }
            throw TasParserException(message);
        }
    }

    bool InLoop() const { return !loops.empty(); }

private:
    struct LoopInfo {
        std::vector<Line> outerLines;
        std::size_t outerBytes = 0;
        int startLine = 0;
        int count = 0;
    };

    void Open(const Line& line, std::span<const Token> tokens) {
        if (tokens.size() != 2) {
            throw TasParserException("invalid repeat line; expected 2 tokens");
        }
        const Token& count = tokens[1];
        if (count.type != TasTokenType::Integer) {
            throw TasParserException("invalid repeat line; expected integer");
        }
        if (IsNegative(count)) {
            throw TasParserException("invalid repeat line; expected integer >= 0");
        }
        if (count.outOfRange) {
            throw TasParserException("invalid repeat line; repeat count out of range");
        }
        loops.push_back({std::move(current), currentBytes, line.lineNumber, count.intValue});
        // The room of a body that was emitted already is used again.
        current = std::move(spare);
        current.clear();
        currentBytes = 0;
    }

    template <typename Emit>
    void Close(std::span<const Token> tokens, Emit& emit) {
        if (tokens.size() != 1) {
            throw TasParserException("invalid end line; unexpected token");
        }
        if (loops.empty()) {
            throw TasParserException("end line outside of a loop");
        }
        LoopInfo& loop = loops.back();
        std::vector<Line> body = std::move(current);
        std::size_t bodyBytes = currentBytes;
        std::uint64_t expandedBytes = static_cast<std::uint64_t>(bodyBytes) * loop.count;
        if (totalBytes - bodyBytes + expandedBytes > limits.memoryBytes) {
            throw TooLarge(limits);
        }
        current = std::move(loop.outerLines);
        currentBytes = loop.outerBytes + static_cast<std::size_t>(expandedBytes);
        totalBytes = totalBytes - bodyBytes + static_cast<std::size_t>(expandedBytes);
        int count = loop.count;
        loops.pop_back();
        // An empty body is skipped outright: a count near two billion must not spin.
        if (body.empty()) {
            spare = std::move(body);
            return;
        }
        if (loops.empty()) {
            for (int copy = 0; copy < count; ++copy) {
                for (const auto& line : body) {
                    emit(line, ReadLine{});
                }
            }
            spare = std::move(body);
            return;
        }
        current.reserve(current.size() + body.size() * static_cast<std::size_t>(count));
        for (int copy = 0; copy < count; ++copy) {
            current.insert(current.end(), body.begin(), body.end());
        }
        spare = std::move(body);
    }

    const std::string& path;
    const TasParserLimits& limits;
    std::vector<Line> current;
    std::size_t currentBytes = 0;
    // Everything held by the open loops and the current block together.
    std::size_t totalBytes = 0;
    // The open loops, the innermost last.
    std::vector<LoopInfo> loops;
    std::vector<Line> spare;
};

// Turns the lines after the start line into framebulks, one line at a time.
class FramebulkBuilder {
public:
    FramebulkBuilder(const std::string& path, const TasParserLimits& limits, std::size_t expected)
        : path(path), limits(limits) {
        std::fill(std::begin(holdEnd), std::end(holdEnd), -1);
        result.reserve(std::min(expected, limits.memoryBytes / sizeof(TasFramebulk)));
    }

    // Each framebulk starts as a copy of the one before it, or of a default one, and is made where
    // it is kept; holds that ended by its tick are released in it.
    TasFramebulk& StartFramebulk(long long tick) {
        if (earliestHoldEnd < tick) {
            ReleaseHoldsBefore(tick);
        }
        TasFramebulk& fb = result.emplace_back();
        const TasFramebulk& previous = result.size() > 1 ? result[result.size() - 2] : first;
        fb.tick = previous.tick;
        fb.moveAnalog = previous.moveAnalog;
        fb.viewAnalog = previous.viewAnalog;
        // a copy of known size, made in place rather than by a call for every framebulk
        std::memcpy(fb.buttonStates, previous.buttonStates, sizeof fb.buttonStates);
        if (earliestHoldEnd == tick) {
            for (int button = 0; button < TasButtonCount; ++button) {
                if (holdEnd[button] == tick) {
                    fb.buttonStates[button] = false;
                    holdEnd[button] = -1;
                }
            }
            FindEarliestHoldEnd();
        }
        return fb;
    }

    void Add(std::span<const Token> tokens, int lineNumber) {
        try {
            TasFramebulk& fb = StartFramebulk(ParseTick(previousTick, tokens, nullptr));
            ParseFramebulkFields(previousTick, fb, tokens, holdEnd, params);
            FindEarliestHoldEnd();
            previousTick = fb.tick;
            Count(fb);
        } catch (const TasParserException& e) {
            FindEarliestHoldEnd();
            throw LineError(path, lineNumber, e.what());
        }
    }

    // A common line read from its text, with the effects Add has for its tokens. False, having
    // changed nothing, where Add would fail on one of the line's checks other than the tools': Add
    // then reports it. Inlined whole but for the rare parts (a command, tools, a hold's end), and
    // one page of code of its own, as the reading of the line is.
    [[gnu::flatten, gnu::noinline, gnu::aligned(CodePage)]] bool
    AddSimple(const SimpleLine& line, const ToolField* tools, int lineNumber) {
        const long long tick = line.relative ? static_cast<long long>(previousTick) + line.tick : line.tick;
        if (line.relative ? line.tick < 1 || previousTick == -1 : line.tick <= previousTick) {
            return false;
        }
        if (tick > TasParser::MaxTick) {
            return false;
        }
        for (int i = 0; i < line.pressCount; ++i) {
            if (line.presses[i].hold > TasParser::MaxTick - tick) {
                return false;
            }
        }
        try {
            TasFramebulk& fb = StartFramebulk(tick);
            fb.tick = static_cast<int>(tick);
            if (line.moves) {
                fb.moveAnalog = Vector3f(line.move[0], line.move[1], 0.0f);
            }
            if (line.turns) {
                fb.viewAnalog = Vector3f(line.view[0], line.view[1], 0.0f);
            }
            bool holds = false;
            for (int i = 0; i < line.pressCount; ++i) {
                const auto& entry = line.presses[i];
                if (entry.hold > 0) {
                    holdEnd[entry.button] = fb.tick + entry.hold;
                    holds = true;
                }
                fb.buttonStates[entry.button] = entry.press;
            }
            if (holds) {
                FindEarliestHoldEnd();
            }
            if (line.hasCommand) {
                AddCommand(fb, line.command);
            }
            if (tools != nullptr && tools->groupCount > 0) {
                AddTools(fb, *tools);
            }
            previousTick = fb.tick;
            Count(fb);
        } catch (const TasParserException& e) {
            throw LineError(path, lineNumber, e.what());
        }
        return true;
    }

    std::vector<TasFramebulk> Finish() {
        try {
            ReleaseHoldsBefore(LLONG_MAX);
        } catch (const TasParserException& e) {
            throw TasParserException(Utils::Format("[%s] %s", path.c_str(), e.what()));
        }
        return std::move(result);
    }

private:
    const TasFramebulk& Prev() const { return result.empty() ? first : result.back(); }

    void Count(const TasFramebulk& fb) {
        bytes += FramebulkBytes(fb);
        if (bytes > limits.memoryBytes) {
            throw TooLarge(limits);
        }
    }

    // The rare parts of a line are calls out of AddSimple, whose page they would not fit in.
    [[gnu::noinline]] static void AddCommand(TasFramebulk& fb, std::string_view command) {
        fb.commands.emplace_back(command);
    }

    [[gnu::noinline]] void AddTools(TasFramebulk& fb, const ToolField& tools) {
        fb.toolCommands.reserve(tools.groupCount);
        for (int group = 0; group < tools.groupCount; ++group) {
            const auto [first, count] = tools.groups[group];
            const std::string_view name = tools.words[first];
            const std::string_view& last = tools.words[first + count - 1];
            // The arguments as written, blanks between them included: the same text gives the same
            // record.
            const std::string_view arguments =
                count == 1 ? std::string_view()
                           : std::string_view(tools.words[first + 1].data(),
                                              static_cast<std::size_t>(last.data() + last.size() -
                                                                       tools.words[first + 1].data()));
            const auto shared =
                std::find_if(sharedCommands.begin(), sharedCommands.end(), [&](const SharedCommand& entry) {
                    return SameText(entry.name, name) && SameText(entry.arguments, arguments);
                });
            if (shared != sharedCommands.end()) {
                fb.toolCommands.push_back(shared->command);
                continue;
            }
            params.clear();
            for (int word = first + 1; word < first + count; ++word) {
                params.emplace_back(tools.words[word]);
            }
            TasToolCommand command = ToolCommand(name, params);
            if (command.tool->KeepsRecordsUnchanged() && sharedCommands.size() < MaxSharedCommands) {
                sharedCommands.push_back({name, arguments, command});
            }
            fb.toolCommands.push_back(std::move(command));
        }
    }

    // The soonest tick at which a timed hold ends, so that most framebulks look at no hold.
    void FindEarliestHoldEnd() {
        earliestHoldEnd = LLONG_MAX;
        for (int end : holdEnd) {
            if (end != -1 && end < earliestHoldEnd) {
                earliestHoldEnd = end;
            }
        }
    }

    // A timed hold ends with a framebulk of its own that copies the one before it, the
    // commands and tool commands included. Only the ticks at which a hold ends are visited, so a
    // long gap between two lines costs nothing.
    [[gnu::noinline]] void ReleaseHoldsBefore(long long limit) {
        while (earliestHoldEnd < limit) {
            const auto next = static_cast<int>(earliestHoldEnd);
            TasFramebulk release = Prev();
            release.tick = next;
            for (int button = 0; button < TasButtonCount; ++button) {
                if (holdEnd[button] == next) {
                    release.buttonStates[button] = false;
                    holdEnd[button] = -1;
                }
            }
            FindEarliestHoldEnd();
            Count(release);
            result.push_back(std::move(release));
        }
    }

    const std::string& path;
    const TasParserLimits& limits;
    const TasFramebulk first;
    int previousTick = -1;
    int holdEnd[TasButtonCount];
    long long earliestHoldEnd = LLONG_MAX;
    std::vector<TasFramebulk> result;
    std::size_t bytes = 0;
    std::vector<std::string> params;

    // Tool commands whose records their tools never change, by their text, which is the script's
    // own and lives as long as the builder. A few cover what scripts repeat ("autojump on").
    struct SharedCommand {
        std::string_view name;
        std::string_view arguments;
        TasToolCommand command;
    };
    static constexpr std::size_t MaxSharedCommands = 8;
    std::vector<SharedCommand> sharedCommands;
};

// Hands each line of the text to `visit` with its number (from 1), without its line end. Windows
// reads scripts in text mode; dropping a carriage return before the line feed gives the same lines
// on both platforms, so a command never ends in an invisible '\r'.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    int lineNumber = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        visit(line, lineNumber);
    }
}

} // namespace

std::vector<TasFramebulk> TasParser::ParseFile(const std::string& path, TasStartInfo& startInfo,
                                               const TasParserLimits& limits) {
    // A named pipe or a folder of the name is no script: opening it never waits.
    std::string text;
    switch (Utils::ReadRegularFile(path, limits.fileBytes, text)) {
    case Utils::FileRead::Ok:
        break;
    case Utils::FileRead::TooLarge:
        throw TasParserException(Utils::Format("[%s] file too large (more than %u MiB)", path.c_str(),
                                               static_cast<unsigned>(limits.fileBytes >> 20)));
    case Utils::FileRead::Unreadable:
        throw TasParserException(Utils::Format("[%s] failed to open the file", path.c_str()));
    }
    return ParseText(path, text, startInfo, limits);
}

std::vector<TasFramebulk> TasParser::ParseText(const std::string& path, std::string_view text,
                                               TasStartInfo& startInfo, const TasParserLimits& limits) {
    LoopExpander<TextLine> expander(path, limits);
    // Scripts hold a framebulk for every twenty characters or so; the list grows beyond this if it
    // must.
    FramebulkBuilder builder(path, limits, text.size() / 16 + 1);
    // The errors of the later stages, kept until the text has been read; the first one of each.
    std::optional<TasParserException> loopError;
    std::optional<TasParserException> startError;
    std::optional<TasParserException> framebulkError;
    std::optional<TasStartInfo> start;
    // The common lines inside loops as read, for their copies.
    std::vector<SimpleLine> records;
    std::vector<Token> copyTokens;
    const auto emit = [&](const TextLine& line, const ReadLine& read) {
        if (startError || framebulkError) {
            return;
        }
        try {
            if (!start) {
                try {
                    start = ::ParseStartLine(read.tokens.empty() ? TokensOf(line, copyTokens) : read.tokens);
                } catch (const TasParserException& e) {
                    startError = LineError(path, line.lineNumber, e.what());
                }
                return;
            }
            if (read.simple != nullptr && builder.AddSimple(*read.simple, read.tools, line.lineNumber)) {
                return;
            }
            if (read.simple == nullptr && read.tokens.empty() && line.record >= 0 &&
                builder.AddSimple(records[static_cast<std::size_t>(line.record)], nullptr, line.lineNumber)) {
                return;
            }
            builder.Add(read.tokens.empty() ? TokensOf(line, copyTokens) : read.tokens, line.lineNumber);
        } catch (const TasParserException& e) {
            framebulkError = e;
        }
    };

    // The line reader finds a line's end by its line feed, so a last line without one is read from
    // a copy that has one.
    const std::size_t lastFeed = text.rfind('\n');
    const std::size_t inPlace = lastFeed == std::string_view::npos ? 0 : lastFeed + 1;
    std::string tail;
    if (inPlace < text.size()) {
        tail.reserve(text.size() - inPlace + 1);
        tail.append(text.substr(inPlace));
        tail += '\n';
    }
    std::vector<Token> tokens;
    SimpleLine simple;
    ToolField tools;
    std::size_t bytes = 0;
    int lineNumber = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        const bool last = begin >= inPlace;
        const char* const lineStart = last ? tail.data() + (begin - inPlace) : text.data() + begin;
        ++lineNumber;
        SimpleLineReader reader(lineStart);
        const bool isSimple = reader.Read(simple, tools);
        // The rest of a line is mostly a short comment: a loop here costs less than a call.
        const char* feed = reader.Position();
        while (*feed != '\n') {
            ++feed;
        }
        std::string_view line(lineStart, static_cast<std::size_t>(feed - lineStart));
        begin += line.size() + 1;
        // As ForEachLine gives it.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }

        ReadLine read;
        std::size_t lineBytes = 0;
        if (isSimple) {
            read.simple = &simple;
            read.tools = &tools;
            lineBytes = sizeof(TasScriptLine) + simple.tokens * sizeof(TasToken) + simple.characters;
        } else {
            tokens.clear();
            ReadTokens(line, tokens);
            if (tokens.empty()) {
                continue;
            }
            read.tokens = tokens;
            lineBytes = LineBytes(tokens);
        }
        bytes += lineBytes;
        if (bytes > limits.memoryBytes) {
            throw TasParserException(Utils::Format("[%s] %s", path.c_str(), TooLarge(limits).what()));
        }
        if (loopError) {
            continue;
        }
        TextLine textLine{line, lineNumber, lineBytes};
        // A loop's copies take the common line as read; a line with tool commands is read again
        // for each, as it makes the tools' records anew.
        if (isSimple && tools.groupCount == 0 && expander.InLoop()) {
            textLine.record = static_cast<int>(records.size());
            records.push_back(simple);
        }
        try {
            expander.Add(textLine, read, emit);
        } catch (const TasParserException& e) {
            loopError = e;
        }
        // Once the outermost loop has closed, its copies have all been made: its records go, and
        // the next loop's take their room.
        if (!expander.InLoop()) {
            records.clear();
        }
    }

    if (loopError) {
        throw *loopError;
    }
    expander.Finish();
    if (!start && !startError) {
        throw TasParserException(Utils::Format("[%s] no lines in TAS script", path.c_str()));
    }
    if (startError) {
        throw *startError;
    }
    startInfo = *start;
    if (framebulkError) {
        throw *framebulkError;
    }
    auto framebulks = builder.Finish();
    if (framebulks.empty()) {
        throw TasParserException(Utils::Format("[%s] no framebulks in TAS script", path.c_str()));
    }
    return framebulks;
}

std::vector<TasScriptLine> TasParser::Tokenize(std::string_view text, const TasParserLimits& limits) {
    std::vector<TasScriptLine> lines;
    std::vector<Token> tokens;
    std::size_t bytes = 0;
    ForEachLine(text, [&](std::string_view line, int lineNumber) {
        tokens.clear();
        ReadTokens(line, tokens);
        if (tokens.empty()) {
            return;
        }
        bytes += LineBytes(tokens);
        if (bytes > limits.memoryBytes) {
            throw TooLarge(limits);
        }
        lines.push_back(CopyLine(tokens, lineNumber));
    });
    return lines;
}

std::vector<TasScriptLine> TasParser::ExpandLoops(const std::string& path, std::vector<TasScriptLine> lines,
                                                  const TasParserLimits& limits) {
    std::vector<Token> store;
    std::vector<TasScriptLine> expanded;
    LoopExpander<TokenLine> expander(path, limits);
    for (const auto& line : ViewLines(lines, store)) {
        expander.Add(line, ReadLine{line.tokens}, [&](const TokenLine& emitted, const ReadLine&) {
            expanded.push_back(CopyLine(emitted.tokens, emitted.lineNumber));
        });
    }
    expander.Finish();
    return expanded;
}

TasStartInfo TasParser::ParseStartLine(const TasScriptLine& line) {
    return ::ParseStartLine(ViewTokens(line));
}

int TasParser::ParseTick(int previousTick, const TasScriptLine& line, int* firstFieldToken) {
    std::size_t first = 0;
    const int tick = ::ParseTick(previousTick, ViewTokens(line), &first);
    if (firstFieldToken != nullptr) {
        *firstFieldToken = static_cast<int>(first);
    }
    return tick;
}

Vector3f TasParser::ParseVector(const TasScriptLine& line, int tokenIndex) {
    return ::ParseVector(ViewTokens(line), static_cast<std::size_t>(tokenIndex));
}

TasFramebulk TasParser::ParseFramebulkFields(int previousTick, TasFramebulk base, const TasScriptLine& line,
                                             int holdEnd[TasButtonCount]) {
    std::vector<std::string> params;
    ::ParseFramebulkFields(previousTick, base, ViewTokens(line), holdEnd, params);
    return base;
}

std::vector<TasFramebulk> TasParser::ParseFramebulks(const std::string& path,
                                                     const std::vector<TasScriptLine>& lines,
                                                     const TasParserLimits& limits) {
    FramebulkBuilder builder(path, limits, lines.size());
    for (const auto& line : lines) {
        builder.Add(ViewTokens(line), line.lineNumber);
    }
    return builder.Finish();
}

std::optional<TasToolCommand> TasParser::ParseToolCommand(const std::vector<std::string>& words) {
    if (words.empty()) {
        return std::nullopt;
    }
    return ToolCommand(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
}

float TasParser::ParseNumber(std::string_view text) {
    float plain = 0.0f;
    if (ReadLeadingDecimal(text, plain)) {
        return plain;
    }
    // strtof reads up to a terminating null, which a view of a longer text does not have.
    const std::string terminated(text);
    const char* begin = terminated.c_str();
    char* end = nullptr;
    float value = std::strtof(begin, &end);
    if (end == begin) {
        throw TasParserException(terminated + " is not a number");
    }
    if (!std::isfinite(value)) {
        throw TasParserException(terminated + " is not a finite number");
    }
    return value;
}

std::string TasParser::RawScriptPath(const std::string& scriptPath) {
    std::size_t dot = scriptPath.rfind('.');
    std::string base = dot == std::string::npos ? scriptPath : scriptPath.substr(0, dot);
    return base + "_raw." + "d2uza";
}

std::string TasParser::FormatRawScript(const TasStartInfo& startInfo, std::vector<TasFramebulk> framebulks) {
    std::stable_sort(framebulks.begin(), framebulks.end(),
                     [](const TasFramebulk& a, const TasFramebulk& b) { return a.tick < b.tick; });

    std::string text;
    switch (startInfo.type) {
    case TasStartType::Map:
        text = "start map " + startInfo.param;
        break;
    case TasStartType::ChallengeMode:
        text = "start cm " + startInfo.param;
        break;
    case TasStartType::Save:
        text = "start save " + startInfo.param;
        break;
    case TasStartType::Now:
        text = "start now";
        break;
    default:
        text = "start next";
        break;
    }

    text.reserve(text.size() + framebulks.size() * 64);
    for (const auto& fb : framebulks) {
        text += '\n';
        text += std::to_string(fb.tick);
        text += '>';
        AppendFixed9(text, fb.moveAnalog.x);
        text += ' ';
        AppendFixed9(text, fb.moveAnalog.y);
        text += '|';
        AppendFixed9(text, fb.viewAnalog.x);
        text += ' ';
        AppendFixed9(text, fb.viewAnalog.y);
        text += '|';
        for (int button = 0; button < TasButtonCount; ++button) {
            char letter = ButtonLetters[button];
            text += fb.buttonStates[button] ? static_cast<char>(letter - 'a' + 'A') : letter;
        }
        text += '|';
        for (const auto& command : fb.commands) {
            text += command;
            text += ';';
        }
    }
    return text;
}

Files::Outcome TasParser::WriteRawScript(const std::string& scriptPath, const TasStartInfo& startInfo,
                                         const std::vector<TasFramebulk>& framebulks) {
    return Files::Replace(RawScriptPath(scriptPath), FormatRawScript(startInfo, framebulks),
                          Files::Mode::Text);
}
