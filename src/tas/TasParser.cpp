#include "tas/TasParser.hpp"

#include "tas/TasTool.hpp"
#include "Utils/Utils.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

constexpr const char* ButtonLetters = "jduzbo";

struct LoopInfo {
    std::vector<TasScriptLine> outerLines;
    std::shared_ptr<LoopInfo> parent;
    int startLine = 0;
    int count = 0;
    std::size_t outerBytes = 0;
};

// What a line or framebulk costs in memory, near enough to bound what a script can expand to.
std::size_t LineBytes(const TasScriptLine& line) {
    std::size_t bytes = sizeof(TasScriptLine);
    for (const auto& token : line.tokens) {
        bytes += sizeof(TasToken) + token.text.size();
    }
    return bytes;
}

std::size_t FramebulkBytes(const TasFramebulk& fb) {
    std::size_t bytes = sizeof(TasFramebulk) + fb.toolCommands.size() * sizeof(TasToolCommand);
    for (const auto& command : fb.commands) {
        bytes += sizeof(std::string) + command.size();
    }
    return bytes;
}

TasParserException TooLarge(const TasParserLimits& limits) {
    return TasParserException(Utils::Format("script too large (more than %u MiB in memory)",
                                            static_cast<unsigned>(limits.memoryBytes >> 20)));
}

std::string TickRangeMessage(const char* what) {
    return Utils::Format("%s out of range (largest tick is %d)", what, TasParser::MaxTick);
}

TasParserException LineError(const std::string& path, int lineNumber, const char* message) {
    return TasParserException(
        Utils::Format("[%s:%u] %s", path.c_str(), static_cast<unsigned>(lineNumber), message));
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool CommentAt(std::string_view line, std::size_t p) {
    return p + 1 < line.size() && line[p] == '/' && line[p + 1] == '/';
}

TasToken MakeWordToken(std::string text) {
    TasToken token;
    token.text = std::move(text);
    const char* begin = token.text.c_str();
    const char* wordEnd = begin + token.text.size();

    char* end = nullptr;
    errno = 0;
    long integer = std::strtol(begin, &end, 10);
    if (end == wordEnd) {
        token.type = TasTokenType::Integer;
        if (errno == ERANGE || integer < INT_MIN || integer > INT_MAX) {
            token.outOfRange = true;
        } else {
            token.intValue = static_cast<int>(integer);
        }
        return token;
    }

    float number = std::strtof(begin, &end);
    if (end == wordEnd) {
        token.type = TasTokenType::Float;
        token.floatValue = number;
        return token;
    }
    token.type = TasTokenType::String;
    return token;
}

TasToken MakePunctuation(TasTokenType type, char c) {
    TasToken token;
    token.type = type;
    token.text = std::string(1, c);
    return token;
}

// Fills `tokens` (emptied first) with the tokens of one line.
void TokenizeLine(std::string_view line, std::vector<TasToken>& tokens) {
    tokens.clear();
    // Separators seen: 0 before the tick's '>', 1 movement, 2 view, 3 buttons, 4 commands, 5 tools.
    int separators = 0;
    std::size_t p = 0;
    for (;;) {
        while (p < line.size() && IsBlank(line[p])) {
            ++p;
        }
        if (p >= line.size() || CommentAt(line, p)) {
            break;
        }
        char c = line[p];
        if (separators == 0 && c == '+') {
            tokens.push_back(MakePunctuation(TasTokenType::Plus, c));
            ++p;
        } else if (separators == 0 && c == '>') {
            tokens.push_back(MakePunctuation(TasTokenType::Greater, c));
            ++separators;
            ++p;
        } else if (c == '|') {
            tokens.push_back(MakePunctuation(TasTokenType::Bar, c));
            ++separators;
            ++p;
        } else if (c == ';') {
            tokens.push_back(MakePunctuation(TasTokenType::Semicolon, c));
            ++p;
        } else if (separators == 4) {
            // A command line is kept as written; '|' and "//" inside double quotes belong to it.
            std::size_t end = p;
            bool inQuotes = false;
            while (end < line.size() && (inQuotes || (line[end] != '|' && !CommentAt(line, end)))) {
                if (line[end] == '"') {
                    inQuotes = !inQuotes;
                }
                ++end;
            }
            TasToken token;
            token.type = TasTokenType::String;
            token.text = std::string(line.substr(p, end - p));
            tokens.push_back(std::move(token));
            p = end;
        } else {
            std::size_t end = p + 1;
            if (separators == 3) {
                // Buttons: "JD10u" reads as J, D, 10, u.
                if (IsDigit(c)) {
                    while (end < line.size() && IsDigit(line[end])) {
                        ++end;
                    }
                }
            } else {
                while (end < line.size()) {
                    char next = line[end];
                    if (IsBlank(next) || next == '|' || next == ';' || CommentAt(line, end) ||
                        (separators == 0 && (next == '+' || next == '>'))) {
                        break;
                    }
                    ++end;
                }
            }
            tokens.push_back(MakeWordToken(std::string(line.substr(p, end - p))));
            p = end;
        }
    }
}

// The float as printf's "%.9f" writes it in the C locale, whatever locale the game runs in. The
// text grows to fit: a float as large as 3e38 takes 39 digits before the point.
void AppendFixed9(std::string& text, float value) {
    char digits[64];
    auto result = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::fixed, 9);
    text.append(digits, result.ptr);
}

