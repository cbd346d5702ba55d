// The server's entities: the entity list, the entity tables (one input function for every
// entity, the player test, the challenge end node's touch), players with their portal gun,
// portals and physics shadows, the server tools that create entities and set their keys, and the
// inputs entities received, kept for tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/InterfaceRegistry.hpp"
#include "common/Traps.hpp"
#include "server/ServerModule.hpp"

// Players take their view offset from the start of this array when they spawn.
extern "C" float Testbed_DefaultViewVectors[27];

namespace server {
namespace {

// What the testbed keeps of an entity besides its record.
struct EntityExtras {
    // Values are kept as text under the exact key given, including keys that change nothing in the
    // record.
    std::map<std::string, std::string> keyValues;
    bool spawned = false;
    // The player's record holds plain pointers to the shadows and the surface, so the extras must
    // live as long as the entity. Index 0 is the standing shadow, 1 the crouching one.
    PhysicsObject shadows[2]{};
    SurfaceData surface{};
};

// Relies on CreateEntityAt having set the pointer; the entity must not be null or already freed.
EntityExtras& ExtrasOf(const ServerEntity* entity) {
    return *static_cast<EntityExtras*>(entity->testbed.extra);
}

// The entity list holds each entity's address, as the game's list does; these slots own the
// entities, so that unloading the module frees a level that was never shut down.
struct OwnedEntity {
    std::unique_ptr<ServerEntity> entity;
    std::unique_ptr<EntityExtras> extras;
};

// Runs parallel to Testbed_ServerEntityList: the same index means the same entity, and
// CreateEntityAt and FreeSlot change both together.
OwnedEntity ownedEntities[kEntityListSize];

// Texts an entity points at (class names, names) live as long as the module.
const char* Intern(const char* text) {
    // A set's nodes do not move when others are inserted, so the returned pointer stays valid.
    // Equal texts share one pointer, and null stays null.
    static std::set<std::string> texts;
    return text != nullptr ? texts.insert(text).first->c_str() : nullptr;
}

bool TB_THISCALL IsPlayerYes(ServerEntity*) {
    return true;
}

bool TB_THISCALL IsPlayerNo(ServerEntity*) {
    return false;
}

struct EntityTableName {
    static constexpr const char* value = "server entity";
};

using EntityTable = TrapTable<kEntitySlotCount>;

// Starts from a table of traps and replaces just the slots the testbed implements; the end node's
// touch slot is filled for that class alone.
EntityTable MakeEntityTable(bool player, bool endNode) {
    auto table = MakeTraps<EntityTableName, kEntitySlotCount>();
    table[kAcceptInputSlot] = reinterpret_cast<const void*>(&Testbed_EntityAcceptInput);
    table[kIsPlayerSlot] = player ? Slot(&IsPlayerYes) : Slot(&IsPlayerNo);
    if (endNode) {
        table[kEndNodeTouchSlot] = reinterpret_cast<const void*>(&Testbed_EndNodeTouch);
    }
    return table;
}

// Returns a reference to a static table because entities keep a raw pointer to its data; a copy
// would leave them pointing at freed memory.
const EntityTable& TableFor(const char* className) {
    static const EntityTable generic = MakeEntityTable(false, false);
    static const EntityTable player = MakeEntityTable(true, false);
    static const EntityTable endNode = MakeEntityTable(false, true);
    if (std::strcmp(className, "player") == 0) {
        return player;
    }
    return std::strcmp(className, "challenge_mode_end_node") == 0 ? endNode : generic;
}

// Physics shadows.
struct PhysicsTableName {
    static constexpr const char* value = "physics object";
};

bool TB_THISCALL PhysicsIsAsleep(PhysicsObject* self) {
    return self->asleep != 0;
}
bool TB_THISCALL PhysicsIsCollisionEnabled(PhysicsObject* self) {
    return self->collisionEnabled != 0;
}
bool TB_THISCALL PhysicsIsGravityEnabled(PhysicsObject* self) {
    return self->gravityEnabled != 0;
}
bool TB_THISCALL PhysicsIsMotionEnabled(PhysicsObject* self) {
    return self->motionEnabled != 0;
}
// Moveable and motion enabled are one flag here, so the two queries cannot disagree.
bool TB_THISCALL PhysicsIsMoveable(PhysicsObject* self) {
    return self->motionEnabled != 0;
}
void TB_THISCALL PhysicsEnableGravity(PhysicsObject* self, bool enable) {
    self->gravityEnabled = enable ? 1 : 0;
}
// Both vectors are read without a null test, so the caller must pass both; the last argument has
// no effect.
void TB_THISCALL PhysicsSetPosition(PhysicsObject* self, const float* position, const float* angles, bool) {
    std::memcpy(self->position, position, sizeof(self->position));
    std::memcpy(self->angles, angles, sizeof(self->angles));
}
void TB_THISCALL PhysicsGetPosition(PhysicsObject* self, float* position, float* angles) {
    if (position != nullptr) {
        std::memcpy(position, self->position, sizeof(self->position));
    }
    if (angles != nullptr) {
        std::memcpy(angles, self->angles, sizeof(self->angles));
    }
}
// A null pointer leaves that part as it was, so linear and angular velocity can be set separately.
void TB_THISCALL PhysicsSetVelocity(PhysicsObject* self, const float* velocity, const float* angular) {
    if (velocity != nullptr) {
        std::memcpy(self->velocity, velocity, sizeof(self->velocity));
    }
    if (angular != nullptr) {
        std::memcpy(self->angularVelocity, angular, sizeof(self->angularVelocity));
    }
}
void TB_THISCALL PhysicsGetVelocity(PhysicsObject* self, float* velocity, float* angular) {
    if (velocity != nullptr) {
        std::memcpy(velocity, self->velocity, sizeof(self->velocity));
    }
    if (angular != nullptr) {
        std::memcpy(angular, self->angularVelocity, sizeof(self->angularVelocity));
    }
}

// One table, built on the first call, serves the shadows of every player; being static, it
// outlives the shadows that point at it.
const void* const* PhysicsTable() {
    static const auto table = [] {
        auto slots = MakeTraps<PhysicsTableName, kPhysicsSlotCount>();
        slots[kPhysicsIsAsleepSlot] = Slot(&PhysicsIsAsleep);
        slots[kPhysicsIsCollisionEnabledSlot] = Slot(&PhysicsIsCollisionEnabled);
        slots[kPhysicsIsGravityEnabledSlot] = Slot(&PhysicsIsGravityEnabled);
        slots[kPhysicsIsMotionEnabledSlot] = Slot(&PhysicsIsMotionEnabled);
        slots[kPhysicsIsMoveableSlot] = Slot(&PhysicsIsMoveable);
        slots[kPhysicsEnableGravitySlot] = Slot(&PhysicsEnableGravity);
        slots[kPhysicsSetPositionSlot] = Slot(&PhysicsSetPosition);
        slots[kPhysicsGetPositionSlot] = Slot(&PhysicsGetPosition);
        slots[kPhysicsSetVelocitySlot] = Slot(&PhysicsSetVelocity);
        slots[kPhysicsGetVelocitySlot] = Slot(&PhysicsGetVelocity);
        return slots;
    }();
    return table.data();
}

// Entity inputs as the engine delivered them, for tests.
struct InputRecord {
    std::string target;
    std::string className;
    std::string input;
    std::string value;
    int activator;
    int caller;
};

// Nothing empties this list, not even ClearEntities, so an index handed to Testbed_Server_InputAt
// keeps its meaning across levels.
std::vector<InputRecord>& Inputs() {
    static std::vector<InputRecord> inputs;
    return inputs;
}

int endNodeTouches = 0;
// Affects just the server tools' creation by name; CreateEntity, which the host's spawn and fire
// calls use, does not look at it.
bool refuseCreation = false;

// The arguments of the entity input function, as they lie on the stack.
struct InputArguments {
    const char* input;
    ServerEntity* activator;
    ServerEntity* caller;
    game::EntityInputValue value;
    std::int32_t outputId;
};
static_assert(sizeof(InputArguments) == 36);

// The type decides which member of the value is read. A null text and a type not listed here both
// come out as empty text.
std::string ValueText(const game::EntityInputValue& value) {
    switch (value.type) {
    case game::kValueText:
        return value.text != nullptr ? value.text : "";
    case game::kValueInteger:
        return std::to_string(value.integer);
    case game::kValueBoolean:
        return value.boolean != 0 ? "true" : "false";
    default:
        return "";
    }
}

int IndexOrMinusOne(const ServerEntity* entity) {
    return entity != nullptr ? entity->testbed.index : -1;
}

// Puts a new entity in the given slot and frees whatever the slot owned before. The caller chooses
// the index and must keep it within the list.
ServerEntity* CreateEntityAt(int index, const char* className, const char* name) {
    EntityInfo& info = Testbed_ServerEntityList[index];
    OwnedEntity& owned = ownedEntities[index];
    owned.entity = std::make_unique<ServerEntity>();
    owned.extras = std::make_unique<EntityExtras>();
    ServerEntity* entity = owned.entity.get();
    entity->table = TableFor(className).data();
    entity->className = Intern(className);
    entity->name = Intern(name);
    entity->moveType = 0;
    // Handle fields start at kInvalidHandle, the value FromHandle turns into null without looking
    // at the list.
    entity->groundEntity = game::kInvalidHandle;
    entity->activeWeapon = game::kInvalidHandle;
    entity->primaryPortal = game::kInvalidHandle;
    entity->secondaryPortal = game::kInvalidHandle;
    entity->linkedPortal = game::kInvalidHandle;
    entity->portalLocal.tractorBeam = game::kInvalidHandle;
    entity->surfaceFriction = 1.0f;
    entity->testbed.index = index;
    entity->testbed.extra = owned.extras.get();
    info.entity = entity;
    // The serial rises on creation, so handles to the slot's former entity stop resolving: if it
    // was 5, the new entity gets 6 and a handle carrying 5 gives null. It stays within 15 bits, so
    // 0x7FFF is followed by 0.
    info.serial = (info.serial + 1) & 0x7FFF;
    return entity;
}

// The serial is left alone for the next creation to raise. Until then an old handle still matches
// it, but finds the null entity set here.
void FreeSlot(int index) {
    Testbed_ServerEntityList[index].entity = nullptr;
    ownedEntities[index] = {};
}

// Succeeds when three numbers are read; "1 2" gives false with two elements of out already
// written, so use out on success alone.
bool ParseVector(const char* text, float out[3]) {
    return std::sscanf(text, "%f %f %f", &out[0], &out[1], &out[2]) == 3;
}

// Applies the keys that have a field in the record and stores every key as text. Names are
// compared with case.
void SetKey(ServerEntity* entity, const char* key, const std::string& value) {
    float vector[3];
    if (std::strcmp(key, "targetname") == 0) {
        // Interned because value may be a temporary, while the entity keeps the pointer.
        entity->name = Intern(value.c_str());
    } else if (std::strcmp(key, "origin") == 0 && ParseVector(value.c_str(), vector)) {
        std::memcpy(entity->absOrigin, vector, sizeof(vector));
        std::memcpy(entity->localOrigin, vector, sizeof(vector));
    } else if (std::strcmp(key, "angles") == 0 && ParseVector(value.c_str(), vector)) {
        std::memcpy(entity->absRotation, vector, sizeof(vector));
        std::memcpy(entity->localAngles, vector, sizeof(vector));
    }
    // Reached for malformed vectors too: "origin" with the value "1 2" is stored as given, but the
    // entity does not move.
    ExtrasOf(entity).keyValues[key] = value;
}

std::string VectorText(const float* vector) {
    char text[96];
    std::snprintf(text, sizeof(text), "%f %f %f", vector[0], vector[1], vector[2]);
    return text;
}

// VSERVERTOOLS001.
struct ServerTools {
    const void* const* table;
};

// The call is noted before the arguments are tested, so a refused call is noted as well; the other
// tools do the same.
bool TB_THISCALL ToolsSetKeyValueString(ServerTools*, ServerEntity* entity, const char* key,
                                        const char* value) {
    Testbed_NoteEngineCall("SetKeyValueString");
    if (entity == nullptr || key == nullptr || value == nullptr) {
        return false;
    }
    SetKey(entity, key, value);
    return true;
}

bool TB_THISCALL ToolsSetKeyValueFloat(ServerTools*, ServerEntity* entity, const char* key, float value) {
    Testbed_NoteEngineCall("SetKeyValueFloat");
    if (entity == nullptr || key == nullptr) {
        return false;
    }
    char text[64];
    // One number cannot form a vector: "origin" set to 5 this way is stored as "5.000000" and
    // leaves the position unchanged.
    std::snprintf(text, sizeof(text), "%f", value);
    SetKey(entity, key, text);
    return true;
}

bool TB_THISCALL ToolsSetKeyValueVector(ServerTools*, ServerEntity* entity, const char* key,
                                        const float* value) {
    Testbed_NoteEngineCall("SetKeyValueVector");
    if (entity == nullptr || key == nullptr || value == nullptr) {
        return false;
    }
    // The vector goes through text with six decimals and is parsed again in SetKey, so an origin
    // component of 0.0000001 becomes 0.
    SetKey(entity, key, VectorText(value));
    return true;
}

// The classes the engine can create by name.
const char* const creatableClasses[] = {
    "prop_dynamic",
    "prop_dynamic_override",
    "prop_physics",
    "info_target",
    "logic_relay",
    "point_servercommand",
    "challenge_mode_end_node",
    "portal_stats_controller",
    "trigger_once",
    "env_sprite",
};

// Gives null for a class outside the list, and also when the entity list is full. The new entity
// has no name and does not count as spawned until DispatchSpawn.
ServerEntity* TB_THISCALL ToolsCreateEntityByName(ServerTools*, const char* className) {
    Testbed_NoteEngineCall("CreateEntityByName");
    if (className == nullptr || refuseCreation) {
        return nullptr;
    }
    for (const char* known : creatableClasses) {
        if (std::strcmp(known, className) == 0) {
            return CreateEntity(className, nullptr);
        }
    }
    return nullptr;
}

void TB_THISCALL ToolsDispatchSpawn(ServerTools*, ServerEntity* entity) {
    Testbed_NoteEngineCall("DispatchSpawn");
    if (entity != nullptr) {
        ExtrasOf(entity).spawned = true;
    }
}

struct ToolsTableName {
    static constexpr const char* value = "VSERVERTOOLS001";
};

ServerTools* Tools() {
    // The table must be initialised before the tools object, which takes its address; both are
    // static, so callers may keep the pointer.
    static const auto table = [] {
        auto slots = MakeTraps<ToolsTableName, kToolsSlotCount>();
        slots[kEntityListLocatorSlot] = reinterpret_cast<const void*>(&Testbed_EntityByIndex);
        slots[kSetKeyValueVectorSlot] = Slot(&ToolsSetKeyValueVector);
        slots[kSetKeyValueFloatSlot] = Slot(&ToolsSetKeyValueFloat);
        slots[kSetKeyValueStringSlot] = Slot(&ToolsSetKeyValueString);
        slots[kCreateEntityByNameSlot] = Slot(&ToolsCreateEntityByName);
        slots[kDispatchSpawnSlot] = Slot(&ToolsDispatchSpawn);
        return slots;
    }();
    static ServerTools tools{table.data()};
    return &tools;
}

const TestbedInterface toolsInterface("VSERVERTOOLS001", [] { return static_cast<void*>(Tools()); });

// Builds a player with its shadows, gun and pair of portals, tied together by handles. The list
// needs three free slots above the player range, and the world must exist for the player to have
// ground to stand on.
void SpawnPlayer(int index) {
    ServerEntity* player = CreateEntityAt(index, "player", nullptr);
    EntityExtras& extras = ExtrasOf(player);
    player->health = 100;
    player->moveType = game::kMoveTypeWalk;
    player->maxSpeed = 175.0f;
    player->friction = 1.0f;
    // Players stand 64 units apart along x: index 1 at 0, index 2 at 64, index 3 at 128.
    player->absOrigin[0] = player->localOrigin[0] = 64.0f * static_cast<float>(index - 1);
    player->groundEntity = HandleOf(EntityAt(0));
    player->flags = game::kFlagOnGround;
    std::memcpy(player->viewOffset, Testbed_DefaultViewVectors, sizeof(player->viewOffset));
    // Read once at spawn, so a later change of the console variable does not reach this player
    // through here.
    player->bonusChallenge = Console().Int("sv_bonus_challenge");
    extras.surface.jumpFactor = 1.0f;
    player->surfaceData = &extras.surface;
    for (auto& shadow : extras.shadows) {
        shadow.table = PhysicsTable();
        shadow.collisionEnabled = 1;
        shadow.motionEnabled = 1;
        shadow.owner = player;
    }
    // Undoes the loop's setting for the crouching shadow: a new player stands, so just the
    // standing shadow collides.
    extras.shadows[1].collisionEnabled = 0;
    player->shadowStand = &extras.shadows[0];
    player->shadowCrouch = &extras.shadows[1];
    // Must follow the origin set above, since it copies the player's position into both shadows.
    UpdateShadows(player);

    ServerEntity* gun = CreateEntity("weapon_portalgun", nullptr);
    ServerEntity* primary = CreateEntity("prop_portal", nullptr);
    ServerEntity* secondary = CreateEntity("prop_portal", nullptr);
    secondary->isPortal2 = 1;
    // Each portal names the other, so both must exist before either link can be made.
    primary->linkedPortal = HandleOf(secondary);
    secondary->linkedPortal = HandleOf(primary);
    // The group is the player's slot, so index 2 gives group 1; gun and portals must carry the
    // same number to belong together.
    primary->linkageGroup = secondary->linkageGroup = static_cast<std::uint8_t>(index - 1);
    gun->canFirePortal1 = gun->canFirePortal2 = 1;
    gun->linkageGroup = static_cast<std::uint8_t>(index - 1);
    gun->primaryPortal = HandleOf(primary);
    gun->secondaryPortal = HandleOf(secondary);
    player->activeWeapon = HandleOf(gun);
}

} // namespace

// Takes the lowest free slot above those kept for the world (0) and the players (1 to
// kMaxPlayers), and returns null when there is none. Any class name is accepted.
ServerEntity* CreateEntity(const char* className, const char* name) {
    for (int index = 1 + kMaxPlayers; index < kEntityListSize; ++index) {
        if (Testbed_ServerEntityList[index].entity == nullptr) {
            return CreateEntityAt(index, className, name);
        }
    }
    return nullptr;
}

// Only marks the entity. It stays in the list and its pointer stays valid until
// RemovePendingEntities runs, which lets an entity be removed while its own input is being
// handled.
void RemoveEntity(ServerEntity* entity) {
    if (entity != nullptr) {
        entity->testbed.removePending = 1;
    }
}

// Frees the marked entities, so no pointer to one of them may be in use across this call.
void RemovePendingEntities() {
    for (int index = 0; index < kEntityListSize; ++index) {
        ServerEntity* entity = Testbed_ServerEntityList[index].entity;
        if (entity != nullptr && entity->testbed.removePending != 0) {
            FreeSlot(index);
        }
    }
}

// Frees every slot, the world and players included, without waiting for a mark. The serials
// survive, so handles from one level do not simply match the entities of the next.
void ClearEntities() {
    for (int index = 0; index < kEntityListSize; ++index) {
        FreeSlot(index);
    }
}

ServerEntity* EntityAt(int index) {
    return index >= 0 && index < kEntityListSize ? Testbed_ServerEntityList[index].entity : nullptr;
}

// Packs the slot index into the low bits and the slot's current serial above them. The entity must
// still be in its slot, or the serial belongs to a successor.
std::int32_t HandleOf(const ServerEntity* entity) {
    if (entity == nullptr) {
        return game::kInvalidHandle;
    }
    int index = entity->testbed.index;
    return index | (Testbed_ServerEntityList[index].serial << game::kEntitySerialShift);
}

// Null when the slot has been reused, since the serials then differ, and when it is empty. A
// handle made with serial 3 is refused once the slot has reached serial 4.
ServerEntity* FromHandle(std::int32_t handle) {
    if (handle == game::kInvalidHandle) {
        return nullptr;
    }
    const EntityInfo& info = Testbed_ServerEntityList[handle & game::kEntityIndexMask];
    return info.serial == (handle >> game::kEntitySerialShift) ? info.entity : nullptr;
}

// Takes an entity index, which starts at 1; callers holding a slot number pass slot + 1. Anything
// outside the player range gives null.
ServerEntity* PlayerAt(int index) {
    ServerEntity* entity = index >= 1 && index <= kMaxPlayers ? EntityAt(index) : nullptr;
    return entity != nullptr && IsPlayer(entity) ? entity : nullptr;
}

bool IsPlayer(const ServerEntity* entity) {
    return entity != nullptr && std::strcmp(entity->className, "player") == 0;
}

ServerEntity* FindEntity(const char* name, const char* className) {
    for (int index = 0; index < kEntityListSize; ++index) {
        ServerEntity* entity = Testbed_ServerEntityList[index].entity;
        if (entity == nullptr || std::strcmp(entity->className, className) != 0) {
            continue;
        }
        // A null name is no wildcard: it matches only entities that have no name. Among several
        // matches the lowest index wins.
        bool nameMatches = name == nullptr ? entity->name == nullptr
                                           : entity->name != nullptr && std::strcmp(entity->name, name) == 0;
        if (nameMatches) {
            return entity;
        }
    }
    return nullptr;
}

// Index 0 is the world's fixed place; SpawnPlayer looks there for the ground entity, so call this
// before SpawnPlayers.
void SpawnWorld() {
    CreateEntityAt(0, "worldspawn", nullptr);
}

void SpawnPlayers(int count) {
    // A count above kMaxPlayers is cut off there, which keeps players out of the slots
    // CreateEntity hands out.
    for (int index = 1; index <= count && index <= kMaxPlayers; ++index) {
        SpawnPlayer(index);
    }
}

// Brings both shadows to the player's position and velocity, whichever of them collides; angles
// are left as they are. It has to run again after the player moves, or the shadows lag behind.
void UpdateShadows(ServerEntity* player) {
    EntityExtras& extras = ExtrasOf(player);
    for (auto& shadow : extras.shadows) {
        std::memcpy(shadow.position, player->absOrigin, sizeof(shadow.position));
        std::memcpy(shadow.velocity, player->velocity, sizeof(shadow.velocity));
    }
}

} // namespace server

