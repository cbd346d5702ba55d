// Drives the game modules each frame, as the engine does: the network messages that arrived,
// the client's user commands for each split-screen slot the engine serves (before the engine
// frame), the game modules' level following the engine's, the server's game frame and the
// player state it sends back, the view of each slot; and, when two host processes are joined
// for coop, the step that keeps them in lockstep. Every call into a module object goes through
// its current table.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/GameRecords.hpp"
#include "common/Testbed.hpp"
#include "host/Host.hpp"

namespace testbed {
namespace {

constexpr int kServerLevelInitSlot = 2;
constexpr int kServerActivateSlot = 3;
constexpr int kGameFrameSlot = 4;
constexpr int kServerLevelShutdownSlot = 6;
constexpr int kClientLevelInitSlot = 5;
constexpr int kClientLevelInitPostSlot = 6;
constexpr int kClientLevelShutdownSlot = 7;
constexpr int kClientCreateMoveSlot = 21;
constexpr int kClientRenderViewSlot = 26;

using Factory = void* (*)(const char*, int*);

void* Interface(const Host& host, const char* module, const char* name) {
    auto factory = host.Function<Factory>(module, "CreateInterface");
    return factory != nullptr ? factory(name, nullptr) : nullptr;
}

template <typename Result, typename... Arguments>
Result CallSlot(void* object, int slot, Arguments... arguments) {
    using Function = Result(TB_THISCALL*)(void*, Arguments...);
    auto* table = *static_cast<const void* const**>(object);
    return reinterpret_cast<Function>(table[slot])(object, arguments...);
}

// A coop partner's game runs on the host: its own server does not simulate.
bool ServerRunsGame(const Host& host) {
    auto runs = host.Function<bool (*)()>("server", "Testbed_Server_RunsGame");
    return host.EngineValue("coop_partner") != 1 && (runs == nullptr || runs());
}

// Runs `step` for each split-screen slot the engine serves, with that slot active, as the engine
// does for input and the view; the slot active before is active again afterwards.
template <typename Step>
void ForEachSlot(Host& host, Step step) {
    auto setActive = host.Function<int (*)(int)>("engine", "Testbed_Engine_SetActiveSlot");
    if (setActive == nullptr) {
        step();
        return;
    }
    const int before = host.EngineValue("active_slot");
    for (int slot = 0; slot < game::kMaxSplitScreenPlayers; ++slot) {
        if (setActive(slot) != 0) {
            step();
        }
    }
    setActive(before);
}

// What the engine does in server.dll and client.dll when a level starts: the server's level start
// and activation on a machine that runs the game, then the client's level start.
void StartGameLevel(Host& host, const std::string& map) {
    void* gameDll = Interface(host, "server", "ServerGameDLL005");
    if (gameDll != nullptr && ServerRunsGame(host)) {
        CallSlot<bool>(gameDll, kServerLevelInitSlot, map.c_str(), "", "", "", false, false);
        CallSlot<void>(gameDll, kServerActivateSlot, static_cast<void*>(nullptr), 0,
                       game::kMaxSplitScreenPlayers);
    }
    if (void* client = Interface(host, "client", "VClient016")) {
        CallSlot<void>(client, kClientLevelInitSlot, map.c_str());
        CallSlot<void>(client, kClientLevelInitPostSlot);
    }
}

// ... and when it ends: the client's level end, then the server's.
void EndGameLevel(Host& host) {
    if (void* client = Interface(host, "client", "VClient016")) {
        CallSlot<void>(client, kClientLevelShutdownSlot);
    }
    void* gameDll = Interface(host, "server", "ServerGameDLL005");
    if (gameDll != nullptr && ServerRunsGame(host)) {
        CallSlot<void>(gameDll, kServerLevelShutdownSlot);
    }
}

void DeliverUserMessages(Host& host) {
    auto take = host.Function<int (*)(char*, int)>("server", "Testbed_Server_TakeUserMessage");
    auto dispatch = host.Function<void (*)(const char*, int)>("client", "Testbed_Client_DispatchUserMessage");
    if (take == nullptr || dispatch == nullptr) {
        return;
    }
    char message[game::kMaxMessageBytes];
    int length;
    while ((length = take(message, sizeof(message))) >= 0) {
        dispatch(message, length);
    }
}

// Messages from the coop peer, then every user message for this machine's client.
void NetworkStep(Host& host) {
    if (auto poll = host.Function<void (*)()>("server", "Testbed_Server_CoopPoll")) {
        poll();
    }
    DeliverUserMessages(host);
}

// The client builds this frame's user commands, one per slot, while it is signed on to a running
// level; they go to the server (when this machine runs the game) and through the client's
// prediction. A paused game builds none.
void InputStep(Host& host) {
    auto levelActive = host.Function<bool (*)()>("client", "Testbed_Client_LevelActive");
    void* client = Interface(host, "client", "VClient016");
    if (levelActive == nullptr || client == nullptr || !levelActive() ||
        host.EngineValue("level_running") != 1 || host.EngineValue("paused") == 1) {
        return;
    }
    int sequence = host.Function<int (*)()>("client", "Testbed_Client_LastSequence")() + 1;
    ForEachSlot(host,
                [&] { CallSlot<void>(client, kClientCreateMoveSlot, sequence, game::kTickInterval, true); });
    auto command = host.Function<bool (*)(int, int, game::UserCommand*)>("client", "Testbed_Client_Command");
    auto queue =
        host.Function<void (*)(int, const game::UserCommand*)>("server", "Testbed_Server_QueueUserCommand");
    auto users = host.Function<int (*)()>("client", "Testbed_Client_LocalUsers")();
    for (int user = 0; user < users && ServerRunsGame(host); ++user) {
        game::UserCommand cmd;
        if (command(user, sequence, &cmd)) {
            queue(user + 1, &cmd);
        }
    }
    host.Function<void (*)(int)>("client", "Testbed_Client_Predict")(sequence);
}

// The engine's spawn of the level the game modules run.
int gameLevelSpawn = -1;

// The game modules' level follows the engine's: it starts when the engine's server spawns a level
// (host state 4, the level's name set, sign-on state 1 on; with the engine's players: two in a coop
// map, the second one local with split screen; the partner's local player is the second), and
// ends when the next level spawns or at a disconnect. A load that is only asked for (host state 0,
// 1 or 2) leaves the level and its players as they are, so that whatever ends there still finds
// them, and a level that signs on has its players before its session begins.
void LevelStep(Host& host) {
    auto levelActive = host.Function<bool (*)()>("client", "Testbed_Client_LevelActive");
    if (levelActive == nullptr || host.EngineValue("level_running") < 0) {
        return;
    }
    const int spawn = host.EngineValue("spawn_count");
    const std::string engineLevel = host.EngineText("level_name");
    if (levelActive() && (spawn != gameLevelSpawn || engineLevel.empty())) {
        EndGameLevel(host);
    }
    if (levelActive() || engineLevel.empty() || host.EngineValue("host_state") != 4 ||
        host.EngineValue("signon") < 1) {
        return;
    }
    const int players = host.EngineValue("max_clients") > 1 ? 2 : 1;
    const bool partner = host.EngineValue("coop_partner") == 1;
    const int users = !partner && players == 2 && host.EngineValue("second_slot") == 1 ? 2 : 1;
    host.Function<void (*)(int)>("server", "Testbed_Server_SetPlayerCount")(players);
    host.Function<void (*)(int, int, int)>("client", "Testbed_Client_SetPlayers")(partner ? 2 : players,
                                                                                  users, partner ? 2 : 1);
    StartGameLevel(host, engineLevel);
    gameLevelSpawn = spawn;
}

// The client's sign-on state at the previous server frame.
int lastSignon = 0;

// The server's game frame, then every player's state to the client through the engine, which
// records it into a running demo and, while a demo plays, hands on the demo's state instead.
// The server simulates while the client is signed on and the game is not paused: a level that
// the client still signs on to runs its frames without simulating, and the level a load is asked
// to leave runs on until the next one spawns. In the engine the client completes its sign-on after
// the server's frame, so the first frame of the level that simulates comes with the client's
// first user commands; here the sign-on comes first within a frame, and the server sits that frame
// out.
void ServerStep(Host& host) {
    auto levelActive = host.Function<bool (*)()>("server", "Testbed_Server_LevelActive");
    void* gameDll = Interface(host, "server", "ServerGameDLL005");
    const int signon = host.EngineValue("signon");
    const bool signedOnNow = signon == 6 && lastSignon != 6;
    lastSignon = signon;
    if (levelActive == nullptr || gameDll == nullptr || !ServerRunsGame(host) || signedOnNow ||
        !levelActive()) {
        return;
    }
    CallSlot<void>(gameDll, kGameFrameSlot, signon == 6 && host.EngineValue("paused") != 1);
    auto snapshot = host.Function<bool (*)(int, game::PlayerSnapshot*)>("server", "Testbed_Server_Snapshot");
    auto deliver =
        host.Function<void (*)(game::PlayerSnapshot*)>("engine", "Testbed_Engine_DeliverPlayerState");
    auto apply =
        host.Function<void (*)(const game::PlayerSnapshot*)>("client", "Testbed_Client_ApplySnapshot");
    for (int index = 1; index <= game::kMaxSplitScreenPlayers; ++index) {
        game::PlayerSnapshot state;
        if (snapshot(index, &state)) {
            deliver(&state);
            apply(&state);
        }
    }
    DeliverUserMessages(host);
}

// The view of each slot, while the client is signed on to a running level.
void ViewStep(Host& host) {
    auto levelActive = host.Function<bool (*)()>("client", "Testbed_Client_LevelActive");
    void* client = Interface(host, "client", "VClient016");
    if (levelActive != nullptr && client != nullptr && levelActive() &&
        host.EngineValue("level_running") == 1) {
        ForEachSlot(host, [&] { CallSlot<void>(client, kClientRenderViewSlot); });
    }
}

// The coop partner follows the host's level transition; the load runs on over the next frames.
void CoopLevelStep(Host& host) {
    auto take = host.Function<int (*)(char*, int)>("server", "Testbed_Server_CoopTakeLevel");
    char map[256];
    if (take == nullptr || take(map, sizeof(map)) == 0) {
        return;
    }
    if (auto start = host.Function<void (*)(const char*)>("engine", "Testbed_Engine_ChangeLevel")) {
        start(map);
    }
}

void LockstepStep(Host& host) {
    if (auto endFrame = host.Function<void (*)()>("server", "Testbed_Server_CoopEndFrame")) {
        endFrame();
    }
}

const FrameStep coopLevelStep(30, "coop level transition", CoopLevelStep);
const FrameStep networkStep(40, "network", NetworkStep);
const FrameStep inputStep(50, "input", InputStep);
const FrameStep levelStep(110, "game level", LevelStep);
const FrameStep serverStep(150, "server game frame", ServerStep);
const FrameStep viewStep(250, "view", ViewStep);
const FrameStep lockstepStep(900, "coop lockstep", LockstepStep);

void Complain(Host& host, const std::string& text) {
    host.Execute("echo testbed: " + text);
}

std::vector<std::string> Words(std::istringstream& arguments) {
    std::vector<std::string> words;
    std::string word;
    while (arguments >> word) {
        words.push_back(word);
    }
    return words;
}

bool ParseFloat(const std::string& text, float& value) {
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return end != text.c_str() && *end == '\0';
}

int ButtonBits(const std::string& list) {
    struct Name {
        const char* name;
        int bit;
    };
    static const Name names[] = {
        {"attack", game::kInAttack},     {"jump", game::kInJump},           {"duck", game::kInDuck},
        {"forward", game::kInForward},   {"back", game::kInBack},           {"use", game::kInUse},
        {"moveleft", game::kInMoveLeft}, {"moveright", game::kInMoveRight}, {"attack2", game::kInAttack2}};
    int bits = 0;
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item == "none") {
            continue;
        }
        bool known = false;
        for (const Name& name : names) {
            if (item == name.name) {
                bits |= name.bit;
                known = true;
            }
        }
        if (!known) {
            bits |= std::atoi(item.c_str());
        }
    }
    return bits;
}

