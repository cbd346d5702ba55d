// The input object with its per-user command rings, the client modes, and the view set-up. Each
// input step builds one user command per local user in that user's ring: movement from the keys
// and the testbed's scripted input, the buttons (input slot 2), the controller step (slot 58:
// mouse and scripted turning), the view angles, then the user's client mode (slot 24) - each
// through the current table of its object, so that hooks on any of them see the command.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/ClientModule.hpp"
#include "common/GameModule.hpp"
#include "common/InterfaceRegistry.hpp"
#include "common/Traps.hpp"

namespace client {
namespace {

constexpr float kUpSpeed = 320.0f;

// The engine's view angles and active split-screen slot, where the engine offers them
// (VEngineClient015): the engine serves one slot at a time, and its view angles are that slot's.
constexpr int kEngineGetViewAnglesSlot = 18;
constexpr int kEngineSetViewAnglesSlot = 19;
constexpr int kEngineCommandSlotSlot = 127;

struct EngineClient {
    const void* const* table;
};

EngineClient* FindEngineClient() {
    game::Factory factory = game::EngineFactory(ModuleCode(), "engine.dll");
    return factory != nullptr ? static_cast<EngineClient*>(factory("VEngineClient015", nullptr)) : nullptr;
}

EngineClient* Engine() {
    static EngineClient* engine = FindEngineClient();
    return engine;
}

// The local user the engine serves now (0 without an engine).
int ServedUser() {
    if (Engine() == nullptr) {
        return 0;
    }
    int slot = reinterpret_cast<int (*)()>(Engine()->table[kEngineCommandSlotSlot])();
    return slot >= 0 && slot < State().localUsers ? slot : 0;
}

void ViewAngles(int user, float angles[3]) {
    if (Engine() != nullptr) {
        using Get = void(TB_THISCALL*)(EngineClient*, float*);
        reinterpret_cast<Get>(Engine()->table[kEngineGetViewAnglesSlot])(Engine(), angles);
        return;
    }
    std::memcpy(angles, Input().viewAngles[user], sizeof(Input().viewAngles[user]));
}

void SetViewAngles(int user, const float angles[3]) {
    if (Engine() != nullptr) {
        using Set = void(TB_THISCALL*)(EngineClient*, const float*);
        reinterpret_cast<Set>(Engine()->table[kEngineSetViewAnglesSlot])(Engine(), angles);
        return;
    }
    std::memcpy(Input().viewAngles[user], angles, sizeof(Input().viewAngles[user]));
}

// Through the object's current table, read as the engine reads it: the object's first word.
template <typename Result, typename Object, typename... Arguments>
Result CallSlot(Object* object, int slot, Arguments... arguments) {
    using Function = Result(TB_THISCALL*)(Object*, Arguments...);
    const void* const* table;
    std::memcpy(&table, object, sizeof(table));
    return reinterpret_cast<Function>(table[slot])(object, arguments...);
}

struct UserCommandTableName {
    static constexpr const char* value = "CUserCmd";
};

const void* const* UserCommandTable() {
    static const auto table = MakeTraps<UserCommandTableName, 4>();
    return table.data();
}

bool Held(const KeyButton& button) {
    return (button.state & (KeyButton::kDown | KeyButton::kImpulseDown)) != 0;
}

float KeyDown(int user, Key key) {
    return Held(Input().keys[user][key]) ? 1.0f : 0.0f;
}

void ButtonDown(KeyButton& button, const char* code) {
    const int key = code[0] != '\0' ? std::atoi(code) : -1;
    if (key == button.down[0] || key == button.down[1]) {
        return;
    }
    if (button.down[0] == 0) {
        button.down[0] = key;
    } else if (button.down[1] == 0) {
        button.down[1] = key;
    } else {
        return;
    }
    if ((button.state & KeyButton::kDown) == 0) {
        button.state |= KeyButton::kDown | KeyButton::kImpulseDown;
    }
}

// Without a key code every key lets go: a typed release always releases.
void ButtonUp(KeyButton& button, const char* code) {
    if (code[0] == '\0') {
        button.down[0] = button.down[1] = 0;
        button.state = KeyButton::kImpulseUp;
        return;
    }
    const int key = std::atoi(code);
    if (button.down[0] == key) {
        button.down[0] = 0;
    } else if (button.down[1] == key) {
        button.down[1] = 0;
    } else {
        return;
    }
    if (button.down[0] != 0 || button.down[1] != 0 || (button.state & KeyButton::kDown) == 0) {
        return;
    }
    button.state = (button.state & ~KeyButton::kDown) | KeyButton::kImpulseUp;
}

int ButtonBits(int user) {
    const InputObject& input = Input();
    const ScriptedInput& scripted = input.scripted[user];
    struct KeyBit {
        Key key;
        int bit;
    };
    static const KeyBit bits[] = {
        {kKeyForward, game::kInForward},   {kKeyBack, game::kInBack},
        {kKeyMoveLeft, game::kInMoveLeft}, {kKeyMoveRight, game::kInMoveRight},
        {kKeyJump, game::kInJump},         {kKeyDuck, game::kInDuck},
        {kKeyUse, game::kInUse},           {kKeyAttack, game::kInAttack},
        {kKeyAttack2, game::kInAttack2},
    };
    int buttons = scripted.buttons;
    for (const KeyBit& entry : bits) {
        buttons |= Held(input.keys[user][entry.key]) ? entry.bit : 0;
    }
    buttons |= scripted.forward > 0.0f ? game::kInForward : 0;
    buttons |= scripted.forward < 0.0f ? game::kInBack : 0;
    buttons |= scripted.side > 0.0f ? game::kInMoveRight : 0;
    buttons |= scripted.side < 0.0f ? game::kInMoveLeft : 0;
    return buttons;
}

void ComputeMoves(int user, game::UserCommand& command) {
    const game::GameConsole& console = Console();
    const ScriptedInput& scripted = Input().scripted[user];
    float forwardSpeed = console.Float("cl_forwardspeed", 175.0f);
    float backSpeed = console.Float("cl_backspeed", 175.0f);
    float sideSpeed = console.Float("cl_sidespeed", 175.0f);
    command.forwardMove = forwardSpeed * KeyDown(user, kKeyForward) - backSpeed * KeyDown(user, kKeyBack) +
                          scripted.forward * (scripted.forward > 0.0f ? forwardSpeed : backSpeed);
    command.sideMove =
        sideSpeed * (KeyDown(user, kKeyMoveRight) - KeyDown(user, kKeyMoveLeft)) + scripted.side * sideSpeed;
    command.upMove = scripted.up * kUpSpeed;
}

void BuildCommand(InputObject& input, int user, int sequence, float frameTime, bool active) {
    game::UserCommand* ring = Ring(user);
    if (ring == nullptr) {
        return;
    }
    game::UserCommand& command = ring[sequence % kCommandRingSize];
    command = game::UserCommand{};
    command.table = UserCommandTable();
    command.commandNumber = sequence;
    command.tickCount = State().tick;
    Testbed_ActiveUser = user;
    if (active) {
        ComputeMoves(user, command);
        command.buttons = CallSlot<int>(&input, kGetButtonBitsSlot, true);
        CallSlot<void>(&input, kControllerMoveSlot, user, frameTime, &command);
    }
    ViewAngles(user, command.viewAngles);
    if (ClientMode* mode = Testbed_ClientModes[user]) {
        if (CallSlot<bool>(mode, kClientModeCreateMoveSlot, frameTime, &command)) {
            SetViewAngles(user, command.viewAngles);
        }
    }
    Testbed_ActiveUser = 0;
}

// Input slots.
int TB_THISCALL GetButtonBits(InputObject* self, bool reset) {
    const int bits = ButtonBits(Testbed_ActiveUser);
    if (reset) {
        for (KeyButton& button : self->keys[Testbed_ActiveUser]) {
            button.state &= ~KeyButton::kImpulseDown;
        }
    }
    return bits;
}

// The command of the user the engine serves now; the engine calls this once per served slot.
void TB_THISCALL CreateMoveSlot(InputObject* self, int sequence, float frameTime, bool active) {
    if (!State().levelActive) {
        return;
    }
    if (sequence != self->lastSequence) {
        ++State().tick;
    }
    BuildCommand(*self, ServedUser(), sequence, frameTime, active);
    self->lastSequence = sequence;
}

// The mouse: the scripted turning of the user, as mouse counts, while the mouse is active.
void TB_THISCALL ControllerMove(InputObject* self, int user, float, game::UserCommand* command) {
    if (self->mouseActive == 0) {
        return;
    }
    const ScriptedInput& scripted = self->scripted[user];
    if (scripted.turnYaw == 0.0f && scripted.turnPitch == 0.0f) {
        return;
    }
    const game::GameConsole& console = Console();
    float view[3];
    ViewAngles(user, view);
    view[1] += scripted.turnYaw;
    view[0] += scripted.turnPitch;
    float down = console.Float("cl_pitchdown", 89.0f);
    float up = console.Float("cl_pitchup", 89.0f);
    view[0] = view[0] > down ? down : (view[0] < -up ? -up : view[0]);
    SetViewAngles(user, view);
    command->mouseDx =
        static_cast<std::int16_t>(std::lround(-scripted.turnYaw / console.Float("m_yaw", 0.022f)));
    command->mouseDy =
        static_cast<std::int16_t>(std::lround(scripted.turnPitch / console.Float("m_pitch", 0.022f)));
}

float ReadFloat(game::BitReader& reader) {
    std::uint32_t bits = game::ReadBits(reader, 32);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// A user command from a demo's bits, as a change from the user's previous command: each field
// is preceded by one bit that says whether it is there (else it stays as it was, and the command
// number and tick count count on by one).
void TB_THISCALL DecodeUserCommand(InputObject*, int user, game::BitReader* reader, int sequence) {
    game::UserCommand* ring = user >= 0 && user < kMaxUsers ? Ring(user) : nullptr;
    if (ring == nullptr || reader == nullptr) {
        return;
    }
    const game::UserCommand from = ring[(sequence + kCommandRingSize - 1) % kCommandRingSize];
    game::UserCommand command = from;
    command.table = UserCommandTable();
    auto present = [reader] { return game::ReadBits(*reader, 1) != 0; };
    command.commandNumber =
        present() ? static_cast<std::int32_t>(game::ReadBits(*reader, 32)) : from.commandNumber + 1;
    command.tickCount =
        present() ? static_cast<std::int32_t>(game::ReadBits(*reader, 32)) : from.tickCount + 1;
    for (float& angle : command.viewAngles) {
        angle = present() ? ReadFloat(*reader) : angle;
    }
    command.forwardMove = present() ? ReadFloat(*reader) : command.forwardMove;
    command.sideMove = present() ? ReadFloat(*reader) : command.sideMove;
    command.upMove = present() ? ReadFloat(*reader) : command.upMove;
    command.buttons = present() ? static_cast<std::int32_t>(game::ReadBits(*reader, 32)) : command.buttons;
    command.impulse = present() ? static_cast<std::uint8_t>(game::ReadBits(*reader, 8)) : command.impulse;
    if (present()) {
        command.weaponSelect = static_cast<std::int32_t>(game::ReadBits(*reader, 11));
        command.weaponSubtype =
            present() ? static_cast<std::int32_t>(game::ReadBits(*reader, 6)) : command.weaponSubtype;
    }
    command.mouseDx = present() ? static_cast<std::int16_t>(game::ReadBits(*reader, 16)) : command.mouseDx;
    command.mouseDy = present() ? static_cast<std::int16_t>(game::ReadBits(*reader, 16)) : command.mouseDy;
    ring[sequence % kCommandRingSize] = command;
}

game::UserCommand* TB_THISCALL GetUserCommand(InputObject*, int user, int sequence) {
    game::UserCommand* ring = user >= 0 && user < kMaxUsers ? Ring(user) : nullptr;
    if (ring == nullptr || sequence < 0) {
        return nullptr;
    }
    game::UserCommand& command = ring[sequence % kCommandRingSize];
    return command.commandNumber == sequence ? &command : nullptr;
}

void TB_THISCALL ActivateMouse(InputObject* self) {
    self->mouseActive = 1;
}

void TB_THISCALL DeactivateMouse(InputObject* self) {
    self->mouseActive = 0;
}

struct InputTableName {
    static constexpr const char* value = "input object";
};

// Client modes.
bool TB_THISCALL ModeCreateMove(ClientMode*, float, game::UserCommand*) {
    return true;
}

void TB_THISCALL ModeOverrideView(ClientMode*, game::ViewSetup*) {}

struct ClientModeTableName {
    static constexpr const char* value = "client mode";
};

ClientMode modes[kMaxUsers];
game::ViewSetup lastViews[kMaxUsers];
bool viewRendered[kMaxUsers];

void PlaceModes() {
    static const auto table = [] {
        auto slots = MakeTraps<ClientModeTableName, kClientModeSlotCount>();
        slots[kOverrideViewSlot] = Slot(&ModeOverrideView);
        slots[kClientModeCreateMoveSlot] = Slot(&ModeCreateMove);
        return slots;
    }();
    for (int user = 0; user < kMaxUsers; ++user) {
        modes[user] = {table.data(), user};
        Testbed_ClientModes[user] = &modes[user];
    }
}

// The client modes and the input object are in place when the module is loaded: plugins find
// them through code before anything else runs.
struct Placed {
    Placed() {
        PlaceModes();
        Input();
    }
};

const Placed placed;

} // namespace

void PressButton(Key key, bool down, const char* code) {
    KeyButton& button = Input().keys[ServedUser()][key];
    (down ? ButtonDown : ButtonUp)(button, code);
}

InputObject& Input() {
    static InputObject* input = [] {
        static const auto table = [] {
            auto slots = MakeTraps<InputTableName, kInputSlotCount>();
            slots[kGetButtonBitsSlot] = Slot(&GetButtonBits);
            slots[kCreateMoveSlot] = Slot(&CreateMoveSlot);
            slots[kDecodeUserCommandSlot] = Slot(&DecodeUserCommand);
            slots[kGetUserCommandSlot] = Slot(&GetUserCommand);
            slots[kInputActivateMouseSlot] = Slot(&ActivateMouse);
            slots[kInputDeactivateMouseSlot] = Slot(&DeactivateMouse);
            slots[kControllerMoveSlot] = Slot(&ControllerMove);
            return slots;
        }();
        static InputObject object{};
        const void* const* tablePointer = table.data();
        std::memcpy(&object, &tablePointer, sizeof(tablePointer));
        object.mouseActive = 1;
        static game::UserCommand rings[kMaxUsers][kCommandRingSize];
        for (int user = 0; user < kMaxUsers; ++user) {
            (RingMoved() ? object.users[user].commandsMoved : object.users[user].commands) = rings[user];
        }
        Testbed_InputPointer = &object;
        return &object;
    }();
    return *input;
}

const void* const* TableOf(const InputObject& input) {
    const void* const* table;
    std::memcpy(&table, &input, sizeof(table));
    return table;
}

game::UserCommand* Ring(int user) {
    PerUserInput& record = Input().users[user];
    return RingMoved() ? record.commandsMoved : record.commands;
}

void RenderView() {
    const int user = ServedUser();
    ClientEntity* player = LocalPlayer(user);
    ClientMode* mode = Testbed_ClientModes[user];
    if (player == nullptr || mode == nullptr) {
        return;
    }
    game::ViewSetup view{};
    view.width = view.unscaledWidth = 1920;
    view.height = view.unscaledHeight = 1080;
    view.fov = Console().Float("cl_fov", 90.0f);
    view.fovViewmodel = 54.0f;
    for (int i = 0; i < 3; ++i) {
        view.origin[i] = player->absOrigin[i] + player->viewOffset[i];
    }
    ViewAngles(user, view.angles);
    view.zNear = 7.0f;
    view.zFar = 28377.9f;
    view.zNearViewmodel = 1.0f;
    view.zFarViewmodel = 28377.9f;
    view.aspectRatio = 16.0f / 9.0f;
    Testbed_ActiveUser = user;
    CallSlot<void>(mode, kOverrideViewSlot, &view);
    Testbed_ActiveUser = 0;
    lastViews[user] = view;
    viewRendered[user] = true;
}

} // namespace client

using namespace client;

// The testbed's scripted input of one user: movement as a share of the key speeds (-1 to 1) along
// an axis (0 forward, 1 side, 2 up), buttons besides the keys, turning per input step (degrees),
// and the view itself.
TB_EXPORT void Testbed_Client_SetMove(int user, int axis, float value) {
    if (user < 0 || user >= kMaxUsers) {
        return;
    }
    ScriptedInput& scripted = Input().scripted[user];
    (axis == 0 ? scripted.forward : (axis == 1 ? scripted.side : scripted.up)) = value;
}

TB_EXPORT void Testbed_Client_SetButtons(int user, int buttons) {
    if (user >= 0 && user < kMaxUsers) {
        Input().scripted[user].buttons = buttons;
    }
}

TB_EXPORT void Testbed_Client_SetTurn(int user, float yaw, float pitch) {
    if (user >= 0 && user < kMaxUsers) {
        Input().scripted[user].turnYaw = yaw;
        Input().scripted[user].turnPitch = pitch;
    }
}

// The user command of a sequence number, as the user's ring holds it; false when the ring no
// longer (or never) held it.
TB_EXPORT bool Testbed_Client_Command(int user, int sequence, game::UserCommand* out) {
    game::UserCommand* command =
        user >= 0 && user < kMaxUsers ? GetUserCommand(&Input(), user, sequence) : nullptr;
    if (command == nullptr) {
        return false;
    }
    *out = *command;
    return true;
}

TB_EXPORT int Testbed_Client_LastSequence() {
    return Input().lastSequence;
}

TB_EXPORT bool Testbed_Client_MouseActive() {
    return Input().mouseActive != 0;
}

// The view the user's client mode left at the last rendered frame.
TB_EXPORT bool Testbed_Client_LastView(int user, game::ViewSetup* out) {
    if (user < 0 || user >= kMaxUsers || !viewRendered[user]) {
        return false;
    }
    *out = lastViews[user];
    return true;
}
