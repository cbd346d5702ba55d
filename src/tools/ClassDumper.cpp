/*
 * Walks the engine's linked lists of networked classes to print them, search them by name or write
 * them as JSON, following nested property tables recursively. ServerClasses and ClientClasses
 * fetch the head of a list, or null when the module or its interface is absent, and the code after
 * them treats null as an empty list. The templates serve both sides because the two kinds of class
 * and table use the same member names. The dump commands take their file names from the global
 * `classDumper`, so that object must exist before they run; listing and searching do without it.
 */
#include "tools/ClassDumper.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "modules/Client.hpp"
#include "modules/Server.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/JsonText.hpp"

using namespace NetworkClasses;

ClassDumper* classDumper = nullptr;

namespace {

// Offsets are kept in 16 bits by the engine.
int ShortOffset(std::int32_t offset) {
    // The cast keeps the low 16 bits and reads them as signed: 65540 gives 4 and 65535 gives -1.
    return static_cast<std::int16_t>(offset);
}

// Writes one table as an object with its name and an array of properties, calling itself for each
// nested table. A class's own table has depth 0. At depth MaxNesting a nested table is no longer
// opened, and its property is written with its type number like a plain one, so the JSON stays
// well formed.
template <typename Table>
void AppendTable(std::string& out, const Table* table, int depth) {
    out += "{\"name\":";
    AppendJsonString(out, table->name);
    out += ",\"props\":[";
    // A table without a property array gives an empty "props" array, whatever its count says.
    for (std::int32_t i = 0; table->props != nullptr && i < table->count; ++i) {
        const auto& prop = table->props[i];
        if (i != 0) {
            out += ',';
        }
        out += "{\"name\":";
        AppendJsonString(out, prop.name);
        out += ",\"offset\":" + std::to_string(ShortOffset(prop.offset));
        if (prop.type == NestedTableType && prop.dataTable != nullptr && depth < ClassDumper::MaxNesting) {
            out += ",\"table\":";
            AppendTable(out, prop.dataTable, depth + 1);
        } else {
            out += ",\"type\":" + std::to_string(prop.type);
        }
        out += '}';
    }
    out += "]}";
}

// A null head still gives a complete document, {"data":[]}, so a dump without the module writes a
// file with no classes.
template <typename Class>
std::string ClassesJson(const Class* first) {
    std::string out = "{\"data\":[";
    for (const auto* entry = first; entry != nullptr; entry = entry->next) {
        if (entry != first) {
            out += ',';
        }
        out += "{\"class\":";
        AppendJsonString(out, entry->name);
        out += ",\"table\":";
        if (entry->table != nullptr) {
            AppendTable(out, entry->table, 0);
        } else {
            out += "null";
        }
        out += '}';
    }
    out += "]}";
    return out;
}

// All three pointers are needed: the module, the function that returns the list, and the interface
// object passed to it.
const ServerClass* ServerClasses() {
    if (server == nullptr || server->getServerClassList == nullptr || server->serverGameDll == nullptr) {
        return nullptr;
    }
    return static_cast<const ServerClass*>(server->getServerClassList(server->serverGameDll->ThisPtr()));
}

const ClientClass* ClientClasses() {
    if (client == nullptr || client->getAllClasses == nullptr || client->clientDll == nullptr) {
        return nullptr;
    }
    return static_cast<const ClientClass*>(client->getAllClasses(client->clientDll->ThisPtr()));
}

void WriteFile(const char* name, const std::string& text) {
    if (!Files::Replace(name, text, Files::Mode::Binary)) {
        console->Warning("Failed to create file!\n");
        return;
    }
    console->Print("Created %s file.\n", name);
}

template <typename Class>
void List(const Class* first) {
    for (const auto* entry = first; entry != nullptr; entry = entry->next) {
        console->Print("%s\n", entry->name != nullptr ? entry->name : "");
    }
}

// Prints the table's name and its properties at the same indent, four blanks per depth. Find
// starts at depth 1, so a class's table is indented by 4 and a table nested in it by 8. The width
// goes to %*s with an empty text, which prints just the padding.
template <typename Table>
void PrintTable(const Table* table, int depth) {
    const int width = depth * 4;
    console->Print("%*s%s\n", width, "", table->name != nullptr ? table->name : "");
    for (std::int32_t i = 0; table->props != nullptr && i < table->count; ++i) {
        const auto& prop = table->props[i];
        console->Msg("%*s%s -> %d\n", width, "", prop.name != nullptr ? prop.name : "",
                     ShortOffset(prop.offset));
        // The nested table follows the line of the property that holds it, so that property's
        // offset is read first. The depth limit ends the descent for a table that contains itself.
        if (prop.type == NestedTableType && prop.dataTable != nullptr && depth < ClassDumper::MaxNesting) {
            PrintTable(prop.dataTable, depth + 1);
        }
    }
}

// Compares whole names with case and stops at the first match. A name that is not in the list
// prints nothing.
template <typename Class>
void Find(const Class* first, const char* name) {
    for (const auto* entry = first; entry != nullptr; entry = entry->next) {
        if (entry->name != nullptr && std::strcmp(entry->name, name) == 0) {
            console->Print("%s\n", entry->name);
            if (entry->table != nullptr) {
                PrintTable(entry->table, 1);
            }
            return;
        }
    }
}

// Kept as constants because the text is used twice, as the command's registered help and as the
// usage message for a wrong number of arguments.
constexpr const char* findServerHelp =
    "mox_find_server_class <class_name> - finds specific server class tables and props with their offset\n";
constexpr const char* findClientHelp =
    "mox_find_client_class <class_name> - finds specific client class tables and props with their offset\n";

} // namespace

MOX_COMMAND(
    mox_dump_server_classes, "mox_dump_server_classes",
    [](const CommandArgs&) { WriteFile(classDumper->serverFile, ClassDumper::ServerJson(ServerClasses())); },
    "mox_dump_server_classes - dumps all server classes to a file\n");
MOX_COMMAND(
    mox_dump_client_classes, "mox_dump_client_classes",
    [](const CommandArgs&) { WriteFile(classDumper->clientFile, ClassDumper::ClientJson(ClientClasses())); },
    "mox_dump_client_classes - dumps all client classes to a file\n");
MOX_COMMAND(
    mox_list_server_classes, "mox_list_server_classes", [](const CommandArgs&) { List(ServerClasses()); },
    "mox_list_server_classes - lists all server classes\n");
MOX_COMMAND(
    mox_list_client_classes, "mox_list_client_classes", [](const CommandArgs&) { List(ClientClasses()); },
    "mox_list_client_classes - lists all client classes\n");
MOX_COMMAND(
    mox_find_server_class, "mox_find_server_class",
    [](const CommandArgs& args) {
        if (args.ArgC() != 2) {
            console->Print("%s", findServerHelp);
            return;
        }
        Find(ServerClasses(), args[1]);
    },
    findServerHelp);
MOX_COMMAND(
    mox_find_client_class, "mox_find_client_class",
    [](const CommandArgs& args) {
        if (args.ArgC() != 2) {
            console->Print("%s", findClientHelp);
            return;
        }
        Find(ClientClasses(), args[1]);
    },
    findClientHelp);

ClassDumper::ClassDumper() : serverFile("server_classes.json"), clientFile("client_classes.json") {
    hasLoaded = true;
}

// The template behind this is private to this source file, so this and ClientJson are the way for
// other units to get the text. Both are static and need no ClassDumper object.
std::string ClassDumper::ServerJson(const ServerClass* first) {
    return ClassesJson(first);
}

std::string ClassDumper::ClientJson(const ClientClass* first) {
    return ClassesJson(first);
}
