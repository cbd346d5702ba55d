/*
 * Gives the console small scripting tools: text variables (svars) with integer arithmetic,
 * aliases, functions with arguments, and capture of command output into an svar. Handlers check
 * their arguments, change the shared maps here or build a line of text, and pass such lines back
 * to the engine to run. An alias or function is also a console command of its own, whose callback
 * forwards the typed line to the matching run command. Those runs and mox_expand draw on one
 * budget that NewFrame must refill each frame. A capture stays open from its command until its
 * stop line, a new capture, the session's end or Reset closes it.
 */
#include "tools/Scripting.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "modules/Tier1.hpp"
#include "Utils/Console.hpp"
#include "Utils/Memory.hpp"
#include "Utils/Utils.hpp"
#include "Utils/Variable.hpp"

namespace {

// Shared by the commands declared here and by those that AliasRecord creates at run time.
constexpr int ScriptingFlags = VariableFlags::DontRecord;
constexpr int HiddenFlag = VariableFlags::Hidden;

// Declared ahead because the two sides need each other: the command objects below take these
// handlers, and the handlers print the help text of the command objects.
void SetCommand(const CommandArgs& args);
void GetCommand(const CommandArgs& args);
void CountCommand(const CommandArgs& args);
void AddCommand(const CommandArgs& args);
void SubtractCommand(const CommandArgs& args);
void MultiplyCommand(const CommandArgs& args);
void DivideCommand(const CommandArgs& args);
void RemainderCommand(const CommandArgs& args);
void FromCvarCommand(const CommandArgs& args);
void CaptureCommand(const CommandArgs& args);
void CaptureStopCommand(const CommandArgs& args);
void AliasCommand(const CommandArgs& args);
void AliasRunCommand(const CommandArgs& args);
void FunctionCommand(const CommandArgs& args);
void FunctionRunCommand(const CommandArgs& args);
void ExpandCommand(const CommandArgs& args);
void NopCommand(const CommandArgs&) {}

} // namespace

MOX_COMMAND(svar_set, "svar_set", SetCommand,
            "svar_set <variable> <value> - set a svar (MOX variable) to a given value\n", ScriptingFlags);
MOX_COMMAND(svar_get, "svar_get", GetCommand, "svar_get <variable> - get the value of a svar\n",
            ScriptingFlags);
MOX_COMMAND(svar_count, "svar_count", CountCommand, "svar_count - prints a count of all the defined svars\n",
            ScriptingFlags);
MOX_COMMAND(svar_add, "svar_add", AddCommand,
            "svar_add <variable> <variable|value> - perform the given operation on an svar\n",
            ScriptingFlags);
MOX_COMMAND(svar_sub, "svar_sub", SubtractCommand,
            "svar_sub <variable> <variable|value> - perform the given operation on an svar\n",
            ScriptingFlags);
MOX_COMMAND(svar_mul, "svar_mul", MultiplyCommand,
            "svar_mul <variable> <variable|value> - perform the given operation on an svar\n",
            ScriptingFlags);
MOX_COMMAND(svar_div, "svar_div", DivideCommand,
            "svar_div <variable> <variable|value> - perform the given operation on an svar\n",
            ScriptingFlags);
MOX_COMMAND(svar_mod, "svar_mod", RemainderCommand,
            "svar_mod <variable> <variable|value> - perform the given operation on an svar\n",
            ScriptingFlags);
MOX_COMMAND(svar_from_cvar, "svar_from_cvar", FromCvarCommand,
            "svar_from_cvar <variable> <cvar> - capture a cvars's value and place it into an "
            "svar, removing newlines\n",
            ScriptingFlags);
MOX_COMMAND(svar_capture, "svar_capture", CaptureCommand,
            "svar_capture <variable> <command> [args]... - capture a command's output and place "
            "it into an svar, removing newlines\n",
            ScriptingFlags);
// Hidden except while a capture runs: CaptureCommand clears the flag and EndCapture sets it again.
MOX_COMMAND(_mox_svar_capture_stop, "_mox_svar_capture_stop", CaptureStopCommand,
            "Internal MOX command. Do not use\n", ScriptingFlags | HiddenFlag);
