#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Utils/Feature.hpp"

// The engine's data-description map of an entity class (datamap_t); only these fields are read.
struct DataMap {
    const struct TypeDescription* fields;
    std::int32_t fieldCount;
    const char* className;
    const DataMap* baseMap;
};
static_assert(offsetof(DataMap, fieldCount) == 4);
static_assert(offsetof(DataMap, className) == 8);
static_assert(offsetof(DataMap, baseMap) == 12);
static_assert(sizeof(DataMap) == 16);

// One field of a data map (typedescription_t).
struct TypeDescription {
    static constexpr std::int32_t EmbeddedType = 10;

    std::int32_t type;
    const char* name;
    std::int32_t offsets[2];
    std::uint16_t size;
    std::int16_t flags;
    const char* externalName;
    const void* saveRestoreOps;
    const void* inputFunction;
    const DataMap* embedded;
    std::int32_t sizeInBytes;
    const TypeDescription* overrideField;
    std::int32_t overrideCount;
    float tolerance;
};
static_assert(offsetof(TypeDescription, name) == 4);
static_assert(offsetof(TypeDescription, offsets) == 8);
static_assert(offsetof(TypeDescription, externalName) == 20);
static_assert(offsetof(TypeDescription, embedded) == 32);
static_assert(sizeof(TypeDescription) == 52);

// Finds the data maps of the server or the client module by the code that initialises them and
// writes them to JSON with their fields, offsets and embedded maps.
class DataMapDumper : public Feature {
public:
    // What a signature match gives: the constant stored first and the address the second store writes.
    struct Match {
        std::int32_t fieldCount;
        std::uintptr_t map;
    };
    // Only the module's own memory is read: a loose signature may match other code.
    struct Image {
        std::uintptr_t first;
        std::uintptr_t last;

        bool Holds(std::uintptr_t address, std::size_t size) const;
        // A text inside the image that ends inside it; null otherwise.
        const char* Text(const char* text) const;
    };

    static constexpr std::int32_t MaxFieldCount = 1000;
    // Base-map chains and embedded maps of the game are a few levels deep.
    static constexpr int MaxDepth = 64;

    const char* serverFile;
    const char* clientFile;
    std::vector<Match> serverMatches;
    std::vector<Match> clientMatches;
    bool serverScanned;
    bool clientScanned;

    DataMapDumper();

    static std::vector<Match> Scan(const char* moduleName);
    static std::string Json(const std::vector<Match>& matches, const Image& image);
    void Dump(bool serverSide);
};

extern DataMapDumper* dataMapDumper;
