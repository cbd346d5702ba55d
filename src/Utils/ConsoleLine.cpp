/*
 * Splits console text into commands and takes a command apart into its name and arguments. Except
 * for AsRun, which builds a new string, the results are views into the caller's text, which must
 * outlive them. Commands cuts up a whole text; the other public functions take one command and
 * build on Read.
 */
#include "Utils/ConsoleLine.hpp"

#include "Utils/Utils.hpp"

namespace ConsoleLine {

namespace {

bool IsBlank(char c) {
    // Where char is signed, bytes from 0x80 up would be negative without the cast and count as
    // blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimFront(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view Trim(std::string_view text) {
    text = TrimFront(text);
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && Utils::EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

} // namespace

std::vector<std::string_view> Commands(std::string_view text) {
    std::vector<std::string_view> commands;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The extra step past the last character acts as a line end, so the last command is kept
        // even with its quote still open.
        const char c = i == text.size() ? '\n' : text[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c != '\n' && (c != ';' || quoted)) {
            continue;
        }
        const auto command = Trim(text.substr(start, i - start));
        if (!command.empty()) {
            commands.push_back(command);
        }
        start = i + 1;
        quoted = false;
    }
    return commands;
}

Command Read(std::string_view command) {
    command = TrimFront(command);
    std::size_t end = 0;
    std::string_view name;
    if (!command.empty() && command.front() == '"') {
        const auto close = command.find('"', 1);
        end = close == std::string_view::npos ? command.size() : close + 1;
        // For `"say" hi`, close is 4, so the name is the 3 characters from index 1 and the
        // arguments start from index 5. A lone quote gives an empty name.
        name = command.substr(1, (close == std::string_view::npos ? command.size() : close) - 1);
    } else {
        while (end < command.size() && !IsBlank(command[end])) {
            ++end;
        }
        name = command.substr(0, end);
    }
    return {name, TrimFront(command.substr(end))};
}

std::string AsRun(std::string_view command) {
    const auto [name, arguments] = Read(command);
    std::string text(name);
    if (!arguments.empty()) {
        text += ' ';
        text += arguments;
    }
    return text;
}

std::string_view VariableValue(std::string_view command) {
    auto value = Trim(Read(command).arguments);
    // The closing quote is optional: both `"1"` and `"1` give `1`.
    if (!value.empty() && value.front() == '"') {
        value = Trim(value.substr(1));
        if (!value.empty() && value.back() == '"') {
            value.remove_suffix(1);
        }
    }
    return value;
}

bool BeginsWith(std::string_view command, std::string_view prefix) {
    // The string AsRun returns lives until the comparison is done.
    return StartsWithIgnoreCase(AsRun(command), prefix);
}

bool NameBeginsWith(std::string_view command, std::string_view prefix) {
    return StartsWithIgnoreCase(Read(command).name, prefix);
}

} // namespace ConsoleLine
