// What the "say" command does behind its placed callback: who speaks, the flood guard, and the
// chat line's user message to every client. On the coop partner the line goes to the host,
// whose server says it as the partner's player, as the engine forwards a client's command.
#include <cstring>
#include <string>

#include "common/Hex.hpp"
#include "server/ServerModule.hpp"

extern "C" void Msg(const char* format, ...);

namespace server {
namespace {

constexpr float kFloodInterval = 0.66f;

struct PendingLine {
    int speaker = 1;
    std::string name;
    std::string text;
};

PendingLine pending;
// Who speaks while the callback runs: the host's own player unless the link runs it for the partner.
int speaker = 1;
std::string speakerName;
bool hasSpoken[kMaxPlayers + 1] = {};
float lastSpoken[kMaxPlayers + 1] = {};
int refusals = 0;

// The command's text after its name, without the quotes around it.
std::string SaidText(const vstdlib::CommandArgs* args) {
    std::string text = args->text + args->commandSize;
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
        text.pop_back();
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

} // namespace

void SayAs(int who, const std::string& name, const std::string& text) {
    vstdlib::CommandArgs args{};
    std::string line = "say " + text;
    std::strncpy(args.text, line.c_str(), sizeof(args.text) - 1);
    args.commandSize = 4;
    args.count = 1;
    speaker = who;
    speakerName = name;
    Testbed_SayCallback(&args);
    speaker = 1;
    speakerName.clear();
}

} // namespace server

using namespace server;

// 1 when the server is to deliver the line (after the flood test), 0 when nothing more happens.
extern "C" TB_ALIGNS_STACK int Testbed_SayBegin(const vstdlib::CommandArgs* args) {
    std::string text = SaidText(args);
    if (text.empty()) {
        return 0;
    }
    std::string name = speaker == 1 ? Console().Text("name", "unnamed") : speakerName;
    if (LinkJoined() && !LinkIsHost()) {
        LinkSend("SAY " + game::ToHex(name) + " " + game::ToHex(text));
        return 0;
    }
    if (!Level().active) {
        Msg("Can't \"say\", not connected\n");
        return 0;
    }
    pending = {speaker, name, text};
    return 1;
}

extern "C" TB_ALIGNS_STACK int Testbed_SayTooSoon() {
    return hasSpoken[pending.speaker] && Globals().curTime - lastSpoken[pending.speaker] < kFloodInterval ? 1
                                                                                                          : 0;
}

extern "C" TB_ALIGNS_STACK void Testbed_SayRefused() {
    ++refusals;
}

// The chat line goes to this machine's client and, on the host of a coop link, to the partner's.
extern "C" TB_ALIGNS_STACK void Testbed_SayDeliver() {
    hasSpoken[pending.speaker] = true;
    lastSpoken[pending.speaker] = Globals().curTime;
    std::string line = pending.name + ": " + pending.text + "\n";
    std::string message;
    message += static_cast<char>(game::kMessageSayText);
    message += static_cast<char>(pending.speaker);
    message += line;
    message += '\0';
    message += static_cast<char>(1);
    QueueUserMessage(message);
    if (LinkJoined() && LinkIsHost()) {
        LinkSend("CHAT " + game::ToHex(message));
    }
}

// The server says a line as another player: what the coop partner's `say` comes to on the host.
TB_EXPORT void Testbed_Server_SayAs(int speaker, const char* name, const char* text) {
    SayAs(speaker, name, text);
}

// Lines the flood guard dropped.
TB_EXPORT int Testbed_Server_SayRefusals() {
    return refusals;
}
