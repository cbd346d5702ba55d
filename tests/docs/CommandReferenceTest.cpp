// docs/commands.md is made from the plugin itself: the plugin is loaded into each game's tree and
// every console entry it linked into the engine's list is read from its record (help text, flags,
// default, bounds). The test fails when the committed page differs from what the plugin registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/Testbed.hpp"
#include "host/Host.hpp"
#include "support/Environment.hpp"
#include "support/TestbedProcess.hpp"
#include "vstdlib/Records.hpp"

namespace {

const std::filesystem::path kReferencePage = std::filesystem::path(MOX_SOURCE_DIR) / "docs" / "commands.md";
constexpr const char* kWriteVariable = "MOX_WRITE_REFERENCE";
constexpr const char* kRegenerate =
    "bash scripts/build.sh linux && MOX_WRITE_REFERENCE=1 bash scripts/with-x86.sh build/linux/mox_tests "
    "--gtest_filter='CommandReference.*'";

struct Game {
    const char* key;
    const char* name;
};

const std::vector<Game> kGames = {{"portal2", "Portal 2"},
                                  {"aperturetag", "Aperture Tag"},
                                  {"mel", "Portal Stories: Mel"},
                                  {"reloaded", "Portal Reloaded"},
                                  {"twtm", "Thinking with Time Machine"}};

// The engine's console flags that the plugin's entries carry, by their engine names.
const std::vector<std::pair<std::int32_t, const char*>> kFlagNames = {
    {0x2, "FCVAR_DEVELOPMENTONLY"}, {0x4, "FCVAR_GAMEDLL"},           {0x8, "FCVAR_CLIENTDLL"},
    {0x10, "FCVAR_HIDDEN"},         {0x20, "FCVAR_PROTECTED"},        {0x40, "FCVAR_SPONLY"},
    {0x80, "FCVAR_ARCHIVE"},        {0x100, "FCVAR_NOTIFY"},          {0x200, "FCVAR_USERINFO"},
    {0x400, "FCVAR_PRINTABLEONLY"}, {0x800, "FCVAR_UNLOGGED"},        {0x1000, "FCVAR_NEVER_AS_STRING"},
    {0x2000, "FCVAR_REPLICATED"},   {0x4000, "FCVAR_CHEAT"},          {0x10000, "FCVAR_DEMO"},
    {0x20000, "FCVAR_DONTRECORD"},  {0x400000, "FCVAR_NOT_CONNECTED"}};

// One console entry as the engine holds it: its settings and help text, and the games that have it.
struct Entry {
    bool command = false;
    std::string settings;
    std::string help;
    std::vector<std::string> games;
};

std::string Hex(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(value));
    return text;
}

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

std::string Flags(std::int32_t flags) {
    if (flags == 0) {
        return "none";
    }
    std::string names;
    std::int32_t unnamed = flags;
    for (const auto& [bit, name] : kFlagNames) {
        if ((flags & bit) != 0) {
            names += (names.empty() ? "" : ", ") + std::string(name);
            unnamed &= ~bit;
        }
    }
    if (unnamed != 0) {
        names += (names.empty() ? "" : ", ") + Hex(unnamed);
    }
    return Hex(flags) + " (" + names + ")";
}

std::string Range(const vstdlib::VariableRecord& variable) {
    if (variable.hasMin && variable.hasMax) {
        return Number(variable.min) + " to " + Number(variable.max);
    }
    if (variable.hasMin) {
        return "at least " + Number(variable.min);
    }
    if (variable.hasMax) {
        return "at most " + Number(variable.max);
    }
    return "any";
}

// The help text as an indented block, shown as the console shows it.
std::string HelpBlock(const char* help) {
    std::string text = help != nullptr ? help : "";
    if (text.empty() || text == "\n") {
        return "(no help text)\n";
    }
    std::string block;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        block += line.empty() ? "\n" : "    " + line + "\n";
    }
    return block;
}

bool IsCommand(const vstdlib::EntryRecord& entry) {
    using IsCommandSlot = bool(TB_THISCALL*)(const void*);
    return reinterpret_cast<IsCommandSlot>(entry.table[vstdlib::kIsCommandSlot])(&entry);
}

std::string Settings(const vstdlib::EntryRecord& entry) {
    std::string text;
    if (!IsCommand(entry)) {
        const auto& variable = reinterpret_cast<const vstdlib::VariableRecord&>(entry);
        text += "Default `" + std::string(variable.defaultValue) + "`. Range: " + Range(variable) + ". ";
    }
    return text + "Flags: " + Flags(entry.flags) + ".";
}

