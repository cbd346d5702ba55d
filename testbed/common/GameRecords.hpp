#pragma once
// Records that the game's client and server modules hand to each other and to plugins, laid out
// as the game lays them out. Shared by the client and server stand-ins and the host, never by
// the plugin.
#include <cstddef>
#include <cstdint>

namespace game {

inline constexpr float kTickInterval = 1.0f / 60.0f;
inline constexpr int kMaxSplitScreenPlayers = 2;

// Button bits of a user command and of the movement record.
inline constexpr int kInAttack = 0x1;
inline constexpr int kInJump = 0x2;
inline constexpr int kInDuck = 0x4;
inline constexpr int kInForward = 0x8;
inline constexpr int kInBack = 0x10;
inline constexpr int kInUse = 0x20;
inline constexpr int kInMoveLeft = 0x200;
inline constexpr int kInMoveRight = 0x400;
inline constexpr int kInAttack2 = 0x800;

// Entity flags (m_fFlags).
inline constexpr int kFlagOnGround = 0x1;
inline constexpr int kFlagDucking = 0x2;

// Move types (the byte at MoveType in a server entity).
inline constexpr int kMoveTypeWalk = 2;
inline constexpr int kMoveTypeNoclip = 8;
inline constexpr int kMoveTypeLadder = 9;

inline constexpr int kInvalidHandle = -1;
inline constexpr int kEntityIndexMask = 0xFFFF;
inline constexpr int kEntitySerialShift = 16;

// The per-tick input record (CUserCmd), 96 bytes.
struct UserCommand {
    const void* const* table;
    std::int32_t commandNumber;
    std::int32_t tickCount;
    float viewAngles[3];
    float forwardMove;
    float sideMove;
    float upMove;
    std::int32_t buttons;
    std::uint8_t impulse;
    std::uint8_t padding[3];
    std::int32_t weaponSelect;
    std::int32_t weaponSubtype;
    std::int32_t randomSeed;
    std::int16_t mouseDx;
    std::int16_t mouseDy;
    std::uint8_t hasBeenPredicted;
    std::uint8_t reserved[35];
};
static_assert(offsetof(UserCommand, commandNumber) == 4);
static_assert(offsetof(UserCommand, tickCount) == 8);
static_assert(offsetof(UserCommand, viewAngles) == 12);
static_assert(offsetof(UserCommand, forwardMove) == 24);
static_assert(offsetof(UserCommand, sideMove) == 28);
static_assert(offsetof(UserCommand, upMove) == 32);
static_assert(offsetof(UserCommand, buttons) == 36);
static_assert(offsetof(UserCommand, impulse) == 40);
static_assert(offsetof(UserCommand, mouseDx) == 56);
static_assert(offsetof(UserCommand, mouseDy) == 58);
static_assert(sizeof(UserCommand) == 96);

// The movement record handed to the movement code (CMoveData).
struct MoveData {
    std::uint8_t firstRunOfFunctions;
    std::uint8_t gameCodeMovedPlayer;
    std::uint8_t padding0[2];
    std::int32_t playerHandle;
    std::int32_t impulse;
    float viewAngles[3];
    float absViewAngles[3];
    std::int32_t buttons;
    std::int32_t oldButtons;
    float forwardMove;
    float sideMove;
    float upMove;
    float maxSpeed;
    float clientMaxSpeed;
    float velocity[3];
    float angles[3];
    float oldAngles[3];
    float outStepHeight;
    float outWishVelocity[3];
    float outJumpVelocity[3];
    float constraintCenter[3];
    float constraintRadius;
    float constraintWidth;
    float constraintSpeedFactor;
    float reserved0;
    float origin[3];
    // Set while the player is ducking and the duck is not complete yet.
    std::uint8_t ducking;
    std::uint8_t padding1[7];
};
static_assert(offsetof(MoveData, viewAngles) == 12);
static_assert(offsetof(MoveData, buttons) == 36);
static_assert(offsetof(MoveData, oldButtons) == 40);
static_assert(offsetof(MoveData, forwardMove) == 44);
static_assert(offsetof(MoveData, sideMove) == 48);
static_assert(offsetof(MoveData, upMove) == 52);
static_assert(offsetof(MoveData, maxSpeed) == 56);
static_assert(offsetof(MoveData, velocity) == 64);
static_assert(offsetof(MoveData, origin) == 156);
static_assert(offsetof(MoveData, ducking) == 168);
static_assert(sizeof(MoveData) == 176);

// The engine's bit reader (36 bytes). Words are little-endian; bits are taken least significant
// first.
struct BitReader {
    const char* debugName;
    std::uint8_t overflow;
    std::uint8_t padding[3];
    std::int32_t dataBits;
    std::uint32_t dataBytes;
    std::uint32_t word;
    std::int32_t bitsLeft;
    const std::uint32_t* next;
    const std::uint32_t* end;
    const std::uint32_t* data;
};
static_assert(offsetof(BitReader, word) == 16);
static_assert(offsetof(BitReader, bitsLeft) == 20);
static_assert(offsetof(BitReader, next) == 24);
static_assert(sizeof(BitReader) == 36);

// Starts a reader over `words` (the message's bytes padded to whole words, with at least one
// more zero word after them so that a reader that has taken every bit can fetch one).
inline void StartReading(BitReader& reader, const std::uint32_t* words, std::size_t byteCount,
                         std::size_t wordCount) {
    reader = BitReader{};
    reader.debugName = "testbed";
    reader.dataBits = static_cast<std::int32_t>(byteCount * 8);
    reader.dataBytes = static_cast<std::uint32_t>(byteCount);
    reader.data = words;
    reader.end = words + wordCount;
    reader.word = words[0];
    reader.bitsLeft = 32;
    reader.next = words + 1;
}

inline std::uint32_t ReadBits(BitReader& reader, int count) {
    std::uint32_t value = 0;
    int taken = 0;
    while (taken < count) {
        int now = count - taken < reader.bitsLeft ? count - taken : reader.bitsLeft;
        std::uint32_t mask = now == 32 ? 0xFFFFFFFFu : ((1u << now) - 1);
        value |= (reader.word & mask) << taken;
        reader.word = now == 32 ? 0 : reader.word >> now;
        reader.bitsLeft -= now;
        taken += now;
        if (reader.bitsLeft == 0) {
            if (reader.next < reader.end) {
                reader.word = *reader.next++;
            } else {
                reader.word = 0;
                reader.overflow = taken < count ? 1 : reader.overflow;
            }
            reader.bitsLeft = 32;
        }
    }
    return value;
}

// The value delivered with an entity input (variant_t): the value in the first word, the type
// code 16 bytes in.
struct EntityInputValue {
    union {
        const char* text;
        std::int32_t integer;
        std::uint8_t boolean;
        float number;
        std::uint32_t words[4];
    };
    std::int32_t type;
};
inline constexpr int kValueVoid = 0;
inline constexpr int kValueText = 2;
inline constexpr int kValueInteger = 5;
inline constexpr int kValueBoolean = 6;
static_assert(offsetof(EntityInputValue, type) == 16);
static_assert(sizeof(EntityInputValue) == 20);

// The view set-up handed to the client mode's OverrideView.
struct ViewSetup {
    std::int32_t x, unscaledX, y, unscaledY;
    std::int32_t width, unscaledWidth, height, unscaledHeight;
    std::uint8_t ortho;
    std::uint8_t padding0[3];
    float orthoLeft, orthoTop, orthoRight, orthoBottom;
    std::uint8_t customViewMatrix;
    std::uint8_t padding1[3];
    float viewMatrix[12];
    float fov;
    float fovViewmodel;
    float origin[3];
    float angles[3];
    float zNear, zFar, zNearViewmodel, zFarViewmodel;
    float aspectRatio;
    float reserved[7];
    // 1 draws the view without the engine's post-processing.
    std::int32_t noPostProcessing;
    std::uint8_t tail[68];
};
static_assert(offsetof(ViewSetup, ortho) == 32);
static_assert(offsetof(ViewSetup, orthoLeft) == 36);
static_assert(offsetof(ViewSetup, orthoBottom) == 48);
static_assert(offsetof(ViewSetup, fov) == 104);
static_assert(offsetof(ViewSetup, origin) == 112);
static_assert(offsetof(ViewSetup, angles) == 124);
static_assert(offsetof(ViewSetup, zNear) == 136);
static_assert(offsetof(ViewSetup, noPostProcessing) == 184);
static_assert(sizeof(ViewSetup) == 256);

// What the server sends the client of one player each tick (the network update).
struct PlayerSnapshot {
    std::int32_t index;
    float origin[3];
    float angles[3];
    float velocity[3];
    float viewOffset[3];
    std::int32_t groundEntity;
    std::int32_t flags;
    std::uint8_t ducked;
    std::uint8_t padding[3];
    std::int32_t bonusChallenge;
    std::int32_t tickBase;
    std::int32_t inAirState;
    float maxSpeed;
    std::int32_t portalsPlaced;
    // The player's statistics record (m_StatsThisLevel), byte for byte.
    std::uint8_t stats[16];
};
// Demo packets of the stand-in engine carry it byte for byte.
static_assert(sizeof(PlayerSnapshot) == 100);

// A user message from the server to a client: the chat line message carries the speaker's
// entity index, the text and a flag, each byte-aligned.
inline constexpr int kMessageSayText = 1;
inline constexpr int kMaxMessageBytes = 512;

} // namespace game
