/*
 * Recognises the running game from the folders that hold its engine and server modules, and
 * creates the matching object. Detect asks FolderOf for both modules; that finds the full path and
 * leaves the cutting to FolderOfPath. Several game constructors assign the global mapList defined
 * here, so creating a game object also changes that list.
 */
#include "games/Game.hpp"

#include "games/ApertureTag.hpp"
#include "games/Portal2.hpp"
#include "games/PortalReloaded.hpp"
#include "games/PortalStoriesMel.hpp"
#include "games/ThinkingWithTimeMachine.hpp"
#include "Utils/ProcessModules.hpp"
#include "Utils/Utils.hpp"

std::vector<const char*> mapList;

std::string Game::FolderOfPath(const std::string& path, const std::string& moduleName) {
    // "<root>/bin/<module>": drop the module name, then the separator, "bin" and the separator.
    constexpr std::size_t binPart = 5;
    // The sizes are unsigned, so for a shorter path the subtraction below would wrap round.
    if (path.size() < moduleName.size() + binPart) {
        return {};
    }
    // For "/games/Portal 2/bin/engine.dll" this leaves "/games/Portal 2", and the result is
    // "Portal 2".
    std::string folder = path.substr(0, path.size() - moduleName.size() - binPart);
    // A doubled slash before "bin" leaves one behind, which would make the last component empty.
    if (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    auto separator = folder.find_last_of("\\/");
    return separator == std::string::npos ? folder : folder.substr(separator + 1);
}

std::string Game::FolderOf(const char* moduleName) {
    ModuleInfo info;
    if (!ProcessModules::Find(moduleName, &info)) {
        return {};
    }
    return FolderOfPath(info.path, moduleName);
}

// The engine folder is tested first and wins even if the server folder matches a name further
// down. Null means that no name matched.
Game* Game::Detect() {
    auto engineFolder = FolderOf("engine.dll");
    auto serverFolder = FolderOf("server.dll");
    if (Utils::EqualsIgnoreCase(engineFolder, "Aperture Tag")) {
        return new ApertureTag();
    }
    if (Utils::EqualsIgnoreCase(engineFolder, "Thinking with Time Machine")) {
        return new ThinkingWithTimeMachine();
    }
    if (Utils::EqualsIgnoreCase(serverFolder, "portal2")) {
        return new Portal2();
    }
    if (Utils::EqualsIgnoreCase(serverFolder, "portal_stories")) {
        return new PortalStoriesMel();
    }
    if (Utils::EqualsIgnoreCase(serverFolder, "portalreloaded")) {
        return new PortalReloaded();
    }
    return nullptr;
}

std::string Game::VersionNames(int mask) {
    static constexpr struct {
        int flag;
        const char* line;
    } names[] = {
        {GameVersion::Portal2, "Portal 2\n"},
        {GameVersion::ApertureTag, "Aperture Tag\n"},
        {GameVersion::PortalStoriesMel, "Portal Stories: Mel\n"},
        {GameVersion::ThinkingWithTimeMachine, "Thinking with Time Machine\n"},
        {GameVersion::PortalReloaded, "Portal Reloaded\n"},
    };
    std::string text;
    for (const auto& name : names) {
        // Flags combine: mask 0x21 gives the Portal 2 and Aperture Tag lines, and 0 gives an empty
        // text.
        if (mask & name.flag) {
            text += name.line;
        }
    }
    return text;
}
