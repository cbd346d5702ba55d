#pragma once
// The engine's reading of console text, written from the engine's side for the targets that need
// an engine of their own: text splits into lines, a line into arguments. It shares no code with
// the plugin's own reading, so that the two can disagree.
#include <cstddef>
#include <string_view>

#include "Utils/Command.hpp"

namespace fuzz {

inline bool IsBlank(char c) {
    return c != '\0' && static_cast<unsigned char>(c) <= ' ';
}

// Text splits into lines at line feeds and at semicolons outside quotes; a quote ends with its line.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        if (c == '"') {
            quoted = !quoted;
        }
        if ((c == ';' && !quoted) || c == '\n') {
            each(text.substr(start, i - start));
            start = i + 1;
            quoted = false;
        }
    }
}

// Blanks separate arguments; double quotes group one and are dropped; a line too long for the
// engine's record is skipped (false), as is a line of blanks alone.
inline bool Tokenize(std::string_view line, CommandArgs& args) {
    while (!line.empty() && IsBlank(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && IsBlank(line.back())) {
        line.remove_suffix(1);
    }
    if (line.size() >= sizeof(args.argumentText)) {
        return false;
    }
    line.copy(args.argumentText, line.size());
    args.argumentText[line.size()] = '\0';
    const char* read = args.argumentText;
    char* write = args.buffer;
    while (true) {
        while (IsBlank(*read)) {
            ++read;
        }
        if (*read == '\0' || args.count == CommandArgs::MaxArguments) {
            break;
        }
        if (args.count == 1) {
            args.firstArgumentSize = static_cast<int>(read - args.argumentText);
        }
        args.arguments[args.count++] = write;
        if (*read == '"') {
            ++read;
            while (*read != '\0' && *read != '"') {
                *write++ = *read++;
            }
            if (*read == '"') {
                ++read;
            }
        } else {
            while (*read != '\0' && !IsBlank(*read)) {
                *write++ = *read++;
            }
        }
        *write++ = '\0';
    }
    if (args.count == 1) {
        args.firstArgumentSize = static_cast<int>(read - args.argumentText);
    }
    return args.count > 0;
}

} // namespace fuzz