// For integer tokens whose value did not fit an int, only the sign is known.
bool IsNegative(const TasToken& token) {
    return token.outOfRange ? (!token.text.empty() && token.text[0] == '-') : token.intValue < 0;
}

float VectorComponent(const TasToken& token) {
    float value = token.floatValue;
    if (token.type == TasTokenType::Integer) {
        // An integer too long for an int is still an ordinary float.
        value =
            token.outOfRange ? std::strtof(token.text.c_str(), nullptr) : static_cast<float>(token.intValue);
    }
    if (!std::isfinite(value)) {
        throw TasParserException(
            Utils::Format("vector component '%s' is not a finite number", token.text.c_str()));
    }
    return value;
}

bool IsVectorComponent(const TasToken& token) {
    return token.type == TasTokenType::Integer || token.type == TasTokenType::Float;
}

bool IsWord(const TasToken& token) {
    return token.type >= TasTokenType::Integer;
}

void ParseButton(const TasScriptLine& line, int& i, TasFramebulk& fb, int holdEnd[TasButtonCount]) {
    const auto& tokens = line.tokens;
    const TasToken& token = tokens[i];
    if (token.type != TasTokenType::String) {
        throw TasParserException("expected string token");
    }
    if (token.text.size() != 1) {
        throw TasParserException("button token too long !!! THIS IS A PARSER BUG !!!");
    }
    char letter = token.text[0];
    bool press = letter >= 'A' && letter <= 'Z';
    if (press) {
        letter = static_cast<char>(letter - 'A' + 'a');
    }
    const char* found = std::char_traits<char>::find(ButtonLetters, TasButtonCount, letter);
    if (found == nullptr) {
        throw TasParserException("invalid button character");
    }
    int button = static_cast<int>(found - ButtonLetters);

    std::size_t next = static_cast<std::size_t>(i) + 1;
    if (press && next < tokens.size() && tokens[next].type == TasTokenType::Integer) {
        const TasToken& count = tokens[next];
        if (IsNegative(count) || (!count.outOfRange && count.intValue < 1)) {
            throw TasParserException("button pressed for less than one tick");
        }
        if (count.outOfRange || count.intValue > TasParser::MaxTick - fb.tick) {
            throw TasParserException(TickRangeMessage("button hold"));
        }
        holdEnd[button] = fb.tick + count.intValue;
        ++i;
    }
    fb.buttonStates[button] = press;
    ++i;
}

void ParseTools(const TasScriptLine& line, int& i, TasFramebulk& fb) {
    const auto& tokens = line.tokens;
    std::vector<std::string> words;
    while (static_cast<std::size_t>(i) < tokens.size() && IsWord(tokens[i])) {
        words.push_back(tokens[i].text);
        ++i;
    }
    if (static_cast<std::size_t>(i) < tokens.size()) {
        TasTokenType stop = tokens[i].type;
        if (stop == TasTokenType::Semicolon) {
            ++i;
        } else if (stop != TasTokenType::Bar) {
            throw TasParserException("unexpected token in tools field");
        }
    }
    if (auto command = TasParser::ParseToolCommand(words)) {
        fb.toolCommands.push_back(std::move(*command));
    }
}

} // namespace

