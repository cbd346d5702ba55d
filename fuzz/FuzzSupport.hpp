#pragma once
// What the fuzz targets share: the check that ends a run with the input kept, the plugin's globals
// a parser reads, and a file that holds the input for the readers that only take a path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include <unistd.h>

#include "games/Portal2.hpp"
#include "MOX.hpp"
#include "support/QuietConsole.hpp"

namespace fuzz {

// A broken promise of the code under test: libFuzzer takes the abort as a crash and keeps the input.
inline void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The console prints nowhere and Portal 2 runs, as the plugin's parsers expect of a loaded plugin.
inline void PrepareQuietGame() {
    static Portal2 portal2;
    mox.game = &portal2;
    support::InstallQuietConsole();
}

// One file of this process, rewritten with every input and removed when the process ends.
class InputFile {
public:
    explicit InputFile(const char* suffix) {
        const char* folder = std::getenv("TMPDIR");
        path = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/mox-fuzz-" +
               std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
               suffix;
    }
    ~InputFile() { std::remove(path.c_str()); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& Write(std::span<const std::uint8_t> bytes) const {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        Require(file != nullptr);
        Require(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
        Require(std::fclose(file) == 0);
        return path;
    }

private:
    std::string path;
};

} // namespace fuzz
