#pragma once
#include <cstdint>
#include <span>

// Tells whether a file's bytes are a plugin library that this build can load: a 32-bit x86 image
// of the platform's format that exports the engine's interface factory. Only the headers and the
// export names are read; every offset is checked against the size first.
namespace PluginImage {

// A 32-bit x86 Windows DLL (PE32) whose export table names CreateInterface.
bool IsWindowsPlugin(std::span<const std::uint8_t> image);
// A 32-bit x86 ELF shared object whose dynamic symbols define CreateInterface as a global function.
bool IsLinuxPlugin(std::span<const std::uint8_t> image);
// The check for the platform this plugin was built for.
bool IsLoadablePlugin(std::span<const std::uint8_t> image);

} // namespace PluginImage
