// The link between the host and the partner of a two-process coop game: each process appends
// lines to its own file in a shared folder and reads the other's. What travels: the partner's
// chat lines to the host's server ("SAY"), the host server's chat messages to the partner's
// client ("CHAT"), and the frame counts with which the two processes keep in step ("FRAME"),
// so that a line said in one frame reaches the other process at the start of its next frame.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "common/Hex.hpp"
#include "server/ServerModule.hpp"

extern "C" void Msg(const char* format, ...);

namespace server {
namespace {

// How long a process waits for the other: to appear at all (starting a process under an
// emulator takes a while), and for each frame once it is there.
constexpr auto kJoinTimeout = std::chrono::seconds(120);
constexpr auto kFrameTimeout = std::chrono::seconds(60);

class Link {
public:
    ~Link() { Leave(); }

    bool Joined() const { return out != nullptr; }
    bool Host() const { return host; }
    // Once a partner, a process stays one: its game is the host's.
    bool Partner() const { return partner; }

    void Join(const std::string& directory, bool asHost) {
        Leave();
        host = asHost;
        partner = !asHost;
        std::string own = directory + (asHost ? "/host.link" : "/partner.link");
        inPath = directory + (asHost ? "/partner.link" : "/host.link");
        out = std::fopen(own.c_str(), "wb");
        if (out == nullptr) {
            Msg("testbed: cannot open the coop link %s\n", own.c_str());
            return;
        }
        inOffset = 0;
        partial.clear();
        frames = 0;
        peerFrames = 0;
        peerSeen = false;
        peerLeft = false;
        Send("HELLO");
    }

    void Leave() {
        if (out == nullptr) {
            return;
        }
        Send("BYE");
        std::fclose(out);
        out = nullptr;
    }

    void Send(const std::string& line) {
        if (out != nullptr) {
            std::fputs((line + "\n").c_str(), out);
            std::fflush(out);
        }
    }

    void Poll() {
        if (out == nullptr) {
            return;
        }
        std::FILE* in = std::fopen(inPath.c_str(), "rb");
        if (in == nullptr) {
            return;
        }
        std::fseek(in, inOffset, SEEK_SET);
        char buffer[4096];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
            partial.append(buffer, count);
            inOffset += static_cast<long>(count);
        }
        std::fclose(in);
        std::size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, end);
            partial.erase(0, end + 1);
            Handle(line);
        }
    }

    // Counts this frame and waits until the other process has reached it too (or has left).
    void EndFrame() {
        if (out == nullptr) {
            return;
        }
        ++frames;
        Send("FRAME " + std::to_string(frames));
        auto start = std::chrono::steady_clock::now();
        while (true) {
            Poll();
            if (peerLeft || (peerSeen && peerFrames >= frames)) {
                return;
            }
            auto limit = peerSeen ? kFrameTimeout : kJoinTimeout;
            if (std::chrono::steady_clock::now() - start > limit) {
                Msg("testbed: the coop %s did not answer; the link is closed\n", host ? "partner" : "host");
                Leave();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    void Handle(const std::string& line) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "HELLO") {
            peerSeen = true;
            peerLeft = false;
        } else if (kind == "FRAME") {
            peerSeen = true;
            words >> peerFrames;
        } else if (kind == "BYE") {
            peerLeft = true;
        } else if (kind == "SAY" && host) {
            std::string name, text, nameBytes, textBytes;
            words >> name >> text;
            if (game::FromHex(name, nameBytes) && game::FromHex(text, textBytes)) {
                SayAs(2, nameBytes, textBytes);
            }
        } else if (kind == "LEVEL" && !host) {
            words >> pendingLevel;
        } else if (kind == "CHAT" && !host) {
            std::string hex, message;
            words >> hex;
            if (game::FromHex(hex, message)) {
                QueueUserMessage(message);
            }
        }
    }

public:
    // The level the host's transition moves to, until the partner's driver takes it.
    std::string pendingLevel;

private:
    std::FILE* out = nullptr;
    bool host = false;
    bool partner = false;
    std::string inPath;
    long inOffset = 0;
    std::string partial;
    int frames = 0;
    int peerFrames = 0;
    bool peerSeen = false;
    bool peerLeft = false;
};

Link coopLink;

} // namespace

bool LinkJoined() {
    return coopLink.Joined();
}

bool LinkIsHost() {
    return coopLink.Host();
}

void LinkSend(const std::string& line) {
    coopLink.Send(line);
}

} // namespace server

using namespace server;

// Joins the link in `directory` (a folder of its own for each game) as the host or the partner.
TB_EXPORT void Testbed_Server_CoopJoin(const char* directory, bool asHost) {
    coopLink.Join(directory, asHost);
}

TB_EXPORT void Testbed_Server_CoopLeave() {
    coopLink.Leave();
}

// On the host: a level transition takes the partner along, as the game's transition does in coop.
TB_EXPORT void Testbed_Server_CoopAnnounceLevel(const char* map) {
    if (LinkJoined() && LinkIsHost()) {
        LinkSend(std::string("LEVEL ") + map);
    }
}

// On the partner: the level the host moved to (1), or nothing new (0).
TB_EXPORT int Testbed_Server_CoopTakeLevel(char* out, int size) {
    if (coopLink.pendingLevel.empty() || size <= 0) {
        return 0;
    }
    std::snprintf(out, static_cast<std::size_t>(size), "%s", coopLink.pendingLevel.c_str());
    coopLink.pendingLevel.clear();
    return 1;
}

TB_EXPORT void Testbed_Server_CoopPoll() {
    coopLink.Poll();
}

TB_EXPORT void Testbed_Server_CoopEndFrame() {
    coopLink.EndFrame();
}

// False on the partner: its game runs on the host, so its own server does not simulate.
TB_EXPORT bool Testbed_Server_RunsGame() {
    return !coopLink.Partner();
}
