// The class and data-map dumps: listings and searches of the stand-ins' network classes, their
// JSON files, the data maps found by their initialisers, and what a loose match may not make them read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/PluginInTestbed.hpp"
#include "tools/ClassDumper.hpp"
#include "tools/DataMapDumper.hpp"

namespace {

using nlohmann::json;
using support::PluginInTestbed;
namespace fs = std::filesystem;

// Runs the dump commands through the plugin loaded in the testbed and checks both their console
// text and the JSON files they leave, then calls ClassDumper and DataMapDumper directly on records
// laid out by the tests. The commands write under bare file names, so the fixture changes the
// process's current folder before it loads the plugin and changes it back afterwards. Run returns
// what one command printed, Parsed reads a written file back from the folder, and FindByKey picks
// one entry out of a parsed list. The direct tests use neither plugin nor folder, which lets them
// hand over cycles and pointers outside the given image.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The dumps go to the process's current folder: each test gets a fresh one.
class DumpsInTestbed : public testing::Test {
protected:
    void SetUp() override {
        // MOX_PERIPHERY_FILES names a folder where outside readers look at the files afterwards.
        const char* kept = std::getenv("MOX_PERIPHERY_FILES");
        keep = kept != nullptr;
        // The steady clock's count in the name keeps one fixture's folder apart from the folder of
        // an earlier one.
        folder = keep ? fs::path(kept)
                      : fs::temp_directory_path() /
                            ("mox-dumps-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        // A folder that already exists is no error here, as may be the case for one that is kept.
        fs::create_directories(folder);
        // Has to be saved before the change on the next line, since TearDown goes back to it.
        previous = fs::current_path();
        fs::current_path(folder);
        // A fatal failure in SetUp makes GoogleTest skip the test body but still call TearDown, so
        // the old current folder comes back even when loading fails.
        ASSERT_TRUE(plugin.Load());
    }
    void TearDown() override {
        // Leaves the folder before removing it: Windows does not delete a process's current
        // folder, and the next fixture would otherwise start from a path that is gone.
        fs::current_path(previous);
        if (!keep) {
            fs::remove_all(folder);
        }
    }

    // Sets the mark before executing, so the result starts with this command's output. The mark
    // stays in place, and a test can ask the plugin for the same lines again in another form.
    std::vector<std::string> Run(const std::string& line) {
        plugin.Mark();
        host.Execute(line);
        return plugin.NewTexts();
    }

    json Parsed(const std::string& name) {
        // With exceptions turned off, malformed text gives a discarded value, and the expectation
        // below can then show the file's text. It is an EXPECT because GoogleTest's fatal
        // assertions cannot be used in a function that returns a value.
        const json parsed = json::parse(ReadFile(folder / name), nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << ReadFile(folder / name);
        return parsed;
    }

    PluginInTestbed plugin;
    // Refers into plugin, which therefore has to be declared first: members are initialised in the
    // order of their declaration.
    testbed::Host& host = plugin.host;
    fs::path folder;
    fs::path previous;
    bool keep = false;
};

// Returns the first match, or null when there is none. The pointer leads into the given list, so
// the parsed document has to outlive it.
const json* FindByKey(const json& list, const char* key, const std::string& value) {
    for (const auto& entry : list) {
        // The contains test has to come first: operator[] on a const json object must not be used
        // with a key that is absent.
        if (entry.contains(key) && entry[key] == value) {
            return &entry;
        }
    }
    return nullptr;
}

TEST_F(DumpsInTestbed, ListsAndFindsClassesWithNestedTablesIndented) {
    const auto listed = Run("mox_list_client_classes");
    // Comparing whole vectors fixes the order of the classes as well as their names.
    EXPECT_EQ(listed, (std::vector<std::string>{"CBaseEntity\n", "CBasePlayer\n", "CPortal_Player\n"}));

    const auto found = Run("mox_find_server_class CPortal_Player");
    // Stops the test here on a short answer, before the fixed indexes below reach past its end.
    ASSERT_GE(found.size(), 4u);
    EXPECT_EQ(found[0], "CPortal_Player\n");
    EXPECT_EQ(found[1], "    DT_Portal_Player\n");
    EXPECT_EQ(found[2], "    baseclass -> 0\n");
    // Each level adds four blanks: DT_Portal_Player at depth 1 has four, and the table behind its
    // baseclass property has eight.
    EXPECT_EQ(found[3], "        DT_BasePlayer\n") << "a nested table at depth 2 is indented by eight blanks";
    // Nothing has been executed since the search, so these are the same lines as in found, now
    // with the function that printed them.
    const auto lines = plugin.NewLines();
    EXPECT_EQ(lines[0].function, "ConColorMsg");
    EXPECT_EQ(lines[2].function, "Msg") << "property lines go through the plain message output";

    EXPECT_TRUE(Run("mox_find_server_class cportal_player").empty()) << "names compare case included";
    EXPECT_EQ(
        Run("mox_find_client_class"),
        (std::vector<std::string>{"mox_find_client_class <class_name> - finds specific client class tables "
                                  "and props with their offset\n"}));
}

TEST_F(DumpsInTestbed, ClassDumpsAreJsonWithEveryClassAndNestedTable) {
    EXPECT_EQ(Run("mox_dump_server_classes"),
              std::vector<std::string>{"Created server_classes.json file.\n"});
    const json server = Parsed("server_classes.json");
    ASSERT_TRUE(server["data"].is_array());
    EXPECT_EQ(server["data"].size(), 8u);
    // The pointers taken from here on lead into server, which stays alive to the end of the test.
    const json* player = FindByKey(server["data"], "class", "CPortal_Player");
    ASSERT_NE(player, nullptr);
    EXPECT_EQ((*player)["table"]["name"], "DT_Portal_Player");
    const json* stats = FindByKey((*player)["table"]["props"], "name", "m_StatsThisLevel");
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ((*stats)["table"]["name"], "DT_PortalPlayerStatistics");
    // A property with a nested table has the key "table" and no "type", which lets a reader of the
    // file tell it from a plain one.
    EXPECT_FALSE(stats->contains("type"));
    const json* temp = FindByKey(server["data"], "class", "CBaseTempEntity");
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE((*temp)["table"]["props"].empty()) << "a table without properties";

    EXPECT_EQ(Run("mox_dump_client_classes"),
              std::vector<std::string>{"Created client_classes.json file.\n"});
    EXPECT_EQ(Parsed("client_classes.json")["data"].size(), 3u);
}

TEST_F(DumpsInTestbed, DataMapDumpsHoldTheMapsFieldsBaseChainAndEmbeddedMapsOnly) {
    EXPECT_EQ(Run("mox_dump_server_datamap"),
              std::vector<std::string>{"Created server_datamap.json file.\n"});
    // Kept as raw text, because the second dump further down is compared with it byte for byte.
    const std::string first = ReadFile(folder / "server_datamap.json");
    const json server = Parsed("server_datamap.json");
    ASSERT_EQ(server["data"].size(), 2u) << first << "\nthe decoys are not maps";
    EXPECT_EQ(server["data"][0]["type"], "CTestbedBaseEntity");
    const json& player = server["data"][1];
    EXPECT_EQ(player["type"], "CTestbedPlayer");
    const json& fields = player["fields"];
    // Base fields are appended to the same list, not nested: indexes 0 to 2 are the player's own,
    // 3 and 4 come from the base map.
    ASSERT_EQ(fields.size(), 5u) << "the player's three fields, then its base map's two";
    EXPECT_EQ(fields[0]["name"], "m_Local");
    // For an embedded map "type" is an object with its own "type" and "fields"; for a plain field
    // it is a number, like the 5 at index 4.
    EXPECT_EQ(fields[0]["type"]["type"], "CTestbedPlayerLocal");
    EXPECT_EQ(fields[0]["type"]["fields"][0]["offset"], 8);
    EXPECT_FALSE(fields[1].contains("name")) << "a field without a name";
    EXPECT_EQ(fields[1]["external"], "speed");
    // The quote here and the backslash and tab below must be escaped in the file; parsing turns
    // them back into the plain characters.
    EXPECT_EQ(fields[2]["name"], "m_szQuote\"d");
    EXPECT_EQ(fields[2]["external"], "input\\path\tname");
    EXPECT_EQ(fields[3]["name"], "m_vecOrigin");
    // A negative offset has to come back negative, so it must not be written as an unsigned
    // number.
    EXPECT_EQ(fields[3]["offset"], -12);
    EXPECT_EQ(fields[4]["type"], 5);

    // A repeated dump must replace the file and find each map once again; appended text or maps
    // kept from the first run would show in the comparison.
    Run("mox_dump_server_datamap");
    EXPECT_EQ(ReadFile(folder / "server_datamap.json"), first) << "the second dump writes the same maps";

    EXPECT_EQ(Run("mox_dump_client_datamap"),
              std::vector<std::string>{"Created client_datamap.json file.\n"});
    EXPECT_EQ(Parsed("client_datamap.json"), json::parse(R"({"data":[]})")) << "no map is an empty list";
}

TEST_F(DumpsInTestbed, AFileThatCannotBeCreatedIsReported) {
    // A folder standing under the file's name makes opening that file for writing fail, without
    // any change of permissions.
    fs::create_directories(folder / "server_classes.json");
    fs::create_directories(folder / "client_datamap.json");
    EXPECT_EQ(Run("mox_dump_server_classes"), std::vector<std::string>{"Failed to create file!\n"});
    EXPECT_EQ(plugin.NewLines()[0].function, "Warning");
    EXPECT_EQ(Run("mox_dump_client_datamap"), std::vector<std::string>{"Failed to create file!\n"});
}

#ifndef _WIN32
// The files are links to a full device: the writes fail at the flush, and no dump claims success.
TEST_F(DumpsInTestbed, AWriteThatFailsIsReported) {
    // A folder of its own, so that the links never stand where other dumps are kept.
    const fs::path links = folder / "full-device";
    fs::create_directories(links);
    fs::current_path(links);
    for (const char* name :
         {"server_classes.json", "client_classes.json", "server_datamap.json", "client_datamap.json"}) {
        // On Linux this device can be opened normally and answers writes with a no-space error, so
        // a check of the opening alone would miss the failure.
        fs::create_symlink("/dev/full", links / name);
    }
    for (const char* command : {"mox_dump_server_classes", "mox_dump_client_classes",
                                "mox_dump_server_datamap", "mox_dump_client_datamap"}) {
        EXPECT_EQ(Run(command), std::vector<std::string>{"Failed to create file!\n"}) << command;
    }
    // Steps out of the folder before removing it. remove_all deletes the links themselves and does
    // not follow them to the device.
    fs::current_path(folder);
    fs::remove_all(links);
}
#endif

// --- records laid out here, in memory the test owns ------------------------------------------

TEST(ClassJson, EscapesNamesAndWritesEmptyTablesAndListsAsJson) {
    using namespace NetworkClasses;
    SendProp props[2]{};
    props[0].name = "m_\"quoted\"\\";
    props[0].type = 1;
    // Needs 17 bits: without the top one, 0x10000, the 0x2345 expected below remains.
    props[0].offset = 0x12345;
    SendTable empty{nullptr, 0, "DT_Empty", {}};
    props[1].name = "inner";
    props[1].type = NestedTableType;
    props[1].offset = 8;
    props[1].dataTable = &empty;
    // The name holds a control character below 0x20, which a JSON string may contain only in
    // escaped form.
    SendTable table{props, 2, "DT_\x01Ctrl", {}};
    ServerClass only{"CThing", &table, nullptr};

    const json parsed = json::parse(ClassDumper::ServerJson(&only), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << ClassDumper::ServerJson(&only);
    EXPECT_EQ(parsed["data"][0]["table"]["name"], "DT_\x01Ctrl");
    EXPECT_EQ(parsed["data"][0]["table"]["props"][0]["name"], "m_\"quoted\"\\");
    EXPECT_EQ(parsed["data"][0]["table"]["props"][0]["offset"], 0x2345) << "offsets are the low 16 bits";
    EXPECT_TRUE(parsed["data"][0]["table"]["props"][1]["table"]["props"].empty());
    EXPECT_EQ(ClassDumper::ServerJson(nullptr), R"({"data":[]})");

    // A table that contains itself ends at the nesting bound instead of recursing without end.
    props[1].dataTable = &table;
    // Checks only that the text is well formed, so the depth of the bound can change without
    // touching this test.
    EXPECT_FALSE(json::parse(ClassDumper::ServerJson(&only), nullptr, false).is_discarded());
}

// Keeps maps, fields and names in one object, so that a single address range covers them all and
// can pass for a module's memory.
struct MapMemory {
    DataMap maps[3];
    TypeDescription fields[4];
    char names[4][16] = {"CFirst", "CSecond", "m_a", "m_b"};
};

// The range runs from the object's first byte to one past its last.
DataMapDumper::Image ImageOf(const MapMemory& memory) {
    const auto first = reinterpret_cast<std::uintptr_t>(&memory);
    return {first, first + sizeof(memory)};
}

TEST(DataMapJson, OnlyMapsAndFieldsInsideTheModuleAreReadAndCyclesEnd) {
    static MapMemory memory{};
    memory.fields[0] = {};
    memory.fields[0].type = 5;
    memory.fields[0].name = memory.names[2];
    memory.fields[1] = {};
    memory.fields[1].type = TypeDescription::EmbeddedType;
    memory.fields[1].name = memory.names[3];
    // Gives the first map both fields and the second map as its base.
    memory.maps[0] = {&memory.fields[0], 2, memory.names[0], &memory.maps[1]};
    // The base chain comes back to the first map, and the embedded map is the map itself.
    memory.maps[1] = {&memory.fields[0], 1, memory.names[1], &memory.maps[0]};
    memory.fields[1].embedded = &memory.maps[0];
    const auto image = ImageOf(memory);
    const auto address = [](const DataMap& map) { return reinterpret_cast<std::uintptr_t>(&map); };

    // A match pairs a field count with the address of a map; the 2 here agrees with the map's own
    // count.
    const std::string text = DataMapDumper::Json({{2, address(memory.maps[0])}}, image);
    const json parsed = json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    const json& fields = parsed["data"][0]["fields"];
    // Two fields of the first map plus one of its base make three. The base's own base is the
    // first map again, and there the chain ends.
    ASSERT_EQ(fields.size(), 3u) << text;
    EXPECT_EQ(fields[1]["type"], 10) << "an embedded map already being written is not entered again";
    EXPECT_EQ(fields[2]["name"], "m_a");

    // A match whose address or fields lie outside the module, or whose count is out of range.
    memory.maps[2] = {reinterpret_cast<const TypeDescription*>(0x10), 3, memory.names[0], nullptr};
    // In order: an address outside the image, a map inside it whose fields pointer leads outside,
    // a count of 0, and a count of 1000 for a map that was accepted above.
    const std::vector<DataMapDumper::Match> loose = {{3, 0x1000},
                                                     {3, address(memory.maps[2])},
                                                     {0, address(memory.maps[0])},
                                                     {1000, address(memory.maps[0])}};
    EXPECT_EQ(DataMapDumper::Json(loose, image), R"({"data":[]})");

    // A name pointer outside the module is left out rather than read.
    memory.fields[0].name = reinterpret_cast<const char*>(0x20);
    // Cuts the chain, so the list holds just the one field whose name pointer was spoilt.
    memory.maps[1].baseMap = nullptr;
    const json unnamed = json::parse(DataMapDumper::Json({{1, address(memory.maps[1])}}, image));
    // The field itself is still listed; it merely lacks the key.
    EXPECT_FALSE(unnamed["data"][0]["fields"][0].contains("name"));
}

} // namespace
