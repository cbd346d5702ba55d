/*
 * Finds the first map file in each folder under the workshop directory and offers the names to
 * three console commands. The constructor fixes the path without walking it; the walk happens when
 * the list is empty as a command or a completion needs it, or when an update is asked for. Names
 * are kept relative to that path and without their extension, so loading one puts "workshop/" back
 * in front. The commands reach the list through the global pointer, which must be set before they
 * run.
 */
#include "tools/WorkshopList.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "modules/Engine.hpp"
#include "Utils/Console.hpp"
#include "Utils/ListCompletion.hpp"
#include "Utils/PlatformPath.hpp"
#include "Utils/Utils.hpp"

WorkshopList* workshop = nullptr;

namespace {

constexpr const char* mapExtension = ".bsp";
constexpr std::size_t mapExtensionLength = 4;

// The length test comes first because the subtraction would wrap around for a shorter text. The
// comparison is case-sensitive: "a.BSP" does not match.
bool EndsWithMapExtension(const std::string& text) {
    return text.size() >= mapExtensionLength &&
           text.compare(text.size() - mapExtensionLength, mapExtensionLength, mapExtension) == 0;
}

// The first map file of one item folder, as the folder walk lists it.
std::string FirstMap(const std::filesystem::path& folder) {
    // With an error code the iterator reports failure instead of throwing, so a folder that cannot
    // be opened ends the loop at once and gives an empty name.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string file = PlatformPath::ToName(entry->path());
        if (EndsWithMapExtension(file)) {
            return file;
        }
    }
    return {};
}

void EnsureList() {
    // An empty list counts as not yet read, so without maps each call walks the folders again.
    if (workshop->maps.empty()) {
        workshop->Update();
    }
}

void WorkshopCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", mox_workshop.Help());
        return;
    }
    const char* command = "map";
    if (args.ArgC() > 2 && std::strcmp(args[2], "ss") == 0) {
        command = "ss_map";
    } else if (args.ArgC() > 2 && std::strcmp(args[2], "changelevel") == 0) {
        command = "changelevel";
    }
    const std::string line = WorkshopList::LoadLine(command, args[1]);
    if (line.empty()) {
        console->Print("Invalid workshop map name: %s\n", args[1]);
        return;
    }
    engine->ExecuteCommand(line.c_str());
}

int WorkshopCompletion(const char* partial, char commands[64][64]) {
    EnsureList();
    return CompleteFromList("mox_workshop", workshop->maps, partial, commands);
}

void ListCommand(const CommandArgs&) {
    EnsureList();
    for (const auto& map : workshop->maps) {
        console->Print("%s\n", map.c_str());
    }
}

void UpdateCommand(const CommandArgs&) {
    console->Print("Added or removed %i map(s) to or from the list.\n", workshop->Update());
}

} // namespace

MOX_COMMAND(mox_workshop, "mox_workshop", WorkshopCommand,
            "mox_workshop <file> [ss/changelevel] - same as \"map\" command but lists workshop "
            "maps\n",
            0, WorkshopCompletion);
MOX_COMMAND(mox_workshop_list, "mox_workshop_list", ListCommand,
            "mox_workshop_list - prints all workshop maps\n");
MOX_COMMAND(mox_workshop_update, "mox_workshop_update", UpdateCommand,
            "mox_workshop_update - updates the workshop map list\n");

WorkshopList::WorkshopList() {
    const char* directory = engine != nullptr ? engine->GetGameDirectory() : nullptr;
    path = std::string(directory != nullptr ? directory : "") + "/maps/workshop";
    hasLoaded = true;
}

// Uploaders choose the file names; nothing in a walk of their folders may throw.
int WorkshopList::Update() {
    const int before = static_cast<int>(maps.size());
    maps.clear();
    std::error_code error;
    for (std::filesystem::directory_iterator entry(PlatformPath::FromFolderName(path), error), end;
         !error && entry != end; entry.increment(error)) {
        // A separate error code lets an entry whose kind cannot be read be skipped, while the walk
        // itself goes on.
        std::error_code kindError;
        if (!entry->is_directory(kindError)) {
            continue;
        }
        const std::string file = FirstMap(entry->path());
        // This also drops the empty name of a folder without a map. With the path
        // "/g/maps/workshop" (16 characters), "/g/maps/workshop/123/a.bsp" (26) keeps 26 - 16 - 1
        // - 4 = 5 characters from position 17: "123/a".
        if (file.size() > path.size() + 1 + mapExtensionLength) {
            maps.push_back(file.substr(path.size() + 1, file.size() - path.size() - 1 - mapExtensionLength));
        }
    }
    return std::abs(static_cast<int>(maps.size()) - before);
}

// Quoted, the name stays one argument: a ';' inside it starts no second command. A quote or a line
// break would end the quoted text, so such a name is refused.
std::string WorkshopList::LoadLine(const char* command, const std::string& name) {
    if (name.empty() || name.find_first_of("\"\r\n") != std::string::npos) {
        return {};
    }
    return std::string(command) + " \"workshop/" + name + "\"";
}
