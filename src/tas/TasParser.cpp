#include "tas/TasParser.hpp"

#include "tas/TasTool.hpp"
#include "Utils/Files.hpp"
#include "Utils/Utils.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <system_error>

// The parser reads a script in one pass over its text: each line is read into tokens in a buffer
// that every line reuses, and a line outside the loops becomes its framebulk at once. The stages
// keep the order in which their errors are reported: a script too large to hold beats any loop
// error, which beats the start line's and the framebulks' errors, so those are kept until the whole
// text has been read. The lines of a loop's body are read again for each copy.
namespace {

constexpr const char* ButtonLetters = "jduzbo";

// A token as the parser reads it: the text is a view of the script (or of a TasToken's own text),
// so that a script's words are never copied on the way; TasToken and TasScriptLine are what the
// functions of the interface hand out and take in.
struct Token {
    TasTokenType type = TasTokenType::String;
    std::string_view text;
    int intValue = 0;
    float floatValue = 0.0f;
    bool outOfRange = false;

    Token(TasTokenType type, std::string_view text, int intValue = 0, float floatValue = 0.0f,
          bool outOfRange = false)
        : type(type), text(text), intValue(intValue), floatValue(floatValue), outOfRange(outOfRange) {}
};

// What a line costs in memory as the interface holds it, near enough to bound what a script can
// expand to.
std::size_t LineBytes(std::span<const Token> tokens) {
    std::size_t bytes = sizeof(TasScriptLine);
    for (const auto& token : tokens) {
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

// A space, or one of '\t', '\n', '\v', '\f' and '\r', which are consecutive codes.
bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool CommentAt(std::string_view line, std::size_t p) {
    return p + 1 < line.size() && line[p] == '/' && line[p + 1] == '/';
}

// A word with a terminating null, as the C library's conversions read it.
class TerminatedWord {
public:
    explicit TerminatedWord(std::string_view word) : size(word.size()) {
        if (word.size() < sizeof(local)) {
            std::copy(word.begin(), word.end(), local);
            local[word.size()] = '\0';
            text = local;
        } else {
            heap.assign(word);
            text = heap.c_str();
        }
    }

    const char* Begin() const { return text; }
    const char* End() const { return text + size; }

private:
    // Most words of a script are short numbers and names.
    char local[32];
    std::string heap;
    const char* text;
    std::size_t size;
};

// Whether from_chars reads the word as strtol and strtof read it: it takes no '+', no "0x" and no
// inf or nan, so it reads here only words that start with a digit or a point after an optional '-'.
bool DecimalForm(std::string_view word) {
    const std::size_t lead = !word.empty() && word[0] == '-' ? 1 : 0;
    return lead < word.size() && (IsDigit(word[lead]) || word[lead] == '.');
}

// A decimal word read by from_chars, which gives strtol's and strtof's answer where it takes the
// whole word, without their copy of the word and in fewer instructions; false, with the token
// unchanged, for any other word.
bool ReadDecimalWord(Token& token) {
    const char* const first = token.text.data();
    const char* const last = first + token.text.size();
    int integer = 0;
    const auto [integerEnd, integerError] = std::from_chars(first, last, integer);
    if (integerEnd == last) {
        token.type = TasTokenType::Integer;
        token.outOfRange = integerError == std::errc::result_out_of_range;
        token.intValue = token.outOfRange ? 0 : integer;
        return true;
    }
    float number = 0.0f;
    const auto [numberEnd, numberError] = std::from_chars(first, last, number);
    if (numberEnd != last || numberError != std::errc()) {
        return false;
    }
    token.type = TasTokenType::Float;
    token.floatValue = number;
    return true;
}

// A word as strtol and then strtof read it when they take the whole word: an Integer token (base
// 10; `outOfRange` beyond an int), a Float token, or else a String token.
void ReadWord(Token& token) {
    if (token.text.empty() || (DecimalForm(token.text) && ReadDecimalWord(token))) {
        return;
    }
    const TerminatedWord word(token.text);
    char* end = nullptr;
    errno = 0;
    const long integer = std::strtol(word.Begin(), &end, 10);
    if (end == word.End()) {
        token.type = TasTokenType::Integer;
        token.outOfRange = errno == ERANGE || integer < INT_MIN || integer > INT_MAX;
        if (!token.outOfRange) {
            token.intValue = static_cast<int>(integer);
        }
        return;
    }
    const float number = std::strtof(word.Begin(), &end);
    if (end == word.End()) {
        token.type = TasTokenType::Float;
        token.floatValue = number;
    }
}

// Whether the character at `at` ends a word: a blank, '|', ';' or the '/' of a comment (a '/' ends
// a word only when another follows). Before the tick's '>', '+' and '>' end a word as well.
bool EndsWord(std::string_view line, std::size_t at, bool inTick) {
    const char c = line[at];
    if (c == '/') {
        return CommentAt(line, at);
    }
    return IsBlank(c) || c == '|' || c == ';' || (inTick && (c == '+' || c == '>'));
}

// Appends one line's tokens to `tokens`. Tokens are made where they are kept: a token built aside
// and copied in is read back in one wide load right after its fields were stored one by one, which
// the processor cannot forward.
void ReadTokens(std::string_view line, std::vector<Token>& tokens) {
    const auto add = [&](TasTokenType type, std::size_t at, std::size_t length) {
        return &tokens.emplace_back(type, std::string_view(line.data() + at, length));
    };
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
            add(TasTokenType::Plus, p, 1);
            ++p;
        } else if (separators == 0 && c == '>') {
            add(TasTokenType::Greater, p, 1);
            ++separators;
            ++p;
        } else if (c == '|') {
            add(TasTokenType::Bar, p, 1);
            ++separators;
            ++p;
        } else if (c == ';') {
            add(TasTokenType::Semicolon, p, 1);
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
            add(TasTokenType::String, p, end - p);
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
                while (end < line.size() && !EndsWord(line, end, separators == 0)) {
                    ++end;
                }
            }
            ReadWord(*add(TasTokenType::String, p, end - p));
            p = end;
        }
    }
}

