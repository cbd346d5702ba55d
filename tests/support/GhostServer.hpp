#pragma once
// A fresh ghost server of the tests' own (tests/ghosts/ghost_server.py) on loopback, asked for
// through the launcher that the test run keeps going, with its timed script and its log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <SFML/Network/IpAddress.hpp>
#include <SFML/Network/TcpSocket.hpp>

namespace support {

class GhostServer {
public:
    explicit GhostServer(const nlohmann::json& script = nlohmann::json::array(),
                         const nlohmann::json& options = nlohmann::json::object()) {
        if (!ConnectToLauncher()) {
            ADD_FAILURE() << "the ghost server's launcher is not running (ctest starts it)";
            return;
        }
        const auto reply = Ask({{"cmd", "start"}, {"script", script}, {"options", options}});
        port = reply.value("port", 0);
    }

    std::uint16_t Port() const { return static_cast<std::uint16_t>(port); }

    // Every message the server received so far, in order.
    nlohmann::json Log() { return Ask({{"cmd", "log"}}).value("log", nlohmann::json::array()); }

    // How many messages a flood sent, once it is over; -1 before.
    int Flooded() {
        const auto flooded = Ask({{"cmd", "log"}}).value("flooded", nlohmann::json());
        return flooded.is_number() ? flooded.get<int>() : -1;
    }

    // The logged messages of one kind ("POSE", "JOIN"...).
    std::vector<nlohmann::json> Received(const std::string& kind) {
        std::vector<nlohmann::json> found;
        for (const auto& entry : Log()) {
            if (entry.value("kind", nlohmann::json()) == kind) {
                found.push_back(entry);
            }
        }
        return found;
    }

private:
    bool ConnectToLauncher() {
#ifndef _WIN32
        // Run outside ctest, the Linux lane starts the launcher itself; a running one is left alone.
        if (!std::filesystem::exists(MOX_GHOST_SERVER_PORT_FILE)) {
            const std::string start =
                "python3 \"" MOX_SOURCE_DIR "/tests/ghosts/ghost_server.py\" --launcher "
                "--detach --port-file \"" MOX_GHOST_SERVER_PORT_FILE "\"";
            if (std::system(start.c_str()) != 0) {
                return false;
            }
        }
#endif
        std::ifstream file(MOX_GHOST_SERVER_PORT_FILE);
        int launcherPort = 0;
        return file >> launcherPort &&
               control.connect(sf::IpAddress::LocalHost, static_cast<unsigned short>(launcherPort),
                               sf::seconds(5)) == sf::Socket::Done;
    }

    nlohmann::json Ask(const nlohmann::json& request) {
        const std::string line = request.dump() + "\n";
        if (control.send(line.data(), line.size()) != sf::Socket::Done) {
            return nlohmann::json::object();
        }
        for (;;) {
            const auto end = pending.find('\n');
            if (end != std::string::npos) {
                const std::string reply = pending.substr(0, end);
                pending.erase(0, end + 1);
                return nlohmann::json::parse(reply, nullptr, false);
            }
            char buffer[65536];
            std::size_t received = 0;
            if (control.receive(buffer, sizeof(buffer), received) != sf::Socket::Done) {
                return nlohmann::json::object();
            }
            pending.append(buffer, received);
        }
    }

    sf::TcpSocket control;
    std::string pending;
    int port = 0;
};

} // namespace support
