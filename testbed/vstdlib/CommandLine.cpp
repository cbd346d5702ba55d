// The console: splitting text into lines, tokenising a line into the
// engine's argument record, and running it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "vstdlib/Cvar.hpp"

namespace vstdlib {
namespace {

// Turns console text into calls on registered entries. Text is split into lines, and each line is
// trimmed, tokenised into a CommandArgs on the stack, logged, looked up by its first argument and
// then run as a command or a variable. A variable named alone is printed; with more text it is set
// through its own table. The log lives in the shared engine state, where the host reads it back by
// index.
constexpr Tier0Color kVariableColor = {255, 100, 100, 255};

// The cast keeps bytes from 0x80 up, as in UTF-8 text, from turning negative and passing as
// blanks. The terminator is excluded so that loops skipping blanks stop at the end of the text.
bool IsBlank(char c) {
    return c != '\0' && static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Blanks separate arguments; double quotes group an argument and are
// dropped. A missing closing quote ends the argument at the end of the line.
bool Tokenize(std::string_view line, CommandArgs& args) {
    if (line.size() >= sizeof(args.text)) {
        Warning("Tokenize: Encountered command which overflows the tokenizer buffer.. Skipping!\n");
        return false;
    }
    line.copy(args.text, line.size());
    args.text[line.size()] = '\0';
    const char* read = args.text;
    char* write = args.arguments;
    while (true) {
        while (IsBlank(*read))
            ++read;
        if (*read == '\0')
            break;
        // commandSize is the offset in args.text where the second argument starts, opening quote
        // included. For "sv_cheats 1" it is 10: nine letters and a blank.
        if (args.count == 1)
            args.commandSize = static_cast<int32_t>(read - args.text);
        // Too many arguments still count as success: the line runs with the first kMaxArguments,
        // while args.text keeps all of it.
        if (args.count == kMaxArguments) {
            Warning("CCommand::Tokenize: Encountered command which overflows the argument "
                    "buffer.. Clamped!\n");
            break;
        }
        args.argv[args.count++] = write;
        if (*read == '"') {
            ++read;
            while (*read != '\0' && *read != '"')
                *write++ = *read++;
            if (*read == '"')
                ++read;
        } else {
            while (*read != '\0' && !IsBlank(*read))
                *write++ = *read++;
        }
        *write++ = '\0';
    }
    // With a name alone, the offset points at the terminator, so the text after the name is empty.
    if (args.count == 1)
        args.commandSize = static_cast<int32_t>(read - args.text);
    return true;
}

// The text a variable is set to: everything after its name, without the
// surrounding quotes and trailing blanks.
std::string VariableValue(const CommandArgs& args) {
    std::string_view value = Trim(args.text + args.commandSize);
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        value = Trim(value);
        if (!value.empty() && value.back() == '"')
            value.remove_suffix(1);
    }
    return std::string(value);
}

// A missing sv_cheats, or a command of that name, counts as cheats off. A variable that refers to
// another is judged by that parent's value.
bool CheatsAllowed() {
    const EntryRecord* cheats = FindEntry("sv_cheats");
    if (cheats == nullptr || IsCommand(cheats))
        return false;
    const auto* variable = reinterpret_cast<const VariableRecord*>(cheats);
    const VariableRecord* root = variable->parent != nullptr ? variable->parent : variable;
    return root->intValue != 0;
}

// The callback field holds one of three things, told apart by the flags: an object whose first
// table slot is called, a function taking the arguments, or a function taking none. The object
// flag is tested first and wins if both are set.
void RunCommand(const CommandRecord& command, const CommandArgs& args) {
    if (command.callback == nullptr)
        return;
    if ((command.callbackFlags & kCallbackIsInterface) != 0) {
        using InterfaceCallback = void(TB_THISCALL*)(void* self, const CommandArgs* args);
        auto* object = static_cast<VirtualTablePointer*>(command.callback);
        reinterpret_cast<InterfaceCallback>((*object)[0])(object, &args);
    } else if ((command.callbackFlags & kCallbackTakesArgs) != 0) {
        reinterpret_cast<CommandCallback>(command.callback)(&args);
    } else {
        reinterpret_cast<LegacyCommandCallback>(command.callback)();
    }
}

// The value comes from the parent if there is one; name, flags, default, limits and help are the
// variable's own.
void PrintVariable(const VariableRecord& variable) {
    const VariableRecord& root = variable.parent != nullptr ? *variable.parent : variable;
    char number[32];
    const char* value = root.text != nullptr ? root.text : "";
    if ((variable.base.flags & kFlagNeverAsString) != 0) {
        // A whole number prints without decimals: 5 held as 5 and 5.0 gives "5", while 0 and 0.5
        // give "0.500000".
        if (std::fabs(static_cast<float>(root.intValue) - root.floatValue) < 0.000001f) {
            std::snprintf(number, sizeof(number), "%d", root.intValue);
        } else {
            std::snprintf(number, sizeof(number), "%f", root.floatValue);
        }
        value = number;
    }
    ConColorMsg(kVariableColor, "\"%s\" = \"%s\"", variable.base.name, value);
    const char* defaultValue = variable.defaultValue != nullptr ? variable.defaultValue : "";
    // Compared as text, so a value of "1" with a default of "1.0" still prints the default.
    if (!EqualsIgnoreCase(value, defaultValue))
        Msg(" ( def. \"%s\" )", defaultValue);
    if (variable.hasMin != 0)
        Msg(" min. %f", static_cast<double>(variable.min));
    if (variable.hasMax != 0)
        Msg(" max. %f", static_cast<double>(variable.max));
    Msg("\n");
    if (variable.base.help != nullptr && variable.base.help[0] != '\0') {
        Msg(" - %s\n", variable.base.help);
    }
}

void RunVariable(VariableRecord& variable, const CommandArgs& args) {
    if (args.count == 1) {
        PrintVariable(variable);
        return;
    }
    const std::string value = VariableValue(args);
    // Through the variable's own table, so that a replaced slot sees it.
    using SetTextSlot = void(TB_THISCALL*)(VariableRecord*, const char*);
    reinterpret_cast<SetTextSlot>(variable.base.table[kSetValueTextSlot])(&variable, value.c_str());
}

void ExecuteLine(std::string_view line, int source) {
    CommandArgs args{};
    if (!Tokenize(Trim(line), args) || args.count == 0)
        return;
    // Logged before the lookup, so unknown and refused lines are in the log too; empty and
    // overlong ones are not.
    Engine().log.push_back({args.text, source});
    EntryRecord* entry = FindEntry(args.argv[0]);
    // Development-only entries do not exist for the console.
    if (entry == nullptr || (entry->flags & kFlagDevelopmentOnly) != 0) {
        Msg("Unknown command \"%s\"\n", args.argv[0]);
        return;
    }
    const bool command = IsCommand(entry);
    // Printing a cheat variable changes nothing and stays allowed with cheats off; setting one, or
    // running a cheat command, does not.
    const bool changes = command || args.count > 1;
    if (changes && (entry->flags & kFlagCheat) != 0 && !CheatsAllowed()) {
        Msg("Can't use cheat %s %s in multiplayer, unless the server has sv_cheats set to 1.\n",
            command ? "command" : "cvar", entry->name);
        return;
    }
    if (command) {
        RunCommand(*reinterpret_cast<CommandRecord*>(entry), args);
    } else {
        RunVariable(*reinterpret_cast<VariableRecord*>(entry), args);
    }
}

} // namespace
} // namespace vstdlib

