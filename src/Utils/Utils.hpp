#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Utils/Color.hpp"

namespace Utils {

template <typename... Args>
std::string Format(const char* format, Args... args) {
    int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool EndsWith(std::string_view text, std::string_view suffix);
int SrgbToLinear(int channel);
// The value of one hexadecimal digit, or -1 for any other character.
int HexDigit(char c);
// Eight or six hexadecimal digits (with or without "#"), or three or four decimal numbers
// separated by blanks.
std::optional<Color> ParseColor(std::string_view text, bool toLinear = false);
std::string OwnModulePath();

} // namespace Utils
