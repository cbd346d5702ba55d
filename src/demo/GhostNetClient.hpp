#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <SFML/Network/IpAddress.hpp>
#include <SFML/Network/TcpSocket.hpp>
#include <SFML/Network/UdpSocket.hpp>

#include "demo/GhostEntity.hpp"
#include "demo/GhostProtocol.hpp"
#include "hud/Hud.hpp"
#include "Utils/Event.hpp"
#include "Utils/Variable.hpp"

// The connection to a ghost server: the other players shown as ghosts, the own pose, level
// changes, chat, run results and model sent. Sockets are read on the network thread only; what it
// receives that touches the game (chat, toasts, props, commands, the engine's state) runs on the
// game thread as queued tasks. The game thread sends.
class GhostNetClient {
public:
    using Task = std::function<void()>;

    std::unique_ptr<sf::TcpSocket> tcp;
    sf::UdpSocket udp;
    sf::IpAddress serverIp = sf::IpAddress::LocalHost;
    std::uint16_t serverPort = 53000;
    std::uint32_t ownId = 0;

    // Guards the ghost list, every field of every ghost and the countdown fields.
    std::mutex ghostsMutex;
    using GhostList = std::vector<std::shared_ptr<GhostEntity>>;
    GhostList ghosts;
    std::thread networkThread;
    // Clock milliseconds when the last PING was sent.
    std::atomic<std::int64_t> pingStart{0};

    std::string afterCountdownCommands;
    std::int64_t countdownTick = 0;
    // The server's count: an unsigned 32-bit number of seconds.
    std::uint32_t countdownLeft = 0;
    bool printGo = false;
    // A step 0 arrived and no step 1 has started it yet.
    bool countdownPending = false;
    bool isCountdownActive = false;

    std::int64_t lastPoseSend = 0;
    std::atomic<bool> isConnected{false};
    std::string name;
    std::string modelName = GhostEntity::DefaultModel;
    int splitTicks = -1;
    int totalTicks = -1;
    bool skipNextSync = false;

    ~GhostNetClient();

    // The address as typed: a host name or a dotted address.
    void Connect(const std::string& address, std::uint16_t port);
    void Disconnect();
    void SendLevelChange();
    void SendRunFinished();
    void SetModel(const std::string& model);
    void SendChat(const std::string& text);
    void SendPing();
    std::shared_ptr<GhostEntity> GetGhostById(std::uint32_t id);
    void UpdateSameMap();
    void SpawnProps();
    void DeleteGhostEntities();
    void SmoothGhosts();
    void DrawNames(HudContext* ctx);
    bool CheckAllReady();

    void SetupCountdown(const std::string& before, const std::string& after, std::uint32_t seconds);
    void StartCountdown();
    void TickCountdown();

    // Runs on the network thread: the message from one datagram or one TCP frame.
    void HandleMessage(std::span<const std::uint8_t> payload, bool fromUdp);
    void QueueTask(Task task);
    // Ends the connection and waits for the network thread; the ghosts go and the tasks are dropped.
    // For the plugin's exit, which must leave no thread and no entity behind.
    void Shutdown();

    static void RunTasks(Event::PreTick tick);
    static void OnPreTick(Event::PreTick tick);
    static void OnSessionStart(Event::SessionStart start);

private:
    void RunNetworkThread(GhostProtocol::FrameBuffer stream);
    bool ReceiveUdp();
    bool ReceiveTcp(GhostProtocol::FrameBuffer& stream);
    // Ends the connection from either thread without waiting for the network thread: when the
    // server ends it, breaks the protocol or stops taking what is sent.
    void DropConnection();
    void JoinNetworkThread();
    // The address a name stands for, or nothing when it has none or the deadline came first.
    std::optional<sf::IpAddress> Resolve(const std::string& address,
                                         std::chrono::steady_clock::time_point deadline);
    bool SendTcp(const std::vector<std::uint8_t>& frame);
    bool WriteFrame(const std::vector<std::uint8_t>& frame);
    void SendUdp(const std::vector<std::uint8_t>& payload);
    void SendPose();
    void CloseSockets();
    enum class JoinWait { Received, TimedOut, Failed };
    JoinWait ReceiveJoinReply(GhostProtocol::FrameBuffer& stream, std::vector<std::uint8_t>& payload);
    void AddGhost(std::shared_ptr<GhostEntity> ghost);
    // The ghost with the id, or the list's end; the caller holds ghostsMutex.
    GhostList::iterator FindGhost(std::uint32_t id);
    void HandleLevelChange(const std::shared_ptr<GhostEntity>& ghost, std::uint32_t split,
                           std::uint32_t total);
    void SynchronisedStart();
    // Counts down to the end of a held level start once every player has arrived.
    void CheckReadiness();

    struct Resolver {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Look-ups of host names, joined once done or at the plugin's exit.
    std::vector<Resolver> resolvers;
    std::mutex sendMutex;
    std::mutex taskMutex;
    std::vector<Task> tasks;
    std::vector<Task> running;
    std::atomic<bool> hasTasks{false};
    std::atomic<int> waitMilliseconds{50};
};

extern GhostNetClient ghostNetClient;

// The overlay shown while the game is held at a level start until every player has arrived, and
// the three seconds counted down before it goes on.
class SyncUi : public Hud {
public:
    bool isActive = false;
    std::optional<std::int64_t> countdownEnd;
    std::vector<std::uint32_t> readyIds;
    std::vector<std::uint32_t> waitingIds;

    SyncUi();
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;
    void StartCountdown();
    // Ends a hold when the connection ends: the overlay goes, and the game goes on when the hold
    // paused it.
    void EndHold();
};

extern SyncUi syncUi;

extern ConsoleVariable ghost_update_rate;
extern ConsoleVariable ghost_TCP_only;
