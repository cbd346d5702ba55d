#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Utils/Math.hpp"

// The plugin's own records inside the engine's custom-data demo messages (callback index 0).
// Each message holds the eight bytes the engine itself last wrote under index 0 (so that the
// engine's own handler still reads a valid payload), then one record: a type byte and its
// payload. Integers and floats are little-endian, texts zero-terminated. The encoders below build
// a record from its type byte on; the recorder puts the eight bytes in front.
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

} // namespace DemoCustomRecord
