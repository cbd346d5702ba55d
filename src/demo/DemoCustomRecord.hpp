#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Utils/Math.hpp"

// The plugin's own records inside the engine's custom-data demo messages (callback index 0).
// Each message holds the eight bytes the engine itself last wrote under index 0 (so that the
// engine's own handler still reads a valid payload), then one record: a type byte and its
// payload. Integers and floats are little-endian, texts zero-terminated. The encoders below build
// a record from its type byte on; the recorder puts the eight bytes in front. The decoder reads
// one back, from its type byte on, as the demo player meets it in a played demo.
namespace DemoCustomRecord {

inline constexpr std::size_t HeaderSize = 8;

enum Type : std::uint8_t {
    Timescale = 1,
    Cvar = 2,
    EntityInput = 3,
    EntityInputSlot = 4,
    Portal = 5,
    ChallengeFlags = 6,
    CrouchFly = 7,
    PauseTicks = 8,
    WaitRun = 9,
};

using Bytes = std::vector<std::uint8_t>;

// Measured timescale: game time over wall time.
Bytes EncodeTimescale(float ratio);
Bytes EncodeCvar(const char* name, const char* value);
// An entity input whose activator is not a player.
Bytes EncodeEntityInput(const char* target, const char* className, const char* input, const char* parameter);
// An entity input whose activator is the player in `slot`.
Bytes EncodeEntityInputSlot(int slot, const char* target, const char* className, const char* input,
                            const char* parameter);
// A portal placed by the player in `slot`; `orange` is the second portal.
Bytes EncodePortal(int slot, bool orange, const Vector3f& position);
Bytes EncodeChallengeFlags(int slot);
Bytes EncodeCrouchFly(int slot);
Bytes EncodePauseTicks(int ticks);
// A command line that a script runs at a later session tick.
Bytes EncodeWaitRun(int tick, const char* command);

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
