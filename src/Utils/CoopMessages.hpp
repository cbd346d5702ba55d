#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Utils/Utils.hpp"

// Small typed messages between the two machines of a coop game, carried as chat lines that one
// player says and the other player's chat hook reads. The partner (orange) announces itself
// once per session with "__sync"; until then the host (blue) holds its messages back.
namespace CoopMessages {

using Handler = void (*)(const void* data, int size);

// What the chat line carries after the speaker's name.
inline constexpr std::string_view Marker = ": !MOX:";
inline constexpr std::string_view SayCommand = "say ";
inline constexpr std::string_view SayPrefix = "say !MOX:";
inline constexpr const char* SyncType = "__sync";

// The engine builds a chat line as "<name>: <text>\n" in 256 bytes, with names of up to 31
// characters; a said text longer than what is left would arrive cut, so it is never sent.
inline constexpr int ChatLineSize = 256;
inline constexpr int MaxNameLength = 31;
inline constexpr int MaxSaidText = ChatLineSize - 1 - MaxNameLength - 2 - 1;

struct Message {
    std::string type;
    std::vector<std::uint8_t> payload;
};

// The console line that says a message, or nothing when the type is unusable.
std::optional<std::string> Encode(std::string_view type, const void* data, int size);
// The message a received chat line holds, or nothing when it is plain chat.
std::optional<Message> Decode(std::string_view line);

// Whether the console line that says a message stays within what one chat line carries.
bool FitsTheChat(std::string_view type, std::string_view payload);

// The payload `build` makes of the longest start of `text` whose message fits the chat, cut at a
// character boundary of UTF-8 (the empty start when no other fits): a message whose text is too
// long still arrives, and its text stays valid UTF-8.
template <typename Build>
std::string FitText(std::string_view type, std::string_view text, Build build) {
    // Every byte takes at least one character of the line: a longer start never fits.
    std::size_t length = Utils::Utf8Prefix(text, static_cast<std::size_t>(MaxSaidText));
    std::string payload = build(text.substr(0, length));
    while (length > 0 && !FitsTheChat(type, payload)) {
        length = Utils::Utf8Prefix(text, length - 1);
        payload = build(text.substr(0, length));
    }
    return payload;
}

void Register(const char* type, Handler handler);
void Send(const char* type, const void* data, int size);
bool IsReady();
void Update();
void ClearPeerReady();
// The coop game ended (the player left the server): what was held for the partner is dropped. A
// level change within the game keeps it: what the timer says at a level's end and during the load
// waits there for the partner's next announcement.
void EndGame();
// `speaker` is the entity index the chat message names as its speaker (0 when unknown).
bool Receive(std::string_view line, int speaker = 0);
void Dispatch(const std::string& type, const void* data, int size);

// While a handler runs: the message was said by the other machine's player, not this one's.
// Every line also reaches the machine that said it; handlers that must only act on the partner's
// word test this.
bool FromPartner();

// Queued lines, for tests and diagnostics.
std::size_t QueuedCount();
// Forgets handlers, queue and readiness (the plugin's exit).
void Reset();

} // namespace CoopMessages