// @input [user] forward <f> side <s> up <u> buttons <names> turn <yaw> <pitch> view <pitch> <yaw> | stop
void InputDirective(Host& host, std::istringstream& arguments) {
    std::vector<std::string> words = Words(arguments);
    std::size_t at = 0;
    int user = 0;
    if (!words.empty() && (words[0] == "0" || words[0] == "1")) {
        user = words[0][0] - '0';
        at = 1;
    }
    auto setMove = host.Function<void (*)(int, int, float)>("client", "Testbed_Client_SetMove");
    auto setButtons = host.Function<void (*)(int, int)>("client", "Testbed_Client_SetButtons");
    auto setTurn = host.Function<void (*)(int, float, float)>("client", "Testbed_Client_SetTurn");
    auto setView = host.Function<int (*)(int, const float*)>("engine", "Testbed_Engine_SetViewAngles");
    if (setMove == nullptr) {
        Complain(host, "@input needs the client module");
        return;
    }
    while (at < words.size()) {
        const std::string& key = words[at];
        float a = 0.0f;
        float b = 0.0f;
        bool one = at + 1 < words.size() && ParseFloat(words[at + 1], a);
        bool two = one && at + 2 < words.size() && ParseFloat(words[at + 2], b);
        if (key == "stop") {
            for (int axis = 0; axis < 3; ++axis) {
                setMove(user, axis, 0.0f);
            }
            setButtons(user, 0);
            setTurn(user, 0.0f, 0.0f);
            at += 1;
        } else if ((key == "forward" || key == "side" || key == "up") && one) {
            setMove(user, key == "forward" ? 0 : (key == "side" ? 1 : 2), a);
            at += 2;
        } else if (key == "buttons" && at + 1 < words.size()) {
            setButtons(user, ButtonBits(words[at + 1]));
            at += 2;
        } else if (key == "turn" && two) {
            setTurn(user, a, b);
            at += 3;
        } else if (key == "view" && two && setView != nullptr) {
            const float angles[3] = {a, b, 0.0f};
            setView(user, angles);
            at += 3;
        } else {
            Complain(host, "@input: cannot read " + key);
            return;
        }
    }
}

