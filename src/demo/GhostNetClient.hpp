#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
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
#include "Utils/QueueBound.hpp"
#include "Utils/Variable.hpp"

// The connection to a ghost server: the other players shown as ghosts, the own pose, level
// changes, chat, run results and model sent. Sockets are read on the network thread only; what it
// receives that touches the game (chat, toasts, props, commands, the engine's state) runs on the
// game thread as queued tasks. Whatever a server sends, the hand-off stays bounded: lines beyond
// the bounds are dropped and counted, changes to the ghosts are merged into one pass over them, and
// the number of ghosts has a ceiling. The game thread never waits on the network: the connection
// and the join are made on the network thread, whose result comes back as a task, and what the
// game sends goes out at once or is handed to the network thread.
class GhostNetClient {
public:
    using Task = std::function<void()>;

    // What the network thread may hand over before the game thread has taken it is bounded by a
    // QueueBound: chat lines, toasts and the server's commands beyond it are dropped. Changes to the
    // ghosts are never dropped.
    static constexpr std::size_t MaxGhosts = 1024;
    // What waits to be sent, as much as one frame received may hold: a server that takes less than
    // it asks for is left.
    static constexpr std::size_t MaxWaitingToSend = GhostProtocol::MaxFrameSize;
    // The console says how many lines were dropped at most this often while they are, and once
    // more when this long has passed without a drop.
    static constexpr std::int64_t DropReportMs = 5000;
    static constexpr std::int64_t DropQuietMs = 1000;
    // Lines are shown a burst of ten at most, then one every 100 ms: the chat and the toasts stay
    // readable, and the game keeps its pace under a flood.
    static constexpr std::int64_t LineBurst = 10;
    static constexpr std::int64_t LineIntervalMs = 100;
    // A ghost's name and map are kept to this many bytes: a thousand ghosts of megabyte names
    // would take the game's memory.
    static constexpr std::size_t MaxGhostText = 4096;
    // What a queued task is: a line shown (or a command of the server's), which may be dropped, or
    // a change to the game's state, which may not.
    enum class Handed { Line, State };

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
    // Game thread: a `ghost_connect` waits for its result, which the network thread hands over as a
    // task; a disconnect abandons it.
    bool isConnecting = false;
    std::string name;
    std::string modelName = GhostEntity::DefaultModel;
    int splitTicks = -1;
    int totalTicks = -1;
    bool skipNextSync = false;

    ~GhostNetClient();

    // Starts a connection to the address as typed (a host name or a dotted address); the game goes
    // on while the network thread makes it.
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
    // A line for the game thread, dropped beyond the bounds; `bytes` is what its text takes.
    void QueueLine(std::size_t bytes, Task task);
    // Runs what the network thread handed over, on the game thread; one atomic read when nothing
    // waits. Runs at every engine frame, in a level or not.
    static void RunQueued();
    // Ends the connection and waits for the network thread; the ghosts go and the tasks are dropped.
    // For the plugin's exit, which must leave no thread and no entity behind.
    void Shutdown();

