/*
 * Checks the project's own text formatter against the C library's vsnprintf, which serves as the
 * reference on whichever platform runs the tests, so no expected text is written out for it. Each
 * check goes through SameAsVsnprintf, which formats the same arguments three ways and also demands
 * that the formatter either did the work itself or left it to vsnprintf, as the caller states. A
 * conversion that moves from one group to the other therefore fails a test even when its text
 * stays right.
 */
#include "Utils/TextFormat.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Itself: FormatTextItself returns true and its text counts. Handed: it returns false, and
// FormatText must still give vsnprintf's text.
enum class Expect { Itself, Handed };

// Formats with FormatText and with vsnprintf into buffers of `size` bytes (with room after them
// that neither may touch) and compares them byte for byte; and whether FormatText did the
// formatting itself or handed it to vsnprintf.
testing::AssertionResult SameAsVsnprintf(Expect expect, std::size_t size, const char* format, ...) {
    // The whole vectors are compared, so the 0x7f fill exposes a write past `size` and also one
    // between the terminator and the end of the buffer.
    std::vector<char> ours(size + 8, '\x7f');
    std::vector<char> theirs(size + 8, '\x7f');
    std::vector<char> itself(size + 8, '\x7f');
    va_list args;
    // A va_list is used up by the function that reads it. Both copies are taken before the first
    // call, and each needs its own va_end.
    va_start(args, format);
    va_list forVsnprintf;
    va_copy(forVsnprintf, args);
    va_list forItself;
    va_copy(forItself, args);
    Utils::FormatText(ours.data(), size, format, args);
    std::vsnprintf(theirs.data(), size, format, forVsnprintf);
    const bool handledItself = Utils::FormatTextItself(itself.data(), size, format, forItself);
    va_end(forItself);
    va_end(forVsnprintf);
    va_end(args);
    // Makes each NUL visible as \0, so a failure message shows where the text was ended.
    const auto shown = [](const std::vector<char>& bytes) {
        std::string text;
        for (const char c : bytes) {
            text += c == '\0' ? std::string("\\0") : std::string(1, c);
        }
        return text;
    };
    if (ours != theirs) {
        return testing::AssertionFailure() << "\"" << format << "\" gave \"" << shown(ours)
                                           << "\", vsnprintf \"" << shown(theirs) << "\"";
    }
    if (handledItself != (expect == Expect::Itself)) {
        return testing::AssertionFailure()
               << "\"" << format << "\" was " << (handledItself ? "formatted here" : "handed to vsnprintf");
    }
    // Checked only when it did the formatting; what it leaves in the buffer after declining is not
    // compared.
    if (handledItself && itself != theirs) {
        return testing::AssertionFailure() << "\"" << format << "\" formatted here gave \"" << shown(itself)
                                           << "\", vsnprintf \"" << shown(theirs) << "\"";
    }
    return testing::AssertionSuccess();
}

constexpr Expect Itself = Expect::Itself;
constexpr Expect Handed = Expect::Handed;

TEST(TextFormat, IntegersWithTheirFlagsWidthsPrecisionsAndLengths) {
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "%d %i %d %d", 0, -1, INT_MIN, INT_MAX));
    // In the last one the plus sign overrides the space, giving "+7".
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "[%5d][%-5d][%05d][%+d][% d][%+ d]", 42, 42, -42, 7, 7, 7));
    // Zero with precision 0 has no digits: "%+.0d" leaves only the sign and "%5.0d" five spaces. A
    // precision also switches off zero padding, so "%08.3d" of 5 is five spaces and "005".
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "[%.0d][%+.0d][% .0d][%5.0d][%.3d][%08.3d]", 0, 0, 0, 0, -7, 5));
    EXPECT_TRUE(
        SameAsVsnprintf(Itself, 64, "[%*d][%*d][%.*d][%.*d][%-*.*d]", 6, 1, -6, 1, -1, 0, 4, 3, 7, 3, 9));
    // The arguments arrive as int and must be narrowed first: 200 as hhd is -56, 300 as hhu is 44,
    // and 70000 as hd or hu is 4464.
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "%hhd %hhu %hd %hu", 200, 300, 70000, 70000));
    EXPECT_TRUE(SameAsVsnprintf(Itself, 96, "%ld %lu %lld %llu %lld", LONG_MIN, ULONG_MAX, LLONG_MIN,
                                ULLONG_MAX, 1LL << 40));
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "%u %5u %-5u| %u", 0u, 5u, 5u, UINT_MAX));
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "[%o][%#o][%#o][%#5o][%#05o]", 8u, 0u, 8u, 8u, 8u));
    // Where C libraries part ways: each is its own library's.
    for (const char* format : {"%+u", "% u", "% x", "%#.0o", "%#.3o"}) {
        // Zero and a nonzero value both, since it is the format that must cause the handing over.
        EXPECT_TRUE(SameAsVsnprintf(Handed, 32, format, 0u)) << format;
        EXPECT_TRUE(SameAsVsnprintf(Handed, 32, format, 8u)) << format;
    }
    // The 0x prefix is left out for zero and counts towards the width: "%#08X" of 255 is
    // "0X0000FF".
    EXPECT_TRUE(SameAsVsnprintf(Itself, 96, "[%x][%X][%#x][%#x][%#08X][%-#8x][%.4x][%#.0x][%llx]", 255u, 255u,
                                0u, 255u, 255u, 255u, 10u, 0u, 0xfedcba9876543210ULL));
}

