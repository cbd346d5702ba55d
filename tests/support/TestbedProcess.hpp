#pragma once
// For tests that start the testbed program as a process of its own (a coop partner).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace support {

inline std::filesystem::path TestbedProgram() {
    // made absolute: on Windows that adds the drive, without which cmd.exe reads the leading '/' as a switch
    std::filesystem::path modules = std::filesystem::absolute(TESTBED_MODULES_DIR);
#ifdef _WIN32
    return (modules.parent_path() / "testbed.exe").make_preferred();
#else
    return modules.parent_path() / "testbed";
#endif
}

// A command line for std::system that runs the testbed with the given arguments, its standard
// output and error going to a file.
inline std::string TestbedCommand(const std::vector<std::string>& arguments,
                                  const std::filesystem::path& output) {
    std::string line = "\"" + TestbedProgram().string() + "\"";
    for (const std::string& argument : arguments) {
        line += " \"" + argument + "\"";
    }
    line += " > \"" + output.string() + "\" 2>&1";
#ifdef _WIN32
    // cmd.exe takes the first and the last quote off a line that starts with one
    line = "\"" + line + "\"";
#endif
    return line;
}

// The whole text of a file; empty when it cannot be read.
inline std::string FileText(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Runs the testbed with the given arguments to its end; what it printed, or none when it failed.
inline std::optional<std::string> RunTestbed(const std::vector<std::string>& arguments,
                                             const std::filesystem::path& output) {
    if (std::system(TestbedCommand(arguments, output).c_str()) != 0) {
        return std::nullopt;
    }
    return FileText(output);
}

// An empty folder of the system's temporary folder, or of `parent` (such as the game folder, which the
// test programs that run at once share), named after the test and the time.
inline std::filesystem::path
FreshFolder(const std::string& name,
            const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::filesystem::path folder =
        parent / (name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A coop partner: a testbed process of its own that joins the link in a fresh folder, loads `map`,
// runs `frames` frames, then the given console lines, and leaves.
class CoopPartner {
public:
    CoopPartner(const std::string& name, const std::string& map, int frames,
                const std::vector<std::string>& lastLines = {})
        : folder(FreshFolder(name)) {
        {
            std::ofstream script(folder / "partner.txt");
            script << "@coop partner " << Link() << "\n@map " << map << "\n@frames " << frames << "\n";
            for (const std::string& line : lastLines) {
                script << line << "\n";
            }
            script << "@coop leave\n";
        }
        const std::string command =
            TestbedCommand({(folder / "partner.txt").string()}, folder / "partner.out");
        process = std::thread([this, command] { status = std::system(command.c_str()); });
    }

    ~CoopPartner() {
        if (process.joinable()) {
            process.join();
        }
        std::filesystem::remove_all(folder);
    }

    // The folder the host joins with "@coop host".
    std::string Link() const { return folder.generic_string(); }

    // Waits for the partner to end; its exit status.
    int Join() {
        process.join();
        return status;
    }

    std::string Transcript() const {
        std::stringstream text;
        text << std::ifstream(folder / "partner.out").rdbuf();
        return text.str();
    }

private:
    std::filesystem::path folder;
    std::atomic<int> status{-1};
    std::thread process;
};

} // namespace support