    static void RunTasks(Event::PreTick tick);
    static void OnPreTick(Event::PreTick tick);
    static void OnSessionStart(Event::SessionStart start);

private:
    // What the game thread knows of a connection it asks for; the network thread reads nothing of
    // the game's.
    struct ConnectRequest {
        std::string address;
        std::uint16_t port;
        std::string name;
        std::string model;
        std::string map;
        bool tcpOnly;
        // Which `ghost_connect` asked: the result of one that was abandoned is not shown.
        std::uint32_t attempt;
    };
    // The network thread: joins, then serves the connection until it ends.
    void RunConnection(ConnectRequest request);
    // Connects, joins and builds the ghosts of the reply; false after handing a failure over.
    bool Join(const ConnectRequest& request, GhostProtocol::FrameBuffer& stream);
    // The TCP connection, made within the deadline in waits that a disconnect ends.
    bool ConnectTcp(const sf::IpAddress& ip, std::uint16_t port,
                    std::chrono::steady_clock::time_point deadline);
    // Hands the chat line of a failed join to the game thread.
    void HandFailure(const ConnectRequest& request, std::string text);
    // Game thread: the join's result for the player, unless its `ghost_connect` was abandoned.
    void ShowJoined(const ConnectRequest& request, std::size_t others);
    void RunNetworkThread(GhostProtocol::FrameBuffer stream);
    bool ReceiveUdp();
    bool ReceiveTcp(GhostProtocol::FrameBuffer& stream);
    // Ends the connection from either thread without waiting for the network thread: when the
    // server ends it, breaks the protocol or stops taking what is sent. False when it had ended.
    bool DropConnection();
    // What a connection leaves when it ends: its countdown, and the lines and commands it queued.
    void EndConnectionState();
    void QueueTask(Handed kind, std::size_t bytes, Task task);
    // Says how many lines were dropped, when it is time to.
    void ReportDrops(std::int64_t now);
    // Moves what this frame runs from tasks to running; the caller holds taskMutex.
    void TakeBatch(std::int64_t now);
    // Asks the game thread for one pass over the ghosts; the caller holds ghostsMutex.
    void QueueGhostPass();
    // A ghost that left the list; its prop, when it has one, goes at the next pass. The caller
    // holds ghostsMutex.
    void Retire(std::shared_ptr<GhostEntity> ghost);
    // Brings every ghost's prop in line with its state, once for every change handed over since
    // the last pass: the ghosts that went lose theirs, the others have one when on this map.
    void RunGhostPass();
    void JoinNetworkThread();
    // The address a name stands for, or nothing when it has none, the deadline came first or the
    // connect was given up.
    std::optional<sf::IpAddress> Resolve(const std::string& address,
                                         std::chrono::steady_clock::time_point deadline);
    // Queues the frame behind what waits to go out and sends what the socket takes now. A
    // skippable frame (a pose) is not sent at all while others wait.
    void SendTcp(const std::vector<std::uint8_t>& frame, bool skippable = false);
    // Sends what waits, without waiting; false once the server has taken nothing for too long.
    bool FlushTcp();
    // The same with sendMutex held.
    bool SendWaiting();
    // Sends the join request; waits a bounded time.
    bool WriteFrame(const std::vector<std::uint8_t>& frame);
    void SendUdp(const std::vector<std::uint8_t>& payload);
    void SendPose();
    void CloseSockets();
    enum class JoinWait { Received, TimedOut, Failed };
    JoinWait ReceiveJoinReply(GhostProtocol::FrameBuffer& stream, std::vector<std::uint8_t>& payload);
    void AddGhost(std::shared_ptr<GhostEntity> ghost);
    // The ghost with the id, or the list's end; the caller holds ghostsMutex.
    GhostList::iterator FindGhost(std::uint32_t id);
    // A peer's level change as a toast, unless the peer has left since.
    static void ShowLevelChange(std::uint32_t id, const std::string& name, const std::string& map,
                                std::uint32_t split, std::uint32_t total);
    void SynchronisedStart();
    // Counts down to the end of a held level start once every player has arrived.
    void CheckReadiness();

    std::mutex sendMutex;
    // Guarded by sendMutex: bytes of frames not yet taken by the socket, and when it last took any.
    std::vector<std::uint8_t> outgoing;
    std::chrono::steady_clock::time_point lastSendProgress;
    struct QueuedTask {
        Task run;
        Handed kind;
        std::size_t bytes;
    };
    std::mutex taskMutex;
    // Guarded by taskMutex.
    std::vector<QueuedTask> tasks;
    QueueBound queuedLines;
    bool ghostPassQueued = false;
    std::vector<QueuedTask> running;
    std::atomic<bool> hasTasks{false};
    // Lines dropped since the console last said so: the game thread reads it at every frame.
    std::atomic<std::size_t> droppedLines{0};
    // Game thread: when the console last said so, the count seen last and when it last grew.
    std::optional<std::int64_t> lastDropReport;
    std::size_t dropsSeen = 0;
    std::int64_t lastDropAt = 0;
    // Game thread: the `ghost_connect` whose result is awaited, and the map the server was last
    // told of.
    std::uint32_t attempt = 0;
    std::string announcedMap;
    // Set by a disconnect: a join under way gives up at its next short wait.
    std::atomic<bool> abandoned{false};
    // Clock milliseconds from which the next line may be shown.
    std::int64_t nextLineAt = 0;
    // Guarded by ghostsMutex: ghosts gone from the list whose props the next pass removes, and
    // whether this connection has said that it refuses players beyond the ceiling.
    GhostList departed;
    bool saidGhostCeiling = false;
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
