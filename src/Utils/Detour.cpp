/*
 * Keeps one registry of hooks, each joining a target address to its detour, to the bytes the jump
 * replaces and to a trampoline. After Initialize, Create builds the trampoline and saves the bytes
 * but leaves the target untouched; Enable then writes the jump, Disable writes the saved bytes
 * back, and Remove does the same before freeing the trampoline. MakeTrampoline shares the builder
 * but bypasses the registry, so it works without Initialize and its result stays the caller's to
 * free.
 */
#include "Utils/Detour.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "Utils/InstructionDecoder.hpp"
#include "Utils/Memory.hpp"
#include "Utils/PlatformExec.hpp"

namespace Detour {
namespace {

constexpr int JumpLength = 5;
// Moved instructions cover at most 4 + 15 bytes and grow at most from 2 to 6 bytes each
// (short conditional jumps), plus the jump back.
constexpr std::size_t TrampolineSize = 64;

using Bytes = std::array<std::uint8_t, JumpLength>;

// `enabled` tells whether the jump is in the target, and so whether `original` must be written
// back before the hook goes. The hook owns its trampoline.
struct Hook {
    std::uint8_t* target;
    void* detour;
    std::uint8_t* trampoline;
    Bytes original;
    bool enabled;
};

Bytes JumpFrom(const void* from, const void* to) {
    // Counted from the end of the jump and wrapping for backward jumps: from 0x1000 to 0x0F00 it
    // is 0x0F00 - 0x1005, stored as 0xFFFFFEFB.
    const auto displacement = static_cast<std::uint32_t>(
        reinterpret_cast<std::uintptr_t>(to) - (reinterpret_cast<std::uintptr_t>(from) + JumpLength));
    Bytes jump{0xE9};
    std::memcpy(jump.data() + 1, &displacement, sizeof displacement);
    return jump;
}

// Moves whole instructions from the target into the trampoline until they cover the jump.
// Returns false when something there cannot run anywhere else.
bool BuildTrampoline(const std::uint8_t* target, std::uint8_t* trampoline) {
    const auto targetAddress = reinterpret_cast<std::uintptr_t>(target);
    const auto trampolineAddress = reinterpret_cast<std::uintptr_t>(trampoline);
    // Assembled here and copied out at the end, so a refused target leaves the trampoline
    // unwritten. Addresses are still worked out for the trampoline, where the code will run.
    std::array<std::uint8_t, TrampolineSize> code{};
    std::vector<std::uintptr_t> destinations;
    int moved = 0;
    std::size_t written = 0;
    bool fallsThrough = true;
    // Only whole instructions move, so `moved` may pass 5: lengths 1, 2 and 3 give 6, and the
    // trampoline then returns to target + 6.
    while (moved < JumpLength) {
        // An instruction that does not fall through ends the code here: the bytes after it
        // that the jump would cover belong to something else.
        if (!fallsThrough)
            return false;
        const std::uint8_t* at = target + moved;
        const auto instruction =
            InstructionDecoder::Decode(at, InstructionDecoder::MaxRelocatedLength, targetAddress + moved);
        if (instruction.length == 0)
            return false;
        const int size =
            InstructionDecoder::Relocate(instruction, at, targetAddress + moved, trampolineAddress + written,
                                         std::span(code).subspan(written));
        if (size == 0)
            return false;
        if (instruction.branch != InstructionDecoder::Branch::None)
            destinations.push_back(instruction.destination);
        moved += instruction.length;
        // Counted apart from `moved`, since a relocated instruction can be longer than its source.
        written += size;
        fallsThrough = instruction.fallsThrough;
    }
    // Those bytes are gone from the target once the jump is in place.
    const bool intoMovedBytes = std::any_of(destinations.begin(), destinations.end(), [&](std::uintptr_t to) {
        // Checked after the loop, when `moved` is final. With 6 bytes moved from 0x1000, a branch
        // to 0x1003 is refused, while 0x1000 (the jump itself) and 0x1006 (untouched code) are
        // fine.
        return to > targetAddress && to < targetAddress + moved;
    });
    if (intoMovedBytes)
        return false;
    // When the last moved instruction never falls through, such as a plain jump, nothing would
    // reach a jump back.
    if (fallsThrough) {
        if (written + JumpLength > code.size())
            return false;
        const auto back = JumpFrom(trampoline + written, target + moved);
        std::memcpy(code.data() + written, back.data(), back.size());
        written += back.size();
    }
    std::memcpy(trampoline, code.data(), written);
    return true;
}

Status NewTrampoline(const std::uint8_t* target, std::uint8_t*& trampoline) {
    auto* code = static_cast<std::uint8_t*>(PlatformExec::Allocate(TrampolineSize));
    if (!code)
        return Status::MemoryAlloc;
    if (!BuildTrampoline(target, code)) {
        PlatformExec::Free(code, TrampolineSize);
        return Status::UnsupportedFunction;
    }
    // Sealing comes after the last write to the block. `trampoline` is set only on success; each
    // failure frees the block first.
    if (!PlatformExec::Seal(code, TrampolineSize)) {
        PlatformExec::Free(code, TrampolineSize);
        return Status::MemoryProtect;
    }
    trampoline = code;
    return Status::Ok;
}

class Registry {
public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    // Runs when the plugin is unloaded: no engine code may keep jumping into it.
    ~Registry() { RemoveAll(); }

