#pragma once
#include <functional>

// Work handed to the game's main thread, by other threads or by the main thread itself for its next
// frame: the engine's command buffer and most of its state may only be touched there. The engine
// frame runs what is pending.
namespace GameThread {

void Post(std::function<void()> work);
// Called by the engine frame: one atomic read when nothing is pending.
void RunPending();
// Drops what was not run (the plugin is unloading).
void Clear();

} // namespace GameThread
