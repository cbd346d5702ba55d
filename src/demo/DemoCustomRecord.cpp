#include "demo/DemoCustomRecord.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace DemoCustomRecord {
namespace {

class Writer {
public:
    explicit Writer(Type type) { bytes.push_back(type); }

    Writer& Byte(int value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    Writer& Int(std::int32_t value) { return Raw(&value, sizeof(value)); }
    Writer& Float(float value) { return Raw(&value, sizeof(value)); }
    // A missing text is written as an empty one, so the record keeps its number of texts.
    Writer& Text(const char* text) {
        const char* value = text != nullptr ? text : "";
        return Raw(value, std::strlen(value) + 1);
    }

    Bytes Done() { return std::move(bytes); }

private:
    Writer& Raw(const void* data, std::size_t size) {
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), begin, begin + size);
        return *this;
    }

    Bytes bytes;
};

// Integers and floats are stored in the machine's order; the record format is little-endian.
static_assert(std::endian::native == std::endian::little);

} // namespace

Bytes EncodeTimescale(float ratio) {
    return Writer(Timescale).Float(ratio).Done();
}

Bytes EncodeCvar(const char* name, const char* value) {
    return Writer(Cvar).Text(name).Text(value).Done();
}

Bytes EncodeEntityInput(const char* target, const char* className, const char* input, const char* parameter) {
    return Writer(EntityInput).Text(target).Text(className).Text(input).Text(parameter).Done();
}

Bytes EncodeEntityInputSlot(int slot, const char* target, const char* className, const char* input,
                            const char* parameter) {
    return Writer(EntityInputSlot).Byte(slot).Text(target).Text(className).Text(input).Text(parameter).Done();
}

Bytes EncodePortal(int slot, bool orange, const Vector3f& position) {
    return Writer(Portal)
        .Byte(slot)
        .Byte(orange ? 1 : 0)
        .Float(position.x)
        .Float(position.y)
        .Float(position.z)
        .Done();
}

Bytes EncodeChallengeFlags(int slot) {
    return Writer(ChallengeFlags).Byte(slot).Done();
}

Bytes EncodeCrouchFly(int slot) {
    return Writer(CrouchFly).Byte(slot).Done();
}

Bytes EncodePauseTicks(int ticks) {
    return Writer(PauseTicks).Int(ticks).Done();
}

Bytes EncodeWaitRun(int tick, const char* command) {
    return Writer(WaitRun).Int(tick).Text(command).Done();
}

} // namespace DemoCustomRecord