    bool initialized = false;
    std::vector<Hook> hooks;

    // The pointer is into the vector, so it holds only until a hook is added or removed.
    Hook* Find(const void* target) {
        const auto found =
            std::find_if(hooks.begin(), hooks.end(), [&](const Hook& hook) { return hook.target == target; });
        return found == hooks.end() ? nullptr : &*found;
    }

    // The target is restored before the trampoline is freed, or the detour could still be entered
    // and call freed code. A failed write keeps the hook whole. On success `hook` no longer refers
    // to the removed entry.
    Status Remove(Hook& hook) {
        if (hook.enabled && !Memory::WriteCode(hook.target, hook.original))
            return Status::MemoryProtect;
        PlatformExec::Free(hook.trampoline, TrampolineSize);
        hooks.erase(hooks.begin() + (&hook - hooks.data()));
        return Status::Ok;
    }

    void RemoveAll() {
        while (!hooks.empty()) {
            // The dropped hook's trampoline is not freed, as the jump still in place leads to a
            // detour that may call it. Popping also lets the loop end.
            if (Remove(hooks.back()) != Status::Ok)
                hooks.pop_back(); // leave the unwritable target as it is
        }
    }
};

// Built on first use, so it is ready even for a caller running during static initialisation.
Registry& State() {
    static Registry registry;
    return registry;
}

} // namespace

Status Initialize() {
    auto& state = State();
    if (state.initialized)
        return Status::AlreadyInitialized;
    state.initialized = true;
    return Status::Ok;
}

Status Uninitialize() {
    auto& state = State();
    if (!state.initialized)
        return Status::NotInitialized;
    state.RemoveAll();
    state.initialized = false;
    return Status::Ok;
}

Status Create(void* target, void* detour, void** trampoline) {
    auto& state = State();
    if (!state.initialized)
        return Status::NotInitialized;
    if (!target || !detour)
        return Status::UnsupportedFunction;
    // A second hook here could save the first one's jump as the original bytes.
    if (state.Find(target))
        return Status::AlreadyCreated;

    auto* targetCode = static_cast<std::uint8_t*>(target);
    std::uint8_t* code = nullptr;
    if (const Status status = NewTrampoline(targetCode, code); status != Status::Ok)
        return status;
    Hook hook{targetCode, detour, code, {}, false};
    std::memcpy(hook.original.data(), targetCode, JumpLength);
    state.hooks.push_back(hook);
    if (trampoline)
        *trampoline = code;
    return Status::Ok;
}

Status Enable(void* target) {
    auto& state = State();
    if (!state.initialized)
        return Status::NotInitialized;
    Hook* hook = state.Find(target);
    if (!hook)
        return Status::NotCreated;
    if (hook->enabled)
        return Status::Enabled;
    // The flag changes only after the write succeeds, so after a failure Enable can be tried
    // again.
    if (!Memory::WriteCode(hook->target, JumpFrom(hook->target, hook->detour)))
        return Status::MemoryProtect;
    hook->enabled = true;
    return Status::Ok;
}

Status Disable(void* target) {
    auto& state = State();
    if (!state.initialized)
        return Status::NotInitialized;
    Hook* hook = state.Find(target);
    if (!hook)
        return Status::NotCreated;
    if (!hook->enabled)
        return Status::Disabled;
    // The trampoline stays, so a detour still running can finish through it and Enable needs no
    // rebuild.
    if (!Memory::WriteCode(hook->target, hook->original))
        return Status::MemoryProtect;
    hook->enabled = false;
    return Status::Ok;
}

Status Remove(void* target) {
    auto& state = State();
    if (!state.initialized)
        return Status::NotInitialized;
    Hook* hook = state.Find(target);
    if (!hook)
        return Status::NotCreated;
    return state.Remove(*hook);
}

// Every failure gives null, including one to allocate or seal memory.
void* MakeTrampoline(void* target) {
    std::uint8_t* code = nullptr;
    return NewTrampoline(static_cast<const std::uint8_t*>(target), code) == Status::Ok ? code : nullptr;
}

// Not for trampolines from Create, which the registry frees itself.
void FreeTrampoline(void* trampoline) {
    if (trampoline)
        PlatformExec::Free(trampoline, TrampolineSize);
}

} // namespace Detour
