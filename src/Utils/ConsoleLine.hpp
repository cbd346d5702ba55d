#pragma once
// Console text as the engine reads it before anything runs: the commands its buffer splits a text
// into, and the name it looks each one up by. Whatever decides from a text whether it may run
// reads it here, so that no spelling the engine accepts (quotes, blanks, capitals, a second
// command after ";") reads as another command than the one the engine runs.
#include <string>
#include <string_view>
#include <vector>

namespace ConsoleLine {

// The commands of a text in order. It splits at line ends and at ';' outside double quotes, and a
// quote never continues past a line end; each command is trimmed of blanks (characters up to
// 0x20) and empty ones are dropped.
std::vector<std::string_view> Commands(std::string_view text);

struct Command {
    // The first word, which the engine looks the command up by (ignoring case). A word that
    // starts with a double quote runs to the next one, or to the end, and is read without them;
    // any other runs to the next blank, quotes inside it kept.
    std::string_view name;
    // The text after the name, from its first character that is not a blank, as written.
    std::string_view arguments;
};

// One command of Commands.
Command Read(std::string_view command);

// The command as the engine runs it: its name, then one blank and its arguments when it has any.
std::string AsRun(std::string_view command);

// The text the engine sets a variable to with this command: its arguments without the double
// quotes around them.
std::string_view VariableValue(std::string_view command);

// Whether the command as the engine runs it begins with `prefix`, ignoring case as the engine's
// look-up of names does.
bool BeginsWith(std::string_view command, std::string_view prefix);

// Whether the name the engine looks the command up by begins with `prefix`, ignoring case.
bool NameBeginsWith(std::string_view command, std::string_view prefix);

} // namespace ConsoleLine