using namespace server;

// The engine's work behind every entity's input function: keeps the input and acts on "Kill".
extern "C" TB_ALIGNS_STACK bool Testbed_EntityInputDispatch(ServerEntity* entity, const void* arguments) {
    Testbed_NoteEngineCall("EntityInput");
    const auto* args = static_cast<const InputArguments*>(arguments);
    const char* input = args->input != nullptr ? args->input : "";
    // Recorded before the input is acted on, so a "Kill" is in the list too. A null name or input
    // becomes empty text.
    Inputs().push_back({entity->name != nullptr ? entity->name : "", entity->className, input,
                        ValueText(args->value), IndexOrMinusOne(args->activator),
                        IndexOrMinusOne(args->caller)});
    // Players are exempt from "Kill"; for others the removal is deferred, so the entity is still
    // valid when control returns to the caller.
    if (std::strcmp(input, "Kill") == 0 && !IsPlayer(entity)) {
        RemoveEntity(entity);
    }
    return true;
}

// The engine marks the node for the player that touched it; the player's challenge clock stops.
extern "C" TB_ALIGNS_STACK void Testbed_EndNodeTouched(ServerEntity* node, ServerEntity* other) {
    // Counts touches by any entity; the marks below are made for players alone.
    ++endNodeTouches;
    if (!IsPlayer(other)) {
        return;
    }
    // Entity indices of players start at 1 and slots at 0, so the player with index 2 marks
    // endNodeReached[1].
    int slot = other->testbed.index - 1;
    if (slot >= 0 && slot < kMaxPlayers) {
        node->endNodeReached[slot] = 1;
        other->testbed.reachedEndNode = 1;
    }
}