MOX_COMMAND(mox_alias, "mox_alias", AliasCommand,
            "mox_alias <name> [command] [args]... - create an alias, similar to the 'alias' command "
            "but not requiring quoting. If no command is specified, prints the given alias\n",
            ScriptingFlags);
MOX_COMMAND(mox_alias_run, "mox_alias_run", AliasRunCommand,
            "mox_alias_run <name> [args]... - run a MOX alias, passing on any additional "
            "arguments\n",
            ScriptingFlags);
MOX_COMMAND(mox_function, "mox_function", FunctionCommand,
            "mox_function <name> [command] [args]... - create a function, replacing $1, $2 etc up "
            "to $9 in the command string with the respective argument. If no command is "
            "specified, prints the given function\n",
            ScriptingFlags);
MOX_COMMAND(mox_function_run, "mox_function_run", FunctionRunCommand,
            "mox_function_run <name> [args]... - run a function with the given arguments\n", ScriptingFlags);
MOX_COMMAND(mox_expand, "mox_expand", ExpandCommand,
            "mox_expand [cmd]... - run a command after expanding svar substitutions\n", ScriptingFlags);
MOX_COMMAND(nop, "nop", NopCommand, "nop [args]... - nop ignores all its arguments and does nothing\n",
            ScriptingFlags);

namespace {

// The engine finds commands by name ignoring ASCII case; so do aliases and functions, so that a
// command typed in another case finds its own record.
struct IgnoreCase {
    // A strict ordering over lowered characters, as std::map requires. "Foo" and "foo" are neither
    // less than the other and so share one entry; bytes outside A-Z compare as they are.
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            const auto lower = [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            };
            return lower(x) < lower(y);
        });
    }
};

// An alias or a function: a console command of its own, its body and the name text the engine's
// record points to.
class AliasRecord {
public:
    // Copies the name into its own heap block, terminator included, because the command keeps
    // pointing to it. The parameters hide the members of the same names, hence this->name.
    AliasRecord(const std::string& name, std::string body, const char* help, CommandCallback callback)
        : body(std::move(body)), name(new char[name.size() + 1]) {
        std::memcpy(this->name.get(), name.c_str(), name.size() + 1);
        command = ConsoleCommand::Make(this->name.get(), callback, help, ScriptingFlags);
        command->Register();
    }
    // The engine must let go of the command before the members, and with them the name text, are
    // freed.
    ~AliasRecord() { command->Unregister(); }
    AliasRecord(const AliasRecord&) = delete;
    AliasRecord& operator=(const AliasRecord&) = delete;

    const std::string& Body() const { return body; }

private:
    std::string body;
    std::unique_ptr<char[]> name;
    // Declared last so that it is destroyed first, while the name it points to still exists.
    ConsoleCommand::Owned command;
};

using AliasMap = std::map<std::string, std::unique_ptr<AliasRecord>, IgnoreCase>;

// Names are case-sensitive here, unlike those of aliases and functions.
std::map<std::string, std::string> svars;
// Two maps, but one set of names: each entry registers an engine command, so Define refuses an
// alias with the name of an existing function and the other way round.
AliasMap aliases;
AliasMap functions;

// The capture of console output into an svar.
struct Capture {
    // What one capture keeps at most: a stop line that never runs must not let it grow for ever.
    static constexpr std::size_t MaxBytes = 1 << 20;

    // The svar that EndCapture writes; until then it keeps its former value.
    std::string variable;
    // Each capture's stop line names its capture, so that the late stop line of an earlier capture
    // cannot end a later one.
    int number = 0;
    // The plugin's other threads print too, and the engine hands their lines to the listener on
    // their own thread.
    std::mutex bufferLock;
    // To be touched only with bufferLock held.
    std::string buffer;
    // Set exactly while a capture runs; EndCapture uses it to tell whether there is anything to
    // end.
    std::unique_ptr<ConsoleListener> listener;
};
Capture capture;

// Runs taken in the current frame, and whether the message about the limit has been printed in it.
struct RunBudget {
    int runs = 0;
    bool told = false;
};
RunBudget budget;

