#include "Utils/CoopMessages.hpp"

#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "modules/Engine.hpp"
#include "speedrun/Session.hpp"
#include "Utils/Console.hpp"
#include "Utils/QueueBound.hpp"
#include "Utils/Utils.hpp"

namespace CoopMessages {
namespace {

std::map<std::string, Handler, std::less<>>& Handlers() {
    static std::map<std::string, Handler, std::less<>> handlers;
    return handlers;
}

std::deque<std::string>& Queue() {
    static std::deque<std::string> queue;
    return queue;
}

// A partner that never announces itself must not make the held messages take the game's memory.
QueueBound held;
// Whether the console said that messages are dropped, since the queue last emptied.
bool saidDropping = false;
bool peerReady = false;
int currentSpeaker = 0;

// The host's player is the first entity, the partner's the second.
constexpr int HostPlayer = 1;
constexpr int PartnerPlayer = 2;

constexpr char ReadyPayload[] = "ready";
static_assert(sizeof(ReadyPayload) == 6);

bool IsPlain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A type travels unescaped between the marker and the payload's colon; blanks would let a
// speaker's name reach into it.
bool IsUsableType(std::string_view type) {
    if (type.empty()) {
        return false;
    }
    for (unsigned char c : type) {
        if (c <= ' ' || c == ':' || c >= 0x7F) {
            return false;
        }
    }
    return true;
}

// Only what the escaping produces is accepted: letters, digits and "#" with two hexadecimal
// digits. Anything else (a blank, a colon) means the marker stood inside a speaker's name or the
// line was made by hand, and the line is plain chat.
std::optional<std::vector<std::uint8_t>> Unescape(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (IsPlain(c)) {
            bytes.push_back(c);
            continue;
        }
        if (c != '#' || i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = Utils::HexDigit(text[i + 1]);
        const int low = Utils::HexDigit(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

void Execute(const std::string& line) {
    engine->ExecuteCommand(line.c_str());
}

void Hold(std::string line) {
    if (!held.Admit(line.size())) {
        if (!std::exchange(saidDropping, true)) {
            console->Warning("MOX: The coop partner has not announced itself: %u messages wait for it, "
                             "later ones are dropped.\n",
                             static_cast<unsigned>(QueueBound::MaxEntries));
        }
        return;
    }
    Queue().push_back(std::move(line));
}

} // namespace

std::optional<std::string> Encode(std::string_view type, const void* data, int size) {
    if (!IsUsableType(type) || size < 0 || (data == nullptr && size > 0)) {
        return std::nullopt;
    }
    std::string line(SayPrefix);
    line += type;
    line += ':';
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (int i = 0; i < size; ++i) {
        if (IsPlain(bytes[i])) {
            line += static_cast<char>(bytes[i]);
        } else {
            line += '#';
            line += digits[bytes[i] >> 4];
            line += digits[bytes[i] & 0xF];
        }
    }
    return line;
}

std::optional<Message> Decode(std::string_view line) {
    if (line.empty() || line.back() != '\n') {
        return std::nullopt;
    }
    line.remove_suffix(1);
    // The name comes first and may itself hold the marker; a genuine message holds no blank or
    // colon after its own marker, so the last marker is the message's.
    const auto marker = line.rfind(Marker);
    if (marker == std::string_view::npos) {
        return std::nullopt;
    }
    const auto text = line.substr(marker + Marker.size());
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto type = text.substr(0, colon);
    if (!IsUsableType(type)) {
        return std::nullopt;
    }
    auto payload = Unescape(text.substr(colon + 1));
    if (!payload) {
        return std::nullopt;
    }
    return Message{std::string(type), std::move(*payload)};
}

bool FitsTheChat(std::string_view type, std::string_view payload) {
    const auto line = Encode(type, payload.data(), static_cast<int>(payload.size()));
    return line && static_cast<int>(line->size() - SayCommand.size()) <= MaxSaidText;
}

void Register(const char* type, Handler handler) {
    Handlers()[type] = handler;
}

void Send(const char* type, const void* data, int size) {
    if (engine == nullptr || !engine->IsCoop()) {
        return;
    }
    auto line = Encode(type, data, size);
    if (!line) {
        console->Warning("MOX: Coop message type \"%s\" cannot be sent.\n", type);
        return;
    }
    const int said = static_cast<int>(line->size() - SayCommand.size());
    if (said > MaxSaidText) {
        console->Warning("MOX: Coop message \"%s\" is too long for the chat (%d characters, at most %d).\n",
                         type, said, MaxSaidText);
        return;
    }
    if (IsReady()) {
        Execute(*line);
    } else {
        Hold(std::move(*line));
    }
}

bool IsReady() {
    if (engine->IsCoop() && !engine->IsOrange()) {
        return peerReady;
    }
    return session != nullptr && session->isRunning;
}

void Update() {
    if (session == nullptr || !session->isRunning) {
        peerReady = false;
    }
    if (engine->IsOrange() && !peerReady && IsReady()) {
        Send(SyncType, ReadyPayload, sizeof(ReadyPayload));
        peerReady = true;
    }
    if (!IsReady()) {
        return;
    }
    while (!Queue().empty()) {
        const std::string line = std::move(Queue().front());
        Queue().pop_front();
        held.Release(line.size());
        Execute(line);
    }
    saidDropping = false;
}

void EndGame() {
    Queue().clear();
    held.Clear();
    saidDropping = false;
}

void ClearPeerReady() {
    peerReady = false;
}

bool Receive(std::string_view line, int speaker) {
    auto message = Decode(line);
    if (!message) {
        return false;
    }
    currentSpeaker = speaker;
    Dispatch(message->type, message->payload.data(), static_cast<int>(message->payload.size()));
    currentSpeaker = 0;
    return true;
}

void Dispatch(const std::string& type, const void* data, int size) {
    if (type == SyncType) {
        // Only the partner announces itself; a line this machine said cannot make it ready.
        if (FromPartner() && size == static_cast<int>(sizeof(ReadyPayload)) &&
            std::memcmp(data, ReadyPayload, sizeof(ReadyPayload)) == 0) {
            peerReady = true;
        }
        return;
    }
    const auto found = Handlers().find(type);
    if (found != Handlers().end() && found->second != nullptr) {
        found->second(data, size);
    }
}

bool FromPartner() {
    if (engine == nullptr) {
        return false;
    }
    return currentSpeaker == (engine->IsOrange() ? HostPlayer : PartnerPlayer);
}

std::size_t QueuedCount() {
    return Queue().size();
}

void Reset() {
    Handlers().clear();
    EndGame();
    peerReady = false;
    currentSpeaker = 0;
}

} // namespace CoopMessages
