#pragma once

#include "tas/TasFramebulk.hpp"
#include "tas/TasParserException.hpp"
#include "Utils/Files.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Numbered as in the format: the value kinds are the ones from `Integer` on.
enum class TasTokenType : int {
    Plus = 0,
    Greater = 1,
    Bar = 2,
    Semicolon = 3,
    Integer = 4,
    Float = 5,
    String = 6,
};

struct TasToken {
    TasTokenType type = TasTokenType::String;
    // The characters as written.
    std::string text;
    int intValue = 0;
    float floatValue = 0.0f;
    // Integer text beyond the range of int: readers that need the value reject it.
    bool outOfRange = false;
};

struct TasScriptLine {
    std::vector<TasToken> tokens;
    // Counts every text line of the file from 1, empty and comment lines included.
    int lineNumber = 0;
};

enum class TasStartType : int {
    Map = 0,
    ChallengeMode = 1,
    Save = 2,
    Now = 3,
    Next = 4,
};

struct TasStartInfo {
    TasStartType type = TasStartType::Now;
    // The map or save name; empty for now and next.
    std::string param;
};

// Limits on what a script may take. Scripts are shared between runners, so a few lines of nested
// repeats or a runaway file must become an error rather than exhaust the game's memory. The
// memory budget applies to each stage (tokens, expanded lines, framebulks) and holds the raw copy
// of about half an hour of ticks.
struct TasParserLimits {
    std::size_t fileBytes = 32u << 20;
    std::size_t memoryBytes = 64u << 20;
};

namespace TasParser {

// Far beyond any real script (about 190 days of ticks), and low enough that the player's tick
// arithmetic never overflows.
constexpr int MaxTick = 1000000000;

// Parses the script at `path`. `startInfo` is written as soon as the start line parses, before a
// later error, so that the caller can keep the new script's start information as it chooses.
std::vector<TasFramebulk> ParseFile(const std::string& path, TasStartInfo& startInfo,
                                    const TasParserLimits& limits = {});
// The same for a script held in memory; `path` names it in messages.
std::vector<TasFramebulk> ParseText(const std::string& path, std::string_view text, TasStartInfo& startInfo,
                                    const TasParserLimits& limits = {});

std::vector<TasScriptLine> Tokenize(std::string_view text, const TasParserLimits& limits = {});
std::vector<TasScriptLine> ExpandLoops(const std::string& path, std::vector<TasScriptLine> lines,
                                       const TasParserLimits& limits = {});
TasStartInfo ParseStartLine(const TasScriptLine& line);
std::vector<TasFramebulk> ParseFramebulks(const std::string& path, const std::vector<TasScriptLine>& lines,
                                          const TasParserLimits& limits = {});
int ParseTick(int previousTick, const TasScriptLine& line, int* firstFieldToken);
TasFramebulk ParseFramebulkFields(int previousTick, TasFramebulk base, const TasScriptLine& line,
                                  int holdEnd[TasButtonCount]);
Vector3f ParseVector(const TasScriptLine& line, int tokenIndex);
std::optional<TasToolCommand> ParseToolCommand(const std::vector<std::string>& words);
// Reads a leading decimal number; trailing characters are ignored.
float ParseNumber(std::string_view text);

// "tas/route.d2uza" gives "tas/route_raw.d2uza".
std::string RawScriptPath(const std::string& scriptPath);
// The processed script: every framebulk spelled out, tools already applied.
std::string FormatRawScript(const TasStartInfo& startInfo, std::vector<TasFramebulk> framebulks);
// Fails with the reason when the file could not be written; an earlier raw copy is then left as it
// was.
Files::Outcome WriteRawScript(const std::string& scriptPath, const TasStartInfo& startInfo,
                              const std::vector<TasFramebulk>& framebulks);

} // namespace TasParser
