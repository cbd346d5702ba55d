/*
 * Writes the data maps of server.dll or client.dll to a JSON file, with one console command for
 * each module. Dump takes the addresses that Scan found by signature, looks up where the module
 * lies in memory and has Json build the text through a MapWriter. The maps are read only at that
 * point, and each map, field table and string is first checked against the module's Image. Matches
 * are kept per side and reused by later dumps.
 */
#include "tools/DataMapDumper.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/JsonText.hpp"
#include "Utils/Memory.hpp"
#include "Utils/PatternScanner.hpp"
#include "Utils/ProcessModules.hpp"
#include "Utils/Signatures.hpp"

DataMapDumper* dataMapDumper = nullptr;

namespace {

// Names of the game are short; a longer "text" is not one.
constexpr std::size_t MaxTextLength = 4096;

// Appends a map, with its bases and embedded maps, to a string as JSON. It keeps references to the
// string and the image, so both must outlive it.
class MapWriter {
public:
    MapWriter(std::string& out, const DataMapDumper::Image& image) : out(out), image(image) {}

    // False, with nothing written, for a map that is not the module's.
    bool WriteMap(const DataMap* map, int depth) {
        if (depth > DataMapDumper::MaxDepth || !ValidMap(map) || OnPath(map)) {
            return false;
        }
        // The path holds the maps being written, outermost first, so a map that embeds itself,
        // directly or through others, is refused instead of recursing. The pop at the end lets the
        // same map appear again in a sibling field.
        path.push_back(map);
        out += "{\"type\":";
        AppendJsonString(out, image.Text(map->className));
        out += ",\"fields\":[";
        bool first = true;
        std::vector<const DataMap*> chain;
        // The map's own fields come first, then those of its bases, in one flat array. The chain
        // shares `first`, so commas stay right even when a map has no fields.
        for (const DataMap* current = map; ValidMap(current) && chain.size() <= DataMapDumper::MaxDepth;
             current = current->baseMap) {
            // A base chain that comes back to a map already walked ends there.
            if (std::find(chain.begin(), chain.end(), current) != chain.end()) {
                break;
            }
            chain.push_back(current);
            WriteFields(current, depth, first);
        }
        out += "]}";
        path.pop_back();
        return true;
    }

private:
    bool ValidMap(const DataMap* map) const {
        // The order matters: the map must lie in the image before its count is read, and the count
        // must be in range before it sizes the table. At most 999 entries of 52 bytes, 51948 in
        // all, are asked for.
        if (map == nullptr || !image.Holds(reinterpret_cast<std::uintptr_t>(map), sizeof(DataMap))) {
            return false;
        }
        if (map->fieldCount < 0 || map->fieldCount >= DataMapDumper::MaxFieldCount) {
            return false;
        }
        return map->fieldCount == 0 ||
               image.Holds(reinterpret_cast<std::uintptr_t>(map->fields),
                           static_cast<std::size_t>(map->fieldCount) * sizeof(TypeDescription));
    }

    bool OnPath(const DataMap* map) const { return std::find(path.begin(), path.end(), map) != path.end(); }

    void WriteFields(const DataMap* map, int depth, bool& first) {
        for (std::int32_t i = 0; i < map->fieldCount; ++i) {
            const TypeDescription& field = map->fields[i];
            out += first ? "{" : ",{";
            first = false;
            if (const char* name = image.Text(field.name); name != nullptr) {
                out += "\"name\":";
                AppendJsonString(out, name);
                out += ',';
            }
            out += "\"offset\":" + std::to_string(field.offsets[0]);
            if (const char* external = image.Text(field.externalName); external != nullptr) {
                out += ",\"external\":";
                AppendJsonString(out, external);
            }
            out += ",\"type\":";
            // An embedded field gets the nested map as its type. Other fields, and embedded ones
            // whose map is refused, get the number: a null embedded map gives "type":10.
            const std::size_t before = out.size();
            if (field.type != TypeDescription::EmbeddedType || !WriteMap(field.embedded, depth + 1)) {
                out.resize(before);
                out += std::to_string(field.type);
            }
            out += '}';
        }
    }

