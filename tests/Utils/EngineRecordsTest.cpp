// The text form of an entity-input value as the engine hands it over.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "Utils/EngineRecords.hpp"

namespace {

EntityInputValue Value(int type, int word) {
    EntityInputValue value;
    std::memset(&value, 0xA5, sizeof(value));
    value.value.integer = word;
    value.type = type;
    return value;
}

TEST(EntityInputValue, ToStringByType) {
    struct {
        int type;
        int word;
        const char* text;
    } cases[] = {
        {EntityInputValue::Integer, 42, "42"},
        {EntityInputValue::Integer, -7, "-7"},
        {EntityInputValue::Integer, INT_MIN, "-2147483648"},
        {EntityInputValue::Boolean, 1, "true"},
        {EntityInputValue::Boolean, 0x100, "false"},
        {EntityInputValue::Boolean, 0, "false"},
        {1, 42, ""},
        {0, 42, ""},
        {7, 42, ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(Value(c.type, c.word).ToString(), c.text) << c.type << " " << c.word;
    }
}

TEST(EntityInputValue, TextIsTheValuesOwnText) {
    const char* text = "Trigger";
    auto value = Value(EntityInputValue::Text, 0);
    value.value.text = text;
    EXPECT_EQ(value.ToString(), text);
}

// The engine stores the empty text of a string value as a null word.
TEST(EntityInputValue, NullTextIsTheEmptyText) {
    auto value = Value(EntityInputValue::Text, 0);
    ASSERT_EQ(value.value.text, nullptr);
    ASSERT_NE(value.ToString(), nullptr);
    EXPECT_STREQ(value.ToString(), "");
}

} // namespace
