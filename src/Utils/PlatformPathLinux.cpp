/*
 * Passes names through byte for byte, copying a view into a std::string where a C call needs a
 * terminating null.
 */
#ifndef _WIN32

#include "Utils/PlatformPath.hpp"

#include <cstdio>
#include <string>

namespace PlatformPath {

std::filesystem::path FromName(std::string_view name) {
    return std::filesystem::path(name);
}

std::filesystem::path FromFolderName(std::string_view name) {
    return std::filesystem::path(name);
}

std::string ToName(const std::filesystem::path& path, bool* exact) {
    // Nothing is converted, so no character can be lost.
    if (exact != nullptr) {
        *exact = true;
    }
    return path.string();
}

std::string ToGenericName(const std::filesystem::path& path) {
    return path.generic_string();
}

std::string Utf8Name(std::string_view name) {
    return std::string(name);
}

// With 64-bit offsets: a demo may pass 2 GiB.
std::FILE* Open(std::string_view name, const char* mode) {
    return fopen64(std::string(name).c_str(), mode);
}

bool Move(std::string_view from, std::string_view to, bool replace) {
    // Both temporary strings live until the call returns, keeping their pointers valid.
    return MoveFileExA(std::string(from).c_str(), std::string(to).c_str(),
                       replace ? MOVEFILE_REPLACE_EXISTING : 0);
}

bool Remove(std::string_view name) {
    return std::remove(std::string(name).c_str()) == 0;
}

std::filesystem::path ModuleFile(HMODULE module) {
    std::string path(256, '\0');
    for (;;) {
        const DWORD length = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A length equal to the buffer's size means the path was cut, so only a smaller one is
        // complete: 300 characters give 256 first, then fit at 512.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace PlatformPath

#endif