    std::string& out;
    const DataMapDumper::Image& image;
    std::vector<const DataMap*> path;
};

void DumpServer(const CommandArgs&) {
    dataMapDumper->Dump(true);
}

void DumpClient(const CommandArgs&) {
    dataMapDumper->Dump(false);
}

} // namespace

MOX_COMMAND(mox_dump_server_datamap, "mox_dump_server_datamap", DumpServer,
            "mox_dump_server_datamap - dumps server datamap to a file\n");
MOX_COMMAND(mox_dump_client_datamap, "mox_dump_client_datamap", DumpClient,
            "mox_dump_client_datamap - dumps client datmap to a file\n");

bool DataMapDumper::Image::Holds(std::uintptr_t address, std::size_t size) const {
    // Subtracting from `last` avoids the overflow that address + size could have. In an image from
    // 0x1000 to 0x2000, 16 bytes at 0x1FF8 are refused, since only 8 remain.
    return address >= first && address < last && last - address >= size;
}

const char* DataMapDumper::Image::Text(const char* text) const {
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    if (text == nullptr || !Holds(address, 1)) {
        return nullptr;
    }
    const std::size_t room = std::min<std::size_t>(last - address, MaxTextLength);
    return std::memchr(text, '\0', room) != nullptr ? text : nullptr;
}

DataMapDumper::DataMapDumper() : serverFile("server_datamap.json"), clientFile("client_datamap.json") {
    hasLoaded = true;
}

std::vector<DataMapDumper::Match> DataMapDumper::Scan(const char* moduleName) {
    const PatternScanner::ListEntry entries[] = {
        {SigDataMapMovEax, {SigDataMapFieldCountOffset, SigDataMapAddressOffset}},
        {SigDataMapRet, {SigDataMapFieldCountOffset, SigDataMapAddressOffset}},
    };
    std::vector<Match> matches;
    for (const auto& found : PatternScanner::ScanList(moduleName, entries)) {
        Match match{};
        // The constant lies among instruction bytes and need not be aligned, hence the copy.
        std::memcpy(&match.fieldCount, reinterpret_cast<const void*>(found[0]), sizeof(match.fieldCount));
        Memory::Read(found[1], match.map);
        matches.push_back(match);
    }
    return matches;
}

std::string DataMapDumper::Json(const std::vector<Match>& matches, const Image& image) {
    std::string out = "{\"data\":[";
    bool first = true;
    for (const auto& match : matches) {
        // The count from the code only filters matches; WriteMap goes by the count stored in the
        // map.
        if (match.fieldCount <= 0 || match.fieldCount >= MaxFieldCount) {
            continue;
        }
        // Each match gets its own string, so a refused one leaves no stray comma.
        std::string map;
        MapWriter writer(map, image);
        if (writer.WriteMap(reinterpret_cast<const DataMap*>(match.map), 0)) {
            out += first ? "" : ",";
            out += map;
            first = false;
        }
    }
    out += "]}";
    return out;
}

void DataMapDumper::Dump(bool serverSide) {
    const char* name = serverSide ? serverFile : clientFile;
    const char* moduleName = serverSide ? "server.dll" : "client.dll";
    auto& matches = serverSide ? serverMatches : clientMatches;
    bool& scanned = serverSide ? serverScanned : clientScanned;
    if (!scanned) {
        matches = Scan(moduleName);
        scanned = true;
    }
    ModuleInfo module{};
    // Stays empty when the module is not found: Holds then fails for every address and the file
    // contains {"data":[]}.
    Image image{};
    if (ProcessModules::Find(moduleName, &module)) {
        image = {module.base, module.base + module.size};
    }
    if (!Files::Replace(name, Json(matches, image), Files::Mode::Binary)) {
        console->Warning("Failed to create file!\n");
        return;
    }
    console->Print("Created %s file.\n", name);
}
