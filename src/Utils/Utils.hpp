#pragma once
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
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

// A wide sum brought back into an int: the nearest int, never a wrapped one.
constexpr int SaturateToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}
constexpr int SaturatingAdd(int value, std::int64_t added) {
    return SaturateToInt(std::int64_t{value} + added);
}
// A floating-point number as an int: truncated toward zero, the nearest int beyond int's range, 0
// for a value that is not a number (where a plain conversion is undefined).
constexpr int TruncateToInt(double value) {
    if (!(value == value)) {
        return 0;
    }
    return static_cast<int>(std::clamp(value, double{INT_MIN}, double{INT_MAX}));
}

// The length of the longest start of `text`, at most `length` bytes, that ends at a character
// boundary of UTF-8: a cut there leaves no sequence incomplete.
std::size_t Utf8Prefix(std::string_view text, std::size_t length);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool EndsWith(std::string_view text, std::string_view suffix);
int SrgbToLinear(int channel);
// The value of one hexadecimal digit, or -1 for any other character.
int HexDigit(char c);
// Eight or six hexadecimal digits (with or without "#"), or three or four decimal numbers
// separated by blanks.
std::optional<Color> ParseColor(std::string_view text, bool toLinear = false);
// A whole decimal number that is the entire text and fits an int: no blanks, no '+', no fraction.
std::optional<int> ParseInt(std::string_view text);
// A finite number that is the entire text and fits a float: no blanks, no '+', no "nan" or "inf".
std::optional<float> ParseFloat(std::string_view text);

// What sscanf's "%u %u ..." reads from the start of a text: how many numbers went into `values`
// (at most its size) and where the reading stopped. Only where that reading is plain: unsigned
// numbers of at most nine digits with blanks between them. A sign or a longer number, where the C
// library's own conversion decides, gives nothing: the caller scans with sscanf itself.
struct ReadNumbers {
    std::size_t count;
    std::size_t end;
};
std::optional<ReadNumbers> ReadUnsignedNumbers(std::string_view text, std::span<unsigned> values);
// The file the plugin was loaded from; empty when it cannot be told.
std::filesystem::path OwnModulePath();

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A regular file opened for reading, with its size as it was opened.
struct OpenedFile {
    std::unique_ptr<std::FILE, FileCloser> file;
    std::uint64_t size;
};

// None for a missing file, a folder or a device. Anything but a regular file is closed again
// without a read: a named pipe would wait for a writer.
std::optional<OpenedFile> OpenRegularFile(const std::string& path);

enum class FileRead { Ok, Unreadable, TooLarge };
// The whole of a regular file, opened as OpenRegularFile opens it, when it holds at most `limit`
// bytes: a link to an endless device or a file of gigabytes is refused before a byte is read.
FileRead ReadRegularFile(const std::string& path, std::uint64_t limit, std::string& bytes);

} // namespace Utils
