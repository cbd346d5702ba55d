#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "Utils/Math.hpp"

// The plugin's own records inside a demo's custom-data messages (after the engine's 8-byte
// payload): a type byte, then the type's fields. Integers and floats are little-endian, texts
// end with a zero byte.
namespace DemoCustomRecord {

enum Type : std::uint8_t {
    Timescale = 1,
    Cvar = 2,
    EntityInput = 3,
    EntityInputSlot = 4,
    Portal = 5,
    ChallengeFlags = 6,
    CrouchFly = 7,
    Pause = 8,
    WaitRun = 9,
};

struct TimescaleRecord {
    float ratio;
};
struct CvarRecord {
    std::string name;
    std::string value;
};
// Types 3 and 4: the slot is there only when the activator was a player.
struct EntityInputRecord {
    std::optional<int> slot;
    std::string targetName;
    std::string className;
    std::string inputName;
    std::string parameter;
};
struct PortalRecord {
    int slot;
    bool orange;
    Vector3f position;
};
struct ChallengeFlagsRecord {
    int slot;
};
struct CrouchFlyRecord {
    int slot;
};
struct PauseRecord {
    int ticks;
};
struct WaitRunRecord {
    int tick;
    std::string command;
};

using Record = std::variant<TimescaleRecord, CvarRecord, EntityInputRecord, PortalRecord,
                            ChallengeFlagsRecord, CrouchFlyRecord, PauseRecord, WaitRunRecord>;

struct Decoded {
    // Set for a sound record of a known type.
    std::optional<Record> record;
    // Empty for a sound record and for a type this version does not know (a newer writer's); else
    // what is wrong with the record.
    std::string fault;
};

// Every check a record read from a file needs: the record must be exactly as long as its type
// says, each text must end inside it, and a player slot must name a split-screen player.
Decoded Decode(std::span<const std::uint8_t> bytes);

} // namespace DemoCustomRecord
