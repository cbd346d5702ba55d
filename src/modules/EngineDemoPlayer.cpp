#include "modules/EngineDemoPlayer.hpp"

#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "Utils/Memory.hpp"

bool EngineDemoPlayer::Init() {
    if (engine != nullptr && engine->clientState != nullptr) {
        auto disconnect = engine->clientState->OriginalSlot(Offsets::Disconnect);
        auto* player = Memory::Deref2<char*>(disconnect + Offsets::DemoPlayerAddress);
        demoPlayer = VtableHook::Create(player, true, true);
    }
    if (demoPlayer != nullptr) {
        isPlayingBack =
            reinterpret_cast<decltype(isPlayingBack)>(demoPlayer->OriginalSlot(Offsets::IsPlayingBack));
        isSkipping = reinterpret_cast<decltype(isSkipping)>(demoPlayer->OriginalSlot(Offsets::IsSkipping));
        getPlaybackTick =
            reinterpret_cast<decltype(getPlaybackTick)>(demoPlayer->OriginalSlot(Offsets::GetPlaybackTick));
        demoFileName = static_cast<char*>(demoPlayer->ThisPtr()) + Offsets::DemoFileName;
    }
    hasLoaded = demoPlayer != nullptr;
    return hasLoaded;
}

void EngineDemoPlayer::Shutdown() {
    VtableHook::Delete(demoPlayer);
    demoPlayer = nullptr;
    isPlayingBack = nullptr;
    isSkipping = nullptr;
    getPlaybackTick = nullptr;
    demoFileName = nullptr;
}

bool EngineDemoPlayer::IsPlaying() {
    return isPlayingBack != nullptr && isPlayingBack(demoPlayer->ThisPtr());
}

bool EngineDemoPlayer::IsSkipping() {
    return isSkipping != nullptr && isSkipping(demoPlayer->ThisPtr());
}

int EngineDemoPlayer::GetTick() {
    return getPlaybackTick != nullptr ? getPlaybackTick(demoPlayer->ThisPtr()) : 0;
}