int ValueType(const std::string& name) {
    if (name == "string" || name == "text") {
        return game::kValueText;
    }
    if (name == "int") {
        return game::kValueInteger;
    }
    return name == "bool" ? game::kValueBoolean : game::kValueVoid;
}

// Words, where a word that starts with a double quote runs to the next one (the quotes dropped),
// so that a value may hold blanks.
std::vector<std::string> QuotedWords(std::istringstream& arguments) {
    std::vector<std::string> words;
    std::string word;
    while (arguments >> word) {
        if (word.front() == '"') {
            std::string rest;
            if (word.size() < 2 || word.back() != '"') {
                std::getline(arguments, rest, '"');
                word += rest;
            } else {
                word.pop_back();
            }
            word.erase(0, 1);
        }
        words.push_back(word);
    }
    return words;
}

void FireDirective(Host& host, std::istringstream& arguments) {
    std::vector<std::string> words = QuotedWords(arguments);
    auto fire = host.Function<bool (*)(const char*, const char*, const char*, int, const char*, int)>(
        "server", "Testbed_Server_Fire");
    if (words.size() < 5 || words.size() > 6 || fire == nullptr) {
        Complain(host,
                 "usage: @fire <target> <class> <input> <string|int|bool|void> <value> [activator-slot]");
        return;
    }
    int activator = words.size() == 6 ? std::atoi(words[5].c_str()) : -1;
    if (!fire(words[0].c_str(), words[1].c_str(), words[2].c_str(), ValueType(words[3]), words[4].c_str(),
              activator)) {
        Complain(host, "@fire: no level runs");
    }
}

