#pragma once
// Environment variables set for one test and put back afterwards, and whole files as bytes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// An empty value removes the variable.
inline void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // the C runtime's copy and the process's block both change, as GetTempPath reads the latter
    _putenv((name + "=" + value).c_str());
#else
    if (value.empty()) {
        unsetenv(name.c_str());
    } else {
        setenv(name.c_str(), value.c_str(), 1);
    }
#endif
}

inline std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name(std::move(name)) {
        if (const char* old = std::getenv(this->name.c_str())) {
            before = old;
        }
        SetEnvironment(this->name, value);
    }
    ~ScopedEnvironment() { SetEnvironment(name, before.value_or("")); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name;
    std::optional<std::string> before;
};

// The system's temporary folder moved to `folder` for as long as the object lives.
class ScopedTemporaryFolder {
public:
    explicit ScopedTemporaryFolder(const std::filesystem::path& folder)
#ifdef _WIN32
        : variable("TMP", folder.string())
#else
        : variable("TMPDIR", folder.string())
#endif
    {
    }

private:
    ScopedEnvironment variable;
};

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

} // namespace support
