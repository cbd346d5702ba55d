// The ghost client against a server that sends any bytes: a server of this target's own on
// loopback accepts the client's connection, sends the input as its whole side of the conversation
// (the join reply's frame, then the frames of later messages), ends its side and reads whatever the
// client sends until the client hangs up. The client goes through its whole handshake and network
// thread; the tasks its messages leave for the game thread then run. No input may crash, hang the
// client or leave it connected once the server is gone.
#include <cstddef>
#include <cstdint>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "demo/GhostNetClient.hpp"
#include "FuzzSupport.hpp"
#include "modules/Client.hpp"
#include "support/FakeEngine.hpp"
#include "Utils/Platform.hpp"

namespace {

int listening = -1;
std::uint16_t port = 0;

void MOX_THISCALL IgnoreCommand(void*, const char*) {}

void Prepare() {
    fuzz::PrepareQuietGame();
    static support::FakeEngine fakeEngine;
    fakeEngine.level = "sp_a1_intro1";
    engine->clientCommand = IgnoreCommand;
    engine->clientCommandUnrestricted = IgnoreCommand;
    client = CreateZeroFilled<Client>();

    listening = socket(AF_INET, SOCK_STREAM, 0);
    fuzz::Require(listening >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    fuzz::Require(bind(listening, reinterpret_cast<sockaddr*>(&address), length) == 0);
    fuzz::Require(listen(listening, 4) == 0);
    fuzz::Require(getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    port = ntohs(address.sin_port);
}

// One connection: the input out, then everything the client sends, until it closes.
void Serve(const std::uint8_t* data, std::size_t size) {
    const int peer = accept(listening, nullptr, nullptr);
    if (peer < 0) {
        return;
    }
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t part = send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if (part <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(part);
    }
    shutdown(peer, SHUT_WR);
    char sink[4096];
    while (recv(peer, sink, sizeof sink, 0) > 0) {
    }
    close(peer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (Prepare(), true);
    (void)ready;
    std::thread server(Serve, data, size);
    ghostNetClient.Connect("127.0.0.1", port);
    // The network thread ends once it has read the server's end of the stream.
    if (ghostNetClient.networkThread.joinable()) {
        ghostNetClient.networkThread.join();
    }
    fuzz::Require(!ghostNetClient.isConnected);
    server.join();
    GhostNetClient::RunTasks({true, 0});
    ghostNetClient.Shutdown();
    return 0;
}
