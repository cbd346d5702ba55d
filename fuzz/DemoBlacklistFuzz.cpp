// A demo's command line against the demo blacklist. The first byte, when it is odd, turns
// mox_demo_blacklist on; the rest is texts separated by zero bytes: the blacklist's entries, then
// the command line. The engine side reads the line as the engine does (lines, then each line's
// first word): a line whose command the engine would look up by a name that begins with an entry,
// or with "mox_demo_blacklist", is refused; and with entries of one word each, a refused line
// holds such a name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "EngineConsole.hpp"
#include "FuzzSupport.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "Utils/Module.hpp"

namespace {

bool BeginsIgnoringCase(std::string_view text, std::string_view prefix) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                      [&](char a, char b) { return lower(a) == lower(b); });
}

bool OneWord(std::string_view entry) {
    return std::none_of(entry.begin(), entry.end(), fuzz::IsBlank);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzz::PrepareQuietGame(), true);
    (void)ready;
    static EngineDemoPlayer* const player = CreateZeroFilled<EngineDemoPlayer>();
    if (size == 0) {
        return 0;
    }
    const bool on = (data[0] & 1) != 0;
    mox_demo_blacklist.Record()->intValue = on ? 1 : 0;
    mox_demo_blacklist.Record()->floatValue = on ? 1.0f : 0.0f;

    std::vector<std::string> texts{""};
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            texts.emplace_back();
        } else {
            texts.back() += static_cast<char>(data[i]);
        }
    }
    const std::string line = texts.back();
    texts.pop_back();
    demoBlacklist = texts;

    std::vector<std::string> refusing{"mox_demo_blacklist"};
    if (on) {
        refusing.insert(refusing.end(), texts.begin(), texts.end());
    }
    bool named = false;
    bool engineReadsEveryLine = true;
    fuzz::ForEachLine(line, [&](std::string_view command) {
        CommandArgs args{};
        if (!fuzz::Tokenize(command, args)) {
            // Blanks alone run nothing; a line too long for the engine's record is skipped.
            engineReadsEveryLine =
                engineReadsEveryLine && std::all_of(command.begin(), command.end(), fuzz::IsBlank);
            return;
        }
        named = named || std::any_of(refusing.begin(), refusing.end(), [&](const std::string& entry) {
                    return BeginsIgnoringCase(args.arguments[0], entry);
                });
    });

    const bool refused = player->IsBlacklisted(line.c_str());
    if (named) {
        fuzz::Require(refused);
    }
    const bool oneWordEntries = std::all_of(refusing.begin(), refusing.end(), OneWord);
    if (refused && oneWordEntries && engineReadsEveryLine) {
        fuzz::Require(named);
    }
    return 0;
}
