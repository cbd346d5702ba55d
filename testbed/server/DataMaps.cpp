// The fields of the data maps whose initialisers signatures.S places, laid out as the game's field
// descriptions are (docs/engine-conventions.md): a base entity, a player with an embedded map,
// and names a JSON writer must escape.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/Testbed.hpp"

namespace {

// Three pointers and a 32-bit count make 16 bytes where pointers take 4, so the assertion below
// ties this layout to a 32-bit build.
struct DataMapRecord {
    const void* fields;
    int32_t fieldCount;
    const char* className;
    const DataMapRecord* baseMap;
};
static_assert(sizeof(DataMapRecord) == 16);

// Order and widths must stay: type, name, offsets, size and flags take 4 + 4 + 8 + 2 + 2 = 20
// bytes, which puts externalName at 20.
struct FieldRecord {
    int32_t type;
    const char* name;
    int32_t offsets[2];
    uint16_t size;
    int16_t flags;
    const char* externalName;
    const void* saveRestoreOps;
    const void* inputFunction;
    const DataMapRecord* embedded;
    int32_t sizeInBytes;
    const void* overrideField;
    int32_t overrideCount;
    float tolerance;
};
static_assert(offsetof(FieldRecord, externalName) == 20);
static_assert(offsetof(FieldRecord, embedded) == 32);
static_assert(sizeof(FieldRecord) == 52);

constexpr int32_t kFloat = 1;
constexpr int32_t kInteger = 5;
constexpr int32_t kVector = 3;
constexpr int32_t kEmbedded = 10;

// This offset counts from the start of the embedded object: m_Local sits at 300 in the player, so
// the step size is at 300 + 8 = 308.
const FieldRecord localFields[] = {
    {kFloat, "m_flStepSize", {8, 0}, 1, 0, nullptr, nullptr, nullptr, nullptr, 4, nullptr, 0, 0.0f},
};
const DataMapRecord localMap{localFields, 1, "CTestbedPlayerLocal", nullptr};

const FieldRecord baseFields[] = {
    {kVector, "m_vecOrigin", {-12, 0}, 1, 0, nullptr, nullptr, nullptr, nullptr, 12, nullptr, 0, 0.0f},
    {kInteger, "m_iHealth", {200, 0}, 1, 0, "health", nullptr, nullptr, nullptr, 4, nullptr, 0, 0.0f},
};

const FieldRecord playerFields[] = {
    {kEmbedded, "m_Local", {300, 0}, 1, 0, nullptr, nullptr, nullptr, &localMap, 0, nullptr, 0, 0.0f},
    {kFloat, nullptr, {404, 0}, 1, 0, "speed", nullptr, nullptr, nullptr, 4, nullptr, 0, 0.0f},
    {kInteger,
     "m_szQuote\"d",
     {408, 0},
     1,
     0,
     "input\\path\tname",
     nullptr,
     nullptr,
     nullptr,
     4,
     nullptr,
     0,
     0.0f},
};

} // namespace

extern "C" {
extern uint8_t Testbed_BaseDataMapFields[512];
extern uint8_t Testbed_PlayerDataMapFields[512];
}

namespace {

struct FieldSetup {
    // Runs while the module's static objects are built. The copy is shallow, so the placed records
    // keep pointing at the texts and localMap here; two records take 104 bytes and three take 156.
    FieldSetup() {
        static_assert(sizeof(baseFields) <= 512 && sizeof(playerFields) <= 512);
        std::memcpy(Testbed_BaseDataMapFields, baseFields, sizeof(baseFields));
        std::memcpy(Testbed_PlayerDataMapFields, playerFields, sizeof(playerFields));
    }
} fieldSetup;

} // namespace
