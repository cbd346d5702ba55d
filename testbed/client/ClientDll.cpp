// The client DLL (VClient016) and the client entity list (VClientEntityList003): level start and
// end, the class list, the client-mode locator, the mouse slots, the engine's per-frame calls
// into the client (user commands, the view), the client's console entries, and the player state
// the client receives from the server.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client/ClientModule.hpp"
#include "common/GameModule.hpp"
#include "common/InterfaceRegistry.hpp"
#include "common/Traps.hpp"

namespace client {
namespace {

// Code of this module, to find the module.
void ModuleMarker() {}

// The text is wrapped in a type because a string literal cannot be a template argument itself.
struct ClientEntityTableName {
    static constexpr const char* value = "client entity";
};

// Owned here, so that unloading the module frees a level that was never shut down.
std::unique_ptr<ClientEntity> entities[kMaxClientEntities];

// One table serves all client entities. It is built on the first call and is static, so the
// pointers stored in the entities stay valid.
const void* const* EntityTable() {
    static const auto table = MakeTraps<ClientEntityTableName, 16>();
    return table.data();
}

// The index is not checked here; the caller keeps it between 0 and kMaxClientEntities - 1.
void ClearEntity(int index) {
    entities[index].reset();
}

// The callback receives only the command's arguments, so the key and the direction are compiled
// into a function of their own for each command. "+jump 32" becomes PressButton(kKeyJump, true,
// "32"); without an argument the code is an empty string, never null.
template <Key key, bool down>
void KeyCommand(const vstdlib::CommandArgs* args) {
    PressButton(key, down, args != nullptr && args->count > 1 ? args->argv[1] : "");
}

struct KeyName {
    Key key;
    const char* down;
    const char* up;
    game::GameConsole::Callback press;
    game::GameConsole::Callback release;
};

// Adjacent string literals join, so KEY(kKeyJump, "jump") yields "+jump" and "-jump" with their
// two callbacks. The key must be a constant, as it is also a template argument.
#define KEY(key, name)                                                                                       \
    { key, "+" name, "-" name, &KeyCommand<key, true>, &KeyCommand<key, false> }
const KeyName keyNames[] = {
    KEY(kKeyForward, "forward"),   KEY(kKeyBack, "back"),
    KEY(kKeyMoveLeft, "moveleft"), KEY(kKeyMoveRight, "moveright"),
    KEY(kKeyJump, "jump"),         KEY(kKeyDuck, "duck"),
    KEY(kKeyUse, "use"),           KEY(kKeyAttack, "attack"),
    KEY(kKeyAttack2, "attack2"),   KEY(kKeyZoom, "zoom"),
};
#undef KEY

// Clears the flag that the element's draw check reads. The element itself stays in the HUD and can
// be shown again.
void HideLeaderboard(const vstdlib::CommandArgs*) {
    if (HudElement* element = FindElement("CHUDChallengeStats")) {
        element->active = 0;
    }
}

// Registers the client's variables and commands as a side effect of construction.
struct ClientEntries {
    ClientEntries() {
        game::GameConsole& console = Console();
        console.AddVariable("cl_showpos", "0", "Draw current position at top of screen");
        console.AddVariable("cl_sidespeed", "175", "", vstdlib::kFlagArchive);
        console.AddVariable("cl_forwardspeed", "175", "", vstdlib::kFlagArchive);
        console.AddVariable("cl_backspeed", "175", "", vstdlib::kFlagArchive);
        console.AddVariable("prevent_crouch_jump", "1",
                            "Enabling this prevents players from crouch jumping.");
        // The quick info element reads this variable in its draw check: 0 keeps it hidden even
        // while the element is active.
        console.AddVariable("crosshair", "1", "", vstdlib::kFlagArchive);
        console.AddVariable("in_forceuser", "0", "Force user input to this split screen player.");
        console.AddVariable("cl_pitchdown", "89", "", vstdlib::kFlagArchive);
        console.AddVariable("cl_pitchup", "89", "", vstdlib::kFlagArchive);
        console.AddVariable("m_yaw", "0.022", "Mouse yaw factor.", vstdlib::kFlagArchive);
        console.AddVariable("m_pitch", "0.022", "Mouse pitch factor.", vstdlib::kFlagArchive);
        // Render settings a top-down capture changes.
        console.AddVariable("r_portalsopenall", "0", "Open all portals");
        console.AddVariable("r_novis", "0", "Turn off the PVS.");
        console.AddVariable("gl_clear", "0", "");
        console.AddVariable("mat_specular", "1", "Enable/Disable specularity for perf testing.");
        console.AddVariable("fog_override", "0",
                            "Overrides the map's fog settings (-1 populates fog_ vars with map's values)");
        console.AddVariable("fog_enable", "1", "Toggle fog on/off (only works if fog_override is on)");
        // The ten rows give twenty commands, a press and a release for each key.
        for (const KeyName& key : keyNames) {
            console.AddCommand(key.down, key.press, "");
            console.AddCommand(key.up, key.release, "");
        }
        // The hand-placed callback is declared with an untyped argument pointer, hence the cast to
        // the console's callback type.
        console.AddCommand("+leaderboard",
                           reinterpret_cast<game::GameConsole::Callback>(&Testbed_LeaderboardCallback), "");
        console.AddCommand("-leaderboard", &HideLeaderboard, "");
    }
};

// Being a namespace-scope object, it is constructed while the module loads, which puts the entries
// in the console before a level can start.
const ClientEntries entries;

// VClient016.
struct ClientDll {
    // The table pointer is the first word, where a caller of a C++ interface looks for the virtual
    // functions.
    const void* const* table;
};

// The player count is read here, so it has to be set before the level starts. CreatePlayers first
// clears the old entities, so a second start without a shutdown between them begins afresh too.
void TB_THISCALL LevelInitPreEntity(ClientDll*, const char* map) {
    ClientState& state = State();
    state.levelActive = true;
    state.levelName = map != nullptr ? map : "";
    state.tick = 0;
    CreatePlayers();
}

// Nothing is left to do at this point: LevelInitPreEntity has already created the players.
void TB_THISCALL LevelInitPostEntity(ClientDll*) {}

// Only the active flag and the entities go; the level name and the tick keep their values until
// the next start. From here on entity lookups return null.
void TB_THISCALL LevelShutdown(ClientDll*) {
    State().levelActive = false;
    ClearEntities();
}

ClientClass* TB_THISCALL GetAllClasses(ClientDll*) {
    return ClientClassList();
}

// The engine's per-frame user commands: the input object's own step, through its current table.
void TB_THISCALL CreateMove(ClientDll*, int sequence, float frameTime, bool active) {
    InputObject& input = Input();
    using Step = void(TB_THISCALL*)(InputObject*, int, float, bool);
    // The table is looked up again on every call, so a slot or table replaced at run time takes
    // effect with the next frame.
    reinterpret_cast<Step>(TableOf(input)[kCreateMoveSlot])(&input, sequence, frameTime, active);
}

void TB_THISCALL RenderViewSlot(ClientDll*) {
    RenderView();
}

struct ClientTableName {
    static constexpr const char* value = "VClient016";
};

// Builds the table once, on the first request: MakeTraps fills all the slots, then the ones
// implemented here are overwritten. Table and object are both static, so each caller gets the same
// address and the object's pointer into the table stays valid.
ClientDll* Object() {
    static const auto table = [] {
        auto slots = MakeTraps<ClientTableName, kClientSlotCount>();
        slots[kLevelInitPreEntitySlot] = Slot(&LevelInitPreEntity);
        slots[kLevelInitPostEntitySlot] = Slot(&LevelInitPostEntity);
        slots[kLevelShutdownSlot] = Slot(&LevelShutdown);
        slots[kGetAllClassesSlot] = Slot(&GetAllClasses);
        slots[kHudVidInitSlot] = reinterpret_cast<const void*>(&Testbed_HudVidInit);
        slots[kActivateMouseSlot] = reinterpret_cast<const void*>(&Testbed_ActivateMouse);
        slots[kDeactivateMouseSlot] = reinterpret_cast<const void*>(&Testbed_DeactivateMouse);
        slots[kEngineCreateMoveSlot] = Slot(&CreateMove);
        slots[kEngineRenderViewSlot] = Slot(&RenderViewSlot);
        return slots;
    }();
    static ClientDll object{table.data()};
    return &object;
}

// VClientEntityList003.
struct EntityList {
    const void* const* table;
};

ClientEntity* TB_THISCALL GetClientEntity(EntityList*, int index) {
    Testbed_NoteEngineCall("GetClientEntity");
    return EntityAt(index);
}

// The invalid handle is tested before masking, because its masked bits could pass for an index.
// Bits outside the mask are ignored, so the result is whatever entity holds that index now.
ClientEntity* TB_THISCALL GetClientEntityFromHandle(EntityList*, int handle) {
    return handle == game::kInvalidHandle ? nullptr : EntityAt(handle & game::kEntityIndexMask);
}

// Counts occupied slots, not the highest index. The flag has no effect.
int TB_THISCALL NumberOfEntities(EntityList*, bool) {
    int count = 0;
    for (const auto& entity : entities) {
        count += entity != nullptr ? 1 : 0;
    }
    return count;
}

// Searches from the top, so the first occupied slot is the answer: 3 with three players, -1 when
// no entity exists.
int TB_THISCALL HighestEntityIndex(EntityList*) {
    for (int index = kMaxClientEntities - 1; index >= 0; --index) {
        if (entities[index] != nullptr) {
            return index;
        }
    }
    return -1;
}

struct EntityListTableName {
    static constexpr const char* value = "VClientEntityList003";
};

// Follows the same pattern as Object: a static table, filled once, and a single static object that
// points to it.
EntityList* List() {
    static const auto table = [] {
        auto slots = MakeTraps<EntityListTableName, kEntityListSlotCount>();
        slots[kGetClientEntitySlot] = Slot(&GetClientEntity);
        slots[kGetClientEntityFromHandleSlot] = Slot(&GetClientEntityFromHandle);
        slots[kNumberOfEntitiesSlot] = Slot(&NumberOfEntities);
        slots[kGetHighestEntityIndexSlot] = Slot(&HighestEntityIndex);
        return slots;
    }();
    static EntityList object{table.data()};
    return &object;
}

// The lambda converts the object to the untyped pointer that an interface request yields.
const TestbedInterface clientInterface("VClient016", [] { return static_cast<void*>(Object()); });
const TestbedInterface entityListInterface("VClientEntityList003", [] { return static_cast<void*>(List()); });

// Folds ASCII letters only: adding 32 turns 'A' (65) into 'a' (97), and other bytes must match
// exactly. Comparing the lengths first keeps the index valid in both texts.
bool EqualsIgnoreCase(const std::string& a, const char* b) {
    std::size_t length = std::strlen(b);
    if (a.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

const void* ModuleCode() {
    return reinterpret_cast<const void*>(&ModuleMarker);
}

// A function-local static is constructed on first use, so the registration during loading finds a
// ready console whatever the order in which the source files are initialised.
game::GameConsole& Console() {
    static game::GameConsole console(ModuleCode());
    return console;
}

ClientState& State() {
    static ClientState state;
    return state;
}

// Null for a negative index, for one from kMaxClientEntities up and for an empty slot, so callers
// have to test the result.
ClientEntity* EntityAt(int index) {
    return index >= 0 && index < kMaxClientEntities ? entities[index].get() : nullptr;
}

// With the first local player at 2, user 0 is entity 2 and user 1 is entity 3. The user is not
// compared with the number of local users.
ClientEntity* LocalPlayer(int user) {
    return EntityAt(State().firstLocalPlayer + user);
}

void CreatePlayers() {
    ClearEntities();
    int count = State().playerCount;
    // Players start at index 1 and slot 0 stays empty. The second condition keeps the index inside
    // the array.
    for (int index = 1; index <= count && index < kMaxClientEntities; ++index) {
        // make_unique value-initialises the record, so the fields not set below start at zero.
        entities[index] = std::make_unique<ClientEntity>();
        ClientEntity* entity = entities[index].get();
        entity->table = EntityTable();
        entity->groundEntity = 0;
        entity->flags = game::kFlagOnGround;
        entity->maxSpeed = 175.0f;
        entity->friction = 1.0f;
        entity->health = 100;
        // Zero would be a handle to index 0, so having no weapon must be written explicitly.
        entity->activeWeapon = game::kInvalidHandle;
        entity->viewOffset[2] = 64.0f;
        // Spreads the players 64 units apart along the first axis: player 1 at 0, player 2 at 64,
        // player 3 at 128. The next snapshot overwrites this.
        entity->absOrigin[0] = 64.0f * static_cast<float>(index - 1);
        entity->testbed.index = index;
    }
}

void ClearEntities() {
    for (int index = 0; index < kMaxClientEntities; ++index) {
        ClearEntity(index);
    }
}

bool RingMoved() {
    // Worked out on the first call and kept, since the game folder's name does not change while
    // the module is loaded.
    static const bool moved = [] {
        std::string root = game::RootFolder(ModuleCode());
        // Keeps only the last part of the path. Without a slash find_last_of returns npos, and
        // npos + 1 wraps to 0, which leaves the whole text.
        root = root.substr(root.find_last_of('/') + 1);
        return EqualsIgnoreCase(root, "Aperture Tag") || EqualsIgnoreCase(root, "Thinking with Time Machine");
    }();
    return moved;
}

} // namespace client

using namespace client;

// Who plays: the number of players in the level, how many of them play on this machine (split
// screen) and the entity index of the first local one (2 on the coop partner).
TB_EXPORT void Testbed_Client_SetPlayers(int playerCount, int localUsers, int firstLocalPlayer) {
    ClientState& state = State();
    // Both counts are clamped to 1..kMaxUsers, so 0 becomes 1. A new player count shows in the
    // entities only when CreatePlayers next runs; the first local index is stored as given and
    // applies to the next lookup.
    state.playerCount = playerCount < 1 ? 1 : (playerCount > kMaxUsers ? kMaxUsers : playerCount);
    state.localUsers = localUsers < 1 ? 1 : (localUsers > kMaxUsers ? kMaxUsers : localUsers);
    state.firstLocalPlayer = firstLocalPlayer;
}

TB_EXPORT bool Testbed_Client_LevelActive() {
    return State().levelActive;
}

TB_EXPORT int Testbed_Client_LevelName(char* out, int size) {
    // The result is the full length of the name even when the buffer is too small: "abcdef" with a
    // size of 4 writes "abc" and returns 6.
    return std::snprintf(out, static_cast<std::size_t>(size), "%s", State().levelName.c_str());
}

TB_EXPORT int Testbed_Client_LocalUsers() {
    return State().localUsers;
}

// The player state the server sent for one player.
TB_EXPORT void Testbed_Client_ApplySnapshot(const game::PlayerSnapshot* snapshot) {
    // A snapshot for a player without an entity, such as one that arrives before the level starts,
    // is dropped.
    ClientEntity* entity = EntityAt(snapshot->index);
    if (entity == nullptr) {
        return;
    }
    std::memcpy(entity->absOrigin, snapshot->origin, sizeof(entity->absOrigin));
    std::memcpy(entity->networkOrigin, snapshot->origin, sizeof(entity->networkOrigin));
    // The body turns only about the vertical axis, so pitch and roll are dropped: angles of (10,
    // 90, 0) become (0, 90, 0).
    const float bodyAngles[3] = {0.0f, snapshot->angles[1], 0.0f};
    std::memcpy(entity->absAngles, bodyAngles, sizeof(bodyAngles));
    std::memcpy(entity->networkAngles, bodyAngles, sizeof(bodyAngles));
    std::memcpy(entity->velocity, snapshot->velocity, sizeof(entity->velocity));
    std::memcpy(entity->viewOffset, snapshot->viewOffset, sizeof(entity->viewOffset));
    entity->groundEntity = snapshot->groundEntity;
    entity->flags = snapshot->flags;
    entity->local.ducked = snapshot->ducked;
    entity->bonusChallenge = snapshot->bonusChallenge;
    entity->tickBase = snapshot->tickBase;
    entity->inAirState = snapshot->inAirState;
    entity->maxSpeed = snapshot->maxSpeed;
    // Copied as raw bytes because the block mixes integers and floats; the challenge statistics
    // text later picks its values out by byte offset.
    std::memcpy(entity->stats, snapshot->stats, sizeof(entity->stats));
    entity->portalsPlaced = snapshot->portalsPlaced;
}

// Takes a variable of the client out of the console, as in a game that does not have it.
TB_EXPORT void Testbed_Client_RemoveVariable(const char* name) {
    // Variables are registered only while the module loads, so nothing here puts a removed one
    // back before the next load.
    Console().Remove(name);
}