// Decides where a $name ends in Expand. The hyphen belongs to names, so $a-b reads the svar "a-b".
bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The length is bounded by the array, so the read stays inside it even if no terminator is found.
// The view points into args and must not outlive it.
std::string_view LineText(const CommandArgs& args) {
    return {args.argumentText, strnlen(args.argumentText, sizeof(args.argumentText))};
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// Joins lines without a separator: "a\nb" becomes "ab". Carriage returns stay.
std::string WithoutLineFeeds(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// The second operand: a whole integer, or else the value of the svar it names.
int RightOperand(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Only a complete number counts as a literal: "12" is 12, while "12x" is looked up as an svar.
    // An svar named with digits alone therefore cannot serve as the second operand.
    if (end == text || *end != '\0') {
        return Scripting::LeadingInteger(GetSvar(text));
    }
    // Where long is wider than int, the clamp keeps a large literal from wrapping: 99999999999
    // becomes 2147483647.
    return static_cast<int>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

void Arithmetic(const CommandArgs& args, const ConsoleCommand& command, Scripting::Operation operation) {
    if (args.ArgC() != 3) {
        console->Print("%s", command.Help());
        return;
    }
    // An unset svar counts as 0 and is created by the assignment below. With x holding "12abc",
    // svar_add x 5 stores "17".
    const int left = Scripting::LeadingInteger(GetSvar(args[1]));
    const int right = RightOperand(args[2]);
    svars[args[1]] = std::to_string(Scripting::Arithmetic(operation, left, right));
}

void SetCommand(const CommandArgs& args) {
    // Exactly one value is accepted, so text with blanks has to be quoted.
    if (args.ArgC() != 3) {
        console->Print("%s", svar_set.Help());
        return;
    }
    svars[args[1]] = args[2];
}

void GetCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", svar_get.Help());
        return;
    }
    // An unset svar prints like an empty one, with nothing after the equals sign.
    console->Print("%s = %s\n", args[1], GetSvar(args[1]).c_str());
}

void CountCommand(const CommandArgs& args) {
    if (args.ArgC() != 1) {
        console->Print("%s", svar_count.Help());
        return;
    }
    console->Print("%d svar defined\n", static_cast<int>(svars.size()));
}

void AddCommand(const CommandArgs& args) {
    Arithmetic(args, svar_add, Scripting::Operation::Add);
}
void SubtractCommand(const CommandArgs& args) {
    Arithmetic(args, svar_sub, Scripting::Operation::Subtract);
}
void MultiplyCommand(const CommandArgs& args) {
    Arithmetic(args, svar_mul, Scripting::Operation::Multiply);
}
void DivideCommand(const CommandArgs& args) {
    Arithmetic(args, svar_div, Scripting::Operation::Divide);
}
void RemainderCommand(const CommandArgs& args) {
    Arithmetic(args, svar_mod, Scripting::Operation::Remainder);
}

void FromCvarCommand(const CommandArgs& args) {
    if (args.ArgC() != 3) {
        console->Print("%s", svar_from_cvar.Help());
        return;
    }
    ConsoleVariable variable(args[2]);
    // A command of that name has no value; its record is shorter than a variable's.
    if (!variable || Memory::CallSlot<bool>(variable.Record(), Offsets::IsCommand)) {
        // Leaves silently, with the target svar unchanged.
        return;
    }
    // Variables with this flag are not to be read as text, so their integer value is converted
    // instead.
    std::string value = (variable.GetFlags() & VariableFlags::NeverAsString) != 0
                            ? std::to_string(variable.GetInt())
                            : std::string(variable.GetString());
    svars[args[1]] = WithoutLineFeeds(std::move(value));
}

// The engine functions that capturing relies on; a capture is refused if one of them was not
// found.
bool CanListen() {
    return console->PushLoggingState != nullptr && console->PopLoggingState != nullptr &&
           console->RegisterLoggingListener != nullptr && console->HasTag != nullptr &&
           console->SetChannelSpewLevelByTag != nullptr;
}

void CaptureCommand(const CommandArgs& args) {
    if (args.ArgC() < 3) {
        console->Print("%s", svar_capture.Help());
        return;
    }
    if (!CanListen()) {
        console->Print("svar_capture: the engine offers no console listener\n");
        return;
    }
    // One capture at a time: an earlier one whose stop line has not run yet ends here.
    Scripting::EndCapture();
    capture.variable = args[1];
    capture.listener = std::make_unique<ConsoleListener>([](const char* message) {
        // The same lock as in EndCapture, since this can run on another thread.
        const std::lock_guard lock(capture.bufferLock);
        // The inner min keeps the unsigned subtraction from going below zero. With 1048570 bytes
        // held, 6 remain, and a message of 10 characters is cut to its first 6.
        const std::size_t room = Capture::MaxBytes - std::min(capture.buffer.size(), Capture::MaxBytes);
        capture.buffer.append(message, strnlen(message, room));
    });
    _mox_svar_capture_stop.Record()->flags &= ~HiddenFlag;
    // The command is handed over first and the stop line after it, so that the output in between
    // belongs to this capture.
    const std::string command = Scripting::CommandText(args);
    engine->ExecuteCommand(command.c_str(), true);
    // The new number makes older stop lines stale: once this capture is number 5, a late
    // "_mox_svar_capture_stop 4" is ignored.
    const auto stop = Utils::Format("_mox_svar_capture_stop %d", ++capture.number);
    engine->ExecuteCommand(stop.c_str(), true);
}

// Without an argument it ends whatever capture runs.
void CaptureStopCommand(const CommandArgs& args) {
    if (args.ArgC() >= 2 && Scripting::LeadingInteger(args[1]) != capture.number) {
        return;
    }
    Scripting::EndCapture();
}

// Defines, replaces or prints an alias or a function.
void Define(const CommandArgs& args, const ConsoleCommand& command, AliasMap& map, const char* kind,
            const char* help, CommandCallback callback) {
    // An empty name would make a command the console can never run.
    if (args.ArgC() < 2 || args[1][0] == '\0') {
        console->Print("%s", command.Help());
        return;
    }
    const std::string name = args[1];
    auto existing = map.find(name);
    // A name alone prints the body and defines nothing.
    if (args.ArgC() == 2) {
        if (existing == map.end()) {
            console->Print("%s %s does not exist\n", kind, name.c_str());
        } else {
            console->Print("%s\n", existing->second->Body().c_str());
        }
        return;
    }
    std::string body = Scripting::CommandText(args);
    // The former record goes first, so that the engine no longer knows its command; the map never
    // holds a deleted command.
    if (existing != map.end()) {
        map.erase(existing);
    }
    // The name's own former command is gone by now, so a hit is some other command or variable,
    // including an entry of the other map. The former definition stays deleted in that case.
    if (tier1->FindCommandBase(name.c_str()) != nullptr) {
        console->Print("Command %s already exists! Cannot shadow.\n", name.c_str());
        return;
    }
    map.emplace(name, std::make_unique<AliasRecord>(name, std::move(body), help, callback));
}

// The command that bears an alias's or a function's name hands its whole line to the run command.
void RunByName(const CommandArgs& args, const char* runCommand) {
    // The typed line still begins with the alias's name, so "greet bob" becomes "mox_alias_run
    // greet bob" and the run command finds the name as its first argument. The precision limits
    // the copy to the length LineText measured.
    const auto line =
        Utils::Format("%s %.*s", runCommand, static_cast<int>(LineText(args).size()), args.argumentText);
    engine->ExecuteCommand(line.c_str(), true);
}

void AliasCallback(const CommandArgs& args) {
    RunByName(args, "mox_alias_run");
}

void FunctionCallback(const CommandArgs& args) {
    RunByName(args, "mox_function_run");
}

void AliasCommand(const CommandArgs& args) {
    Define(args, mox_alias, aliases, "Alias", "MOX alias command.\n", AliasCallback);
}

void FunctionCommand(const CommandArgs& args) {
    Define(args, mox_function, functions, "Function", "MOX function command.\n", FunctionCallback);
}

void AliasRunCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", mox_alias_run.Help());
        return;
    }
    auto alias = aliases.find(args[1]);
    if (alias == aliases.end()) {
        console->Print("Alias %s does not exist\n", args[1]);
        return;
    }
    // Asked only after the lookup, so unknown names do not use up the budget.
    if (!Scripting::TakeRun(args[1])) {
        return;
    }
    // Builds a separate line, so the body may redefine its own alias while it runs. Extra
    // arguments are appended as typed, quotes included: body "say hi" run with bob gives "say hi
    // bob". No $ substitution happens here, unlike in functions.
    std::string line = alias->second->Body();
    line += ' ';
    line += Scripting::RestOfLine(args);
    engine->ExecuteCommand(line.c_str(), true);
}

void FunctionRunCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", mox_function_run.Help());
        return;
    }
    auto function = functions.find(args[1]);
    if (function == functions.end()) {
        console->Print("Function %s does not exist\n", args[1]);
        return;
    }
    if (!Scripting::TakeRun(args[1])) {
        return;
    }
    const std::string body = function->second->Body();
    // Leaves out the command and the function's name: "mox_function_run f a b" has four arguments,
    // so count is 2 and $1 is a. The min keeps the count within the argument array.
    const int count = std::min(args.ArgC(), CommandArgs::MaxArguments) - 2;
    ExpandAndRun(count, args.arguments + 2, body.c_str());
}

void ExpandCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", mox_expand.Help());
        return;
    }
    if (!Scripting::TakeRun("mox_expand")) {
        return;
    }
    // A single argument is taken with its quotes removed, several exactly as typed.
    const std::string text =
        args.ArgC() == 2 ? std::string(args[1]) : std::string(Scripting::TextAfterName(args));
    // No arguments are passed, so $1 to $9 expand to nothing.
    ExpandAndRun(0, nullptr, text.c_str());
}

} // namespace

// Uses find instead of the index operator, so that reading an unknown name does not create an
// entry that svar_count would count. Callers cannot tell an unset svar from an empty one.
std::string GetSvar(const std::string& name) {
    auto found = svars.find(name);
    return found != svars.end() ? found->second : std::string();
}

