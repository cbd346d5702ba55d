#pragma once
// The new files the shared write path makes beside a target (".mox-<number>.tmp"): none may be left.
#include <filesystem>
#include <system_error>

namespace support {

inline bool NewFileLeftIn(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind(".mox-", 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace support
