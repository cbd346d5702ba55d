#pragma once
#include <string>
#include <string_view>

#include "Utils/Command.hpp"
#include "Utils/Event.hpp"

// Console scripting on top of the engine's command language: script variables (svars, named texts
// with integer arithmetic), capture of a command's output or a console variable's value into an
// svar, aliases and functions that become console commands of their own, and expansion of `$`
// references before a line runs. Expanded values run as console text: a ';' in a value starts
// another command, and scripts rely on that.

// The value of an svar; the empty text when it is not defined.
std::string GetSvar(const std::string& name);
// Expands the command text with `count` function arguments (`arguments[0]` is "$1") and runs the
// result unrestricted.
void ExpandAndRun(int count, const char* const* arguments, const char* command);

namespace Scripting {

// Everything after the command's name, as typed, without the blanks before it.
std::string_view TextAfterName(const CommandArgs& args);
// Everything after the first argument of a command line, as typed (quotes and spacing kept).
std::string_view RestOfLine(const CommandArgs& args);
// The command text of a command whose first argument is a name: the second argument alone when it is
// the last one, else the rest of the line after the name.
std::string CommandText(const CommandArgs& args);
// One pass of `$` substitution; the substituted texts are not expanded again.
std::string Expand(std::string_view text, int count, const char* const* arguments);

enum class Operation { Add, Subtract, Multiply, Divide, Remainder };
// 32-bit arithmetic that wraps instead of trapping; division and remainder by 0 give 0.
int Arithmetic(Operation operation, int left, int right);
// The leading base-10 integer of a text (blanks, a sign, digits), 0 without digits; saturated.
int LeadingInteger(const std::string& text);

// Alias, function and expansion runs allowed in one engine frame, all counted together. Each run
// of an alias queues the next line, so a self-referencing alias would otherwise run without end
// and freeze the game; this many runs stop such a loop within a fraction of a second, and leave
// every loop that ends by itself and every configuration far below it. Loops paced by `wait` take
// one run a frame and go on.
constexpr int MaxRunsPerFrame = 65536;
// Counts one run of `name`; false, with a message the first time in a frame, once the frame's
// runs are used up.
bool TakeRun(const char* name);
// Called by the engine frame hook before the engine runs its command buffers.
void NewFrame();

// Ends a running output capture and stores what it captured; nothing when none runs.
void EndCapture();
// Ends a capture and forgets every svar, alias and function (the aliases' and functions' commands
// leave the console), so that a later load in the same process starts without them.
void Reset();
void OnSessionEnd(Event::SessionEnd);

} // namespace Scripting
