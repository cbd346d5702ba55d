#include "Utils/PatternScanner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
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
    {"OnlyWildcards", "? ?", "00 11", 0},
    {"OnlyWildcardsNeedTheirBytes", "? ? ", "00 11", NoMatch},
    {"RepeatedPrefixAfterAFailedStart", "AA AA BB", "AA AA AA BB 00 AA AA BB", 5},
    {"WildcardThenRepeatedBytes", "? AA AA", "AA 00 AA AA", NoMatch},
    // The wildcards after each restart take 00 00 CC as their bytes: the CC at 3 is never compared.
    {"WildcardPhaseAfterMismatches", "? ? CC", "CC 00 00 CC 00 00 CC", NoMatch},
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

// The byte walk exactly as the scanner's rules state it, one byte and one text character at a time:
// the oracle that the scanner's skipping ahead is checked against.
std::uint8_t ReferenceHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return 0;
}

std::uintptr_t ReferenceFind(std::uintptr_t first, std::uintptr_t last, const std::string& signature) {
    std::size_t cursor = 0;
    std::uintptr_t candidate = 0;
    for (std::uintptr_t at = first; at < last; ++at) {
        if (cursor >= signature.size())
            return candidate;
        const bool wildcard = signature[cursor] == '?';
        if (!wildcard) {
            const char low = cursor + 1 < signature.size() ? signature[cursor + 1] : '0';
            const auto value =
                static_cast<std::uint8_t>(ReferenceHexDigit(signature[cursor]) << 4 | ReferenceHexDigit(low));
            if (*reinterpret_cast<const std::uint8_t*>(at) != value) {
                candidate = 0;
                cursor = 0;
                continue;
            }
        }
        if (!candidate)
            candidate = at;
        const std::size_t tokenLength = wildcard ? 1 : 2;
        if (cursor + tokenLength >= signature.size())
            return candidate;
        cursor += tokenLength + 1;
    }
    return 0;
}

std::vector<std::uintptr_t> ReferenceFindAll(std::uintptr_t first, std::uintptr_t last,
                                             const std::string& signature) {
    std::vector<std::uintptr_t> matches;
    while (first < last) {
        const std::uintptr_t match = ReferenceFind(first, last, signature);
        if (!match)
            break;
        matches.push_back(match);
        first = match + signature.size();
    }
    return matches;
}

// Signatures of the kinds that make skipping ahead go wrong: leading wildcards, repeated prefixes,
// a trailing "?" with and without its blank, and the odd texts the cursor reads in its own way.
std::string RandomSignature(std::mt19937& random) {
    static const char* const tokens[] = {"AA", "AA", "AA", "BB", "CC", "?", "?", "aa", "A", "zz", "", "0"};
    static const char* const shapes[] = {"AA AA BB", "? AA AA", "? ? BB", "AA ? ", "AA ?", "? ", "?"};
    if (random() % 8 == 0)
        return shapes[random() % std::size(shapes)];
    std::string text;
    const int count = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += tokens[random() % std::size(tokens)];
    }
    if (random() % 4 == 0)
        text += ' ';
    return text;
}

// Dense images put partial matches, repeats and failed starts everywhere; sparse ones leave long
// stretches between the signature's bytes, over which the scanner jumps and works out where the
// byte walk would have been. The images are longer than the scanner's widest step, so that its
// block search and its byte-wise tail both meet matches.
std::uint8_t RandomImageByte(std::mt19937& random, bool dense) {
    static const std::uint8_t alphabet[] = {0xAA, 0xAA, 0xAA, 0xBB, 0xCC, 0x00, 0xA0};
    if (dense || random() % 12 == 0)
        return alphabet[random() % std::size(alphabet)];
    return static_cast<std::uint8_t>(0x10 + random() % 0x40);
}

TEST(PatternScanner, SkippingAheadFindsWhatTheByteWalkFinds) {
    std::mt19937 random(1106);
    std::vector<std::uint8_t> image(1000);
    for (int round = 0; round < 20000; ++round) {
        const bool dense = round % 2 == 0;
        const std::size_t size = random() % 4 == 0 ? random() % 12 : random() % image.size();
        for (std::size_t i = 0; i < size; ++i)
            image[i] = RandomImageByte(random, dense);
        const std::string signature = RandomSignature(random);
        const auto first = reinterpret_cast<std::uintptr_t>(image.data());
        const std::uintptr_t start = first + (size > 0 ? random() % (size + 1) : 0);
        const std::uintptr_t end = first + size;
        ASSERT_EQ(PatternScanner::Find(start, end, signature), ReferenceFind(start, end, signature))
            << "signature \"" << signature << "\" from byte " << start - first << " of " << size;
        ASSERT_EQ(PatternScanner::FindAll(start, end, signature), ReferenceFindAll(start, end, signature))
            << "signature \"" << signature << "\" from byte " << start - first << " of " << size;
    }
}

// Matches far apart in a large image: every kind of step of the block search, hits at each of its
// positions, and a first fixed byte that is rare.
TEST(PatternScanner, SkippingAheadAgreesOverALargeImage) {
    std::mt19937 random(3);
    std::vector<std::uint8_t> image(1 << 16);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(random() % 64);
    for (int i = 0; i < 200; ++i) {
        const std::size_t at = random() % (image.size() - 8);
        const std::uint8_t planted[] = {0x55, 0x8B, 0xEC, 0x55, 0x55, 0x8B, 0xEC, 0x80};
        std::copy(std::begin(planted), std::end(planted), image.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const auto first = reinterpret_cast<std::uintptr_t>(image.data());
    const auto last = first + image.size();
    for (const std::string signature :
         {"55 8B EC 80", "? 8B EC", "? ? EC 55", "55 55 8B", "8B EC ? ", "EC 80 ?", "55 8B EC ? ? ?"}) {
        for (std::uintptr_t start = first; start < first + 70; start += 7) {
            ASSERT_EQ(PatternScanner::FindAll(start, last, signature),
                      ReferenceFindAll(start, last, signature))
                << signature;
        }
    }
}

TEST(PatternScanner, ModuleThatIsNotLoadedGivesNothing) {
    EXPECT_EQ(PatternScanner::Scan("no-such-module.dll", "AA BB"), 0u);
    EXPECT_TRUE(PatternScanner::ScanAll("no-such-module.dll", "AA BB").empty());
    const PatternScanner::ListEntry entries[] = {{"AA BB", {0, 1}}};
    EXPECT_TRUE(PatternScanner::ScanList("no-such-module.dll", entries).empty());
}

} // namespace
