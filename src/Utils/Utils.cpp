#include "Utils/Utils.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "Utils/Platform.hpp"
#include "Utils/PlatformPath.hpp"

#include <sys/stat.h>

#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Utils {

std::size_t Utf8Prefix(std::string_view text, std::size_t length) {
    if (length >= text.size()) {
        return text.size();
    }
    // A cut before a continuation byte would split its sequence: move back to the sequence's lead.
    // Past three continuation bytes no sequence is valid, and the text was broken already.
    constexpr int LongestSequenceTail = 3;
    const auto continuation = [&](std::size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    for (int step = 0; step < LongestSequenceTail && length > 0 && continuation(length); ++step) {
        --length;
    }
    return length;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int SrgbToLinear(int channel) {
    double x = channel / 255.0;
    double linear = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    return static_cast<int>(linear * 255.0);
}

namespace {

bool AllHex(std::string_view text) {
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The numbers of the decimal form are digits separated by blanks; "%u" alone would also take signs,
// so that "1-2-3" or "-1 0 0" gave wrapped channels.
bool DigitsAndBlanks(std::string_view text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && !std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Reads hexadecimal digits only, where "%2x" would read every pair: six or eight digits give a colour.
std::optional<Color> ParseHex(std::string_view text) {
    if (text.size() != 6 && text.size() != 8) {
        return std::nullopt;
    }
    unsigned values[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < text.size() / 2; ++i) {
        values[i] = static_cast<unsigned>(HexDigit(text[2 * i]) * 16 + HexDigit(text[2 * i + 1]));
    }
    return Color(values[0], values[1], values[2], values[3]);
}

// Three or four numbers read with "%u" that take the whole text.
std::optional<Color> ScanDecimal(const std::string& text) {
    unsigned values[4] = {0, 0, 0, 255};
    int consumed = 0;
    auto length = static_cast<int>(text.size());
    if (std::sscanf(text.c_str(), "%u %u %u %u%n", &values[0], &values[1], &values[2], &values[3],
                    &consumed) == 4 &&
        consumed == length) {
        return Color(values[0] & 0xFF, values[1] & 0xFF, values[2] & 0xFF, values[3] & 0xFF);
    }
    consumed = 0;
    if (std::sscanf(text.c_str(), "%u %u %u%n", &values[0], &values[1], &values[2], &consumed) == 3 &&
        consumed == length) {
        return Color(values[0] & 0xFF, values[1] & 0xFF, values[2] & 0xFF, 255);
    }
    return std::nullopt;
}

} // namespace

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<Color> ParseColor(std::string_view text, bool toLinear) {
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    bool hash = text.front() == '#';
    if (hash) {
        text.remove_prefix(1);
    }
    // Only hexadecimal digits take the hexadecimal forms: "10 2 3" is three decimal numbers.
    auto color = AllHex(text) ? ParseHex(text) : std::nullopt;
    if (!color && !hash && DigitsAndBlanks(text)) {
        color = ScanDecimal(std::string(text));
    }
    if (color && toLinear) {
        color->SetColor(SrgbToLinear(color->Red()), SrgbToLinear(color->Green()), SrgbToLinear(color->Blue()),
                        color->Alpha());
    }
    return color;
}

std::optional<int> ParseInt(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<float> ParseFloat(std::string_view text) {
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<ReadNumbers> ReadUnsignedNumbers(std::string_view text, std::span<unsigned> values) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < values.size()) {
        std::size_t next = at;
        while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) {
            ++next;
        }
        if (next < text.size() && (text[next] == '+' || text[next] == '-')) {
            return std::nullopt;
        }
        std::size_t end = next;
        unsigned value = 0;
        for (; end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])); ++end) {
            value = value * 10 + static_cast<unsigned>(text[end] - '0');
        }
        if (end == next) {
            break;
        }
        if (end - next > 9) {
            return std::nullopt;
        }
        values[count++] = value;
        at = end;
    }
    return ReadNumbers{count, at};
}

std::filesystem::path OwnModulePath() {
#ifdef _WIN32
    // The loader knows which module holds an address. The symbol handler would answer too, but
    // initialising it for the whole process loads every module's symbols, and wine's symbol library
    // (as under Proton) crashes on a module without a name while doing so.
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&OwnModulePath), &module)) {
        return PlatformPath::ModuleFile(module);
    }
#else
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&OwnModulePath), &info) != 0 && info.dli_fname != nullptr) {
        return info.dli_fname;
    }
#endif
    return {};
}

// One look at the file system for the name, one for the opened file.
std::optional<OpenedFile> OpenRegularFile(const std::string& path) {
#ifdef _WIN32
    OpenedFile opened{std::unique_ptr<std::FILE, FileCloser>(PlatformPath::Open(path, "rb")), 0};
    struct _stat64 status;
    if (!opened.file || _fstat64(_fileno(opened.file.get()), &status) != 0 ||
        (status.st_mode & _S_IFMT) != _S_IFREG) {
        return std::nullopt;
    }
#else
    // Opening does not wait for a named pipe's writer; reads of a regular file never wait anyway.
    // With 64-bit offsets: a demo may pass 2 GiB.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_LARGEFILE);
    if (descriptor < 0) {
        return std::nullopt;
    }
    struct stat64 status;
    if (fstat64(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return std::nullopt;
    }
    OpenedFile opened{std::unique_ptr<std::FILE, FileCloser>(fdopen(descriptor, "rb")), 0};
    if (!opened.file) {
        close(descriptor);
        return std::nullopt;
    }
#endif
    opened.size = static_cast<std::uint64_t>(status.st_size);
    return opened;
}

FileRead ReadRegularFile(const std::string& path, std::uint64_t limit, std::string& bytes) {
    auto opened = OpenRegularFile(path);
    if (!opened) {
        return FileRead::Unreadable;
    }
    if (opened->size > limit) {
        return FileRead::TooLarge;
    }
    bytes.resize(static_cast<std::size_t>(opened->size));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), opened->file.get()));
    return std::ferror(opened->file.get()) != 0 ? FileRead::Unreadable : FileRead::Ok;
}

} // namespace Utils
