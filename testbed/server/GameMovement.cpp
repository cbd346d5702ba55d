// The server's movement object (GameMovement001): the game's table, whose movement step, player
// move, jump test, gravity and air move call each other through the object's current table so
// that hooks on any of them run, and the base movement table with the base class's air move
// (without the air-control limit) and jump test (which allows a jump while fully ducked).
#include <cstring>

#include "common/InterfaceRegistry.hpp"
#include "common/PlayerMovement.hpp"
#include "common/Traps.hpp"
#include "server/ServerModule.hpp"

extern "C" float Testbed_DefaultViewVectors[27];
extern "C" const void* Testbed_BaseMovementTable[server::kMovementSlotCount];

namespace server {
namespace {

// Offsets into the default view vectors: the standing and the ducked view.
constexpr int kStandingView = 0;
constexpr int kDuckedView = 15;

movement::Settings ReadSettings() {
    const game::GameConsole& console = Console();
    movement::Settings settings;
    settings.gravity = console.Float("sv_gravity", settings.gravity);
    settings.friction = console.Float("sv_friction", settings.friction);
    settings.stopSpeed = console.Float("sv_stopspeed", settings.stopSpeed);
    settings.accelerate = console.Float("sv_accelerate", settings.accelerate);
    settings.airAccelerate = console.Float("sv_paintairacceleration", settings.airAccelerate);
    settings.maxSpeed = console.Float("sv_maxspeed", settings.maxSpeed);
    settings.maxVelocity = console.Float("sv_maxvelocity", settings.maxVelocity);
    settings.floorZ = Level().floorZ;
    settings.frameTime = Globals().frameTime;
    return settings;
}

movement::Body BodyOf(ServerEntity* player) {
    return {&player->groundEntity,
            &player->flags,
            &player->local.ducked,
            &player->local.ducking,
            &player->local.duckTime,
            &player->inAirState,
            &player->testbed.jumped,
            player->viewOffset,
            player->surfaceFriction,
            player->gravity,
            player->surfaceData != nullptr ? player->surfaceData->jumpFactor : 1.0f,
            player->moveType,
            HandleOf(EntityAt(0)),
            &Testbed_DefaultViewVectors[kStandingView],
            &Testbed_DefaultViewVectors[kDuckedView]};
}

template <typename Result, typename... Arguments>
Result CallSlot(GameMovement* self, int slot, Arguments... arguments) {
    using Function = Result(TB_THISCALL*)(GameMovement*, Arguments...);
    return reinterpret_cast<Function>(self->table[slot])(self, arguments...);
}

// The steps of a player move; the virtual ones go through the object's current table.
class ServerSteps {
public:
    explicit ServerSteps(GameMovement* self)
        : self(self), state(BodyOf(self->player)), values(ReadSettings()) {}

