#include "Utils/PatternScanner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/HexBytes.hpp"

namespace {

constexpr int NoMatch = -1;

struct FindCase {
    const char* name;
    const char* signature;
    const char* bytes;
    int offset; // of the match in bytes, or NoMatch
};

const FindCase FindCases[] = {
    {"Plain", "AA BB", "AA BB", 0},
    {"LaterInTheRegion", "BB CC", "AA BB CC", 1},
    {"MissingByte", "AA BB", "AA CC", NoMatch},
    {"RunsOutInsideAMatch", "AA BB", "11 AA", NoMatch},
    // The repeated first byte fails the partial match and is not tried again as a start.
    {"PartialMatchSwallowsTheNextStart", "AA BB", "AA AA BB", NoMatch},
    {"PartialMatchSwallowsAnOverlappingMatch", "AA BB CC", "AA BB AA BB CC", NoMatch},
    {"PartialMatchEndedByAnotherByte", "AA BB CC", "AA BB 00 AA BB CC", 3},
    {"LeadingWildcardTakesAnyByte", "? BB", "37 BB", 0},
    {"LeadingWildcardRestartsAfterAMismatch", "? BB", "11 22 33 BB", 2},
    // 22 fails the match that 11 started and is not tried again as the wildcard.
    {"LeadingWildcardSwallowedByAFailedStart", "? BB", "11 22 BB", NoMatch},
    {"WildcardsInside", "AA ? ? DD", "AA 01 02 DD", 0},
    {"WildcardAtTheEndWithItsBlank", "AA ? ", "00 AA 11 22", 1},
    // The blank after a final "?" asks for one more byte before the match is returned.
    {"WildcardAtTheEndNeedsOneMoreByte", "AA ? ", "00 AA 11", NoMatch},
    {"WildcardAtTheEndWithoutBlank", "AA ?", "00 AA 11", 1},
    {"LowerCaseDigits", "25 2d 38", "25 2D 38", 0},
    {"MixedCaseDigits", "aB Cd", "AB CD", 0},
    {"NonHexDigitsReadAsZero", "zz 1x", "00 10", 0},
    {"EmptySignature", "", "AA BB", NoMatch},
    {"EmptyRegion", "AA", "", NoMatch},
};

class PatternScannerFind : public testing::TestWithParam<FindCase> {};

TEST_P(PatternScannerFind, FollowsTheMatchingRules) {
    const auto& c = GetParam();
    const std::vector<std::uint8_t> bytes = HexBytes(c.bytes);
    const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t match = PatternScanner::Find(first, first + bytes.size(), c.signature);
    if (c.offset == NoMatch) {
        EXPECT_EQ(match, 0u);
    } else {
        EXPECT_EQ(match, first + c.offset);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PatternScannerFind, testing::ValuesIn(FindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PatternScanner, FindStaysInsideTheRange) {
    const auto bytes = HexBytes("AA BB CC DD");
    const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
    EXPECT_EQ(PatternScanner::Find(first, first + 2, "BB CC"), 0u);
    EXPECT_EQ(PatternScanner::Find(first + 1, first + 3, "AA BB"), 0u);
    EXPECT_EQ(PatternScanner::Find(first + 1, first + 3, "BB CC"), first + 1);
}

struct FindAllCase {
    const char* name;
    const char* signature;
    const char* bytes;
    std::vector<int> offsets;
};

const FindAllCase FindAllCases[] = {
    // 3 bytes, 8 characters: the next search starts 8 bytes after a match.
    {"MatchesFourApartGiveOnlyTheFirst", "AA BB CC", "AA BB CC 00 AA BB CC 00", {0}},
    {"MatchesEightApartGiveBoth", "AA BB CC", "AA BB CC 00 00 00 00 00 AA BB CC", {0, 8}},
    {"WildcardTextIsShorter", "AA ? CC", "AA 00 CC 00 00 00 00 AA 11 CC", {0, 7}},
    {"NoMatch", "AA BB CC", "AA BB 00", {}},
    {"EmptySignature", "", "AA BB", {}},
};

class PatternScannerFindAll : public testing::TestWithParam<FindAllCase> {};

TEST_P(PatternScannerFindAll, ResumesAfterTheSignatureText) {
    const auto& c = GetParam();
    const std::vector<std::uint8_t> bytes = HexBytes(c.bytes);
    const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
    std::vector<std::uintptr_t> expected;
    for (const int offset : c.offsets)
        expected.push_back(first + offset);
    EXPECT_EQ(PatternScanner::FindAll(first, first + bytes.size(), c.signature), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatternScannerFindAll, testing::ValuesIn(FindAllCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PatternScanner, ModuleThatIsNotLoadedGivesNothing) {
    EXPECT_EQ(PatternScanner::Scan("no-such-module.dll", "AA BB"), 0u);
    EXPECT_TRUE(PatternScanner::ScanAll("no-such-module.dll", "AA BB").empty());
    const PatternScanner::ListEntry entries[] = {{"AA BB", {0, 1}}};
    EXPECT_TRUE(PatternScanner::ScanList("no-such-module.dll", entries).empty());
}

} // namespace