// The line is expanded completely before it runs, so svars that the line itself changes appear in
// it with their old values.
void ExpandAndRun(int count, const char* const* arguments, const char* command) {
    const std::string line = Scripting::Expand(command, count, arguments);
    engine->ExecuteCommand(line.c_str(), true);
}

namespace Scripting {

// The line without the command's name. The stored size is held between 0 and the line's length
// because substr throws on a start beyond the end. The result views args and lives no longer than
// it does.
std::string_view TextAfterName(const CommandArgs& args) {
    const std::string_view line = LineText(args);
    return SkipBlanks(line.substr(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(args.firstArgumentSize, 0)), line.size())));
}

// The line after the second argument, with the user's quoting kept. It needs at least two
// arguments. For mox_alias "my x" echo hi, args[1] has 4 characters and its quotes add 2, so 6 are
// skipped and "echo hi" remains.
std::string_view RestOfLine(const CommandArgs& args) {
    std::string_view text = TextAfterName(args);
    std::size_t first = std::strlen(args[1]);
    if (!text.empty() && text.front() == '"') {
        first += 2;
    }
    text.remove_prefix(std::min(first, text.size()));
    return SkipBlanks(text);
}

// A body given as one argument loses its outer quotes, which lets it hold semicolons: "echo x;
// echo y" is stored as two commands. A longer body is taken as typed, so echo "x y" keeps its
// quotes. Callers make sure there are at least three arguments.
std::string CommandText(const CommandArgs& args) {
    return args.ArgC() == 3 ? std::string(args[2]) : std::string(RestOfLine(args));
}

