// The HUD and its five elements that plugins look up by class name: the challenge statistics,
// the quick info (crosshair), the chat, the coop score and the save status. The chat shows the
// lines the server's chat messages carry and the lines printed into it, and echoes them to the
// console as the game does; the lines shown are kept for tests.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/ClientModule.hpp"
#include "common/Traps.hpp"

extern "C" {
void Msg(const char* format, ...);
void DevWarning(const char* format, ...);
}

namespace client {
namespace {

constexpr int kChatLineSize = 1024;

std::vector<std::string>& ChatLines() {
    static std::vector<std::string> lines;
    return lines;
}

bool EqualsIgnoreCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
        if (x != y) {
            return false;
        }
    }
    return *a == *b;
}

bool TB_THISCALL ShouldDrawWhenActive(HudElement* self) {
    return self->active != 0;
}

bool TB_THISCALL QuickInfoShouldDraw(HudElement* self) {
    return self->active != 0 && State().levelActive && Console().Int("crosshair") != 0;
}

// The statistics line of the first local player.
const char* TB_THISCALL ChallengeStatsText(HudElement* self) {
    ClientEntity* player = LocalPlayer(0);
    if (player == nullptr) {
        self->text[0] = '\0';
        return self->text;
    }
    std::int32_t portals;
    std::int32_t steps;
    float seconds;
    std::memcpy(&portals, player->stats, sizeof(portals));
    std::memcpy(&steps, player->stats + 4, sizeof(steps));
    std::memcpy(&seconds, player->stats + 12, sizeof(seconds));
    std::snprintf(self->text, sizeof(self->text), "Portals: %d  Steps: %d  Time: %.2f", portals, steps,
                  seconds);
    return self->text;
}

// Chat: a formatted line, shown and echoed to the console without its colour codes.
void ChatPrintf(HudElement*, int, int, const char* format, ...) {
    Testbed_NoteEngineCall("ChatPrintf");
    char line[kChatLineSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    ChatLines().push_back(line);
    std::string shown;
    for (const char* c = line; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) >= ' ' || *c == '\n') {
            shown += *c;
        }
    }
    if (shown.empty() || shown.back() != '\n') {
        shown += '\n';
    }
    Msg("%s", shown.c_str());
}

// The chat line message: the speaker's entity index, the text up to its zero, a flag.
bool TB_THISCALL ChatUserMessage(HudElement* self, game::BitReader* reader) {
    int speaker = static_cast<int>(game::ReadBits(*reader, 8));
    std::string text;
    while (text.size() < kChatLineSize - 1) {
        char c = static_cast<char>(game::ReadBits(*reader, 8));
        if (c == '\0') {
            break;
        }
        text += c;
    }
    game::ReadBits(*reader, 8);
    using Printf = void (*)(HudElement*, int, int, const char*, ...);
    reinterpret_cast<Printf>(self->table[kChatPrintfSlot])(self, speaker, 0, "%s", text.c_str());
    return true;
}

struct ElementTableName {
    static constexpr const char* value = "HUD element";
};

using ElementTable = TrapTable<kHudElementSlotCount>;

ElementTable MakeTable(const void* shouldDraw) {
    auto table = MakeTraps<ElementTableName, kHudElementSlotCount>();
    table[kShouldDrawSlot] = shouldDraw;
    return table;
}

HudElement challengeStats;
HudElement quickInfo;
HudElement chat;
HudElement coopScore;
HudElement saveStatus;
Hud hud;

struct HudPlaced {
    HudPlaced() {
        static ElementTable statsTable = MakeTable(Slot(&ShouldDrawWhenActive));
        statsTable[kChallengeStatsSlot] = Slot(&ChallengeStatsText);
        static const ElementTable quickInfoTable = MakeTable(Slot(&QuickInfoShouldDraw));
        static ElementTable chatTable = MakeTable(Slot(&ShouldDrawWhenActive));
        chatTable[kChatPrintfSlot] = Slot(&ChatPrintf);
        chatTable[kChatUserMessageSlot] = Slot(&ChatUserMessage);
        static const ElementTable plainTable = MakeTable(Slot(&ShouldDrawWhenActive));
        challengeStats = {statsTable.data(), "CHUDChallengeStats", 0, {}, {}};
        quickInfo = {quickInfoTable.data(), "CHUDQuickInfo", 1, {}, {}};
        chat = {chatTable.data(), "CHudChat", 1, {}, {}};
        coopScore = {plainTable.data(), "CHudMultiplayerBasicInfo", 0, {}, {}};
        saveStatus = {plainTable.data(), "CHudSaveStatus", 0, {}, {}};
        hud = {{&challengeStats, &quickInfo, &chat, &coopScore, &saveStatus}, kHudElementCount};
    }
};

const HudPlaced hudPlaced;

} // namespace

Hud& TheHud() {
    return hud;
}

HudElement* FindElement(const char* name) {
    for (int i = 0; i < hud.count; ++i) {
        if (EqualsIgnoreCase(hud.elements[i]->name, name)) {
            return hud.elements[i];
        }
    }
    return nullptr;
}

} // namespace client

using namespace client;

// The HUD of a split-screen slot (-1: the active one); there is one HUD for every slot here.
extern "C" TB_ALIGNS_STACK Hud* Testbed_GetHud(int) {
    return &TheHud();
}

extern "C" TB_ALIGNS_STACK HudElement* TB_THISCALL Testbed_FindElement(Hud*, const char* name) {
    HudElement* element = FindElement(name);
    if (element == nullptr) {
        DevWarning("Could not find Hud Element: %s\n", name);
    }
    return element;
}

// A user message from the server: the type byte, then the message's bytes. The chat line
// message goes to the chat element's message slot through its current table.
TB_EXPORT void Testbed_Client_DispatchUserMessage(const char* bytes, int size) {
    if (size < 1 || bytes[0] != game::kMessageSayText) {
        return;
    }
    std::size_t length = static_cast<std::size_t>(size - 1);
    std::vector<std::uint32_t> words(length / 4 + 2, 0);
    std::memcpy(words.data(), bytes + 1, length);
    game::BitReader reader;
    game::StartReading(reader, words.data(), length, words.size());
    using UserMessage = bool(TB_THISCALL*)(HudElement*, game::BitReader*);
    reinterpret_cast<UserMessage>(chat.table[kChatUserMessageSlot])(&chat, &reader);
}

TB_EXPORT int Testbed_Client_ChatCount() {
    return static_cast<int>(ChatLines().size());
}

TB_EXPORT int Testbed_Client_ChatLine(int index, char* out, int size) {
    if (index < 0 || index >= static_cast<int>(ChatLines().size())) {
        return -1;
    }
    return std::snprintf(out, static_cast<std::size_t>(size), "%s",
                         ChatLines()[static_cast<std::size_t>(index)].c_str());
}

// Whether an element wants to be drawn (a save in progress, the coop score of a coop game, ...).
TB_EXPORT bool Testbed_Client_SetElementActive(const char* name, bool active) {
    HudElement* element = FindElement(name);
    if (element != nullptr) {
        element->active = active ? 1 : 0;
    }
    return element != nullptr;
}

TB_EXPORT int Testbed_Client_ElementActive(const char* name) {
    HudElement* element = FindElement(name);
    return element != nullptr ? element->active : -1;
}