    game::MoveData& mv() { return *self->mv; }
    movement::Body& body() { return state; }
    const movement::Settings& settings() const { return values; }
    void CheckJumpButton() { CallSlot<bool>(self, kCheckJumpButtonSlot); }
    void AirMove() { CallSlot<void>(self, kAirMoveSlot); }
    void FinishGravity() { CallSlot<void>(self, kFinishGravitySlot); }

private:
    GameMovement* self;
    movement::Body state;
    movement::Settings values;
};

bool CheckJump(GameMovement* self, bool allowDucked) {
    movement::Body body = BodyOf(self->player);
    if (!movement::JumpImpulse(*self->mv, body, ReadSettings(), allowDucked)) {
        return false;
    }
    CallSlot<void>(self, kFinishGravitySlot);
    movement::JumpDone(*self->mv);
    return true;
}

bool TB_THISCALL GameCheckJumpButton(GameMovement* self) {
    return CheckJump(self, false);
}

bool TB_THISCALL BaseCheckJumpButton(GameMovement* self) {
    return CheckJump(self, true);
}

void TB_THISCALL FinishGravitySlot(GameMovement* self) {
    movement::FinishGravity(*self->mv, BodyOf(self->player), ReadSettings());
}

void TB_THISCALL BaseAirMove(GameMovement* self) {
    movement::Wish wish = movement::ComputeWish(*self->mv, true);
    movement::AirMoveFinish(*self->mv, BodyOf(self->player), ReadSettings(), wish);
}

void TB_THISCALL PlayerMoveSlot(GameMovement* self) {
    ServerSteps steps(self);
    movement::PlayerMove(steps);
}

void TB_THISCALL ProcessMovementSlot(GameMovement* self, ServerEntity* player, game::MoveData* mv) {
    self->player = player;
    self->mv = mv;
    CallSlot<void>(self, kPlayerMoveSlot);
}

struct MovementTableName {
    static constexpr const char* value = "GameMovement001 (server)";
};

TrapTable<kMovementSlotCount> MakeGameTable() {
    auto table = MakeTraps<MovementTableName, kMovementSlotCount>();
    table[0] = reinterpret_cast<const void*>(&Testbed_MovementDestructor);
    table[kProcessMovementSlot] = Slot(&ProcessMovementSlot);
    table[kPlayerMoveSlot] = Slot(&PlayerMoveSlot);
    table[kAirMoveSlot] = reinterpret_cast<const void*>(&Testbed_GameAirMove);
    table[kFinishGravitySlot] = Slot(&FinishGravitySlot);
    table[kCheckJumpButtonSlot] = Slot(&GameCheckJumpButton);
    return table;
}

const TrapTable<kMovementSlotCount> gameTable = MakeGameTable();

// The base class's table: the game's, but for the two functions the game overrides.
void FillBaseTable() {
    std::memcpy(Testbed_BaseMovementTable, gameTable.data(), sizeof(Testbed_BaseMovementTable));
    Testbed_BaseMovementTable[kAirMoveSlot] = Slot(&BaseAirMove);
    Testbed_BaseMovementTable[kCheckJumpButtonSlot] = Slot(&BaseCheckJumpButton);
}

const TestbedInterface movementInterface("GameMovement001", [] { return static_cast<void*>(&Movement()); });

} // namespace

GameMovement& Movement() {
    static GameMovement object = [] {
        FillBaseTable();
        return GameMovement{gameTable.data(), nullptr, nullptr};
    }();
    return object;
}

// The movement step of one user command: the movement record from the player and the command,
// the movement through the object's table, the results back into the player.
void RunCommand(ServerEntity* player, const game::UserCommand& command) {
    game::MoveData mv{};
    mv.firstRunOfFunctions = 1;
    mv.playerHandle = HandleOf(player);
    mv.impulse = command.impulse;
    std::memcpy(mv.viewAngles, command.viewAngles, sizeof(mv.viewAngles));
    std::memcpy(mv.absViewAngles, command.viewAngles, sizeof(mv.absViewAngles));
    std::memcpy(mv.angles, command.viewAngles, sizeof(mv.angles));
    mv.buttons = command.buttons;
    mv.oldButtons = player->testbed.oldButtons;
    mv.forwardMove = command.forwardMove;
    mv.sideMove = command.sideMove;
    mv.upMove = command.upMove;
    mv.clientMaxSpeed = player->maxSpeed;
    std::memcpy(mv.velocity, player->velocity, sizeof(mv.velocity));
    std::memcpy(mv.origin, player->absOrigin, sizeof(mv.origin));

    GameMovement& object = Movement();
    using Process = void(TB_THISCALL*)(GameMovement*, ServerEntity*, game::MoveData*);
    reinterpret_cast<Process>(object.table[kProcessMovementSlot])(&object, player, &mv);

    float step[2] = {mv.origin[0] - player->absOrigin[0], mv.origin[1] - player->absOrigin[1]};
    player->statsDistance += movement::Length2D(step);
    std::memcpy(player->absOrigin, mv.origin, sizeof(mv.origin));
    std::memcpy(player->localOrigin, mv.origin, sizeof(mv.origin));
    std::memcpy(player->velocity, mv.velocity, sizeof(mv.velocity));
    std::memcpy(player->absVelocity, mv.velocity, sizeof(mv.velocity));
    std::memcpy(player->testbed.eyeAngles, mv.viewAngles, sizeof(mv.viewAngles));
    const float bodyAngles[3] = {0.0f, mv.viewAngles[1], 0.0f};
    std::memcpy(player->absRotation, bodyAngles, sizeof(bodyAngles));
    std::memcpy(player->localAngles, bodyAngles, sizeof(bodyAngles));
    player->testbed.oldButtons = mv.oldButtons;
    ++player->tickBase;
    UpdateShadows(player);
}

} // namespace server

using namespace server;

const void* Testbed_BaseMovementTable[kMovementSlotCount];

// The wish velocity of the game's air move (before the air-control limit).
extern "C" TB_ALIGNS_STACK void Testbed_AirMoveWish(GameMovement* self, movement::Wish* wish) {
    *wish = movement::ComputeWish(*self->mv, true);
}

// The rest of the game's air move, with the wish velocity as the limit left it.
extern "C" TB_ALIGNS_STACK void Testbed_AirMoveFinish(GameMovement* self, const movement::Wish* wish) {
    movement::AirMoveFinish(*self->mv, BodyOf(self->player), ReadSettings(), *wish);
}
