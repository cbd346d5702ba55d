#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Utils/Math.hpp"
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/Variable.hpp"
#include "Utils/VtableHook.hpp"

// The engine's per-tick input record of one split-screen user.
struct UserCommand {
    static constexpr std::size_t Size = 96;
    static constexpr int JumpButton = 1 << 1;
    static constexpr int MoveLeftButton = 0x200;
    static constexpr int MoveRightButton = 0x400;

    const void* table;
    int commandNumber;
    int tickCount;
    EulerAngles viewAngles;
    float forwardMove;
    float sideMove;
    float upMove;
    int buttons;
    std::uint8_t impulse;
    std::uint8_t engineFields1[15];
    std::int16_t mouseDx;
    std::int16_t mouseDy;
    std::uint8_t engineFields2[36];
};
static_assert(sizeof(UserCommand) == UserCommand::Size);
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

// The engine's view set-up record that the client mode's view hook may rewrite.
struct ViewSetup {
    static constexpr std::size_t Size = 256;

    int x;
    int unscaledX;
    int y;
    int unscaledY;
    int width;
    int unscaledWidth;
    int height;
    int unscaledHeight;
    bool orthographic;
    std::uint8_t padding[3];
    float orthoLeft;
    float orthoTop;
    float orthoRight;
    float orthoBottom;
    std::uint8_t engineFields1[52];
    float fov;
    float viewmodelFov;
    Vector3f origin;
    EulerAngles angles;
    float zNear;
    float zFar;
    std::uint8_t engineFields2[40];
    // 1 draws the view without post-processing.
    int plainView;
    std::uint8_t engineFields3[68];
};
static_assert(sizeof(ViewSetup) == ViewSetup::Size);
static_assert(offsetof(ViewSetup, width) == 16);
static_assert(offsetof(ViewSetup, height) == 24);
static_assert(offsetof(ViewSetup, orthographic) == 32);
static_assert(offsetof(ViewSetup, orthoLeft) == 36);
static_assert(offsetof(ViewSetup, orthoTop) == 40);
static_assert(offsetof(ViewSetup, orthoRight) == 44);
static_assert(offsetof(ViewSetup, orthoBottom) == 48);
static_assert(offsetof(ViewSetup, fov) == 104);
static_assert(offsetof(ViewSetup, origin) == 112);
static_assert(offsetof(ViewSetup, angles) == 124);
static_assert(offsetof(ViewSetup, zNear) == 136);
static_assert(offsetof(ViewSetup, zFar) == 140);
static_assert(offsetof(ViewSetup, plainView) == 184);

// The engine's bit reader of a user message. The plugin reads it itself.
struct BitReader {
    static constexpr std::size_t Size = 36;

    const char* debugName;
    std::uint8_t overflow;
    std::uint8_t padding[3];
    int dataBits;
    std::uint32_t dataBytes;
    std::uint32_t word;
    int bitsLeft;
    const std::uint32_t* next;
    const std::uint32_t* end;
    const std::uint32_t* first;

    // The bits not yet taken from the message.
    std::int64_t Remaining() const;
    // Takes n bits (1 to 32), least significant first; false, with nothing taken, when the message
    // has fewer left.
    bool Read(int n, std::uint32_t& value);
};
static_assert(sizeof(BitReader) == BitReader::Size);
static_assert(offsetof(BitReader, dataBytes) == 12);
static_assert(offsetof(BitReader, word) == 16);
static_assert(offsetof(BitReader, bitsLeft) == 20);
static_assert(offsetof(BitReader, next) == 24);
static_assert(offsetof(BitReader, end) == 28);
static_assert(offsetof(BitReader, first) == 32);

// The chat text of a chat line message (speaker, text up to its zero, flag), read with at most
// MaxChatText characters; false when the message ends first or the text is longer.
struct ChatLine {
    static constexpr int MaxChatText = 255;

    int speaker;
    std::string text;
};
bool ReadChatLine(BitReader& reader, ChatLine& line);

// The client.dll module: the client's interfaces, its per-user input and view hooks, four HUD
// elements with the chat, and the client-side player accessors.
class Client : public Module {
public:
    struct QueuedChat {
        int colour;
        std::string text;
    };

    VtableHook* clientDll;
    VtableHook* clientMode[2];
    VtableHook* challengeStatsHud;
    VtableHook* quickInfoHud;
    VtableHook* entityList;
    VtableHook* input;
    VtableHook* chatHud;
    VtableHook* coopScoreHud;
    VtableHook* saveStatusHud;
    VtableHook* gameMovement;

    void*(MOX_THISCALL* getClientEntity)(void* list, int index);
    void*(MOX_THISCALL* getAllClasses)(void* client);
    bool(MOX_THISCALL* quickInfoShouldDraw)(void* element);
    void (*chatPrintf)(void* element, int player, int filter, const char* format, ...);
    void (*activateMouse)(void* input);
    void (*deactivateMouse)(void* input);

    std::string lastLevelName;
    std::vector<QueuedChat> chatQueue;

    ~Client() override;
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "client.dll"; }

    void* GetPlayer(int index);
    int GetPlayerSlot(void* entity);
    Vector3f GetAbsOrigin(void* entity);
    EulerAngles GetAbsAngles(void* entity);
    Vector3f GetVelocity(void* entity);
    Vector3f GetViewOffset(void* entity);
    // The entity index behind the player's ground handle, -1 when in the air or unknown.
    int GetGroundEntity(void* entity);
    int GetChallengeModeState();
    void SetMouseActivated(bool on);
    bool ShouldDrawCrosshair();
    void Chat(int colour, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void FlushChatQueue();
    // The user command of a split-screen user at a sequence number, as the input object's ring
    // holds it; null for users the ring does not serve.
    UserCommand* GetUserCommand(int user, int sequence);

private:
    void AcquireHudElements();
    void AcquireInput();
    void AcquireClientModes();
};

extern Client* client;

extern ConsoleVariable cl_showpos;
extern ConsoleVariable cl_sidespeed;
extern ConsoleVariable cl_forwardspeed;
extern ConsoleVariable cl_backspeed;
extern ConsoleVariable prevent_crouch_jump;
extern ConsoleVariable crosshair;
extern ConsoleVariable cl_fov;
extern ConsoleVariable in_forceuser;

extern ConsoleVariable mox_disable_coop_score_hud;
extern ConsoleVariable mox_disable_save_status_hud;