using namespace vstdlib;

TB_EXPORT void Testbed_Cvar_Execute(const char* text, int source) {
    Engine();
    if (text == nullptr)
        return;
    // A copy: a command may change the caller's text while later lines wait.
    const std::string copy = text;
    bool quoted = false;
    std::size_t start = 0;
    // Runs one step past the end, where a made-up newline ends the last line: "a;b" runs "a" at
    // index 1 and "b" at index 3. Empty pieces are dropped by ExecuteLine.
    for (std::size_t i = 0; i <= copy.size(); ++i) {
        const char c = i < copy.size() ? copy[i] : '\n';
        if (c == '"')
            quoted = !quoted;
        // A semicolon inside quotes belongs to its argument, but a newline ends the line even
        // there, and the quote state starts afresh so that an unclosed quote can't swallow later
        // lines.
        if ((c == ';' && !quoted) || c == '\n') {
            ExecuteLine(std::string_view(copy).substr(start, i - start), source);
            start = i + 1;
            quoted = false;
        }
    }
}

TB_EXPORT int Testbed_Cvar_LogCount() {
    return static_cast<int>(Engine().log.size());
}

// Returns the source the line was run with, or -1 for an index outside the log.
TB_EXPORT int Testbed_Cvar_LogEntry(int index, char* out, int size) {
    const EngineState& state = Engine();
    if (index < 0 || static_cast<std::size_t>(index) >= state.log.size())
        return -1;
    CopyOut(state.log[index].line, out, size);
    return state.log[index].source;
}