TEST(TextFormat, FixedPointNumbersRoundAsPrintfDoes) {
    // Ties between two decimals round to even on the exact binary value.
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "%.3f %.0f %.0f %.2f %.1f", 0.0625, 2.5, 3.5, 0.125, 0.25));
    // The sign stays when all digits round away: -0.0001 gives "-0.000". The double nearest 0.005
    // lies slightly above it, so it is no tie and gives "0.01".
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "%.3f %.3f %.2f %f", -0.0, -0.0001, 0.005, 0.1));
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "[%+.2f][% f][%010.3f][%-10.1f][%+010.2f]", 1.5, 2.0, -3.14159,
                                2.25, 99.999));
    // The # flag keeps the point even without decimals: "3." against "3".
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "[%#.0f][%.0f][%#.1f][%F][%lf]", 3.0, 3.0, 3.0, 1.5, 1.5));
    EXPECT_TRUE(
        SameAsVsnprintf(Itself, 64, "%.*f %.*f %.9f", 4, 1.0 / 3.0, -2, 1.25, static_cast<double>(0.1f)));
    // 301 digits before the point, hence the larger buffer.
    EXPECT_TRUE(SameAsVsnprintf(Itself, 512, "%f", 1e300));
    EXPECT_TRUE(SameAsVsnprintf(Itself, 512, "%.60f %.20f", 0.1, 5e-324));
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "pos: %.*f %.*f %.*f", 3, 1234.5678f, 3, -0.0004f, 3, 64.03125f));
}

// The displays' numbers (positions, speeds, times: below 2^31, a few decimals) take a shorter way
// than the others; it must round as the exact conversion does wherever a decimal is close to a tie.
TEST(TextFormat, ShortFixedPointNumbersRoundOnTheirExactValue) {
    // Picked for ties, for carries and for the edge of the short way: with no decimals 99.5
    // becomes "100", and 2147483647.5 becomes 2147483648, which is 2^31 itself.
    std::vector<double> values = {0.5,           1.5,       2.5,        0.05,      0.15,
                                  0.25,          0.9999995, 9.9995,     99.5,      2147483647.5,
                                  2147483647.4,  1e-12,     0x1p-41,    0x1p-40,   0.4999999999999999,
                                  1.0 - 0x1p-53, 4.35,      1234.5678f, 64.03125f, 0.016666668f};
    // A fixed seed, so a failure comes back on the next run with the same standard library.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> digits(1, 12);
    for (int i = 0; i < 2000; ++i) {
        // Ties and near-ties: decimals with one more digit than shown, and binary fractions.
        const std::int64_t whole = random() % 100000;
        // The remainder turns 10 into 0, so the powers run from 1 to 10^9.
        const double power = std::pow(10.0, digits(random) % 10);
        values.push_back(static_cast<double>(whole) + static_cast<double>(random() % 1000000) / power);
        // Up to twelve binary places, all exact: 5 / 2^3 = 0.625 is a true tie at two decimals.
        values.push_back(std::ldexp(static_cast<double>(random() % (1 << 20)), -digits(random)));
        // 24 bits are what a float holds exactly, so the scaling loses nothing.
        values.push_back(static_cast<double>(std::ldexp(static_cast<float>(random() % (1 << 24)), -12)));
        // Reaches up to 2^32, so some of these lie beyond the range of the short way.
        values.push_back(std::ldexp(static_cast<double>(random()), -static_cast<int>(random() % 40)));
        // Numbers between 2^-31 and 2^-12, whose fraction times 10^9 passes 64 bits.
        values.push_back(
            std::ldexp(static_cast<double>(random() | 1), -static_cast<int>(43 + random() % 20)));
    }
    for (const double value : values) {
        // Each value is also formatted negated. ASSERT ends the test at the first mismatch, as
        // thousands of values would otherwise flood the output.
        for (int precision = 0; precision <= 10; ++precision) {
            ASSERT_TRUE(SameAsVsnprintf(Itself, 64, "%.*f|%.*f", precision, value, precision, -value))
                << value << " with " << precision << " decimals";
        }
    }
}