// The loop lines are told apart by their first word, whatever its kind of token.
enum class LineKind { Repeat, End, Other };

LineKind KindOf(std::span<const Token> tokens) {
    if (tokens.empty()) {
        return LineKind::Other;
    }
    const std::string_view first = tokens.front().text;
    return first == "repeat" ? LineKind::Repeat : first == "end" ? LineKind::End : LineKind::Other;
}

// A line of a script's text: a loop's copies read its tokens again.
struct TextLine {
    std::string_view text;
    int lineNumber = 0;
    std::size_t bytes = 0;
};

// A line of the interface, whose tokens are read already.
struct TokenLine {
    std::span<const Token> tokens;
    int lineNumber = 0;
    std::size_t bytes = 0;
};

std::span<const Token> TokensOf(const TextLine& line, std::vector<Token>& buffer) {
    buffer.clear();
    ReadTokens(line.text, buffer);
    return buffer;
}

Token ViewOf(const TasToken& token) {
    return Token(token.type, token.text, token.intValue, token.floatValue, token.outOfRange);
}

// The tokens of interface lines, viewed; `store` keeps them while the lines are used.
std::vector<TokenLine> ViewLines(const std::vector<TasScriptLine>& scriptLines, std::vector<Token>& store) {
    std::size_t count = 0;
    for (const auto& line : scriptLines) {
        count += line.tokens.size();
    }
    store.clear();
    store.reserve(count);
    std::vector<TokenLine> lines;
    lines.reserve(scriptLines.size());
    for (const auto& line : scriptLines) {
        const std::size_t first = store.size();
        std::transform(line.tokens.begin(), line.tokens.end(), std::back_inserter(store), ViewOf);
        const auto tokens = std::span<const Token>(store).subspan(first);
        lines.push_back({tokens, line.lineNumber, LineBytes(tokens)});
    }
    return lines;
}

