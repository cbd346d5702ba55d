// Console text read as the engine reads it: the commands a text splits into, each command's name
// and the command as it runs.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Utils/ConsoleLine.hpp"

namespace {

// Each command of the text as "name|command as it runs".
std::vector<std::string> ReadAll(std::string_view text) {
    std::vector<std::string> read;
    for (const auto command : ConsoleLine::Commands(text)) {
        read.push_back(std::string(ConsoleLine::Read(command).name) + "|" + ConsoleLine::AsRun(command));
    }
    return read;
}

struct LineCase {
    std::string_view text;
    std::vector<std::string> commands;
};

const LineCase lineCases[] = {
    {"echo a", {"echo|echo a"}},
    {"  \"echo\"  a  b ", {"echo|echo a  b"}},
    {"\"echo\"x", {"echo|echo x"}},
    {"\t\x01\"SV_Cheats\"\t1", {"SV_Cheats|SV_Cheats 1"}},
    // Without its closing quote a quoted word runs to the end of its command.
    {"\"echo x", {"echo x|echo x"}},
    {"\"\" x", {"| x"}},
    // A quote inside a word stays in it, and still keeps a ';' from splitting.
    {"ec\"ho a;b\" c", {"ec\"ho|ec\"ho a;b\" c"}},
    {"a;; \t;b\n\n\"c\"", {"a|a", "b|b", "c|c"}},
    {"\"a;b\";c", {"a;b|a;b", "c|c"}},
    // A quote never continues past a line end.
    {"\"x\ny", {"x|x", "y|y"}},
    {"\xC3\xA9 a", {"\xC3\xA9|\xC3\xA9 a"}},
    {"", {}},
    {" ; \n ", {}},
};

TEST(ConsoleLine, ReadsCommandsAndNamesAsTheEngineDoes) {
    for (const auto& c : lineCases) {
        EXPECT_EQ(ReadAll(c.text), c.commands) << testing::PrintToString(std::string(c.text));
    }
}

TEST(ConsoleLine, ComparesPrefixesWithTheCommandAsItRunsIgnoringCase) {
    EXPECT_TRUE(ConsoleLine::BeginsWith("\"SV_Cheats\" 1", "sv_c"));
    EXPECT_TRUE(ConsoleLine::BeginsWith("\"echo\"   secret plans", "ECHO SECRET"));
    EXPECT_FALSE(ConsoleLine::BeginsWith("sv_cheatsx", "sv_cheats "));
    EXPECT_FALSE(ConsoleLine::BeginsWith("echo", "echo "));
    EXPECT_TRUE(ConsoleLine::NameBeginsWith("\"Mox_Demo_Blacklist\" 0", "mox_demo_blacklist"));
    EXPECT_FALSE(ConsoleLine::NameBeginsWith("echo mox_demo_blacklist", "mox_demo_blacklist"));
}

TEST(ConsoleLine, ReadsAVariablesValueWithoutItsQuotes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"sv_cheats 1", "1"},   {"sv_cheats \"0\"", "0"}, {"\"sv_cheats\"\" 1 \"", "1 "}, {"sv_cheats", ""},
        {"sv_cheats \"\"", ""}, {"sv_cheats 0 1", "0 1"}, {"sv_cheats \"1", "1"},
    };
    for (const auto& [command, value] : cases) {
        EXPECT_EQ(ConsoleLine::VariableValue(command), value) << command;
    }
}

} // namespace