extern "C" TB_ALIGNS_STACK ServerEntity* Testbed_PlayerAt(int index) {
    return PlayerAt(index);
}

// The entity named `target` (null or "-": none) of the class gets the input through its table,
// as the engine's output system delivers it; the entity is created when there is none.
TB_EXPORT bool Testbed_Server_Fire(const char* target, const char* className, const char* input,
                                   int valueType, const char* value, int activatorSlot) {
    // Without an active level there is nothing to fire at, and no entity may be created on the
    // way.
    if (!Level().active) {
        return false;
    }
    const char* name = target != nullptr && std::strcmp(target, "-") != 0 ? target : nullptr;
    ServerEntity* entity = FindEntity(name, className);
    if (entity == nullptr) {
        entity = CreateEntity(className, name);
    }
    if (entity == nullptr) {
        return false;
    }
    game::EntityInputValue variant{};
    variant.type = valueType;
    if (valueType == game::kValueText) {
        // The text is interned so that it outlives this call, whatever the receiver does with the
        // pointer.
        variant.text = Intern(value);
    } else if (valueType == game::kValueInteger) {
        // Text that is not a number gives 0. For types without a case here the value stays zeroed
        // and is recorded as empty text.
        variant.integer = std::atoi(value);
    } else if (valueType == game::kValueBoolean) {
        variant.boolean = std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0 ? 1 : 0;
    }
    // A negative slot means no activator; a slot without a player gives null as well, and the
    // input is still sent.
    ServerEntity* activator = activatorSlot >= 0 ? PlayerAt(activatorSlot + 1) : nullptr;
    using AcceptInput = bool(TB_THISCALL*)(ServerEntity*, const char*, ServerEntity*, ServerEntity*,
                                           game::EntityInputValue, int);
    // The function is looked up in the entity's own table at the time of the call, so a replaced
    // slot takes effect. The activator is passed as the caller too.
    return reinterpret_cast<AcceptInput>(entity->table[kAcceptInputSlot])(entity, Intern(input), activator,
                                                                          activator, variant, 0);
}

