#include "modules/Client.hpp"
#include "Utils/CoopMessages.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Chat lines come from the other player: any bytes may arrive. A line read as a message must say
// the same message again when it is sent back, and the bit reader never reads past the message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto message = CoopMessages::Decode(line)) {
        auto said = CoopMessages::Encode(message->type, message->payload.data(),
                                         static_cast<int>(message->payload.size()));
        if (!said) {
            std::abort();
        }
        auto again = CoopMessages::Decode("p: " + said->substr(CoopMessages::SayCommand.size()) + "\n");
        if (!again || again->type != message->type || again->payload != message->payload) {
            std::abort();
        }
    }

    std::vector<std::uint32_t> words(size / 4 + 1, 0);
    std::memcpy(words.data(), data, size);
    BitReader reader{};
    reader.dataBytes = static_cast<std::uint32_t>(size);
    reader.dataBits = static_cast<int>(size * 8);
    reader.first = words.data();
    reader.word = words[0];
    reader.bitsLeft = 32;
    reader.next = words.data() + 1;
    reader.end = words.data() + words.size();
    ChatLine chat;
    if (ReadChatLine(reader, chat) && chat.text.size() > static_cast<std::size_t>(ChatLine::MaxChatText)) {
        std::abort();
    }
    return 0;
}