std::vector<TasFramebulk> TasParser::ParseFile(const std::string& path, TasStartInfo& startInfo,
                                               const TasParserLimits& limits) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        throw TasParserException(Utils::Format("[%s] failed to open the file", path.c_str()));
    }
    std::string text;
    char chunk[65536];
    while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (text.size() > limits.fileBytes) {
            throw TasParserException(Utils::Format("[%s] file too large (more than %u MiB)", path.c_str(),
                                                   static_cast<unsigned>(limits.fileBytes >> 20)));
        }
    }
    if (file.bad()) {
        throw TasParserException(Utils::Format("[%s] failed to read the file", path.c_str()));
    }
    return ParseText(path, text, startInfo, limits);
}

std::vector<TasFramebulk> TasParser::ParseText(const std::string& path, std::string_view text,
                                               TasStartInfo& startInfo, const TasParserLimits& limits) {
    std::vector<TasScriptLine> lines;
    try {
        lines = Tokenize(text, limits);
    } catch (const TasParserException& e) {
        throw TasParserException(Utils::Format("[%s] %s", path.c_str(), e.what()));
    }
    lines = ExpandLoops(path, std::move(lines), limits);
    if (lines.empty()) {
        throw TasParserException(Utils::Format("[%s] no lines in TAS script", path.c_str()));
    }
    try {
        startInfo = ParseStartLine(lines.front());
    } catch (const TasParserException& e) {
        throw LineError(path, lines.front().lineNumber, e.what());
    }
    lines.erase(lines.begin());
    auto framebulks = ParseFramebulks(path, lines, limits);
    if (framebulks.empty()) {
        throw TasParserException(Utils::Format("[%s] no framebulks in TAS script", path.c_str()));
    }
    return framebulks;
}

std::vector<TasScriptLine> TasParser::Tokenize(std::string_view text, const TasParserLimits& limits) {
    std::vector<TasScriptLine> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::vector<TasToken> scratch;
    std::size_t bytes = 0;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Windows reads scripts in text mode; dropping the carriage return here gives the same
        // lines on both platforms, so a command never ends in an invisible '\r'.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        TokenizeLine(line, scratch);
        if (scratch.empty()) {
            continue;
        }
        // Moved out of a reused buffer, each line's tokens take one allocation of their own size.
        TasScriptLine scriptLine{
            {std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end())}, lineNumber};
        bytes += LineBytes(scriptLine);
        if (bytes > limits.memoryBytes) {
            throw TooLarge(limits);
        }
        lines.push_back(std::move(scriptLine));
    }
    return lines;
}