const vstdlib::EntryRecord* FirstEntry(const testbed::Host& host) {
    using Factory = void* (*)(const char*, int*);
    auto factory = host.Function<Factory>("vstdlib", "CreateInterface");
    const auto* cvar = static_cast<const vstdlib::CvarObject*>(factory("VEngineCvar007", nullptr));
    return cvar->list.head;
}

std::set<std::string> EntryNames(const testbed::Host& host) {
    std::set<std::string> names;
    for (const auto* entry = FirstEntry(host); entry != nullptr; entry = entry->next) {
        names.insert(entry->name);
    }
    return names;
}

// Every entry the plugin links into the engine's list in each game, by name.
std::map<std::string, Entry> RegisteredEntries() {
    std::map<std::string, Entry> entries;
    for (const Game& game : kGames) {
        testbed::Host host(game.key);
        const std::set<std::string> engine = EntryNames(host);
        if (!host.LoadPlugin()) {
            ADD_FAILURE() << "the plugin does not load in " << game.name;
            continue;
        }
        for (const auto* entry = FirstEntry(host); entry != nullptr; entry = entry->next) {
            if (engine.count(entry->name) != 0) {
                continue;
            }
            Entry& known = entries[entry->name];
            const std::string settings = Settings(*entry);
            const std::string help = HelpBlock(entry->help);
            if (!known.games.empty() && (known.settings != settings || known.help != help)) {
                ADD_FAILURE() << entry->name << " differs between " << known.games.front() << " and "
                              << game.name << ": the page shows one description per entry";
            }
            known.command = IsCommand(*entry);
            known.settings = settings;
            known.help = help;
            known.games.push_back(game.name);
        }
    }
    return entries;
}

std::string Games(const std::vector<std::string>& games) {
    if (games.size() == kGames.size()) {
        return "All games.";
    }
    std::string text = "Only in ";
    for (std::size_t i = 0; i < games.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == games.size() ? " and " : ", ") + games[i];
    }
    return text + ".";
}

std::string Section(const std::map<std::string, Entry>& entries, bool commands) {
    std::string text;
    for (const auto& [name, entry] : entries) {
        if (entry.command == commands) {
            text +=
                "\n### `" + name + "`\n\n" + entry.settings + " " + Games(entry.games) + "\n\n" + entry.help;
        }
    }
    return text;
}

std::string ReferencePage() {
    const auto entries = RegisteredEntries();
    int commands = 0;
    for (const auto& [name, entry] : entries) {
        commands += entry.command ? 1 : 0;
    }
    const int variables = static_cast<int>(entries.size()) - commands;
    return "# Commands and variables\n"
           "\n"
           "Every console command and variable that mox.dll registers, read from the plugin itself:\n"
           "the plugin is loaded into each game's tree in the testbed and every entry it adds to the\n"
           "engine's console list is written here with its help text, and for a variable its default,\n"
           "its range (the values the engine clamps it to) and its flags. Do not edit this page by hand:\n"
           "after a change to the plugin's entries, regenerate it with\n"
           "\n"
           "    " +
           std::string(kRegenerate) +
           "\n"
           "\n"
           "(the test `CommandReference.PageMatchesThePlugin` fails while it is out of date). `help <name>`\n"
           "in the console prints the same help text; `mox_cvarlist` lists the entries of the running game.\n"
           "\n" +
           std::to_string(commands) + " commands and " + std::to_string(variables) +
           " variables. Scripting creates more at run time: every\n"
           "`mox_alias` and `mox_function` name becomes a command of its own.\n"
           "\n"
           "## Commands\n" +
           Section(entries, true) + "\n## Variables\n" + Section(entries, false);
}

std::string FirstDifference(const std::string& expected, const std::string& actual) {
    std::istringstream left(expected);
    std::istringstream right(actual);
    std::string a;
    std::string b;
    for (int line = 1;; ++line) {
        const bool moreLeft = static_cast<bool>(std::getline(left, a));
        const bool moreRight = static_cast<bool>(std::getline(right, b));
        if (!moreLeft && !moreRight) {
            return "";
        }
        if (!moreLeft || !moreRight || a != b) {
            return "line " + std::to_string(line) + ": the plugin gives \"" + (moreLeft ? a : "(end)") +
                   "\", the page has \"" + (moreRight ? b : "(end)") + "\"";
        }
    }
}

TEST(CommandReference, PageMatchesThePlugin) {
    const std::string page = ReferencePage();
    if (!support::Environment(kWriteVariable).empty()) {
        std::ofstream(kReferencePage, std::ios::binary) << page;
        std::printf("wrote %s\n", kReferencePage.string().c_str());
        return;
    }
    const std::string committed = support::FileText(kReferencePage);
    EXPECT_TRUE(committed == page) << "docs/commands.md is out of date (" << FirstDifference(page, committed)
                                   << "). Regenerate it with:\n"
                                   << kRegenerate;
}

} // namespace
