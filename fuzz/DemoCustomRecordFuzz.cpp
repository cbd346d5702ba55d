// Reads any bytes as one of the plugin's records inside a played demo: demos are shared, and their
// records feed the speedrun rules. A record that reads is as long as the encoder of its type writes
// it, and what that encoder writes reads back to the same record; one that does not read says why,
// or is of a type this version does not know.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "demo/DemoCustomRecord.hpp"
#include "FuzzSupport.hpp"

namespace {

using namespace DemoCustomRecord;

template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Bytes Encode(const Record& record) {
    return std::visit(Overloaded{
                          [](const TimescaleRecord& r) { return EncodeTimescale(r.ratio); },
                          [](const CvarRecord& r) { return EncodeCvar(r.name.c_str(), r.value.c_str()); },
                          [](const EntityInputRecord& r) {
                              return r.slot ? EncodeEntityInputSlot(*r.slot, r.targetName.c_str(),
                                                                    r.className.c_str(), r.inputName.c_str(),
                                                                    r.parameter.c_str())
                                            : EncodeEntityInput(r.targetName.c_str(), r.className.c_str(),
                                                                r.inputName.c_str(), r.parameter.c_str());
                          },
                          [](const PortalRecord& r) { return EncodePortal(r.slot, r.orange, r.position); },
                          [](const ChallengeFlagsRecord& r) { return EncodeChallengeFlags(r.slot); },
                          [](const CrouchFlyRecord& r) { return EncodeCrouchFly(r.slot); },
                          [](const PauseRecord& r) { return EncodePauseTicks(r.ticks); },
                          [](const WaitRunRecord& r) { return EncodeWaitRun(r.tick, r.command.c_str()); },
                      },
                      record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const Decoded decoded = Decode(bytes);
    if (!decoded.record) {
        const bool unknownType = size > 0 && (data[0] < Timescale || data[0] > WaitRun);
        fuzz::Require(unknownType == decoded.fault.empty());
        return 0;
    }
    fuzz::Require(decoded.fault.empty());
    const Bytes written = Encode(*decoded.record);
    fuzz::Require(written.size() == size);
    const Decoded again = Decode(written);
    fuzz::Require(again.record.has_value() && again.fault.empty() && Encode(*again.record) == written);
    return 0;
}