// The player of the slot touches the first challenge end node, through the node's table.
TB_EXPORT bool Testbed_Server_TouchEndNode(int slot) {
    ServerEntity* player = PlayerAt(slot + 1);
    ServerEntity* node = nullptr;
    // The scan ends at the first match, so with several end nodes the one with the lowest index is
    // touched.
    for (int index = 0; index < kEntityListSize && node == nullptr; ++index) {
        ServerEntity* entity = Testbed_ServerEntityList[index].entity;
        if (entity != nullptr && std::strcmp(entity->className, "challenge_mode_end_node") == 0) {
            node = entity;
        }
    }
    if (player == nullptr || node == nullptr) {
        return false;
    }
    using Touch = void(TB_THISCALL*)(ServerEntity*, ServerEntity*);
    reinterpret_cast<Touch>(node->table[kEndNodeTouchSlot])(node, player);
    return true;
}

// Returns the new entity's index, or -1 without an active level or a free slot. The name "-"
// stands for none, as in Testbed_Server_Fire.
TB_EXPORT int Testbed_Server_Spawn(const char* className, const char* name, float x, float y, float z) {
    if (!Level().active) {
        return -1;
    }
    ServerEntity* entity =
        CreateEntity(className, name != nullptr && std::strcmp(name, "-") != 0 ? name : nullptr);
    if (entity == nullptr) {
        return -1;
    }
    const float origin[3] = {x, y, z};
    // Written straight to the record, so Testbed_Server_EntityKey finds no "origin" key for this
    // entity.
    std::memcpy(entity->absOrigin, origin, sizeof(origin));
    std::memcpy(entity->localOrigin, origin, sizeof(origin));
    ExtrasOf(entity).spawned = true;
    return entity->testbed.index;
}

