#pragma once
#include <cstdint>
#include <span>

// Tells whether a file's bytes are a plugin library that this build can load: a 32-bit x86 image
// of the platform's format that exports the engine's interface factory. Only the headers and the
// export names are read; every offset is checked against the size first.
// The walks are bounded, so that a crafted file cannot make them last: a PE image of more sections
// than the Windows loader takes or of more export names than 16-bit ordinals can tell apart, or an
// ELF file of more symbols than any plugin has, is no plugin.
namespace PluginImage {

constexpr std::uint32_t MaxPeSections = 96;
constexpr std::uint32_t MaxPeExportNames = 65536;
constexpr std::uint64_t MaxElfSymbols = 1000000;

// Asked now and then during a walk; true ends it, as if the file were no plugin.
using StopCheck = bool (*)();

// A 32-bit x86 Windows DLL (PE32) whose export table names CreateInterface.
bool IsWindowsPlugin(std::span<const std::uint8_t> image, StopCheck stopping = nullptr);
// A 32-bit x86 ELF shared object whose dynamic symbols define CreateInterface as a global function.
bool IsLinuxPlugin(std::span<const std::uint8_t> image, StopCheck stopping = nullptr);
// The check for the platform this plugin was built for.
bool IsLoadablePlugin(std::span<const std::uint8_t> image, StopCheck stopping = nullptr);

} // namespace PluginImage
