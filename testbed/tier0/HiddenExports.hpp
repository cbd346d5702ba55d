#pragma once
// Hides one of tier0.dll's own exports from the loader and shows it again, so that a host can offer
// the plugin a tier0 without it.

// `name` is the export's name in the module's export table (PE); `address` is what it exports (the
// ELF symbol is found by its address). Returns false when the export cannot be found or changed.
bool SetExportHidden(const char* name, const void* address, bool hidden);
