// ParseNumber reads plain decimals itself and leaves every other form to strtof: whichever way a
// text goes, the value must be the one strtof gives, bit for bit (the sign of a zero included).
#include "tas/TasParser.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace {

// The value strtof reads, or none where ParseNumber must report an error.
std::optional<float> StrtofValue(const std::string& text) {
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

void ExpectSameAsStrtof(const std::string& text) {
    const auto expected = StrtofValue(text);
    try {
        const float value = TasParser::ParseNumber(text);
        ASSERT_TRUE(expected.has_value()) << '"' << text << "\" read as " << value;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(*expected))
            << '"' << text << "\" read as " << value << ", strtof gives " << *expected;
    } catch (const TasParserException& e) {
        EXPECT_FALSE(expected.has_value()) << '"' << text << "\" failed: " << e.what();
    }
}

TEST(TasParseNumberTest, EdgesOfPlainDecimalsReadAsStrtofReadsThem) {
    const char* const texts[] = {// Tool arguments as scripts write them, with the unit cut off.
                                 "300", "-45", "299.5", "+7", "0", "-0", "-0.0", "5.", ".5", "-.5", "+.25",
                                 // Seven significant digits, and one more; ten decimals, and one more.
                                 "9999999", "16777217", "0.1234567", "0.12345678", "0.0000000001",
                                 "0.00000000001", "00000001.5",
                                 // Values that no float holds exactly.
                                 "0.1", "3.3", "-1234.567", "9.999999", "1000000.1",
                                 // Forms where strtof reads on past the digits, or stops early.
                                 "1e5", "1E-3", "1e", "1e+", "2.5e1x", "0x10", "0X1p3", "0x", "1x", "1.5.3",
                                 "1-2", "3ups", "-45deg", " 12", "\t-3.5", "1 2",
                                 // No number, or no finite one.
                                 "", "-", "+", ".", "-.", "e5", "inf", "-infinity", "nan", "1e39", "abc"};
    for (const char* text : texts) {
        ExpectSameAsStrtof(text);
    }
}

TEST(TasParseNumberTest, GeneratedTextsReadAsStrtofReadsThem) {
    // Short texts over the characters that decide where a number ends and how it rounds.
    const std::string alphabet = "0123456789012345678901234.-+eExXp u";
    std::mt19937 random(4242);
    for (int i = 0; i < 20000; ++i) {
        std::string text(1 + random() % 14, ' ');
        for (char& c : text) {
            c = alphabet[random() % alphabet.size()];
        }
        ExpectSameAsStrtof(text);
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace
