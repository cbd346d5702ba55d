/*
 * Turns demo records into bytes and back. The encoders chain calls on a temporary Writer, which
 * starts with the type byte and appends the fields in the order in which ReadBody and its helpers
 * take them, so a change on one side needs the same change on the other. Decode runs a Cursor over
 * the bytes, lets ReadBody pick the fields by type, then checks the length and the player slot. A
 * short read is remembered in the Cursor, so several fields can be read before one test for
 * failure.
 */
#include "demo/DemoCustomRecord.hpp"

#include <bit>
#include <cstring>
#include <utility>

#include "games/OffsetTable.hpp"

namespace DemoCustomRecord {
namespace {

class Writer {
public:
    explicit Writer(Type type) { bytes.push_back(type); }

    // Keeps only the low eight bits: -1 is stored as 255.
    Writer& Byte(int value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    Writer& Int(std::int32_t value) { return Raw(&value, sizeof(value)); }
    Writer& Float(float value) { return Raw(&value, sizeof(value)); }
    // A missing text is written as an empty one, so the record keeps its number of texts.
    Writer& Text(const char* text) {
        const char* value = text != nullptr ? text : "";
        // The extra byte is the terminating zero, which Cursor::Text needs to find the end: "ab"
        // adds three bytes.
        return Raw(value, std::strlen(value) + 1);
    }

    // Moves the buffer out, so this has to be the last call on a Writer.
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

// Reads fields front to back; any read past the end leaves the cursor failed for good.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes(bytes) {}

    std::optional<std::uint8_t> Byte() {
        if (failed || at >= bytes.size()) {
            failed = true;
            return std::nullopt;
        }
        return bytes[at++];
    }

    template <typename T>
    std::optional<T> Word() {
        // `at` never passes the size, so the subtraction cannot wrap. With five bytes and `at` at
        // 2, three are left, and a four-byte read fails without moving the cursor.
        if (failed || bytes.size() - at < sizeof(T)) {
            failed = true;
            return std::nullopt;
        }
        T value;
        // The type byte alone already puts a value at an odd offset, so it is copied out rather
        // than read through a cast pointer, which would need alignment.
        std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return value;
    }

    // A text whose zero byte lies past the end would make a reader run over the record.
    std::optional<std::string> Text() {
        if (failed) {
            return std::nullopt;
        }
        const auto* start = bytes.data() + at;
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(start, 0, bytes.size() - at));
        if (zero == nullptr) {
            failed = true;
            return std::nullopt;
        }
        // Steps over the zero as well: for `61 62 00` the string gets two bytes and the cursor
        // moves three.
        at += static_cast<std::size_t>(zero - start) + 1;
        return std::string(reinterpret_cast<const char*>(start), static_cast<std::size_t>(zero - start));
    }

    bool Failed() const { return failed; }
    bool AtEnd() const { return at == bytes.size(); }

private:
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool failed = false;
};

Decoded Fault(const char* text) {
    return {std::nullopt, text};
}

bool IsSlot(int slot) {
    return slot >= 0 && slot < Offsets::MaxSplitScreenPlayers;
}

// A missing slot byte is not reported at once: the cursor stays failed, the four texts come back
// empty, and the single check catches it before they are dereferenced.
std::optional<Record> ReadEntityInput(Cursor& cursor, bool withSlot) {
    EntityInputRecord record;
    if (withSlot) {
        if (auto slot = cursor.Byte()) {
            record.slot = *slot;
        }
    }
    auto target = cursor.Text();
    auto className = cursor.Text();
    auto input = cursor.Text();
    auto parameter = cursor.Text();
    if (cursor.Failed()) {
        return std::nullopt;
    }
    record.targetName = std::move(*target);
    record.className = std::move(*className);
    record.inputName = std::move(*input);
    record.parameter = std::move(*parameter);
    return record;
}

// Each coordinate is read in its own statement, because arguments of one call may be evaluated in
// any order and the bytes have to be taken as x, y, z.
std::optional<Record> ReadPortal(Cursor& cursor) {
    auto slot = cursor.Byte();
    auto orange = cursor.Byte();
    auto x = cursor.Word<float>();
    auto y = cursor.Word<float>();
    auto z = cursor.Word<float>();
    if (cursor.Failed()) {
        return std::nullopt;
    }
    return PortalRecord{*slot, *orange != 0, Vector3f(*x, *y, *z)};
}

template <typename SlotRecord>
std::optional<Record> ReadSlot(Cursor& cursor) {
    auto slot = cursor.Byte();
    if (!slot) {
        return std::nullopt;
    }
    return SlotRecord{*slot};
}

// Decode has already turned away types outside Timescale to WaitRun, so an empty result means that
// a field ran past the end. A new type needs a case here as well as a wider range in Decode, or
// its records would be reported as cut short.
std::optional<Record> ReadBody(std::uint8_t type, Cursor& cursor) {
    switch (type) {
    case Timescale:
        if (auto ratio = cursor.Word<float>()) {
            return TimescaleRecord{*ratio};
        }
        return std::nullopt;
    case Cvar: {
        auto name = cursor.Text();
        auto value = cursor.Text();
        if (cursor.Failed()) {
            return std::nullopt;
        }
        return CvarRecord{std::move(*name), std::move(*value)};
    }
    case EntityInput:
    case EntityInputSlot:
        return ReadEntityInput(cursor, type == EntityInputSlot);
    case Portal:
        return ReadPortal(cursor);
    case ChallengeFlags:
        return ReadSlot<ChallengeFlagsRecord>(cursor);
    case CrouchFly:
        return ReadSlot<CrouchFlyRecord>(cursor);
    case PauseTicks:
        if (auto ticks = cursor.Word<std::int32_t>()) {
            return PauseRecord{*ticks};
        }
        return std::nullopt;
    case WaitRun: {
        auto tick = cursor.Word<std::int32_t>();
        auto command = cursor.Text();
        if (cursor.Failed()) {
            return std::nullopt;
        }
        return WaitRunRecord{*tick, std::move(*command)};
    }
    default:
        return std::nullopt;
    }
}

// An entity input without a player gives nothing, like the records that have no slot, and Decode
// then skips the slot check. A new record type with a slot has to be added here, or its slot goes
// unchecked.
std::optional<int> SlotOf(const Record& record) {
    if (const auto* input = std::get_if<EntityInputRecord>(&record)) {
        return input->slot;
    }
    if (const auto* portal = std::get_if<PortalRecord>(&record)) {
        return portal->slot;
    }
    if (const auto* flags = std::get_if<ChallengeFlagsRecord>(&record)) {
        return flags->slot;
    }
    if (const auto* fly = std::get_if<CrouchFlyRecord>(&record)) {
        return fly->slot;
    }
    return std::nullopt;
}

} // namespace

Bytes EncodeTimescale(float ratio) {
    return Writer(Timescale).Float(ratio).Done();
}

// ("a", "1") becomes `02 61 00 31 00`.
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

Decoded Decode(std::span<const std::uint8_t> bytes) {
    Cursor cursor(bytes);
    const auto type = cursor.Byte();
    if (!type) {
        return Fault("empty record");
    }
    // Both members stay empty for a type such as 0 or 10, which lets a caller tell an unknown type
    // from a faulty record.
    if (*type < Timescale || *type > WaitRun) {
        return {};
    }
    auto record = ReadBody(*type, cursor);
    if (!record) {
        return Fault("record ends inside its fields");
    }
    // PauseTicks takes five bytes in all: `08 0A 00 00 00` gives 10 ticks, four bytes already fail
    // in ReadBody, and six stop here.
    if (!cursor.AtEnd()) {
        return Fault("record longer than its fields");
    }
    // Slots come from an unsigned byte, so for a decoded record only the upper bound can fail.
    if (const auto slot = SlotOf(*record); slot && !IsSlot(*slot)) {
        return Fault("no such player slot");
    }
    return {std::move(record), {}};
}

} // namespace DemoCustomRecord