std::vector<Token> ViewTokens(const TasScriptLine& line) {
    std::vector<Token> tokens;
    tokens.reserve(line.tokens.size());
    std::transform(line.tokens.begin(), line.tokens.end(), std::back_inserter(tokens), ViewOf);
    return tokens;
}

TasScriptLine CopyLine(std::span<const Token> tokens, int lineNumber) {
    TasScriptLine copy;
    copy.lineNumber = lineNumber;
    copy.tokens.reserve(tokens.size());
    for (const auto& token : tokens) {
        copy.tokens.push_back(
            {token.type, std::string(token.text), token.intValue, token.floatValue, token.outOfRange});
    }
    return copy;
}

// The float as printf's "%.9f" writes it in the C locale, whatever locale the game runs in. The
// text grows to fit: a float as large as 3e38 takes 39 digits before the point.
void AppendFixed9(std::string& text, float value) {
    char digits[64];
    auto result = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::fixed, 9);
    text.append(digits, result.ptr);
}

// For integer tokens whose value did not fit an int, only the sign is known.
bool IsNegative(const Token& token) {
    return token.outOfRange ? (!token.text.empty() && token.text[0] == '-') : token.intValue < 0;
}

float VectorComponent(const Token& token) {
    float value = token.floatValue;
    if (token.type == TasTokenType::Integer) {
        if (token.outOfRange) {
            // Digits with a sign read as a float whatever their length.
            value = std::strtof(TerminatedWord(token.text).Begin(), nullptr);
        } else {
            value = static_cast<float>(token.intValue);
        }
    }
    if (!std::isfinite(value)) {
        throw TasParserException(
            Utils::Format("vector component '%s' is not a finite number", std::string(token.text).c_str()));
    }
    return value;
}

bool IsVectorComponent(const Token& token) {
    return token.type == TasTokenType::Integer || token.type == TasTokenType::Float;
}

bool IsWord(const Token& token) {
    return token.type >= TasTokenType::Integer;
}