std::vector<TasScriptLine> TasParser::ExpandLoops(const std::string& path, std::vector<TasScriptLine> lines,
                                                  const TasParserLimits& limits) {
    std::vector<TasScriptLine> current;
    current.reserve(lines.size());
    std::size_t currentBytes = 0;
    // Everything held by the open loops and the current block together.
    std::size_t totalBytes = 0;
    std::shared_ptr<LoopInfo> loop;

    for (auto& line : lines) {
        try {
            const auto& tokens = line.tokens;
            const std::string& first = tokens.front().text;
            if (first == "repeat") {
                if (tokens.size() != 2) {
                    throw TasParserException("invalid repeat line; expected 2 tokens");
                }
                const TasToken& count = tokens[1];
                if (count.type != TasTokenType::Integer) {
                    throw TasParserException("invalid repeat line; expected integer");
                }
                if (IsNegative(count)) {
                    throw TasParserException("invalid repeat line; expected integer >= 0");
                }
                if (count.outOfRange) {
                    throw TasParserException("invalid repeat line; repeat count out of range");
                }
                auto opened = std::make_shared<LoopInfo>();
                opened->outerLines = std::move(current);
                opened->outerBytes = currentBytes;
                opened->parent = loop;
                opened->startLine = line.lineNumber;
                opened->count = count.intValue;
                loop = std::move(opened);
                current = {};
                currentBytes = 0;
            } else if (first == "end") {
                if (tokens.size() != 1) {
                    throw TasParserException("invalid end line; unexpected token");
                }
                if (!loop) {
                    throw TasParserException("end line outside of a loop");
                }
                std::vector<TasScriptLine> body = std::move(current);
                std::size_t bodyBytes = currentBytes;
                std::uint64_t expandedBytes = static_cast<std::uint64_t>(bodyBytes) * loop->count;
                if (totalBytes - bodyBytes + expandedBytes > limits.memoryBytes) {
                    throw TooLarge(limits);
                }
                current = std::move(loop->outerLines);
                currentBytes = loop->outerBytes + static_cast<std::size_t>(expandedBytes);
                totalBytes = totalBytes - bodyBytes + static_cast<std::size_t>(expandedBytes);
                int count = loop->count;
                loop = loop->parent;
                // An empty body is skipped outright: a count near two billion must not spin.
                if (!body.empty()) {
                    current.reserve(current.size() + body.size() * static_cast<std::size_t>(count));
                    for (int copy = 0; copy < count; ++copy) {
                        current.insert(current.end(), body.begin(), body.end());
                    }
                }
            } else {
                std::size_t bytes = LineBytes(line);
                currentBytes += bytes;
                totalBytes += bytes;
                current.push_back(std::move(line));
            }
        } catch (const TasParserException& e) {
            throw LineError(path, line.lineNumber, e.what());
        }
    }

    if (loop) {
        std::string message = Utils::Format("unterminated loop on line %d", loop->startLine);
        for (auto outer = loop->parent; outer; outer = outer->parent) {
            message += Utils::Format("; in an unterminated loop on line %d", outer->startLine);
        }
        throw TasParserException(message);
    }
    return current;
}

TasStartInfo TasParser::ParseStartLine(const TasScriptLine& line) {
    const auto& tokens = line.tokens;
    if (tokens.front().text != "start") {
        throw TasParserException("expected start line");
    }
    if (tokens.size() < 2) {
        throw TasParserException("invalid start line; expected at least 2 tokens");
    }

    struct StartWord {
        const char* word;
        TasStartType type;
        std::size_t tokenCount;
    };
    static constexpr StartWord startWords[] = {
        {"map", TasStartType::Map, 3},          {"save", TasStartType::Save, 3},
        {"cm", TasStartType::ChallengeMode, 3}, {"now", TasStartType::Now, 2},
        {"next", TasStartType::Next, 2},
    };
    const std::string& word = tokens[1].text;
    for (const auto& start : startWords) {
        if (word != start.word) {
            continue;
        }
        if (tokens.size() != start.tokenCount) {
            throw TasParserException(Utils::Format("invalid start line; expected %d tokens, got %d\n",
                                                   static_cast<int>(start.tokenCount),
                                                   static_cast<int>(tokens.size())));
        }
        return TasStartInfo{start.type, start.tokenCount == 3 ? tokens[2].text : std::string()};
    }
    throw TasParserException(Utils::Format("invalid start type '%s'", word.c_str()));
}

int TasParser::ParseTick(int previousTick, const TasScriptLine& line, int* firstFieldToken) {
    const auto& tokens = line.tokens;
    int tick = 0;
    int first = 0;
    if (tokens.front().type == TasTokenType::Plus) {
        if (tokens.size() < 3) {
            throw TasParserException("expected at least 3 tokens");
        }
        const TasToken& delta = tokens[1];
        if (delta.type != TasTokenType::Integer) {
            throw TasParserException("expected integer after +");
        }
        if (tokens[2].type != TasTokenType::Greater) {
            throw TasParserException("expected > after tick");
        }
        if (IsNegative(delta) || (!delta.outOfRange && delta.intValue == 0)) {
            throw TasParserException("expected positive tick delta");
        }
        if (previousTick == -1) {
            throw TasParserException("first framebulk in file is relative");
        }
        if (delta.outOfRange || delta.intValue > MaxTick - previousTick) {
            throw TasParserException(TickRangeMessage("tick"));
        }
        tick = previousTick + delta.intValue;
        first = 3;
    } else {
        const TasToken& absolute = tokens.front();
        if (absolute.type != TasTokenType::Integer) {
            throw TasParserException("expected tick at start of line");
        }
        if (tokens.size() < 2) {
            throw TasParserException("expected at least 2 tokens");
        }
        if (tokens[1].type != TasTokenType::Greater) {
            throw TasParserException("expected > after tick");
        }
        if (IsNegative(absolute)) {
            throw TasParserException("expected non-negative tick");
        }
        if (absolute.outOfRange || absolute.intValue > MaxTick) {
            throw TasParserException(TickRangeMessage("tick"));
        }
        if (absolute.intValue <= previousTick) {
            throw TasParserException(Utils::Format("expected tick > %d", previousTick));
        }
        tick = absolute.intValue;
        first = 2;
    }
    if (firstFieldToken != nullptr) {
        *firstFieldToken = first;
    }
    return tick;
}

