// Text and colour helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Utils/Utils.hpp"

namespace {

// Checks the text and colour helpers of Utils by feeding them literal texts and numbers and
// comparing the results with fixed values. Colour parsing runs once for each row of a table, with
// a row's empty expectation meaning that the text must be refused. The number reader is compared
// with sscanf itself, so the C library sets the right answer there. The remaining tests call one
// helper directly and share no state, so they can run in any order.
struct ColorCase {
    const char* text;
    bool toLinear;
    std::optional<Color> expected;
};

// GoogleTest finds this by its name and argument types and prints the row's text when a case
// fails; without it the message would show the struct's raw bytes.
void PrintTo(const ColorCase& c, std::ostream* out) {
    *out << '"' << c.text << '"' << (c.toLinear ? " linear" : "");
}

class ParseColor : public testing::TestWithParam<ColorCase> {};

TEST_P(ParseColor, ReadsHexadecimalOrDecimalForms) {
    auto color = Utils::ParseColor(GetParam().text, GetParam().toLinear);
    // An ASSERT, because the expected colour is dereferenced below: going on with a colour where
    // none was expected would read an empty optional.
    ASSERT_EQ(color.has_value(), GetParam().expected.has_value());
    if (color) {
        const Color& expected = *GetParam().expected;
        // Comparing the channels as one vector shows all four in a single failure message.
        EXPECT_EQ((std::vector{color->Red(), color->Green(), color->Blue(), color->Alpha()}),
                  (std::vector{expected.Red(), expected.Green(), expected.Blue(), expected.Alpha()}));
    }
}

// Six bare digits are hexadecimal, so 102030 gives 16, 32, 48, while numbers with blanks between
// them are decimal. A missing alpha becomes 255. Decimal values keep their low eight bits: 300 -
// 256 = 44, and 999999999 ends in the byte 255. Linear conversion leaves alpha alone, so #80808080
// turns 128 into 55 for the colours but keeps 128 for alpha. Signs, a fifth number and trailing
// characters refuse the whole text.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseColor,
    testing::Values(ColorCase{"#FF000080", false, Color(255, 0, 0, 128)},
                    ColorCase{"  00ff00  ", false, Color(0, 255, 0, 255)},
                    ColorCase{"#0a0B0c", false, Color(10, 11, 12, 255)},
                    ColorCase{"102030", false, Color(0x10, 0x20, 0x30, 255)},
                    ColorCase{"255 128 0", false, Color(255, 128, 0, 255)},
                    ColorCase{"255 128 0 10", false, Color(255, 128, 0, 10)},
                    ColorCase{"10 2 3", false, Color(10, 2, 3, 255)},
                    ColorCase{"1 22 3 4", false, Color(1, 22, 3, 4)},
                    ColorCase{"\t1  2\t3\n", false, Color(1, 2, 3, 255)},
                    ColorCase{"300 0 0", false, Color(44, 0, 0, 255)},
                    ColorCase{"999999999 007 8", false, Color(255, 7, 8, 255)},
                    ColorCase{"0000000255 1 2", false, Color(255, 1, 2, 255)},
                    ColorCase{"1 2 3 00000000004", false, Color(1, 2, 3, 4)},
                    ColorCase{"1 2 3 4 00000000005", false, std::nullopt},
                    ColorCase{"808080", true, Color(55, 55, 55, 255)},
                    ColorCase{"#80808080", true, Color(55, 55, 55, 128)},
                    ColorCase{"200 50 10 200", true, Color(147, 8, 0, 200)},
                    ColorCase{"#255 128 0", false, std::nullopt}, ColorCase{"12 34", false, std::nullopt},
                    ColorCase{"255 128 0x", false, std::nullopt}, ColorCase{"1 2 3 4 5", false, std::nullopt},
                    ColorCase{"", false, std::nullopt}, ColorCase{"   ", false, std::nullopt},
                    ColorCase{"#", false, std::nullopt}, ColorCase{"#12345", false, std::nullopt},
                    ColorCase{"1234567", false, std::nullopt}, ColorCase{"#GG0000", false, std::nullopt},
                    ColorCase{"+1+2+3", false, std::nullopt}, ColorCase{"1-2-3", false, std::nullopt},
                    ColorCase{"-1 0 0", false, std::nullopt}));

