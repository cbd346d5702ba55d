#pragma once
#include <string>
#include <vector>

namespace GameVersion {
constexpr int Portal2 = 1;
constexpr int ApertureTag = 0x20;
constexpr int PortalStoriesMel = 0x40;
constexpr int ThinkingWithTimeMachine = 0x80;
constexpr int PortalReloaded = 0x800;
} // namespace GameVersion

// The running game: recognised at static initialisation from the folders of two engine DLLs.
class Game {
public:
    int version = 0;

    virtual ~Game() = default;
    virtual void FillOffsets() = 0;
    virtual const char* Version() { return "Unknown"; }
    virtual float Tickrate() = 0;

    bool Is(int mask) const { return (version & mask) != 0; }

    static Game* Detect();
    static std::string FolderOf(const char* moduleName);
    // The folder name that identifies the game in a module's full path: the folder above the "bin"
    // folder holding the module. Empty for a path too short to have one.
    static std::string FolderOfPath(const std::string& path, const std::string& moduleName);
    static std::string VersionNames(int mask);
};

// The campaign maps of the running game; a map's position is its index.
extern std::vector<const char*> mapList;
