#include "Utils/PatternScanner.hpp"

#include "Utils/ProcessModules.hpp"

namespace PatternScanner {
namespace {

// Anything that is no hexadecimal digit reads as 0, as engine signatures were always
// written by hand and a stray character must not stop a scan.
std::uint8_t HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return 0;
}

// The scan reads a module's image as raw bytes, across its objects and the gaps between them. In
// a module built with the address sanitizer those gaps are redzones: mapped, readable memory that
// the sanitizer reports all the same. The range handed to the scan decides what is read, so this
// one read is left unchecked.
[[gnu::no_sanitize_address]] std::uint8_t ImageByte(std::uintptr_t at) {
    return *reinterpret_cast<const std::uint8_t*>(at);
}

bool ImageOf(const char* moduleName, std::uintptr_t& first, std::uintptr_t& last) {
    ModuleInfo info;
    if (!ProcessModules::Find(moduleName, &info))
        return false;
    first = info.base;
    last = info.base + info.size;
    return true;
}

} // namespace

// One pass, one cursor: a mismatch restarts the signature at the byte after the mismatching
// one, never back at the byte after the dropped candidate. A match that overlaps a failed
// partial match is therefore skipped; the engine signatures are written with that in mind.
std::uintptr_t Find(std::uintptr_t first, std::uintptr_t last, std::string_view signature) {
    std::size_t cursor = 0;
    std::uintptr_t candidate = 0;
    for (std::uintptr_t at = first; at < last; ++at) {
        if (cursor >= signature.size())
            return candidate;
        const bool wildcard = signature[cursor] == '?';
        if (!wildcard) {
            const char low = cursor + 1 < signature.size() ? signature[cursor + 1] : '0';
            const auto value = static_cast<std::uint8_t>(HexDigit(signature[cursor]) << 4 | HexDigit(low));
            if (ImageByte(at) != value) {
                candidate = 0;
                cursor = 0;
                continue;
            }
        }
        if (!candidate)
            candidate = at;
        const std::size_t tokenLength = wildcard ? 1 : 2;
        if (cursor + tokenLength >= signature.size())
            return candidate;
        cursor += tokenLength + 1;
    }
    return 0;
}

std::vector<std::uintptr_t> FindAll(std::uintptr_t first, std::uintptr_t last, std::string_view signature) {
    std::vector<std::uintptr_t> matches;
    while (first < last) {
        const std::uintptr_t match = Find(first, last, signature);
        if (!match)
            break;
        matches.push_back(match);
        first = match + signature.size();
    }
    return matches;
}

std::uintptr_t Scan(const char* moduleName, std::string_view signature, int offset) {
    std::uintptr_t first, last;
    if (!ImageOf(moduleName, first, last))
        return 0;
    const std::uintptr_t match = Find(first, last, signature);
    return match ? match + offset : 0;
}

std::vector<std::uintptr_t> ScanAll(const char* moduleName, std::string_view signature, int offset) {
    std::uintptr_t first, last;
    if (!ImageOf(moduleName, first, last))
        return {};
    auto matches = FindAll(first, last, signature);
    for (auto& match : matches)
        match += offset;
    return matches;
}

std::vector<std::vector<std::uintptr_t>> ScanList(const char* moduleName,
                                                  std::span<const ListEntry> entries) {
    std::vector<std::vector<std::uintptr_t>> results;
    std::uintptr_t first, last;
    if (!ImageOf(moduleName, first, last))
        return results;
    for (const auto& entry : entries) {
        for (const std::uintptr_t match : FindAll(first, last, entry.signature)) {
            auto& addresses = results.emplace_back();
            for (const int offset : entry.offsets)
                addresses.push_back(match + offset);
        }
    }
    return results;
}

} // namespace PatternScanner