// Where the reading is plain it reads what sscanf reads; a sign or a long number is left to sscanf.
TEST(ReadUnsignedNumbers, ReadsWhatScanfReadsOrDeclines) {
    // The end is the offset just past the last number read: in the second text, 12 and 7 are read
    // and reading stops at the x, offset 6. Four numbers are the limit, so a fifth is left unread
    // at offset 7. Blanks with no number after them leave the end at 0. Nine digits are read, ten
    // are declined, and an empty end marks a text that must be declined.
    const struct {
        const char* text;
        std::optional<std::size_t> end;
    } cases[] = {
        {"1 2 3 4", 7},  {"  12\t7x 5", 6},    {"1 2 3 4 5", 7},          {"1,2 3 4", 1},   {"", 0},
        {"   ", 0},      {"x1 2", 0},          {"007 999999999", 13},     {"1 2 -3 4", {}}, {"+1 2", {}},
        {"1 2-3 4", {}}, {"1234567890 1", {}}, {"1 2 3 12345678901", {}},
    };
    for (const auto& c : cases) {
        unsigned values[4] = {};
        const auto read = Utils::ReadUnsignedNumbers(c.text, values);
        ASSERT_EQ(read.has_value(), c.end.has_value()) << c.text;
        if (!read) {
            continue;
        }
        EXPECT_EQ(read->end, *c.end) << c.text;
        unsigned scanned[4] = {};
        const int count =
            std::sscanf(c.text, "%u %u %u %u", &scanned[0], &scanned[1], &scanned[2], &scanned[3]);
        // sscanf returns EOF, a negative number, when the text ends before a first number; the
        // reader reports 0 there, hence the max.
        EXPECT_EQ(read->count, static_cast<std::size_t>(std::max(count, 0))) << c.text;
        for (std::size_t i = 0; i < read->count; ++i) {
            EXPECT_EQ(values[i], scanned[i]) << c.text << " number " << i;
        }
    }
}

TEST(SrgbToLinear, TruncatesTheConvertedChannel) {
    // The 10 tells truncation from rounding: it converts to about 0.77, which must give 0 and not
    // 1.
    const int channels[] = {0, 10, 50, 128, 200, 255};
    const int linear[] = {0, 0, 8, 55, 147, 255};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Utils::SrgbToLinear(channels[i]), linear[i]) << channels[i];
    }
}

TEST(EqualsIgnoreCase, ComparesWholeTextsWithoutCase) {
    EXPECT_TRUE(Utils::EqualsIgnoreCase("Portal2", "portal2"));
    EXPECT_TRUE(Utils::EqualsIgnoreCase("APERTURE TAG", "Aperture Tag"));
    EXPECT_TRUE(Utils::EqualsIgnoreCase("", ""));
    EXPECT_FALSE(Utils::EqualsIgnoreCase("portal2 ", "portal2"));
    EXPECT_FALSE(Utils::EqualsIgnoreCase("portal", "portal2"));
    EXPECT_FALSE(Utils::EqualsIgnoreCase("portal2", "portal3"));
    // The lengths are given so that the texts go on past the null character; a comparison that
    // stopped there would call these two equal.
    EXPECT_FALSE(Utils::EqualsIgnoreCase(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(EndsWith, MatchesTheSuffixExactly) {
    EXPECT_TRUE(Utils::EndsWith("run.dem", ".dem"));
    EXPECT_TRUE(Utils::EndsWith(".dem", ".dem"));
    EXPECT_TRUE(Utils::EndsWith("run.dem", ""));
    EXPECT_TRUE(Utils::EndsWith("", ""));
    EXPECT_FALSE(Utils::EndsWith("run.DEM", ".dem"));
    // A text shorter than the suffix must give false without reading before its start.
    EXPECT_FALSE(Utils::EndsWith("dem", ".dem"));
    EXPECT_FALSE(Utils::EndsWith("run.dem ", ".dem"));
}

TEST(Format, FormatsTextsOfAnyLength) {
    EXPECT_EQ(Utils::Format("%s %d %.2f", "tick", -42, 1.0 / 3), "tick -42 0.33");
    EXPECT_EQ(Utils::Format("%s", ""), "");
    // Long enough that a small fixed buffer would cut the text; the 7 after it shows that the end
    // arrives too.
    const std::string longText(100000, 'x');
    EXPECT_EQ(Utils::Format("<%s>%d", longText.c_str(), 7), "<" + longText + ">7");
}

} // namespace
