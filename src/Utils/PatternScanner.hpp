#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Finds code and data in a loaded module by byte signatures: blank-separated tokens, each
// two hexadecimal digits or "?" for any byte ("55 8B EC ? ? ? ? E8").
namespace PatternScanner {

struct ListEntry {
    std::string_view signature;
    std::vector<int> offsets;
};

// First match in [first, last), or 0.
std::uintptr_t Find(std::uintptr_t first, std::uintptr_t last, std::string_view signature);

// Every match in [first, last). The search after a match resumes as many bytes on as the
// signature text has characters (not bytes), so matches closer together than that are not listed.
std::vector<std::uintptr_t> FindAll(std::uintptr_t first, std::uintptr_t last, std::string_view signature);

// First match in the module's image plus offset, or 0 (also when the module is not loaded).
std::uintptr_t Scan(const char* moduleName, std::string_view signature, int offset = 0);

// Every match in the module's image (as FindAll finds them) plus offset.
std::vector<std::uintptr_t> ScanAll(const char* moduleName, std::string_view signature, int offset = 0);

// For each entry in order and each of its matches (as FindAll finds them), the match plus
// each of the entry's offsets.
std::vector<std::vector<std::uintptr_t>> ScanList(const char* moduleName, std::span<const ListEntry> entries);

} // namespace PatternScanner