Vector3f TasParser::ParseVector(const TasScriptLine& line, int tokenIndex) {
    const auto& tokens = line.tokens;
    std::size_t i = static_cast<std::size_t>(tokenIndex);
    if (i + 1 >= tokens.size()) {
        throw TasParserException("unexpected eol; expected vector");
    }
    if (!IsVectorComponent(tokens[i])) {
        throw TasParserException("expected vector");
    }
    if (!IsVectorComponent(tokens[i + 1])) {
        throw TasParserException(Utils::Format(
            "expected vector B %d '%s'", static_cast<int>(tokens[i + 1].type), tokens[i + 1].text.c_str()));
    }
    return Vector3f(VectorComponent(tokens[i]), VectorComponent(tokens[i + 1]), 0.0f);
}

TasFramebulk TasParser::ParseFramebulkFields(int previousTick, TasFramebulk base, const TasScriptLine& line,
                                             int holdEnd[TasButtonCount]) {
    TasFramebulk fb = std::move(base);
    int i = 0;
    fb.tick = ParseTick(previousTick, line, &i);
    const auto& tokens = line.tokens;
    int field = 0;
    while (static_cast<std::size_t>(i) < tokens.size()) {
        if (tokens[i].type == TasTokenType::Bar) {
            if (++field > 4) {
                throw TasParserException("unexpected |");
            }
            ++i;
            continue;
        }
        switch (field) {
        case 0:
            fb.moveAnalog = ParseVector(line, i);
            i += 2;
            break;
        case 1:
            fb.viewAnalog = ParseVector(line, i);
            i += 2;
            break;
        case 2:
            ParseButton(line, i, fb, holdEnd);
            break;
        case 3:
            if (tokens[i].type != TasTokenType::String) {
                throw TasParserException("unexpected token in command field");
            }
            fb.commands.push_back(tokens[i].text);
            ++i;
            break;
        default:
            ParseTools(line, i, fb);
            break;
        }
    }
    return fb;
}

std::optional<TasToolCommand> TasParser::ParseToolCommand(const std::vector<std::string>& words) {
    if (words.empty()) {
        return std::nullopt;
    }
    for (TasTool* tool : TasTool::GetList()) {
        if (words.front() != tool->name) {
            continue;
        }
        auto params = tool->ParseParams(std::vector<std::string>(words.begin() + 1, words.end()));
        if (!params) {
            throw TasParserException(Utils::Format("bad parameters for tool %s", tool->name));
        }
        return TasToolCommand{tool->GetTool(), std::move(params)};
    }
    throw TasParserException(Utils::Format("unknown tool %s", words.front().c_str()));
}