// Opens (or closes, with `open` 0) the slot's blue (0) or orange (1) portal at a place.
TB_EXPORT bool Testbed_Server_PlacePortal(int slot, int orange, int open, float x, float y, float z) {
    // Follows the handles from player to gun to portal; a missing or outdated link anywhere yields
    // null, and the call returns false with nothing changed.
    ServerEntity* player = PlayerAt(slot + 1);
    ServerEntity* gun = player != nullptr ? FromHandle(player->activeWeapon) : nullptr;
    ServerEntity* portal =
        gun != nullptr ? FromHandle(orange != 0 ? gun->secondaryPortal : gun->primaryPortal) : nullptr;
    if (portal == nullptr) {
        return false;
    }
    portal->activated = open != 0 ? 1 : 0;
    const float origin[3] = {x, y, z};
    std::memcpy(portal->absOrigin, origin, sizeof(origin));
    std::memcpy(portal->localOrigin, origin, sizeof(origin));
    // Closing moves the portal but counts nothing, while opening one that is already open counts
    // again.
    if (open != 0) {
        ++player->portalsPlaced;
        ++player->statsPortals;
    }
    return true;
}

TB_EXPORT int Testbed_Server_InputCount() {
    return static_cast<int>(Inputs().size());
}

// One received input as "target|class|input|value|activator|caller" (entity indices, -1 for none).
TB_EXPORT int Testbed_Server_InputAt(int index, char* out, int size) {
    if (index < 0 || index >= static_cast<int>(Inputs().size())) {
        return -1;
    }
    const InputRecord& record = Inputs()[static_cast<std::size_t>(index)];
    // Returns the full length of the text even when it was cut to fit, so a result of size or more
    // tells the caller that out was too small.
    return std::snprintf(out, static_cast<std::size_t>(size), "%s|%s|%s|%s|%d|%d", record.target.c_str(),
                         record.className.c_str(), record.input.c_str(), record.value.c_str(),
                         record.activator, record.caller);
}