void SpawnDirective(Host& host, std::istringstream& arguments) {
    std::vector<std::string> words = Words(arguments);
    auto spawn = host.Function<int (*)(const char*, const char*, float, float, float)>(
        "server", "Testbed_Server_Spawn");
    float position[3] = {0.0f, 0.0f, 0.0f};
    bool placed = words.size() == 5 && ParseFloat(words[2], position[0]) &&
                  ParseFloat(words[3], position[1]) && ParseFloat(words[4], position[2]);
    if (spawn == nullptr || words.empty() || (words.size() != 1 && words.size() != 2 && !placed)) {
        Complain(host, "usage: @spawn <class> [name|-] [x y z]");
        return;
    }
    const char* name = words.size() >= 2 ? words[1].c_str() : "-";
    if (spawn(words[0].c_str(), name, position[0], position[1], position[2]) < 0) {
        Complain(host, "@spawn: no level runs");
    }
}

void EndNodeDirective(Host& host, std::istringstream& arguments) {
    int slot = 0;
    arguments >> slot;
    auto touch = host.Function<bool (*)(int)>("server", "Testbed_Server_TouchEndNode");
    if (touch == nullptr || !touch(slot)) {
        Complain(host, "@endnode: no player in that slot or no challenge_mode_end_node");
    }
}

