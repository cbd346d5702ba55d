#pragma once
// The libraries only some commands need: FFmpeg for the renderer, curl for the updater. The Windows
// plugin carries them inside; on Linux they are shared libraries with well over a hundred
// dependencies between them, opened at their first use instead of with the plugin, which then
// loads in a fraction of the time. Every function the plugin calls in them goes through a small
// stub that jumps to the library's function once the group is open.

namespace LazyLibraries {

enum class Group { FFmpeg, Curl };

// Opens the group's libraries and finds every function the plugin calls in them. Says why on the
// console and returns false when one is missing; the group's functions must not be called then.
bool Load(Group group);

// Closes what Load opened, once nothing of the plugin uses the libraries any more.
void Close();

} // namespace LazyLibraries