TB_EXPORT int Testbed_Server_EndNodeTouches() {
    return endNodeTouches;
}

// A key an entity was given through the server tools; -1 when it has none.
TB_EXPORT int Testbed_Server_EntityKey(int index, const char* key, char* out, int size) {
    ServerEntity* entity = EntityAt(index);
    if (entity == nullptr) {
        return -1;
    }
    auto& keys = ExtrasOf(entity).keyValues;
    auto found = keys.find(key);
    // A missing key gives -1, while a key with an empty value gives 0. Names given at creation are
    // not keys and are not found here.
    if (found == keys.end()) {
        return -1;
    }
    return std::snprintf(out, static_cast<std::size_t>(size), "%s", found->second.c_str());
}

// The live entities with this target name; the index of the first in `first` when there is one.
TB_EXPORT int Testbed_Server_CountNamed(const char* name, int* first) {
    int count = 0;
    for (int index = 0; index < kEntityListSize; ++index) {
        ServerEntity* entity = EntityAt(index);
        if (entity != nullptr && entity->name != nullptr && std::strcmp(entity->name, name) == 0) {
            // The count is compared before it is raised, so just the first match is written;
            // without a match first keeps its old value. Entities marked for removal still count
            // until they are swept.
            if (count++ == 0 && first != nullptr) {
                *first = index;
            }
        }
    }
    return count;
}

// True after DispatchSpawn or Testbed_Server_Spawn; players and their guns and portals are built
// without setting the flag.
TB_EXPORT bool Testbed_Server_EntitySpawned(int index) {
    ServerEntity* entity = EntityAt(index);
    return entity != nullptr && ExtrasOf(entity).spawned;
}

// While on, CreateEntityByName fails for every class, as it does when the engine runs out.
TB_EXPORT void Testbed_Server_RefuseEntityCreation(bool refuse) {
    refuseCreation = refuse;
}

// The slot's player's own hulls (standing min and max, ducked min and max) and whether it uses
// them instead of the defaults.
TB_EXPORT bool Testbed_Server_PlayerHulls(int slot, float* hulls, int* useHulls) {
    ServerEntity* player = PlayerAt(slot + 1);
    if (player == nullptr) {
        return false;
    }
    // Copies the whole array, so hulls must have room for all of it; when there is no player
    // neither output is written.
    std::memcpy(hulls, player->portalLocal.hulls, sizeof(player->portalLocal.hulls));
    *useHulls = player->portalLocal.useHulls;
    return true;
}
