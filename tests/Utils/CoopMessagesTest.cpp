// The coop channel's wire form: lines said on one machine and read back from the chat on the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Utils/CoopMessages.hpp"

namespace {

using CoopMessages::Decode;
using CoopMessages::Encode;

// Takes ints so that a list can mix character literals with values such as 0xFF. The cast keeps
// the low eight bits, so values must lie in 0 to 255 to come through unchanged.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (int value : values) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Of the nine bytes 'A', 'z' and '9' stay as they are and six become '#' with two digits, which
// makes 21 characters. The zero byte in the middle shows that the size, not a terminator, ends the
// payload.
TEST(CoopMessagesEncode, KeepsLettersAndDigitsAndEscapesEveryOtherByteInUpperCaseHex) {
    const auto payload = Bytes({0x41, 0x3A, 0x00, 0xFF, 'z', '9', ' ', '#', 0x80});
    const auto line = Encode("srtimer", payload.data(), static_cast<int>(payload.size()));
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "say !MOX:srtimer:A#3A#00#FFz9#20#23#80");
}

// The type is written as it is and a ':' ends it, so a colon or blank inside it would spoil the
// line, while the hyphen of "coop-reset" is accepted. Null data is an empty payload with size 0
// and refused with size 3.
TEST(CoopMessagesEncode, RefusesTypesThatCannotTravelUnescaped) {
    const char data[] = "x";
    for (const char* type : {"", "a:b", "two words", "tab\there"}) {
        EXPECT_FALSE(Encode(type, data, 1)) << type;
    }
    EXPECT_TRUE(Encode("coop-reset", nullptr, 0));
    EXPECT_FALSE(Encode("nettoast", nullptr, 3)) << "a size without data";
}

TEST(CoopMessagesDecode, EveryByteValueSurvivesTheRoundTripThroughTheChat) {
    std::vector<std::uint8_t> payload;
    // The counter is an int because a one-byte counter would wrap from 255 to 0 and the loop would
    // not end.
    for (int value = 0; value < 256; ++value) {
        payload.push_back(static_cast<std::uint8_t>(value));
    }
    const auto line = Encode("cm-flags", payload.data(), static_cast<int>(payload.size()));
    ASSERT_TRUE(line);
    // The engine shows the said text after the speaker's name, with a newline.
    const auto message = Decode("blue: " + line->substr(4) + "\n");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, "cm-flags");
    EXPECT_EQ(message->payload, payload);
}

// One chat line and what Decode should make of it. The type and payload are compared just for
// messages, so rows that expect a refusal leave them empty.
struct ChatCase {
    const char* name;
    const char* line;
    bool isMessage;
    const char* type;
    std::vector<std::uint8_t> payload;
};

class CoopMessagesChatLines : public testing::TestWithParam<ChatCase> {};

TEST_P(CoopMessagesChatLines, AreMessagesOnlyInTheExactWireForm) {
    const auto& c = GetParam();
    const auto message = Decode(c.line);
    // Ends the test on a mismatch, so the message is read below only when there is one.
    ASSERT_EQ(message.has_value(), c.isMessage);
    if (c.isMessage) {
        EXPECT_EQ(message->type, c.type);
        EXPECT_EQ(message->payload, c.payload);
    }
}

// Decode takes lower-case hex although Encode writes upper case. "#-1" and "# 1" are refused,
// though a lenient number parser would take the sign or blank. With two markers the last one
// counts: the final row yields "srtimer" and the byte 1, not "coop-reset".
INSTANTIATE_TEST_SUITE_P(
    Lines, CoopMessagesChatLines,
    testing::Values(ChatCase{"Plain", "blue: !MOX:nettoast:Hi#21\n", true, "nettoast",
                             Bytes({'H', 'i', '!'})},
                    ChatCase{"EmptyPayload", "orange: !MOX:coop-reset:\n", true, "coop-reset", {}},
                    ChatCase{"LowerCaseHex", "blue: !MOX:t:#ff#0a\n", true, "t", Bytes({0xFF, 0x0A})},
                    ChatCase{"NoNewline", "blue: !MOX:nettoast:Hi", false, "", {}},
                    ChatCase{"NoColonAfterType", "blue: !MOX:nettoast\n", false, "", {}},
                    ChatCase{"NoMarker", "blue: hello there\n", false, "", {}},
                    ChatCase{"EmptyType", "blue: !MOX::abc\n", false, "", {}},
                    ChatCase{"HashAtEnd", "blue: !MOX:t:ab#\n", false, "", {}},
                    ChatCase{"HashOneDigit", "blue: !MOX:t:#A\n", false, "", {}},
                    ChatCase{"HashNotHex", "blue: !MOX:t:#G1\n", false, "", {}},
                    ChatCase{"HashSignedHex", "blue: !MOX:t:#-1\n", false, "", {}},
                    ChatCase{"HashBlankHex", "blue: !MOX:t:# 1\n", false, "", {}},
                    ChatCase{"BlankInPayload", "blue: !MOX:t:a b\n", false, "", {}},
                    ChatCase{"ColonInPayload", "blue: !MOX:t:a:b\n", false, "", {}},
                    // A name that holds the marker: the line is what the player said after it.
                    ChatCase{"MarkerInNameOnly", "x: !MOX:coop-reset:: hello\n", false, "", {}},
                    ChatCase{"MarkerInNameBeforeType", "x: !MOX:coop-reset: AB\n", false, "", {}},
                    ChatCase{"MarkerInNameAndText", "x: !MOX:coop-reset:: !MOX:srtimer:#01\n", true,
                             "srtimer", Bytes({1})}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