std::vector<TasFramebulk> TasParser::ParseFramebulks(const std::string& path,
                                                     const std::vector<TasScriptLine>& lines,
                                                     const TasParserLimits& limits) {
    int previousTick = -1;
    int holdEnd[TasButtonCount];
    std::fill(std::begin(holdEnd), std::end(holdEnd), -1);
    std::vector<TasFramebulk> result;
    result.reserve(lines.size());
    std::size_t bytes = 0;

    // Each framebulk starts as a copy of the one before it, or of a default one.
    const TasFramebulk first;
    auto prev = [&]() -> const TasFramebulk& { return result.empty() ? first : result.back(); };
    auto append = [&](TasFramebulk fb) {
        bytes += FramebulkBytes(fb);
        if (bytes > limits.memoryBytes) {
            throw TooLarge(limits);
        }
        result.push_back(std::move(fb));
    };

    // A timed hold ends with a framebulk of its own that copies the one before it, the
    // commands and tool commands included. Only the ticks at which a hold ends are visited, so a
    // long gap between two lines costs nothing.
    auto releaseHoldsBefore = [&](long long limit) {
        for (;;) {
            int next = -1;
            for (int end : holdEnd) {
                if (end != -1 && end < limit && (next == -1 || end < next)) {
                    next = end;
                }
            }
            if (next == -1) {
                return;
            }
            TasFramebulk release = prev();
            release.tick = next;
            for (int button = 0; button < TasButtonCount; ++button) {
                if (holdEnd[button] == next) {
                    release.buttonStates[button] = false;
                    holdEnd[button] = -1;
                }
            }
            append(std::move(release));
        }
    };

    for (const auto& line : lines) {
        try {
            int tick = ParseTick(previousTick, line, nullptr);
            releaseHoldsBefore(tick);

            TasFramebulk base = prev();
            base.commands.clear();
            base.toolCommands.clear();
            for (int button = 0; button < TasButtonCount; ++button) {
                if (holdEnd[button] == tick) {
                    base.buttonStates[button] = false;
                    holdEnd[button] = -1;
                }
            }
            TasFramebulk fb = ParseFramebulkFields(previousTick, std::move(base), line, holdEnd);
            previousTick = fb.tick;
            append(std::move(fb));
        } catch (const TasParserException& e) {
            throw LineError(path, line.lineNumber, e.what());
        }
    }
    try {
        releaseHoldsBefore(LLONG_MAX);
    } catch (const TasParserException& e) {
        throw TasParserException(Utils::Format("[%s] %s", path.c_str(), e.what()));
    }
    return result;
}

float TasParser::ParseNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    float value = std::strtof(begin, &end);
    if (end == begin) {
        throw TasParserException(text + " is not a number");
    }
    if (!std::isfinite(value)) {
        throw TasParserException(text + " is not a finite number");
    }
    return value;
}

std::string TasParser::RawScriptPath(const std::string& scriptPath) {
    std::size_t dot = scriptPath.rfind('.');
    std::string base = dot == std::string::npos ? scriptPath : scriptPath.substr(0, dot);
    return base + "_raw." + "d2uza";
}

std::string TasParser::FormatRawScript(const TasStartInfo& startInfo, std::vector<TasFramebulk> framebulks) {
    std::stable_sort(framebulks.begin(), framebulks.end(),
                     [](const TasFramebulk& a, const TasFramebulk& b) { return a.tick < b.tick; });

    std::string text;
    switch (startInfo.type) {
    case TasStartType::Map:
        text = "start map " + startInfo.param;
        break;
    case TasStartType::ChallengeMode:
        text = "start cm " + startInfo.param;
        break;
    case TasStartType::Save:
        text = "start save " + startInfo.param;
        break;
    case TasStartType::Now:
        text = "start now";
        break;
    default:
        text = "start next";
        break;
    }

    text.reserve(text.size() + framebulks.size() * 64);
    for (const auto& fb : framebulks) {
        text += '\n';
        text += std::to_string(fb.tick);
        text += '>';
        AppendFixed9(text, fb.moveAnalog.x);
        text += ' ';
        AppendFixed9(text, fb.moveAnalog.y);
        text += '|';
        AppendFixed9(text, fb.viewAnalog.x);
        text += ' ';
        AppendFixed9(text, fb.viewAnalog.y);
        text += '|';
        for (int button = 0; button < TasButtonCount; ++button) {
            char letter = ButtonLetters[button];
            text += fb.buttonStates[button] ? static_cast<char>(letter - 'a' + 'A') : letter;
        }
        text += '|';
        for (const auto& command : fb.commands) {
            text += command;
            text += ';';
        }
    }
    return text;
}

bool TasParser::WriteRawScript(const std::string& scriptPath, const TasStartInfo& startInfo,
                               const std::vector<TasFramebulk>& framebulks) {
    std::ofstream file(RawScriptPath(scriptPath), std::ios::out | std::ios::trunc);
    if (!file) {
        return false;
    }
    file << FormatRawScript(startInfo, framebulks);
    file.close();
    return !file.fail();
}