// One pass from left to right; inserted text is not scanned again, so a $ inside a value stays as
// it is. With n set to 5 and a as the first argument, "$1$-$n $$" becomes "a5 $".
std::string Expand(std::string_view text, int count, const char* const* arguments) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (c != '$') {
            result += c;
            continue;
        }
        // At the end of the text this is a null character, which matches no case below, so a final
        // $ is kept.
        const char next = i < text.size() ? text[i] : '\0';
        if (next == '$') {
            result += '$';
            ++i;
        } else if (next == '\'') {
            result += '"';
            ++i;
        } else if (next == '-') {
            // Expands to nothing but ends a name: $n$-x gives the value of n followed by x,
            // whereas $nx would read the svar "nx". It must be tested before the name characters,
            // which include the hyphen.
            ++i;
        } else if (next >= '1' && next <= '9') {
            // One digit at most: $12 is the first argument followed by a 2. Digits 1 to 9 are
            // taken here before the name test, so an svar whose name starts with one is out of
            // reach; $0abc does read the svar "0abc".
            const int position = next - '1';
            // An argument that was not given expands to nothing.
            if (position < count && arguments != nullptr && arguments[position] != nullptr) {
                result += arguments[position];
            }
            ++i;
        } else if (IsNameCharacter(next)) {
            std::size_t end = i;
            while (end < text.size() && IsNameCharacter(text[end])) {
                ++end;
            }
            result += GetSvar(std::string(text.substr(i, end - i)));
            i = end;
        } else {
            // Not a substitution: the $ stays, and the character after it is handled by the next
            // round.
            result += '$';
        }
    }
    return result;
}

// Adds, subtracts and multiplies as unsigned so that overflow wraps instead of being undefined:
// 2147483647 + 1 gives -2147483648.
int Arithmetic(Operation operation, int left, int right) {
    const auto a = static_cast<std::uint32_t>(left);
    const auto b = static_cast<std::uint32_t>(right);
    switch (operation) {
    case Operation::Add:
        return static_cast<int>(a + b);
    case Operation::Subtract:
        return static_cast<int>(a - b);
    case Operation::Multiply:
        return static_cast<int>(a * b);
    case Operation::Divide:
        // Division by zero yields 0 instead of stopping the program.
        if (right == 0) {
            return 0;
        }
        // The one quotient that does not fit wraps back to the lowest value, as the sum would.
        return right == -1 ? static_cast<int>(0u - a) : left / right;
    case Operation::Remainder:
        // The remainder by -1 is 0 for any number, but computing it for the lowest int overflows,
        // so it is answered directly. The sign follows the left operand: -7 by 2 gives -1.
        return right == 0 || right == -1 ? 0 : left % right;
    }
    return 0;
}

// Reads as far as the text is a number: "12abc" is 12, "-3" is -3, and "abc" or an empty text is
// 0. Values outside int end at its nearest limit.
int LeadingInteger(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// Takes one run from the frame's budget, or returns false when it is spent, in which case callers
// must not run their line. This cuts off an alias that calls itself. The message appears once per
// frame, however many runs are refused.
bool TakeRun(const char* name) {
    if (budget.runs < MaxRunsPerFrame) {
        ++budget.runs;
        return true;
    }
    if (!budget.told) {
        budget.told = true;
        console->Print("Stopped %s: more than %d alias, function and expansion runs in one frame (a loop "
                       "without wait?)\n",
                       name, MaxRunsPerFrame);
    }
    return false;
}

// Refills the budget and allows the message again; without this call runs would stay refused once
// the limit had been reached.
void NewFrame() {
    budget = {};
}

// Ends the running capture and stores its output; without one it does nothing, so callers need not
// check.
void EndCapture() {
    if (capture.listener == nullptr) {
        return;
    }
    // The listener goes first, so that no new output is collected while the buffer is being taken.
    capture.listener.reset();
    _mox_svar_capture_stop.Record()->flags |= HiddenFlag;
    std::string captured;
    {
        const std::lock_guard lock(capture.bufferLock);
        // Takes the text and leaves the buffer empty for the next capture, holding the lock only
        // briefly.
        captured.swap(capture.buffer);
    }
    // A command that printed nothing sets the svar to an empty text.
    svars[capture.variable] = WithoutLineFeeds(std::move(captured));
}

void OnSessionEnd(Event::SessionEnd) {
    EndCapture();
}

void Reset() {
    // Must come before the svars are cleared, because ending a capture writes one.
    EndCapture();
    svars.clear();
    // Destroying the records also unregisters their console commands.
    aliases.clear();
    functions.clear();
}

} // namespace Scripting