TEST(TextFormat, StringsCharactersAndPercentSigns) {
    EXPECT_TRUE(
        SameAsVsnprintf(Itself, 64, "[%s][%.3s][%10s][%-10s][%.0s]", "", "abcdef", "right", "left", "x"));
    EXPECT_TRUE(SameAsVsnprintf(Itself, 64, "[%c][%3c][%-3c]", 'x', 'y', 'z'));
    // A NUL character is written into the text, and what follows it too.
    EXPECT_TRUE(SameAsVsnprintf(Itself, 16, "a%cb", 0));
    EXPECT_TRUE(SameAsVsnprintf(Itself, 16, "100%% %s", "sure"));
    // The precision bounds the reading as well as the output: measuring the length up to a NUL
    // first would run past this array.
    char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_TRUE(SameAsVsnprintf(Itself, 16, "%.3s|", unterminated));
}

TEST(TextFormat, TextsAreCutToTheBuffer) {
    // Four digits and the terminator fit: "1234".
    EXPECT_TRUE(SameAsVsnprintf(Itself, 5, "%d", 123456));
    EXPECT_TRUE(SameAsVsnprintf(Itself, 1, "%s", "gone"));
    // With size 0 not even a terminator may be written; all the fill bytes must survive.
    EXPECT_TRUE(SameAsVsnprintf(Itself, 0, "%s", "nothing written"));
    // The padding alone overruns the buffer. What follows must be dropped without being written,
    // leaving 15 spaces and the terminator.
    EXPECT_TRUE(SameAsVsnprintf(Itself, 16, "%100d|%s", 5, "beyond"));
    EXPECT_TRUE(SameAsVsnprintf(Itself, 16, "%-40.3f|", 2.0));
    const std::string longText(300, 'w');
    EXPECT_TRUE(SameAsVsnprintf(Itself, 128, "%s", longText.c_str()));
}

TEST(TextFormat, OtherConversionsAreVsnprintfsOwn) {
    // Each with a double argument; some of them are not standard C.
    const char* const formats[] = {"%e", "%g", "%a", "%G", "%5%", "%hf", "abc%"};
    // One such conversion hands over the whole text, as with "abc%", where ordinary characters
    // come first.
    for (const char* format : formats) {
        EXPECT_TRUE(SameAsVsnprintf(Handed, 32, format, 1.5)) << format;
    }
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%Lf", 1.5L));
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%2$d %1$d", 1, 2));
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%zu", sizeof(int)));
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%lc", static_cast<wint_t>('w')));
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%p", static_cast<void*>(nullptr)));
    // The C standard leaves a null string undefined, so whatever the library prints for it is the
    // expected text.
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%s", static_cast<const char*>(nullptr)));
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%f", std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%f", -std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%05s", "x"));
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%+c", 'x'));
    // 60 decimals are still formatted by the formatter itself, 65 are not; likewise a width of 100
    // is, and 5000 below is not.
    EXPECT_TRUE(SameAsVsnprintf(Handed, 128, "%.65f", 0.5));
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%5000d", 1));
}

TEST(TextFormat, AnotherLocalesDecimalPointIsVsnprintfsToo) {
    // Copied into a string, because a later setlocale call may overwrite the text that the
    // returned pointer leads to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* const commaLocales[] = {"de_DE.UTF-8", "de_DE", "German_Germany.1252", "fr_FR.UTF-8"};
    const char* found = nullptr;
    for (const char* locale : commaLocales) {
        // Locale names differ between systems. The first one accepted stays set for the checks
        // below; a refused one changes nothing, so skipping needs no restoring.
        if (std::setlocale(LC_NUMERIC, locale) != nullptr) {
            found = locale;
            break;
        }
    }
    if (found == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma here";
    }
    EXPECT_TRUE(SameAsVsnprintf(Handed, 32, "%.3f", 1.5)) << found;
    // An integer has no decimal point, so the locale must not matter to it.
    EXPECT_TRUE(SameAsVsnprintf(Itself, 32, "%d", 1500)) << found;
    // The locale belongs to the whole process: left in place, it would make the "%f" checks of
    // tests run later come out as Handed. The checks above are EXPECTs, so a failure still gets
    // here.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

} // namespace
