#pragma once
// For tests that start the testbed program as a process of its own (a coop partner).
#include <chrono>
#include <filesystem>
#include <string>

namespace support {

inline std::filesystem::path TestbedProgram() {
    std::filesystem::path modules(TESTBED_MODULES_DIR);
#ifdef _WIN32
    return modules.parent_path() / "testbed.exe";
#else
    return modules.parent_path() / "testbed";
#endif
}

// An empty folder of the system's temporary folder, named after the test and the time.
inline std::filesystem::path FreshFolder(const std::string& name) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        (name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace support
