// The engine's file-list completion routine and the console's completion
// request.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vstdlib/Cvar.hpp"

namespace vstdlib {
namespace {

namespace fs = std::filesystem;

// Texts are UTF-8 on both platforms; the conversions never go through the
// Windows code page.
fs::path ToPath(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string FromPath(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

char Lower(char c) {
    // tolower is undefined for negative values other than EOF, and bytes of UTF-8 text above 0x7f
    // can be negative as char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// An empty prefix matches every text. Only single bytes are folded, so in the default C locale
// letters outside ASCII must match exactly.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    }
    return true;
}

// The file's name without ".<extension>" when it has that extension
// (compared as the game's file system does, ignoring case); empty otherwise.
std::string StemWithExtension(const std::string& fileName, std::string_view extension) {
    // Demands at least one character before the dot: with extension "dem", the name ".dem" is
    // rejected.
    if (fileName.size() <= extension.size() + 1)
        return {};
    // For "demo1.dem" and "dem" this is 9 - 3 - 1 = 5, the place of the dot, and the stem is
    // "demo1".
    const std::size_t dot = fileName.size() - extension.size() - 1;
    if (fileName[dot] != '.')
        return {};
    const std::string_view suffix = std::string_view(fileName).substr(dot + 1);
    // The suffix is exactly as long as the extension, so this prefix test amounts to full
    // equality.
    if (!StartsWithIgnoreCase(suffix, extension))
        return {};
    return fileName.substr(0, dot);
}

std::vector<std::string> FindCompletions(const FileCompletionRecord& record, std::string_view partial) {
    const std::string& gameDirectory = Engine().gameDirectory;
    // Without this, the search would run relative to the process's working directory.
    if (gameDirectory.empty())
        return {};
    fs::path folder = ToPath(gameDirectory);
    if (record.subdirectory != nullptr && record.subdirectory[0] != '\0') {
        folder /= ToPath(record.subdirectory);
    }
    std::vector<std::string> lines;
    std::error_code error;
    // The error-code forms make a missing folder or a failed step end the loop instead of
    // throwing.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // A failed status query skips just this entry, because increment sets the error anew
        // before the loop tests it.
        if (!it->is_regular_file(error))
            continue;
        const std::string stem = StemWithExtension(FromPath(it->path().filename()), record.extension);
        if (stem.empty())
            continue;
        std::string line = std::string(record.command) + " " + stem;
        // Leaves room for the terminator in a 64-byte row. Matching uses the shortened line, so a
        // partial text longer than 63 bytes finds nothing.
        line.resize(std::min<std::size_t>(line.size(), kCompletionLength - 1));
        if (StartsWithIgnoreCase(line, partial))
            lines.push_back(std::move(line));
    }
    // unique removes only neighbouring duplicates, which shortened names can produce, so sorting
    // comes first. The cut to 64 lines comes last and keeps the first ones in order.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    if (lines.size() > static_cast<std::size_t>(kCompletionCount))
        lines.resize(kCompletionCount);
    return lines;
}

} // namespace
} // namespace vstdlib

using namespace vstdlib;

TB_EXPORT int TB_THISCALL Testbed_Cvar_FileListCompletion(const FileCompletionRecord* self,
                                                          const char* partial, CompletionLines lines) {
    if (self == nullptr || self->command == nullptr || self->extension == nullptr || lines == nullptr) {
        return 0;
    }
    std::vector<std::string> found;
    try {
        found = FindCompletions(*self, partial != nullptr ? partial : "");
    } catch (...) {
        // A file name the platform cannot convert, or no memory: no
        // completions rather than an exception into the caller.
        return 0;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Copies the terminator too; FindCompletions has already limited both the line length and
        // the number of lines to what the caller's array holds.
        std::memcpy(lines[i], found[i].c_str(), found[i].size() + 1);
    }
    return static_cast<int>(found.size());
}

TB_EXPORT void Testbed_Cvar_SetGameDirectory(const char* path) {
    Engine().gameDirectory = path != nullptr ? path : "";
}

// Returns -1 when there is no command or no completion to ask, and otherwise the number of lines,
// which may be 0.
TB_EXPORT int Testbed_Cvar_Complete(const char* partial, char* out, int size) {
    Engine();
    CopyOut("", out, size);
    if (partial == nullptr)
        return -1;
    const std::string_view text(partial);
    // Without a blank, find gives npos and substr takes the whole text; "listdemo de" gives
    // "listdemo".
    const std::string name(text.substr(0, text.find(' ')));
    EntryRecord* entry = FindEntry(name.c_str());
    if (entry == nullptr || !IsCommand(entry))
        return -1;
    // The base is the record's first member, so the address is the same; the IsCommand test above
    // is what makes this the right type.
    const auto* command = reinterpret_cast<const CommandRecord*>(entry);
    if ((command->callbackFlags & kHasCompletion) == 0 || command->completion == nullptr) {
        return -1;
    }
    char lines[kCompletionCount][kCompletionLength] = {};
    // The callback may be a plugin's own, so its count is held to the rows that exist before they
    // are read.
    const int count = std::clamp(command->completion(partial, lines), 0, kCompletionCount);
    std::string joined;
    for (int i = 0; i < count; ++i) {
        lines[i][kCompletionLength - 1] = '\0';
        if (i > 0)
            joined += '\n';
        joined += lines[i];
    }
    CopyOut(joined, out, size);
    return count;
}