void PortalDirective(Host& host, std::istringstream& arguments) {
    std::vector<std::string> words = Words(arguments);
    auto place =
        host.Function<bool (*)(int, int, int, float, float, float)>("server", "Testbed_Server_PlacePortal");
    float position[3] = {0.0f, 0.0f, 0.0f};
    bool close = words.size() == 3 && words[2] == "close";
    bool open = words.size() == 5 && ParseFloat(words[2], position[0]) && ParseFloat(words[3], position[1]) &&
                ParseFloat(words[4], position[2]);
    if (place == nullptr || !(close || open) || (words[1] != "blue" && words[1] != "orange")) {
        Complain(host, "usage: @portal <slot> <blue|orange> <x y z|close>");
        return;
    }
    if (!place(std::atoi(words[0].c_str()), words[1] == "orange", open, position[0], position[1],
               position[2])) {
        Complain(host, "@portal: no player with a portal gun in that slot");
    }
}

void PlayerDirective(Host& host, std::istringstream& arguments) {
    std::vector<std::string> words = Words(arguments);
    auto set =
        host.Function<bool (*)(int, const char*, float, float, float)>("server", "Testbed_Server_SetPlayer");
    float values[3] = {0.0f, 0.0f, 0.0f};
    bool read = words.size() >= 3 && words.size() <= 5;
    for (std::size_t i = 2; read && i < words.size(); ++i) {
        read = ParseFloat(words[i], values[i - 2]);
    }
    if (set == nullptr || !read ||
        !set(std::atoi(words[0].c_str()), words[1].c_str(), values[0], values[1], values[2])) {
        Complain(
            host,
            "usage: @player <slot> <pos|vel x y z|gravity|friction|jumpfactor|maxspeed|movetype|waterlevel|"
            "flags value|tractorbeam count handle|otherweapon 1>");
    }
}

void FloorDirective(Host& host, std::istringstream& arguments) {
    float z = 0.0f;
    arguments >> z;
    if (auto server = host.Function<void (*)(float)>("server", "Testbed_Server_SetFloor")) {
        server(z);
    }
    if (auto client = host.Function<void (*)(float)>("client", "Testbed_Client_SetFloor")) {
        client(z);
    }
}

void CoopDirective(Host& host, std::istringstream& arguments) {
    std::string role;
    std::string directory;
    arguments >> role >> directory;
    if (role == "leave") {
        if (auto leave = host.Function<void (*)()>("server", "Testbed_Server_CoopLeave")) {
            leave();
        }
        return;
    }
    auto join = host.Function<void (*)(const char*, bool)>("server", "Testbed_Server_CoopJoin");
    if ((role != "host" && role != "partner") || directory.empty() || join == nullptr) {
        Complain(host, "usage: @coop host|partner <directory> | @coop leave");
        return;
    }
    join(directory.c_str(), role == "host");
    if (auto partner = host.Function<void (*)(int)>("engine", "Testbed_Engine_SetCoopPartner")) {
        partner(role == "partner" ? 1 : 0);
    }
}

void HudDirective(Host& host, std::istringstream& arguments) {
    std::string element;
    std::string state;
    arguments >> element >> state;
    auto set = host.Function<bool (*)(const char*, bool)>("client", "Testbed_Client_SetElementActive");
    if (set == nullptr || (state != "on" && state != "off") || !set(element.c_str(), state == "on")) {
        Complain(host, "usage: @hud <element class name> on|off");
    }
}

const Directive
    inputDirective("input",
                   "[user] forward <f> side <s> up <u> buttons <jump,duck,...> turn <yaw> <pitch> "
                   "view <pitch> <yaw> | stop (scripted input, kept until changed)",
                   InputDirective);
const Directive
    fireDirective("fire",
                  "<target|-> <class> <input> <string|int|bool|void> <value|\"value\"> [activator-slot]",
                  FireDirective);
const Directive spawnDirective("spawn", "<class> [name|-] [x y z]", SpawnDirective);
const Directive endNodeDirective("endnode", "<slot> (the player touches the challenge end node)",
                                 EndNodeDirective);
const Directive portalDirective("portal", "<slot> <blue|orange> <x y z|close>", PortalDirective);
const Directive playerDirective("player", "<slot> <field> <values> (move or change a player)",
                                PlayerDirective);
const Directive floorDirective("floor", "<z> (height of the floor)", FloorDirective);
const Directive coopDirective("coop", "host|partner <directory> | leave (join two host processes)",
                              CoopDirective);
const Directive hudDirective("hud", "<element class name> on|off", HudDirective);

} // namespace

} // namespace testbed