void ParseButton(std::span<const Token> tokens, std::size_t& i, TasFramebulk& fb,
                 int holdEnd[TasButtonCount]) {
    const Token& token = tokens[i];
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

    std::size_t next = i + 1;
    if (press && next < tokens.size() && tokens[next].type == TasTokenType::Integer) {
        const Token& count = tokens[next];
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

// The tool named `name` with its parameters read from `params`, as TasParser::ParseToolCommand
// gives it.
TasToolCommand ToolCommand(std::string_view name, const std::vector<std::string>& params) {
    for (TasTool* tool : TasTool::GetList()) {
        if (name != tool->name) {
            continue;
        }
        auto parsed = tool->ParseParams(params);
        if (!parsed) {
            throw TasParserException(Utils::Format("bad parameters for tool %s", tool->name));
        }
        return TasToolCommand{tool->GetTool(), std::move(parsed)};
    }
    throw TasParserException(Utils::Format("unknown tool %s", std::string(name).c_str()));
}

// `params` is a buffer the caller keeps for every line, so that its room is reused.
void ParseTools(std::span<const Token> tokens, std::size_t& i, TasFramebulk& fb,
                std::vector<std::string>& params) {
    const std::size_t first = i;
    while (i < tokens.size() && IsWord(tokens[i])) {
        ++i;
    }
    const std::size_t end = i;
    if (i < tokens.size()) {
        TasTokenType stop = tokens[i].type;
        if (stop == TasTokenType::Semicolon) {
            ++i;
        } else if (stop != TasTokenType::Bar) {
            throw TasParserException("unexpected token in tools field");
        }
    }
    if (first == end) {
        return;
    }
    params.clear();
    for (std::size_t word = first + 1; word < end; ++word) {
        params.emplace_back(tokens[word].text);
    }
    if (fb.toolCommands.empty()) {
        // Room for every command of the field at once: lines often name two tools.
        const auto isSemicolon = [](const Token& token) { return token.type == TasTokenType::Semicolon; };
        fb.toolCommands.reserve(
            1 + static_cast<std::size_t>(std::count_if(tokens.begin() + static_cast<std::ptrdiff_t>(end),
                                                       tokens.end(), isSemicolon)));
    }
    fb.toolCommands.push_back(ToolCommand(tokens[first].text, params));
}

TasStartInfo ParseStartLine(std::span<const Token> tokens) {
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
    const std::string_view word = tokens[1].text;
    for (const auto& start : startWords) {
        if (word != start.word) {
            continue;
        }
        if (tokens.size() != start.tokenCount) {
            throw TasParserException(Utils::Format("invalid start line; expected %d tokens, got %d\n",
                                                   static_cast<int>(start.tokenCount),
                                                   static_cast<int>(tokens.size())));
        }
        return TasStartInfo{start.type, start.tokenCount == 3 ? std::string(tokens[2].text) : std::string()};
    }
    throw TasParserException(Utils::Format("invalid start type '%s'", std::string(word).c_str()));
}

int ParseTick(int previousTick, std::span<const Token> tokens, std::size_t* firstFieldToken) {
    int tick = 0;
    std::size_t first = 0;
    if (tokens.front().type == TasTokenType::Plus) {
        if (tokens.size() < 3) {
            throw TasParserException("expected at least 3 tokens");
        }
        const Token& delta = tokens[1];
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
        if (delta.outOfRange || delta.intValue > TasParser::MaxTick - previousTick) {
            throw TasParserException(TickRangeMessage("tick"));
        }
        tick = previousTick + delta.intValue;
        first = 3;
    } else {
        const Token& absolute = tokens.front();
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
        if (absolute.outOfRange || absolute.intValue > TasParser::MaxTick) {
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

Vector3f ParseVector(std::span<const Token> tokens, std::size_t i) {
    if (i + 1 >= tokens.size()) {
        throw TasParserException("unexpected eol; expected vector");
    }
    if (!IsVectorComponent(tokens[i])) {
        throw TasParserException("expected vector");
    }
    if (!IsVectorComponent(tokens[i + 1])) {
        throw TasParserException(Utils::Format("expected vector B %d '%s'",
                                               static_cast<int>(tokens[i + 1].type),
                                               std::string(tokens[i + 1].text).c_str()));
    }
    return Vector3f(VectorComponent(tokens[i]), VectorComponent(tokens[i + 1]), 0.0f);
}

// Reads a line's fields into `fb`, which holds what the line starts from.
void ParseFramebulkFields(int previousTick, TasFramebulk& fb, std::span<const Token> tokens,
                          int holdEnd[TasButtonCount], std::vector<std::string>& params) {
    std::size_t i = 0;
    fb.tick = ParseTick(previousTick, tokens, &i);
    int field = 0;
    while (i < tokens.size()) {
        if (tokens[i].type == TasTokenType::Bar) {
            if (++field > 4) {
                throw TasParserException("unexpected |");
            }
            ++i;
            continue;
        }
        switch (field) {
        case 0:
            fb.moveAnalog = ParseVector(tokens, i);
            i += 2;
            break;
        case 1:
            fb.viewAnalog = ParseVector(tokens, i);
            i += 2;
            break;
        case 2:
            ParseButton(tokens, i, fb, holdEnd);
            break;
        case 3:
            if (tokens[i].type != TasTokenType::String) {
                throw TasParserException("unexpected token in command field");
            }
            fb.commands.emplace_back(tokens[i].text);
            ++i;
            break;
        default:
            ParseTools(tokens, i, fb, params);
            break;
        }
    }
}

// Opens and closes the loops of a script, line by line. A line outside every loop, and each copy
// of a loop's lines when the outermost loop closes, go to `emit` at once, in script order; the
// lines inside open loops are kept until then. What the copies would hold in memory is counted as
// if every line were kept, so that a script too large to expand fails on the same line.
template <typename Line>
class LoopExpander {
public:
    LoopExpander(const std::string& path, const TasParserLimits& limits) : path(path), limits(limits) {}

    // `emit` is called as emit(line, tokens) with the line's tokens when they are at hand, and with
    // none for the copies.
    template <typename Emit>
    void Add(const Line& line, std::span<const Token> tokens, Emit&& emit) {
        try {
            switch (KindOf(tokens)) {
            case LineKind::Repeat:
                Open(line, tokens);
                break;
            case LineKind::End:
                Close(tokens, emit);
                break;
            case LineKind::Other:
                currentBytes += line.bytes;
                totalBytes += line.bytes;
                if (!loops.empty()) {
                    current.push_back(line);
                } else {
                    emit(line, tokens);
                }
                break;
            }
        } catch (const TasParserException& e) {
            throw LineError(path, line.lineNumber, e.what());
        }
    }

    void Finish() const {
        if (!loops.empty()) {
            std::string message = Utils::Format("unterminated loop on line %d", loops.back().startLine);
            for (auto outer = loops.rbegin() + 1; outer != loops.rend(); ++outer) {
                message += Utils::Format("; in an unterminated loop on line %d", outer->startLine);
            }
            throw TasParserException(message);
        }
    }

    bool InLoop() const { return !loops.empty(); }

private:
    struct LoopInfo {
        std::vector<Line> outerLines;
        std::size_t outerBytes = 0;
        int startLine = 0;
        int count = 0;
    };

    void Open(const Line& line, std::span<const Token> tokens) {
        if (tokens.size() != 2) {
            throw TasParserException("invalid repeat line; expected 2 tokens");
        }
        const Token& count = tokens[1];
        if (count.type != TasTokenType::Integer) {
            throw TasParserException("invalid repeat line; expected integer");
        }
        if (IsNegative(count)) {
            throw TasParserException("invalid repeat line; expected integer >= 0");
        }
        if (count.outOfRange) {
            throw TasParserException("invalid repeat line; repeat count out of range");
        }
        loops.push_back({std::move(current), currentBytes, line.lineNumber, count.intValue});
        // The room of a body that was emitted already is used again.
        current = std::move(spare);
        current.clear();
        currentBytes = 0;
    }

    template <typename Emit>
    void Close(std::span<const Token> tokens, Emit& emit) {
        if (tokens.size() != 1) {
            throw TasParserException("invalid end line; unexpected token");
        }
        if (loops.empty()) {
            throw TasParserException("end line outside of a loop");
        }
        LoopInfo& loop = loops.back();
        std::vector<Line> body = std::move(current);
        std::size_t bodyBytes = currentBytes;
        std::uint64_t expandedBytes = static_cast<std::uint64_t>(bodyBytes) * loop.count;
        if (totalBytes - bodyBytes + expandedBytes > limits.memoryBytes) {
            throw TooLarge(limits);
        }
        current = std::move(loop.outerLines);
        currentBytes = loop.outerBytes + static_cast<std::size_t>(expandedBytes);
        totalBytes = totalBytes - bodyBytes + static_cast<std::size_t>(expandedBytes);
        int count = loop.count;
        loops.pop_back();
        // An empty body is skipped outright: a count near two billion must not spin.
        if (body.empty()) {
            spare = std::move(body);
            return;
        }
        if (loops.empty()) {
            for (int copy = 0; copy < count; ++copy) {
                for (const auto& line : body) {
                    emit(line, std::span<const Token>());
                }
            }
            spare = std::move(body);
            return;
        }
        current.reserve(current.size() + body.size() * static_cast<std::size_t>(count));
        for (int copy = 0; copy < count; ++copy) {
            current.insert(current.end(), body.begin(), body.end());
        }
        spare = std::move(body);
    }

    const std::string& path;
    const TasParserLimits& limits;
    std::vector<Line> current;
    std::size_t currentBytes = 0;
    // Everything held by the open loops and the current block together.
    std::size_t totalBytes = 0;
    // The open loops, the innermost last.
    std::vector<LoopInfo> loops;
    std::vector<Line> spare;
};

// Turns the lines after the start line into framebulks, one line at a time.
class FramebulkBuilder {
public:
    FramebulkBuilder(const std::string& path, const TasParserLimits& limits, std::size_t expected)
        : path(path), limits(limits) {
        std::fill(std::begin(holdEnd), std::end(holdEnd), -1);
        result.reserve(std::min(expected, limits.memoryBytes / sizeof(TasFramebulk)));
    }

    // Each framebulk starts as a copy of the one before it, or of a default one, and is made where
    // it is kept; holds that ended by its tick are released in it.
    TasFramebulk& StartFramebulk(long long tick) {
        if (earliestHoldEnd < tick) {
            ReleaseHoldsBefore(tick);
        }
        TasFramebulk& fb = result.emplace_back();
        const TasFramebulk& previous = result.size() > 1 ? result[result.size() - 2] : first;
        fb.tick = previous.tick;
        fb.moveAnalog = previous.moveAnalog;
        fb.viewAnalog = previous.viewAnalog;
        std::copy(std::begin(previous.buttonStates), std::end(previous.buttonStates), fb.buttonStates);
        if (earliestHoldEnd == tick) {
            for (int button = 0; button < TasButtonCount; ++button) {
                if (holdEnd[button] == tick) {
                    fb.buttonStates[button] = false;
                    holdEnd[button] = -1;
                }
            }
            FindEarliestHoldEnd();
        }
        return fb;
    }

    void Add(std::span<const Token> tokens, int lineNumber) {
        try {
            TasFramebulk& fb = StartFramebulk(ParseTick(previousTick, tokens, nullptr));
            ParseFramebulkFields(previousTick, fb, tokens, holdEnd, params);
            FindEarliestHoldEnd();
            previousTick = fb.tick;
            Count(fb);
        } catch (const TasParserException& e) {
            FindEarliestHoldEnd();
            throw LineError(path, lineNumber, e.what());
        }
    }

    std::vector<TasFramebulk> Finish() {
        try {
            ReleaseHoldsBefore(LLONG_MAX);
        } catch (const TasParserException& e) {
            throw TasParserException(Utils::Format("[%s] %s", path.c_str(), e.what()));
        }
        return std::move(result);
    }

private:
    const TasFramebulk& Prev() const { return result.empty() ? first : result.back(); }

    void Count(const TasFramebulk& fb) {
        bytes += FramebulkBytes(fb);
        if (bytes > limits.memoryBytes) {
            throw TooLarge(limits);
        }
    }

    // The soonest tick at which a timed hold ends, so that most framebulks look at no hold.
    void FindEarliestHoldEnd() {
        earliestHoldEnd = LLONG_MAX;
        for (int end : holdEnd) {
            if (end != -1 && end < earliestHoldEnd) {
                earliestHoldEnd = end;
            }
        }
    }

    // A timed hold ends with a framebulk of its own that copies the one before it, the
    // commands and tool commands included. Only the ticks at which a hold ends are visited, so a
    // long gap between two lines costs nothing.
    void ReleaseHoldsBefore(long long limit) {
        while (earliestHoldEnd < limit) {
            const auto next = static_cast<int>(earliestHoldEnd);
            TasFramebulk release = Prev();
            release.tick = next;
            for (int button = 0; button < TasButtonCount; ++button) {
                if (holdEnd[button] == next) {
                    release.buttonStates[button] = false;
                    holdEnd[button] = -1;
                }
            }
            FindEarliestHoldEnd();
            Count(release);
            result.push_back(std::move(release));
        }
    }

    const std::string& path;
    const TasParserLimits& limits;
    const TasFramebulk first;
    int previousTick = -1;
    int holdEnd[TasButtonCount];
    long long earliestHoldEnd = LLONG_MAX;
    std::vector<TasFramebulk> result;
    std::size_t bytes = 0;
    std::vector<std::string> params;
};

// Hands each line of the text to `visit` with its number (from 1), without its line end. Windows
// reads scripts in text mode; dropping a carriage return before the line feed gives the same lines
// on both platforms, so a command never ends in an invisible '\r'.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    int lineNumber = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        visit(line, lineNumber);
    }
}

} // namespace

std::vector<TasFramebulk> TasParser::ParseFile(const std::string& path, TasStartInfo& startInfo,
                                               const TasParserLimits& limits) {
    // A named pipe or a folder of the name is no script: opening it never waits.
    std::string text;
    switch (Utils::ReadRegularFile(path, limits.fileBytes, text)) {
    case Utils::FileRead::Ok:
        break;
    case Utils::FileRead::TooLarge:
        throw TasParserException(Utils::Format("[%s] file too large (more than %u MiB)", path.c_str(),
                                               static_cast<unsigned>(limits.fileBytes >> 20)));
    case Utils::FileRead::Unreadable:
        throw TasParserException(Utils::Format("[%s] failed to open the file", path.c_str()));
    }
    return ParseText(path, text, startInfo, limits);
}

std::vector<TasFramebulk> TasParser::ParseText(const std::string& path, std::string_view text,
                                               TasStartInfo& startInfo, const TasParserLimits& limits) {
    LoopExpander<TextLine> expander(path, limits);
    // Scripts hold a framebulk for every twenty characters or so; the list grows beyond this if it
    // must.
    FramebulkBuilder builder(path, limits, text.size() / 16 + 1);
    // The errors of the later stages, kept until the text has been read; the first one of each.
    std::optional<TasParserException> loopError;
    std::optional<TasParserException> startError;
    std::optional<TasParserException> framebulkError;
    std::optional<TasStartInfo> start;
    std::vector<Token> copyTokens;
    const auto emit = [&](const TextLine& line, std::span<const Token> read) {
        if (startError || framebulkError) {
            return;
        }
        const std::span<const Token> tokens = read.empty() ? TokensOf(line, copyTokens) : read;
        if (!start) {
            try {
                start = ::ParseStartLine(tokens);
            } catch (const TasParserException& e) {
                startError = LineError(path, line.lineNumber, e.what());
            }
            return;
        }
        try {
            builder.Add(tokens, line.lineNumber);
        } catch (const TasParserException& e) {
            framebulkError = e;
        }
    };

    std::vector<Token> tokens;
    std::size_t bytes = 0;
    ForEachLine(text, [&](std::string_view line, int lineNumber) {
        tokens.clear();
        ReadTokens(line, tokens);
        if (tokens.empty()) {
            return;
        }
        const std::size_t lineBytes = LineBytes(tokens);
        bytes += lineBytes;
        if (bytes > limits.memoryBytes) {
            throw TasParserException(Utils::Format("[%s] %s", path.c_str(), TooLarge(limits).what()));
        }
        if (loopError) {
            return;
        }
        try {
            expander.Add(TextLine{line, lineNumber, lineBytes}, tokens, emit);
        } catch (const TasParserException& e) {
            loopError = e;
        }
    });

    if (loopError) {
        throw *loopError;
    }
    expander.Finish();
    if (!start && !startError) {
        throw TasParserException(Utils::Format("[%s] no lines in TAS script", path.c_str()));
    }
    if (startError) {
        throw *startError;
    }
    startInfo = *start;
    if (framebulkError) {
        throw *framebulkError;
    }
    auto framebulks = builder.Finish();
    if (framebulks.empty()) {
        throw TasParserException(Utils::Format("[%s] no framebulks in TAS script", path.c_str()));
    }
    return framebulks;
}

std::vector<TasScriptLine> TasParser::Tokenize(std::string_view text, const TasParserLimits& limits) {
    std::vector<TasScriptLine> lines;
    std::vector<Token> tokens;
    std::size_t bytes = 0;
    ForEachLine(text, [&](std::string_view line, int lineNumber) {
        tokens.clear();
        ReadTokens(line, tokens);
        if (tokens.empty()) {
            return;
        }
        bytes += LineBytes(tokens);
        if (bytes > limits.memoryBytes) {
            throw TooLarge(limits);
        }
        lines.push_back(CopyLine(tokens, lineNumber));
    });
    return lines;
}

std::vector<TasScriptLine> TasParser::ExpandLoops(const std::string& path, std::vector<TasScriptLine> lines,
                                                  const TasParserLimits& limits) {
    std::vector<Token> store;
    std::vector<TasScriptLine> expanded;
    LoopExpander<TokenLine> expander(path, limits);
    for (const auto& line : ViewLines(lines, store)) {
        expander.Add(line, line.tokens, [&](const TokenLine& emitted, std::span<const Token>) {
            expanded.push_back(CopyLine(emitted.tokens, emitted.lineNumber));
        });
    }
    expander.Finish();
    return expanded;
}

TasStartInfo TasParser::ParseStartLine(const TasScriptLine& line) {
    return ::ParseStartLine(ViewTokens(line));
}

int TasParser::ParseTick(int previousTick, const TasScriptLine& line, int* firstFieldToken) {
    std::size_t first = 0;
    const int tick = ::ParseTick(previousTick, ViewTokens(line), &first);
    if (firstFieldToken != nullptr) {
        *firstFieldToken = static_cast<int>(first);
    }
    return tick;
}

Vector3f TasParser::ParseVector(const TasScriptLine& line, int tokenIndex) {
    return ::ParseVector(ViewTokens(line), static_cast<std::size_t>(tokenIndex));
}

TasFramebulk TasParser::ParseFramebulkFields(int previousTick, TasFramebulk base, const TasScriptLine& line,
                                             int holdEnd[TasButtonCount]) {
    std::vector<std::string> params;
    ::ParseFramebulkFields(previousTick, base, ViewTokens(line), holdEnd, params);
    return base;
}

std::vector<TasFramebulk> TasParser::ParseFramebulks(const std::string& path,
                                                     const std::vector<TasScriptLine>& lines,
                                                     const TasParserLimits& limits) {
    FramebulkBuilder builder(path, limits, lines.size());
    for (const auto& line : lines) {
        builder.Add(ViewTokens(line), line.lineNumber);
    }
    return builder.Finish();
}

std::optional<TasToolCommand> TasParser::ParseToolCommand(const std::vector<std::string>& words) {
    if (words.empty()) {
        return std::nullopt;
    }
    return ToolCommand(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
}

float TasParser::ParseNumber(std::string_view text) {
    // strtof reads up to a terminating null, which a view of a longer text does not have.
    const TerminatedWord terminated(text);
    char* end = nullptr;
    const float value = std::strtof(terminated.Begin(), &end);
    if (end == terminated.Begin()) {
        throw TasParserException(std::string(text) + " is not a number");
    }
    if (!std::isfinite(value)) {
        throw TasParserException(std::string(text) + " is not a finite number");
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

Files::Outcome TasParser::WriteRawScript(const std::string& scriptPath, const TasStartInfo& startInfo,
                                         const std::vector<TasFramebulk>& framebulks) {
    return Files::Replace(RawScriptPath(scriptPath), FormatRawScript(startInfo, framebulks),
                          Files::Mode::Text);
}
