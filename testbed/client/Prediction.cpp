// The client's movement object (GameMovement001 of client.dll) and prediction: each new user
// command of a local player is run through the client's movement step (slot 1, through the
// object's current table) on the client's copy of the player, with the game's movement. On the
// host the server's state replaces the prediction after every game frame; on the coop partner,
// which runs no server, the prediction is all the movement there is.
#include <cstring>

#include "client/ClientModule.hpp"
#include "common/InterfaceRegistry.hpp"
#include "common/PlayerMovement.hpp"
#include "common/Traps.hpp"

namespace client {
namespace {

// Moves local players by their user commands. Testbed_Client_Predict picks a sequence's commands
// out of the rings; Predict packs one command and the player's state into a MoveData, calls
// ProcessMovement through the table and copies the result back. In between, PredictionSteps
// supplies movement::PlayerMove with state, settings and steps. The player entity carries the
// state from one command to the next, so commands must run in order and once each.
constexpr int kProcessMovementSlot = 1;
const float standingView[3] = {0.0f, 0.0f, 64.0f};
const float duckedView[3] = {0.0f, 0.0f, 28.0f};

// Set by Testbed_Client_SetFloor and read again for every movement step, so a new height counts
// from the next command on.
float floorZ = 0.0f;

// The defaults of movement::Settings go in as the fallback values, so they are defined in one
// place.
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
    settings.floorZ = floorZ;
    return settings;
}

// Lives for one movement step. The body state points straight into the player's ground, duck, jump
// and view fields, so changes to those land in the entity at once, while origin and velocity stay
// in the MoveData until Predict copies them back.
class PredictionSteps {
public:
    // Dereferences self->player, which must be set before construction. The initializers are
    // positional and have to follow the member order of movement::Body.
    explicit PredictionSteps(ClientMovement* self)
        : self(self), state{&self->player->groundEntity,
                            &self->player->flags,
                            &self->player->local.ducked,
                            &self->player->local.ducking,
                            &self->player->local.duckTime,
                            &self->player->inAirState,
                            &self->player->testbed.jumped,
                            self->player->viewOffset,
                            1.0f,
                            1.0f,
                            1.0f,
                            game::kMoveTypeWalk,
                            0,
                            standingView,
                            duckedView},
          values(ReadSettings()) {}

    game::MoveData& mv() { return *self->mv; }
    movement::Body& body() { return state; }
    const movement::Settings& settings() const { return values; }

    // The closing gravity half and JumpDone run only if JumpImpulse reports a jump; otherwise this
    // leaves both out.
    void CheckJumpButton() {
        if (movement::JumpImpulse(*self->mv, state, values, false)) {
            FinishGravity();
            movement::JumpDone(*self->mv);
        }
    }

    // One wish passes through all three calls, so the limit has to be applied before AirMoveFinish
    // uses it.
    void AirMove() {
        movement::Wish wish = movement::ComputeWish(*self->mv, true);
        movement::AirControlLimit(*self->mv, wish);
        movement::AirMoveFinish(*self->mv, state, values, wish);
    }

    void FinishGravity() { movement::FinishGravity(*self->mv, state, values); }

private:
    ClientMovement* self;
    movement::Body state;
    movement::Settings values;
};

// Player and mv are stored first because the steps read both through self. Predict passes a local
// MoveData, so self->mv is usable only while this call runs.
void TB_THISCALL ProcessMovement(ClientMovement* self, ClientEntity* player, game::MoveData* mv) {
    self->player = player;
    self->mv = mv;
    PredictionSteps steps(self);
    movement::PlayerMove(steps);
}

struct MovementTableName {
    static constexpr const char* value = "GameMovement001 (client)";
};

const TestbedInterface movementInterface("GameMovement001", [] { return static_cast<void*>(&Movement()); });

} // namespace

// Every slot starts as a trap and only the movement step gets a real function. The object keeps a
// pointer to the table's data, hence the static storage.
ClientMovement& Movement() {
    static const auto table = [] {
        auto slots = MakeTraps<MovementTableName, kMovementSlotCount>();
        slots[kProcessMovementSlot] = Slot(&ProcessMovement);
        return slots;
    }();
    static ClientMovement object{table.data(), nullptr, nullptr};
    return object;
}

void Predict(int user, const game::UserCommand& command) {
    ClientEntity* player = LocalPlayer(user);
    // Number 0 marks an empty ring entry: for sequence 0 a zeroed entry passes the caller's
    // comparison and is stopped here.
    if (player == nullptr || command.commandNumber == 0) {
        return;
    }
    game::MoveData mv{};
    mv.firstRunOfFunctions = 1;
    std::memcpy(mv.viewAngles, command.viewAngles, sizeof(mv.viewAngles));
    std::memcpy(mv.absViewAngles, command.viewAngles, sizeof(mv.absViewAngles));
    mv.buttons = command.buttons;
    // The buttons of the previous command come from the entity and are stored back below, so that
    // a held button can be told from a new press.
    mv.oldButtons = player->testbed.oldButtons;
    mv.forwardMove = command.forwardMove;
    mv.sideMove = command.sideMove;
    mv.upMove = command.upMove;
    mv.clientMaxSpeed = player->maxSpeed;
    std::memcpy(mv.velocity, player->velocity, sizeof(mv.velocity));
    std::memcpy(mv.origin, player->absOrigin, sizeof(mv.origin));
    ClientMovement& object = Movement();
    using Process = void(TB_THISCALL*)(ClientMovement*, ClientEntity*, game::MoveData*);
    reinterpret_cast<Process>(object.table[kProcessMovementSlot])(&object, player, &mv);
    // The MoveData is a working copy; without these copies the entity would keep its old position
    // and speed.
    std::memcpy(player->absOrigin, mv.origin, sizeof(mv.origin));
    std::memcpy(player->velocity, mv.velocity, sizeof(mv.velocity));
    // The body takes only the yaw and stays upright: view angles (30, 90, 0) give body angles (0,
    // 90, 0).
    const float bodyAngles[3] = {0.0f, mv.viewAngles[1], 0.0f};
    std::memcpy(player->absAngles, bodyAngles, sizeof(bodyAngles));
    player->testbed.oldButtons = mv.oldButtons;
    ++player->tickBase;
}

} // namespace client

using namespace client;

// Runs the local users' commands of a sequence number through the client's prediction.
TB_EXPORT void Testbed_Client_Predict(int sequence) {
    for (int user = 0; user < State().localUsers; ++user) {
        game::UserCommand* ring = Ring(user);
        // Sequences that lie kCommandRingSize apart share an entry, so the stored number must
        // match before the command is used.
        if (ring != nullptr && ring[sequence % kCommandRingSize].commandNumber == sequence) {
            Predict(user, ring[sequence % kCommandRingSize]);
        }
    }
}

TB_EXPORT void Testbed_Client_SetFloor(float z) {
    floorZ = z;
}
