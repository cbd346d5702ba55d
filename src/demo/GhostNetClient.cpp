/*
 * Joins a ghost server, keeps the list of other players in step with what it sends, and tells it
 * the local player's pose, level changes, chat and finish time. A network thread connects and
 * receives; what shows text, touches entities or runs commands it hands to the game thread as
 * tasks, which RunQueued runs. sendMutex guards sending and closing, ghostsMutex the ghosts and
 * the server's countdown, taskMutex the queue; where two are held, taskMutex is taken inside
 * ghostsMutex. Clearing isConnected or setting abandoned stops the network thread. SyncUi shows
 * and ends the hold of a level start that waits for other players.
 */
#include "demo/GhostNetClient.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <sys/select.h>
#endif

#include <SFML/Network/SocketSelector.hpp>

#include "demo/DemoGhostDirector.hpp"
#include "hud/ToastHud.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Surface.hpp"
#include "speedrun/Session.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/PinnedThread.hpp"
#include "Utils/Utils.hpp"

GhostNetClient ghostNetClient;
SyncUi syncUi;

// Milliseconds between two poses sent. Capped at LongestWaitMs, it is also how long the network
// thread waits for input, so a lower value retries waiting bytes sooner.
MOX_VARIABLE(ghost_update_rate, "ghost_update_rate", "50", 1,
             "Adjust the update rate. For people with tavik's internet.\n");
// Copied into the join request at connect, and read again for each pose sent.
MOX_VARIABLE(ghost_TCP_only, "ghost_TCP_only", "0", 0, 1, "Tavik's special command :).\n");

namespace {

using GhostProtocol::FrameBuffer;
using GhostProtocol::Header;
using SteadyClock = std::chrono::steady_clock;

constexpr int ChatRed = 4;
constexpr int ChatPlayer = 5;
constexpr auto ConnectTimeout = std::chrono::seconds(5);
constexpr auto JoinReplyTimeout = std::chrono::seconds(30);
// A server that takes no bytes for this long is treated as gone: the game thread must not wait on it.
constexpr auto SendTimeout = std::chrono::seconds(2);
// The network thread looks at least this often whether the game thread has ended the connection.
constexpr int LongestWaitMs = 100;
// The server's countdown: the gap between two numbers, and the lead added to the time of its
// setup. StartCountdown shows the two at work.
constexpr std::int64_t CountdownStepMs = 1000;
constexpr std::int64_t CountdownLeadMs = 3000;
constexpr std::int64_t SyncCountdownMs = 3000;
// A UDP length field has 16 bits, so a buffer of this size cuts no datagram short.
constexpr std::size_t LargestDatagram = 65536;

bool InGame() {
    return engine != nullptr && engine->IsInGame();
}

std::string CurrentMap() {
    return engine != nullptr ? engine->GetMapName() : std::string();
}

int MapIndex(const std::string& map) {
    // Without an engine this is -1, which UpdateSameMap takes as no place in the map order: no
    // ghost is ahead then.
    return engine != nullptr ? engine->GetMapIndex(map) : -1;
}

void GhostToast(const std::string& text) {
    ToastHud::AddToast("ghost", text, true);
}

// A peer's name or map as kept: a server may send megabytes of either.
std::string Bounded(const std::string& text) {
    return text.substr(0, GhostNetClient::MaxGhostText);
}

// SFML keeps a socket's handle to its subclasses; a connection under way needs it for a wait that
// SFML does not offer: one that a disconnect can end.
class PendingSocket : public sf::TcpSocket {
public:
    using sf::TcpSocket::getHandle;
};

enum class Progress { Made, Failed, Waiting };

// Waits at most `milliseconds` for a connection under way. A failed connection reads as writable
// on Linux and as an exception on Windows; either way it has no peer.
Progress WaitForConnection(PendingSocket& socket, int milliseconds) {
    const sf::SocketHandle handle = socket.getHandle();
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handle, &writable);
    FD_SET(handle, &failed);
    // The whole wait sits in the microseconds field, which must stay under a second: ConnectTcp
    // passes at most 100 ms, so 100,000.
    timeval wait{0, milliseconds * 1000};
    const int ready = select(static_cast<int>(handle + 1), nullptr, &writable, &failed, &wait);
    if (ready == 0) {
        return Progress::Waiting;
    }
    if (ready < 0) {
#ifdef _WIN32
        return Progress::Failed;
#else
        // A signal can interrupt select without telling anything about the socket: the caller
        // simply waits again.
        return errno == EINTR ? Progress::Waiting : Progress::Failed;
#endif
    }
    return socket.getRemoteAddress() != sf::IpAddress::None ? Progress::Made : Progress::Failed;
}

// Peers' tick counts are unsigned 32-bit numbers.
std::string TickTime(std::int64_t ticks) {
    // The product is made in double, since a float has only 24 bits for a count: 16,777,217 ticks
    // would become 16,777,216 before the conversion to seconds.
    return SpeedrunTimer::Format(static_cast<float>(static_cast<double>(ticks) * engine->TicksToSeconds(1)));
}

// "Name is now on map", with the split and total times when there are some.
std::string LevelChangeText(const std::string& name, const std::string& map, std::int64_t split,
                            std::int64_t total) {
    if (split < 0) {
        return Utils::Format("%s is now on %s", name.c_str(), map.c_str());
    }
    return Utils::Format("%s is now on %s (%s -> %s)", name.c_str(), map.c_str(), TickTime(split).c_str(),
                         TickTime(total).c_str());
}

} // namespace

GhostNetClient::~GhostNetClient() {
    // The network thread must be joined by now: a std::thread destroyed while joinable terminates
    // the program.
    Shutdown();
}

// Adds the frame to outgoing and sends what the socket takes at once, so the caller does not wait;
// the rest goes out with a later send or the network thread's flush. One buffer for all frames
// keeps them whole and in order. A skippable frame, a pose, is left out while older bytes wait,
// since a newer one follows soon. Call this without ghostsMutex held: a full buffer leads to
// DropConnection, which takes it.
void GhostNetClient::SendTcp(const std::vector<std::uint8_t>& frame, bool skippable) {
    {
        std::lock_guard lock(sendMutex);
        // Nothing goes out before the join is complete.
        if (!tcp || !isConnected || (skippable && !outgoing.empty())) {
            return;
        }
        // outgoing never grows past the bound, so the subtraction cannot wrap. With a bound of
        // 1000 and 900 bytes waiting, a frame of 100 still fits, while one of 101 ends the
        // connection.
        if (frame.size() <= MaxWaitingToSend - outgoing.size()) {
            if (outgoing.empty()) {
                // The stall is timed from the first byte that waits. After an idle minute the old
                // time would make a healthy server look stalled at once.
                lastSendProgress = SteadyClock::now();
            }
            outgoing.insert(outgoing.end(), frame.begin(), frame.end());
            // A failure is the network thread's to act on, at its next flush.
            SendWaiting();
            return;
        }
    }
    // A server that takes a little now and then is never left for taking nothing: it is left
    // once what waits for it would pass the bound.
    if (DropConnection()) {
        // DropConnection returns true just to the call that ended the connection, so this is
        // printed once.
        QueueTask(Handed::State, 0, [] {
            console->Print(
                "The ghost server takes less than the game sends (%u KiB waiting): disconnected.\n",
                static_cast<unsigned>(MaxWaitingToSend / 1024));
        });
    }
}

bool GhostNetClient::FlushTcp() {
    std::lock_guard lock(sendMutex);
    return !tcp || SendWaiting();
}

// Sends from the front of outgoing until it is empty or the socket takes no more; the caller holds
// sendMutex. False means the connection is lost: a socket error, or bytes that waited for
// SendTimeout without any of them going out.
bool GhostNetClient::SendWaiting() {
    std::size_t done = 0;
    bool failed = false;
    while (done < outgoing.size()) {
        std::size_t sent = 0;
        const auto status = tcp->send(outgoing.data() + done, outgoing.size() - done, sent);
        done += sent;
        if (status != sf::Socket::Done) {
            // Partial and NotReady only say that the socket's buffer is full: the unsent bytes
            // stay for the next call.
            failed = status != sf::Socket::Partial && status != sf::Socket::NotReady;
            break;
        }
    }
    const auto now = SteadyClock::now();
    if (done > 0) {
        // Of 500 waiting bytes with 300 taken, the last 200 stay. That may split a frame, which
        // the next send then continues at the right byte.
        outgoing.erase(outgoing.begin(), outgoing.begin() + static_cast<std::ptrdiff_t>(done));
        lastSendProgress = now;
    }
    // Part of a frame may have gone out: the stream can no longer be read as frames.
    return !failed && (outgoing.empty() || now - lastSendProgress < SendTimeout);
}

// Sends the join request, for which SendTcp will not do: it drops frames until isConnected is set.
// The loop ends when every byte is out, when SendTimeout has passed for the frame as a whole, or
// when the join is abandoned.
bool GhostNetClient::WriteFrame(const std::vector<std::uint8_t>& frame) {
    std::lock_guard lock(sendMutex);
    if (!tcp) {
        return false;
    }
    const auto deadline = SteadyClock::now() + SendTimeout;
    std::size_t done = 0;
    while (done < frame.size()) {
        std::size_t sent = 0;
        const auto status = tcp->send(frame.data() + done, frame.size() - done, sent);
        done += sent;
        if (status == sf::Socket::Done) {
            continue;
        }
        if ((status != sf::Socket::Partial && status != sf::Socket::NotReady) ||
            SteadyClock::now() > deadline || abandoned) {
            return false;
        }
        // The socket does not block, so without this pause a full buffer would make the loop spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A datagram has its own bounds, so the bare payload goes out instead of a frame. The result is
// not looked at: the next pose replaces a lost one.
void GhostNetClient::SendUdp(const std::vector<std::uint8_t>& payload) {
    std::lock_guard lock(sendMutex);
    udp.send(payload.data(), payload.size(), serverIp, serverPort);
}

void GhostNetClient::CloseSockets() {
    // The game thread may be about to send: under this lock it either finishes first or finds no
    // tcp left.
    std::lock_guard lock(sendMutex);
    if (tcp) {
        tcp->disconnect();
        tcp.reset();
    }
    udp.unbind();
}

// Waits up to JoinReplyTimeout, in slices of at most 100 ms so that a disconnect is noticed. The
// first complete frame goes into payload; frames that came with it stay in stream for
// RunNetworkThread. tcp is read without sendMutex, because while the network thread runs, only
// that thread sets or resets it.
GhostNetClient::JoinWait GhostNetClient::ReceiveJoinReply(FrameBuffer& stream,
                                                          std::vector<std::uint8_t>& payload) {
    sf::SocketSelector selector;
    selector.add(*tcp);
    const auto deadline = SteadyClock::now() + JoinReplyTimeout;
    for (;;) {
        if (abandoned) {
            return JoinWait::Failed;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            return JoinWait::TimedOut;
        }
        const auto wait = std::min<std::int64_t>(left.count(), LongestWaitMs);
        if (!selector.wait(sf::milliseconds(static_cast<sf::Int32>(wait)))) {
            continue;
        }
        std::uint8_t buffer[4096];
        std::size_t received = 0;
        const auto status = tcp->receive(buffer, sizeof(buffer), received);
        if (status == sf::Socket::Disconnected || status == sf::Socket::Error) {
            return JoinWait::Failed;
        }
        // A wake with nothing to read adds zero bytes, and the loop waits on.
        stream.Append(buffer, received);
        switch (stream.Next(payload)) {
        case FrameBuffer::Status::Complete:
            return JoinWait::Received;
        case FrameBuffer::Status::TooLarge:
            return JoinWait::Failed;
        case FrameBuffer::Status::Incomplete:
            break;
        }
    }
}

std::optional<sf::IpAddress> GhostNetClient::Resolve(const std::string& address,
                                                     SteadyClock::time_point deadline) {
    // Shared, because the lookup may outlast this call: when the wait is given up, the other
    // thread still has a promise to fulfil, and the result goes away with it.
    auto promise = std::make_shared<std::promise<sf::IpAddress>>();
    auto found = promise->get_future();
    // A host name may wait on the name service for longer than a disconnect or the unload may
    // wait: it is looked up on a thread of its own, which the network thread leaves behind at the
    // deadline or when the connect is given up, and the plugin's unload does not wait for.
    if (!PinnedThread::Start([address, promise] { promise->set_value(sf::IpAddress(address)); })) {
        return std::nullopt;
    }
    while (found.wait_for(std::chrono::milliseconds(LongestWaitMs)) != std::future_status::ready) {
        if (abandoned || SteadyClock::now() >= deadline) {
            return std::nullopt;
        }
    }
    const sf::IpAddress ip = found.get();
    // A name that cannot be resolved comes back as None, not as an exception.
    if (ip == sf::IpAddress::None) {
        return std::nullopt;
    }
    return ip;
}

// Starts a join on the network thread and returns; the outcome comes back as a task, ShowJoined or
// HandFailure. It must be called only when neither connected nor connecting, as ConnectCommand
// checks: joining the thread of a live connection would wait until that connection ends.
void GhostNetClient::Connect(const std::string& address, std::uint16_t port) {
    // A thread that ended by itself is still joinable, and assigning a new one over it would
    // terminate the program. abandoned is cleared only afterwards, or an old join could carry on.
    JoinNetworkThread();
    abandoned = false;
    isConnecting = true;
    announcedMap = CurrentMap();
    waitMilliseconds = std::min(ghost_update_rate.GetInt(), LongestWaitMs);
    lastPoseSend = 0;
    // The network thread works from these copies, since the game thread may change the originals.
    // The raised attempt number marks the result as belonging to this connect.
    ConnectRequest request{address, port, name, modelName, announcedMap, ghost_TCP_only.GetBool(), ++attempt};
    networkThread = std::thread(&GhostNetClient::RunConnection, this, std::move(request));
}

// Connects by the deadline shared with Resolve: a lookup that took 4 seconds leaves 1 of the 5.
// tcp owns the socket, and the reference stays good because this thread alone resets tcp while it
// runs. After a failure the socket is left for RunConnection to close.
bool GhostNetClient::ConnectTcp(const sf::IpAddress& ip, std::uint16_t port,
                                SteadyClock::time_point deadline) {
    auto owned = std::make_unique<PendingSocket>();
    PendingSocket& socket = *owned;
    // Non-blocking from its creation: a server that stops reading or sends half a frame must not
    // hold the network thread either.
    socket.setBlocking(false);
    {
        std::lock_guard lock(sendMutex);
        tcp = std::move(owned);
    }
    const auto status = socket.connect(ip, port);
    if (status == sf::Socket::Done) {
        return true;
    }
    // NotReady means that a non-blocking connect is under way; any other status here is final.
    if (status != sf::Socket::NotReady) {
        return false;
    }
    while (!abandoned) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            return false;
        }
        switch (WaitForConnection(socket,
                                  static_cast<int>(std::min<std::int64_t>(left.count(), LongestWaitMs)))) {
        case Progress::Made:
            return true;
        case Progress::Failed:
            return false;
        case Progress::Waiting:
            break;
        }
    }
    return false;
}

// Called on the network thread, while the queued part runs on the game thread. A Disconnect or a
// newer Connect has raised attempt by then, so a late failure neither prints nor clears the
// isConnecting of a newer join.
void GhostNetClient::HandFailure(const ConnectRequest& request, std::string text) {
    QueueTask(Handed::State, 0, [this, asked = request.attempt, text = std::move(text)] {
        if (asked != attempt) {
            return;
        }
        isConnecting = false;
        // Passed through %s because the text holds the address the player typed: a percent sign in
        // it must not be read as a format.
        client->Chat(ChatRed, "%s", text.c_str());
    });
}

// Goes through lookup, TCP connect, UDP bind, join request and reply, in that order. False means
// that the reason has already been handed to the game thread; RunConnection closes whatever was
// opened.
bool GhostNetClient::Join(const ConnectRequest& request, FrameBuffer& stream) {
    const char* address = request.address.c_str();
    const int shownPort = request.port;
    const auto deadline = SteadyClock::now() + ConnectTimeout;
    const auto ip = Resolve(request.address, deadline);
    if (!ip || !ConnectTcp(*ip, request.port, deadline)) {
        HandFailure(request, Utils::Format("Timeout reached! Cannot connect to the server at %s:%d.\n",
                                           address, shownPort));
        return false;
    }
    bool bound = false;
    {
        std::lock_guard lock(sendMutex);
        // Bytes left from an earlier connection must not enter this one's stream.
        outgoing.clear();
        bound = udp.bind(sf::Socket::AnyPort) == sf::Socket::Done;
        udp.setBlocking(false);
    }
    if (!bound) {
        HandFailure(request, Utils::Format("Cannot connect to the server at %s:%d.\n", address, shownPort));
        return false;
    }
    // Written before isConnected is set, because SendUdp and ReceiveUdp use them from then on.
    serverIp = *ip;
    serverPort = request.port;

    std::vector<std::uint8_t> payload;
    // The UDP socket had to be bound before this: the request tells the server its port.
    const bool sent = WriteFrame(GhostProtocol::JoinRequest(udp.getLocalPort(), request.name, request.model,
                                                            request.map, request.tcpOnly));
    const JoinWait wait = sent ? ReceiveJoinReply(stream, payload) : JoinWait::Failed;
    if (wait == JoinWait::TimedOut) {
        HandFailure(request, Utils::Format("Timeout reached! Can't connect to the server %s:%d.\n", address,
                                           shownPort));
        return false;
    }
    const auto reply = wait == JoinWait::Received ? GhostProtocol::DecodeJoinReply(payload) : std::nullopt;
    if (!reply) {
        HandFailure(request, "Error\n");
        return false;
    }
    ownId = reply->ownId;
    std::size_t others = 0;
    {
        std::lock_guard lock(ghostsMutex);
        ghosts.clear();
        for (const auto& player : reply->players) {
            auto ghost =
                std::make_shared<GhostEntity>(player.id, Bounded(player.name), player.pose,
                                              Bounded(player.map), SafeModelPath(Bounded(player.model)));
            // An id the reply holds twice is one player, as a second JOIN for it is.
            auto known = FindGhost(player.id);
            if (known != ghosts.end()) {
                *known = std::move(ghost);
            } else if (ghosts.size() < MaxGhosts) {
                // Players past MaxGhosts are left out, but an id already listed replaces its entry
                // even when the list is full.
                ghosts.push_back(std::move(ghost));
            }
        }
        others = ghosts.size();
    }
    // Set only once ownId, the server's address and the ghosts are in place: from here on the game
    // thread may send and use them.
    isConnected = true;
    QueueTask(Handed::State, 0, [this, request, others] { ShowJoined(request, others); });
    return true;
}

// The game thread's half of a join. A result whose attempt is out of date belongs to a join the
// player gave up. UpdateSameMap must come before SpawnProps, which makes props only for ghosts
// with sameMap set.
void GhostNetClient::ShowJoined(const ConnectRequest& request, std::size_t others) {
    if (request.attempt != attempt) {
        return;
    }
    isConnecting = false;
    UpdateSameMap();
    if (InGame()) {
        SpawnProps();
    }
    client->Chat(ChatRed, "Successfully connected to the server!\n%d other players connected\n",
                 static_cast<int>(others));
    // The game went on during the join: the server hears of a level loaded meanwhile.
    if (isConnected && CurrentMap() != announcedMap) {
        SendLevelChange();
    }
}

// The whole life of the network thread. However the join or the receive loop ends, control comes
// back here, so the sockets are closed in one place.
void GhostNetClient::RunConnection(ConnectRequest request) {
    FrameBuffer stream;
    if (Join(request, stream)) {
        RunNetworkThread(std::move(stream));
    }
    // A LEAVE queued by the disconnect goes out if the socket takes it now.
    FlushTcp();
    CloseSockets();
}

// For the game thread only, as a thread cannot join itself. DropConnection may run on the network
// thread and therefore leaves the joining to a later Connect or Shutdown.
void GhostNetClient::JoinNetworkThread() {
    if (networkThread.joinable()) {
        networkThread.join();
    }
}

// Runs on the game thread and waits for the network thread to end, so props can be deleted right
// here rather than in a task.
void GhostNetClient::Disconnect() {
    // A join under way is abandoned without a word: its network thread gives up at its next short
    // wait, and its result, even one already handed over, is not shown.
    const bool joining = std::exchange(isConnecting, false);
    if (joining) {
        // A ShowJoined or HandFailure still in the queue finds another attempt number and does
        // nothing.
        ++attempt;
        abandoned = true;
        JoinNetworkThread();
    }
    // LEAVE is queued before the network thread, which sends what waits and closes the sockets,
    // is told to stop.
    if (isConnected) {
        SendTcp(Header(GhostMessage::LEAVE, ownId).Frame());
    }
    // The join may have completed before its thread saw abandoned: isConnected is then set and the
    // cleanup below still runs. If DropConnection was first, it has done the cleanup and nothing
    // is left to do.
    if (!isConnected.exchange(false)) {
        return;
    }
    JoinNetworkThread();
    EndConnectionState();
    GhostList gone;
    {
        std::lock_guard lock(ghostsMutex);
        // Swapped out, the ghosts can have their props deleted after the lock is released.
        gone.swap(ghosts);
        gone.insert(gone.end(), departed.begin(), departed.end());
        departed.clear();
    }
    for (auto& ghost : gone) {
        ghost->DeleteEntity();
    }
    syncUi.EndHold();
    if (!joining) {
        QueueTask(Handed::State, 0, [] { GhostToast("You have been disconnected"); });
    }
}

// Ends the connection from either thread without waiting for the network thread, which finds
// isConnected false and leaves its loop. The exchange lets one caller through, so cleanup and
// toast happen once per connection.
bool GhostNetClient::DropConnection() {
    if (!isConnected.exchange(false)) {
        return false;
    }
    EndConnectionState();
    // The ghosts leave the list at once but live on in the task until their props are deleted.
    auto gone = std::make_shared<GhostList>();
    std::lock_guard lock(ghostsMutex);
    gone->swap(ghosts);
    gone->insert(gone->end(), departed.begin(), departed.end());
    departed.clear();
    // The props are the game's entities: they go on the game thread.
    QueueTask(Handed::State, 0, [gone] {
        for (auto& ghost : *gone) {
            ghost->DeleteEntity();
        }
        syncUi.EndHold();
        GhostToast("You have been disconnected");
    });
    return true;
}

// A countdown, a line or a command of a server the player has left must not reach the game once
// another server is joined.
void GhostNetClient::EndConnectionState() {
    {
        std::lock_guard lock(ghostsMutex);
        isCountdownActive = false;
        countdownPending = false;
        afterCountdownCommands.clear();
        saidGhostCeiling = false;
    }
    std::lock_guard lock(taskMutex);
    // Changes of state stay queued: they may hold props still to be deleted, or the message that
    // tells why the connection ended. The budget is cleared along with the lines it counted.
    std::erase_if(tasks, [](const QueuedTask& task) { return task.kind == Handed::Line; });
    queuedLines.Clear();
    hasTasks = !tasks.empty();
}

// Leaves no network thread, socket, queued task or listed ghost behind. Disconnect returns early
// when the connection has already dropped, so the thread is joined again here; after that it can
// queue nothing behind the swap below.
void GhostNetClient::Shutdown() {
    Disconnect();
    JoinNetworkThread();
    CloseSockets();
    std::vector<QueuedTask> dropped;
    {
        std::lock_guard lock(taskMutex);
        dropped.swap(tasks);
        queuedLines.Clear();
        droppedLines = 0;
        ghostPassQueued = false;
        hasTasks = false;
    }
    lastDropReport.reset();
    dropsSeen = 0;
    // The tasks are destroyed unrun and outside taskMutex: one from DropConnection may hold the
    // last reference to its ghosts, whose destructors then run here.
    dropped.clear();
    {
        std::lock_guard lock(sendMutex);
        outgoing.clear();
    }
    std::lock_guard lock(ghostsMutex);
    for (auto* list : {&ghosts, &departed}) {
        for (auto& ghost : *list) {
            ghost->DeleteEntity();
        }
        list->clear();
    }
    isCountdownActive = false;
    countdownPending = false;
}

void GhostNetClient::RunNetworkThread(FrameBuffer stream) {
    sf::SocketSelector selector;
    selector.add(*tcp);
    selector.add(udp);
    // Frames that came behind the join reply.
    std::vector<std::uint8_t> payload;
    // These frames are already in stream, not in the socket, so the selector would not wake for
    // them.
    while (isConnected && !abandoned && stream.Next(payload) == FrameBuffer::Status::Complete) {
        HandleMessage(payload, false);
    }
    while (isConnected && !abandoned) {
        if (!FlushTcp()) {
            DropConnection();
            break;
        }
        // The selector wakes for input only. Bytes waiting to go out are tried once per pass, so
        // this wait also decides how soon they get another chance.
        if (!selector.wait(sf::milliseconds(waitMilliseconds))) {
            continue;
        }
        if (selector.isReady(udp) && !ReceiveUdp()) {
            break;
        }
        if (selector.isReady(*tcp) && !ReceiveTcp(stream)) {
            break;
        }
    }
}

bool GhostNetClient::ReceiveUdp() {
    std::vector<std::uint8_t> datagram(LargestDatagram);
    for (;;) {
        std::size_t received = 0;
        sf::IpAddress sender;
        unsigned short senderPort = 0;
        // Reads until the socket has no more. An error merely ends this pass as well: whether the
        // connection lives is decided by TCP and the messages.
        if (udp.receive(datagram.data(), datagram.size(), received, sender, senderPort) != sf::Socket::Done) {
            return true;
        }
        // Anyone can send a datagram to this port; only the server's own count.
        if (sender != serverIp || senderPort != serverPort) {
            continue;
        }
        HandleMessage(std::span(datagram.data(), received), true);
        // The message may have been SERVER_STOP, after which the remaining datagrams no longer
        // count.
        if (!isConnected) {
            return false;
        }
    }
}

// stream keeps a partial frame between calls, so a message longer than the 4096-byte buffer is put
// together over several of them. False means the connection has ended and the loop must stop.
bool GhostNetClient::ReceiveTcp(FrameBuffer& stream) {
    std::uint8_t buffer[4096];
    std::size_t received = 0;
    const auto status = tcp->receive(buffer, sizeof(buffer), received);
    if (status == sf::Socket::Disconnected || status == sf::Socket::Error) {
        DropConnection();
        return false;
    }
    stream.Append(buffer, received);
    std::vector<std::uint8_t> payload;
    for (;;) {
        switch (stream.Next(payload)) {
        case FrameBuffer::Status::Incomplete:
            return true;
        case FrameBuffer::Status::TooLarge:
            // Queued before the drop and as a change of state, since the drop discards waiting
            // lines: the player reads the reason ahead of the disconnect toast.
            QueueTask(Handed::State, 0, [] {
                client->Chat(ChatRed, "The ghost server sent a message larger than 1 MiB: disconnected.\n");
            });
            DropConnection();
            return false;
        case FrameBuffer::Status::Complete:
            HandleMessage(payload, false);
            if (!isConnected) {
                return false;
            }
            break;
        }
    }
}

// A line must fit the budget in queuedLines, or it is counted and dropped; a change of state is
// always taken, as losing one would leave props or flags out of date. Callers may hold
// ghostsMutex, so no code may take that mutex while holding taskMutex.
void GhostNetClient::QueueTask(Handed kind, std::size_t bytes, Task task) {
    std::lock_guard lock(taskMutex);
    if (kind == Handed::Line && !queuedLines.Admit(bytes)) {
        ++droppedLines;
        return;
    }
    tasks.push_back({std::move(task), kind, bytes});
    hasTasks = true;
}

void GhostNetClient::QueueLine(std::size_t bytes, Task task) {
    QueueTask(Handed::Line, bytes, std::move(task));
}

// Ten joins between two frames need one pass, not ten. The test, the flag and the push share one
// lock, which is why this does not go through QueueTask: that takes the lock itself.
void GhostNetClient::QueueGhostPass() {
    std::lock_guard lock(taskMutex);
    if (ghostPassQueued) {
        return;
    }
    ghostPassQueued = true;
    tasks.push_back({[this] { RunGhostPass(); }, Handed::State, 0});
    hasTasks = true;
}

// The caller holds ghostsMutex, which guards departed, and queues a ghost pass afterwards to
// delete the prop.
void GhostNetClient::Retire(std::shared_ptr<GhostEntity> ghost) {
    ghost->hasLeft = true;
    // Only the game thread made props; a ghost without one may go on any thread.
    if (ghost->prop != nullptr) {
        departed.push_back(std::move(ghost));
    }
}

void GhostNetClient::RunGhostPass() {
    {
        std::lock_guard lock(taskMutex);
        // Cleared before the ghosts are looked at, so a change during the pass queues another one.
        // Cleared at the end, the flag would swallow that request.
        ghostPassQueued = false;
    }
    UpdateSameMap();
    GhostList gone;
    {
        std::lock_guard lock(ghostsMutex);
        gone.swap(departed);
        const bool inGame = InGame();
        // A ghost on another map loses its prop; one on this map gets a prop when it has none left
        // or its model has changed. Without a game every prop goes, and HasProp is not asked.
        for (auto& ghost : ghosts) {
            if (!ghost->sameMap || !inGame) {
                ghost->DeleteEntity();
            } else if (ghost->propOutdated || !ghost->HasProp()) {
                ghost->CreateProp();
            }
            ghost->propOutdated = false;
        }
        for (auto& ghost : gone) {
            ghost->DeleteEntity();
        }
    }
    // A player who arrived or left may be the last one a held level start waits for.
    CheckReadiness();
}

// Every change of state, and the lines due by now in their order; the others wait for later frames.
void GhostNetClient::TakeBatch(std::int64_t now) {
    // The caller holds taskMutex. Lines that must wait are moved to the front in place, which
    // keeps their order: nextLineAt only grows within a batch, so once one line waits, those
    // behind it wait too.
    std::size_t kept = 0;
    for (auto& task : tasks) {
        if (task.kind == Handed::Line && nextLineAt > now) {
            // Until a task has been taken out, each one is already in its place, and moving it
            // onto itself could empty it.
            if (&tasks[kept] != &task) {
                tasks[kept] = std::move(task);
            }
            ++kept;
            continue;
        }
        if (task.kind == Handed::Line) {
            // Allows a burst after a quiet time, then one line per interval. If LineBurst were 3
            // and the interval 100 ms, then after a long quiet at 1000 three lines would move
            // nextLineAt to 900, 1000 and 1100, and a fourth would wait until 1100.
            nextLineAt = std::max(nextLineAt, now - (LineBurst - 1) * LineIntervalMs) + LineIntervalMs;
            queuedLines.Release(task.bytes);
        }
        running.push_back(std::move(task));
    }
    tasks.resize(kept);
    hasTasks = kept != 0;
}

void GhostNetClient::RunTasks(Event::PreTick) {
    RunQueued();
}

void GhostNetClient::RunQueued() {
    auto& self = ghostNetClient;
    // Every frame passes here: without a task or a drop to tell of it takes no lock.
    if (!self.hasTasks && self.droppedLines == 0) {
        return;
    }
    const std::int64_t now = Clock::NowMs();
    if (self.hasTasks) {
        {
            std::lock_guard lock(self.taskMutex);
            self.TakeBatch(now);
        }
        // Run without taskMutex: a task such as RunGhostPass locks it itself, and what a task
        // queues waits for the next call.
        for (auto& task : self.running) {
            task.run();
        }
        self.running.clear();
    }
    self.ReportDrops(now);
}

// A flood of lines is told of as it begins, then every few seconds while it goes on, and once more
// when it is over; each line counts what was dropped since the one before.
void GhostNetClient::ReportDrops(std::int64_t now) {
    const std::size_t dropped = droppedLines;
    if (dropped == 0) {
        return;
    }
    // A changed count means new drops since the last look, which restarts the quiet time.
    // dropsSeen returns to 0 with each report because droppedLines does.
    if (dropped != dropsSeen) {
        dropsSeen = dropped;
        lastDropAt = now;
    }
    const bool flooding = now - lastDropAt < DropQuietMs;
    if (flooding && lastDropReport && now - *lastDropReport < DropReportMs) {
        return;
    }
    // Read and zeroed in one step: drops added since the read above are counted in this report,
    // later ones in the next.
    const std::size_t count = droppedLines.exchange(0);
    dropsSeen = 0;
    lastDropReport = now;
    console->Print("The ghost server sent more than the game can show: %u lines dropped.\n",
                   static_cast<unsigned>(count));
}

void GhostNetClient::AddGhost(std::shared_ptr<GhostEntity> ghost) {
    std::lock_guard lock(ghostsMutex);
    auto known = FindGhost(ghost->id);
    if (known != ghosts.end()) {
        // A second JOIN for an id replaces that player; its old prop goes on the game thread.
        Retire(std::exchange(*known, ghost));
    } else if (ghosts.size() >= MaxGhosts) {
        // Said once per connection: EndConnectionState clears the flag.
        if (!saidGhostCeiling) {
            saidGhostCeiling = true;
            QueueTask(Handed::State, 0, [] {
                console->Print("The ghost server sent more than %u players: the others are not shown.\n",
                               static_cast<unsigned>(MaxGhosts));
            });
        }
        return;
    } else {
        ghosts.push_back(ghost);
    }
    // Name and map are copied into the task, since a LEVEL_CHANGE may alter the ghost before the
    // line is shown.
    QueueLine(ghost->name.size() + ghost->currentMap.size(), [name = ghost->name, map = ghost->currentMap] {
        GhostToast(map.empty() ? Utils::Format("%s has connected in the menu!", name.c_str())
                               : Utils::Format("%s has connected in %s!", name.c_str(), map.c_str()));
    });
    QueueGhostPass();
}

// Runs on the network thread. A payload that does not decode is dropped and the connection goes
// on. Ghost data changes at once under ghostsMutex, while anything shown or run is queued. The
// cases that answer the server do so without that mutex, as SendTcp requires.
void GhostNetClient::HandleMessage(std::span<const std::uint8_t> payload, bool fromUdp) {
    const auto message = GhostProtocol::DecodeServerMessage(payload);
    if (!message) {
        return;
    }
    const auto& m = *message;
    switch (static_cast<GhostMessage>(m.kind)) {
    case GhostMessage::PING: {
        // A ping sent at 5000 and answered at 5042 shows 42 ms. It is measured here, on arrival,
        // so the wait in the queue does not count.
        const int elapsed = static_cast<int>(Clock::NowMs() - pingStart.load());
        QueueLine(0, [elapsed] { client->Chat(ChatRed, "Ping: %d ms", elapsed); });
        break;
    }
    case GhostMessage::JOIN: {
        AddGhost(std::make_shared<GhostEntity>(m.id, Bounded(m.name), m.pose, Bounded(m.map),
                                               SafeModelPath(Bounded(m.model))));
        break;
    }
    case GhostMessage::LEAVE: {
        std::lock_guard lock(ghostsMutex);
        auto found = FindGhost(m.id);
        if (found != ghosts.end()) {
            // Taken out before the erase, because the name is still needed and Retire may have to
            // keep the ghost for its prop.
            std::shared_ptr<GhostEntity> ghost = std::move(*found);
            ghosts.erase(found);
            QueueLine(ghost->name.size(), [name = ghost->name] {
                GhostToast(Utils::Format("%s has disconnected!", name.c_str()));
            });
            Retire(std::move(ghost));
            QueueGhostPass();
        }
        break;
    }
    case GhostMessage::SERVER_STOP:
        DropConnection();
        break;
    case GhostMessage::LEVEL_CHANGE: {
        std::lock_guard lock(ghostsMutex);
        auto found = FindGhost(m.id);
        if (found != ghosts.end()) {
            auto& ghost = **found;
            ghost.currentMap = Bounded(m.map);
            QueueLine(ghost.name.size() + ghost.currentMap.size(),
                      [id = m.id, name = ghost.name, map = ghost.currentMap, split = m.splitTicks,
                       total = m.totalTicks] { ShowLevelChange(id, name, map, split, total); });
            QueueGhostPass();
        }
        break;
    }
    case GhostMessage::KEEP_ALIVE: {
        // The server's token goes back the way it came, whatever ghost_TCP_only says.
        auto reply = Header(GhostMessage::KEEP_ALIVE, ownId);
        reply.U32(m.token);
        if (fromUdp) {
            SendUdp(reply.Payload());
        } else {
            SendTcp(reply.Frame());
        }
        break;
    }
    case GhostMessage::CHAT: {
        if (GetGhostById(m.id)) {
            // The speaker is looked up again when the line is shown, perhaps some frames later:
            // one who has left by then is not quoted.
            QueueLine(m.text.size(), [this, id = m.id, text = m.text] {
                auto ghost = GetGhostById(id);
                if (ghost) {
                    std::string speaker;
                    {
                        std::lock_guard lock(ghostsMutex);
                        speaker = ghost->name;
                    }
                    client->Chat(ChatPlayer, "%s: %s", speaker.c_str(), text.c_str());
                }
            });
        }
        break;
    }
    case GhostMessage::COUNTDOWN:
        // Step 0 hands over the commands and the length and is acknowledged with a 1; step 1
        // starts what was set up.
        if (m.step == 0) {
            SetupCountdown(m.beforeCommands, m.afterCommands, m.seconds);
            auto ack = Header(GhostMessage::COUNTDOWN, ownId);
            ack.U8(1);
            SendTcp(ack.Frame());
        } else if (m.step == 1) {
            StartCountdown();
        }
        break;
    // Poses are stored directly, without a task or a share of the line budget; SmoothGhosts picks
    // them up on its next pass.
    case GhostMessage::POSE: {
        std::lock_guard lock(ghostsMutex);
        auto found = FindGhost(m.id);
        if (found != ghosts.end()) {
            (*found)->UpdatePose(m.pose, true);
        }
        break;
    }
    case GhostMessage::RUN_FINISHED: {
        std::lock_guard lock(ghostsMutex);
        auto found = FindGhost(m.id);
        if (found != ghosts.end()) {
            QueueLine((*found)->name.size() + m.text.size(), [name = (*found)->name, text = m.text] {
                if (ghost_show_advancement.GetBool()) {
                    GhostToast(Utils::Format("%s has finished in %s", name.c_str(), text.c_str()));
                }
            });
        }
        break;
    }
    case GhostMessage::MODEL_CHANGE: {
        std::lock_guard lock(ghostsMutex);
        auto found = FindGhost(m.id);
        if (found == ghosts.end()) {
            break;
        }
        (*found)->modelName = SafeModelPath(Bounded(m.model));
        (*found)->propOutdated = true;
        QueueGhostPass();
        break;
    }
    }
}

void GhostNetClient::ShowLevelChange(std::uint32_t id, const std::string& name, const std::string& map,
                                     std::uint32_t split, std::uint32_t total) {
    // A player who has left since says nothing more.
    if (!ghost_show_advancement.GetBool() || !ghostNetClient.GetGhostById(id)) {
        return;
    }
    // LevelChangeText wants a negative split for "no times". Other counts are widened to 64 bits,
    // so 3,000,000,000 ticks stay positive.
    const bool noTimes = split == GhostProtocol::NoTicks;
    GhostToast(LevelChangeText(name, map, noTimes ? -1 : std::int64_t{split}, total));
}

// Only a held level start waits for the others, and its countdown is set once: a countdown set
// outside a hold would unpause the game at the player's next pause of their own.
void GhostNetClient::CheckReadiness() {
    if (ghost_sync.GetBool() && syncUi.isActive && !syncUi.countdownEnd && CheckAllReady()) {
        syncUi.StartCountdown();
    }
}

void GhostNetClient::SendPose() {
    // Stays all zero, and is sent so, when there is no local player.
    GhostPose pose{};
    if (void* player = client->GetPlayer(engine->GetLocalPlayerIndex())) {
        const Vector3f origin = client->GetAbsOrigin(player);
        const EulerAngles angles = client->GetAbsAngles(player);
        pose = {origin.x, origin.y, origin.z, angles.x, angles.y, angles.z};
    }
    auto out = Header(GhostMessage::POSE, ownId);
    out.Pose(pose);
    if (ghost_TCP_only.GetBool()) {
        SendTcp(out.Frame(), true);
    } else {
        SendUdp(out.Payload());
    }
}

void GhostNetClient::SendLevelChange() {
    const std::string map = CurrentMap();
    // The last map the server was told of; ShowJoined compares it with the current one.
    announcedMap = map;
    GhostToast(LevelChangeText(name, map, splitTicks, totalTicks));
    auto out = Header(GhostMessage::LEVEL_CHANGE, ownId);
    // The counts travel unsigned: a split of -1 goes out as 4,294,967,295.
    out.String(map).U32(static_cast<std::uint32_t>(splitTicks)).U32(static_cast<std::uint32_t>(totalTicks));
    SendTcp(out.Frame());
}

void GhostNetClient::SendRunFinished() {
    const std::string time = TickTime(SpeedrunTimer::GetTotalTicks());
    GhostToast(Utils::Format("%s has finished in %s", name.c_str(), time.c_str()));
    auto out = Header(GhostMessage::RUN_FINISHED, ownId);
    // Sent as finished text, which the receiving side shows as it stands.
    out.String(time);
    SendTcp(out.Frame());
}

void GhostNetClient::SetModel(const std::string& model) {
    // Kept without a connection too, for the next join request to carry.
    modelName = model;
    if (isConnected) {
        auto out = Header(GhostMessage::MODEL_CHANGE, ownId);
        out.String(model);
        SendTcp(out.Frame());
    }
}

void GhostNetClient::SendChat(const std::string& text) {
    auto out = Header(GhostMessage::CHAT, ownId);
    out.String(text);
    SendTcp(out.Frame());
    client->Chat(ChatPlayer, "%s: %s", name.c_str(), text.c_str());
}

void GhostNetClient::SendPing() {
    // Set before the frame goes out, or a quick reply could be measured from the previous ping.
    pingStart = Clock::NowMs();
    SendTcp(Header(GhostMessage::PING, ownId).Frame());
}

// The caller holds ghostsMutex, and the iterator is good only as long as it does. An id occurs
// once in the list, because Join and AddGhost replace an existing entry.
GhostNetClient::GhostList::iterator GhostNetClient::FindGhost(std::uint32_t id) {
    return std::find_if(ghosts.begin(), ghosts.end(), [id](const auto& ghost) { return ghost->id == id; });
}

// The shared pointer keeps the ghost alive after the lock is released, but its fields still need
// ghostsMutex: the network thread may be changing them.
std::shared_ptr<GhostEntity> GhostNetClient::GetGhostById(std::uint32_t id) {
    std::lock_guard lock(ghostsMutex);
    auto found = FindGhost(id);
    return found != ghosts.end() ? *found : nullptr;
}

// Must run after a change of the local map or a ghost's, and before anything that goes by the two
// flags: SpawnProps, CheckAllReady, SmoothGhosts and DrawNames.
void GhostNetClient::UpdateSameMap() {
    const std::string map = CurrentMap();
    const int index = MapIndex(map);
    std::lock_guard lock(ghostsMutex);
    for (auto& ghost : ghosts) {
        ghost->sameMap = !ghost->currentMap.empty() && ghost->currentMap == map;
        // With the local map at index 4, a ghost at 6 is ahead and one at 2 is not. A local map
        // without an index puts nobody ahead.
        ghost->isAhead = index != -1 && index < MapIndex(ghost->currentMap);
    }
}

void GhostNetClient::SpawnProps() {
    std::lock_guard lock(ghostsMutex);
    for (auto& ghost : ghosts) {
        if (ghost->sameMap) {
            ghost->CreateProp();
        }
    }
}

// The ghosts stay listed, so SpawnProps or the next ghost pass can give them props again.
void GhostNetClient::DeleteGhostEntities() {
    std::lock_guard lock(ghostsMutex);
    for (auto& ghost : ghosts) {
        ghost->DeleteEntity();
    }
}

void GhostNetClient::SmoothGhosts() {
    const std::int64_t now = Clock::NowMs();
    std::lock_guard lock(ghostsMutex);
    for (auto& ghost : ghosts) {
        if (!ghost->sameMap) {
            continue;
        }
        // The share of the update interval that has passed: 25 ms into an interval of 50 gives
        // 0.5, and 75 ms gives 1.5, handed to Lerp uncapped. An interval of 0 must not be divided
        // by and counts as 1.
        const float t = ghost->updateInterval == 0 ? 1.0f
                                                   : static_cast<float>(now - ghost->lastUpdate) /
                                                         static_cast<float>(ghost->updateInterval);
        ghost->Lerp(t);
    }
}

void GhostNetClient::DrawNames(HudContext* ctx) {
    if (client->GetPlayer(engine->GetLocalPlayerIndex()) == nullptr) {
        return;
    }
    std::lock_guard lock(ghostsMutex);
    for (std::size_t i = 0; i < ghosts.size(); ++i) {
        if (ghosts[i]->sameMap) {
            // The place in the list serves as the group, so two ghosts never share one in a frame.
            ghosts[i]->DrawName(ctx, static_cast<int>(i));
        }
    }
}

// Sorts the ghosts into the two id lists that SyncUi paints. True when nobody is waited for, which
// includes an empty list.
bool GhostNetClient::CheckAllReady() {
    syncUi.readyIds.clear();
    syncUi.waitingIds.clear();
    std::lock_guard lock(ghostsMutex);
    for (const auto& ghost : ghosts) {
        (ghost->isAhead || ghost->sameMap ? syncUi.readyIds : syncUi.waitingIds).push_back(ghost->id);
    }
    return syncUi.waitingIds.empty();
}

// Runs on the network thread, so the commands to run first go to the game thread as a line. The
// rest is stored under ghostsMutex, and countdownPending arms it for one StartCountdown.
void GhostNetClient::SetupCountdown(const std::string& before, const std::string& after,
                                    std::uint32_t seconds) {
    if (!before.empty()) {
        // Commands from the server run as received, on the engine's restricted path.
        QueueLine(before.size(), [before] { engine->ExecuteCommand(before.c_str()); });
    }
    std::lock_guard lock(ghostsMutex);
    afterCountdownCommands = after;
    countdownLeft = seconds;
    // A countdown of 0 seconds runs its closing commands without a "GO!".
    printGo = seconds != 0;
    countdownTick = Clock::NowMs();
    countdownPending = true;
}

void GhostNetClient::StartCountdown() {
    std::lock_guard lock(ghostsMutex);
    // A step 1 repeated, or one without its step 0, would run old commands again.
    if (!countdownPending) {
        return;
    }
    countdownPending = false;
    const std::int64_t now = Clock::NowMs();
    // Comes to the setup time plus the lead, however late step 1 arrives. Set up at 10,000 and
    // started at 10,200: 10,200 + 3000 - 200 = 13,000. TickCountdown adds a step, so the first
    // number shows at 14,000.
    countdownTick = now + CountdownLeadMs - (now - countdownTick);
    isCountdownActive = true;
}

// Takes one step per second at most. What to show is copied under the lock, and the chat and the
// commands run after its release. With 3 seconds it prints 3, 2 and 1, and a step later "GO!"
// together with the closing commands.
void GhostNetClient::TickCountdown() {
    std::uint32_t number = 0;
    bool go = false;
    std::string after;
    {
        std::lock_guard lock(ghostsMutex);
        const std::int64_t now = Clock::NowMs();
        // Until the lead is over, countdownTick lies in the future and the difference is negative.
        if (!isCountdownActive || now - countdownTick < CountdownStepMs) {
            return;
        }
        number = countdownLeft;
        if (number == 0) {
            go = printGo;
            after = afterCountdownCommands;
            isCountdownActive = false;
        }
        countdownLeft -= 1;
        countdownTick = now;
    }
    if (number != 0) {
        client->Chat(ChatPlayer, "%u...", static_cast<unsigned>(number));
        return;
    }
    if (go) {
        client->Chat(ChatRed, "0! GO!");
    }
    if (!after.empty()) {
        engine->ExecuteCommand(after.c_str());
    }
}

void GhostNetClient::OnPreTick(Event::PreTick) {
    auto& self = ghostNetClient;
    if (!self.isConnected || !InGame()) {
        return;
    }
    const std::int64_t now = Clock::NowMs();
    // With a rate of 50 the next pose goes out once 51 ms have passed. The time moves on during a
    // pause too, though no pose is sent.
    if (now > self.lastPoseSend + ghost_update_rate.GetInt()) {
        if (!engine->IsPaused()) {
            self.SendPose();
        }
        self.lastPoseSend = now;
    }
    // Picks up a change of the variable during the connection.
    self.waitMilliseconds = std::min(ghost_update_rate.GetInt(), LongestWaitMs);
    self.SmoothGhosts();
    bool counting = false;
    {
        std::lock_guard lock(self.ghostsMutex);
        counting = self.isCountdownActive;
    }
    if (counting) {
        self.TickCountdown();
    }
}

// Holds a new level's start until the others have caught up. It only asks for the pause;
// CheckReadiness later starts the countdown, and SyncUi::Paint unpauses at its end.
void GhostNetClient::SynchronisedStart() {
    if (!ghost_sync.GetBool()) {
        return;
    }
    if (skipNextSync) {
        // Skips one start only, and only with ghost_sync on: with it off, the flag is kept.
        skipNextSync = false;
        return;
    }
    // CheckAllReady stands first so that it fills the lists for Paint. Loading the same map again
    // is not held.
    if (!CheckAllReady() && session != nullptr && CurrentMap() != session->previousMap) {
        engine->ghostSyncPause = true;
        syncUi.isActive = true;
    }
}

void GhostNetClient::OnSessionStart(Event::SessionStart) {
    auto& self = ghostNetClient;
    if (!self.isConnected) {
        return;
    }
    // The order matters: SpawnProps and SynchronisedStart both go by the flags that UpdateSameMap
    // sets for the new map.
    self.SendLevelChange();
    self.UpdateSameMap();
    self.SpawnProps();
    self.SynchronisedStart();
}

SyncUi::SyncUi() : Hud(HudType::Paused, false, 0) {}

bool SyncUi::GetCurrentSize(int& width, int& height) {
    return Hud::GetCurrentSize(width, height);
}

void SyncUi::StartCountdown() {
    // The end time also marks the countdown as running: CheckReadiness starts none while it is
    // set.
    countdownEnd = Clock::NowMs() + SyncCountdownMs;
}

void SyncUi::EndHold() {
    // Remembered before the flags are cleared: without a hold, the unpause below would end a pause
    // of the player's own.
    const bool held = isActive;
    isActive = false;
    countdownEnd.reset();
    if (!held || engine == nullptr) {
        return;
    }
    // The hold's pause may not have been issued yet.
    if (engine->ghostSyncPause) {
        engine->ghostSyncPause = false;
        return;
    }
    engine->ExecuteCommand("unpause");
}

void SyncUi::Paint(int slot) {
    if (slot != 0 || surface == nullptr || engine == nullptr) {
        return;
    }
    const std::int64_t now = Clock::NowMs();
    // The countdown has no timer of its own: the first paint at or after its end lifts the hold
    // and unpauses.
    if (countdownEnd && now >= *countdownEnd) {
        countdownEnd.reset();
        isActive = false;
        engine->ExecuteCommand("unpause");
    }
    if (!isActive) {
        return;
    }
    constexpr int Font = 6;
    const Color white{255, 255, 255, 255};
    const Color grey{200, 200, 200, 255};
    int width = 0, height = 0;
    engine->GetScreenSize(width, height);
    surface->DrawRect(Color{0, 0, 0, 192}, 0, 0, width, height);
    const int centre = width / 2;
    if (countdownEnd) {
        // Rounded up, so 3000 ms shows 3, 2001 still 3, 2000 shows 2 and the last millisecond 1.
        // Zero is never drawn, since the end was handled above.
        const int seconds = static_cast<int>((*countdownEnd - now + 999) / 1000);
        const int textWidth = surface->GetTextWidth(Font, "%d", seconds);
        surface->DrawText(Font, centre - textWidth / 2, 100, white, "%d", seconds);
        return;
    }
    const int lineHeight = surface->GetFontHeight(Font);
    constexpr int Gap = 20;
    constexpr int Top = 100;
    const int waitingWidth = surface->GetTextWidth(Font, "Waiting for:");
    surface->DrawText(Font, centre - Gap - waitingWidth, Top, white, "Waiting for:");
    surface->DrawText(Font, centre + Gap, Top, white, "Ready:");
    // One name per row. The waiting column ends left of the centre, so each name's width sets its
    // start; the ready column starts right of the centre. The ids may be older than the list, and
    // a ghost that has left takes no row.
    auto column = [&](const std::vector<std::uint32_t>& ids, bool rightAligned) {
        int y = Top + lineHeight + 15;
        for (const std::uint32_t id : ids) {
            auto ghost = ghostNetClient.GetGhostById(id);
            if (!ghost) {
                continue;
            }
            std::string shown;
            {
                std::lock_guard lock(ghostNetClient.ghostsMutex);
                shown = ghost->name;
            }
            const int x =
                rightAligned ? centre - Gap - surface->GetTextWidth(Font, "%s", shown.c_str()) : centre + Gap;
            surface->DrawText(Font, x, y, grey, "%s", shown.c_str());
            y += lineHeight + 5;
        }
    };
    column(waitingIds, true);
    column(readyIds, false);
}

namespace {

constexpr const char* connectHelp = "ghost_connect <ip address> <port> - connect to the server\n"
                                    "ex: 'localhost 53000' - '127.0.0.1 53000' - '203.0.113.7 53000'.\n";

void ConnectCommand(const CommandArgs& args) {
    auto& self = ghostNetClient;
    if (args.ArgC() < 2) {
        console->Print("%s", connectHelp);
        return;
    }
    if (self.name.empty()) {
        console->Print("Please change your name with \"ghost_name\" before connecting to the server.\n");
        return;
    }
    // Connect relies on this test: it would otherwise wait for the running connection's thread.
    if (self.isConnected || self.isConnecting) {
        console->Print("You must disconnect from your current ghost server before connecting to another.\n");
        return;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(args[2]));
    self.Connect(args[1], port);
}

void DisconnectCommand(const CommandArgs&) {
    ghostNetClient.Disconnect();
}

void MessageCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("ghost_message - send message to other players\n");
        return;
    }
    if (!ghostNetClient.isConnected) {
        console->Print("You are not connected to a ghost server.\n");
        return;
    }
    // The console splits the line at spaces, so the words are joined again with single ones.
    std::string text = args[1];
    for (int i = 2; i < args.ArgC(); ++i) {
        text += ' ';
        text += args[i];
    }
    ghostNetClient.SendChat(text);
}

void NameCommand(const CommandArgs& args) {
    // The server learns the name from the join request only, so a change now would not reach it.
    if (ghostNetClient.isConnected || ghostNetClient.isConnecting) {
        console->Print("Cannot change name while connected to a server.\n");
        return;
    }
    ghostNetClient.name = args[1];
}

void PingCommand(const CommandArgs&) {
    // Without a connection SendTcp sends nothing, so no reply line appears.
    ghostNetClient.SendPing();
}

} // namespace

MOX_COMMAND(ghost_connect, "ghost_connect", ConnectCommand, connectHelp);
MOX_COMMAND(ghost_disconnect, "ghost_disconnect", DisconnectCommand, "ghost_disconnect - disconnect\n");
MOX_COMMAND(ghost_message, "ghost_message", MessageCommand,
            "ghost_message - send message to other players\n");
MOX_COMMAND(ghost_name, "ghost_name", NameCommand, "ghost_name - change your online name\n");
MOX_COMMAND(ghost_ping, "ghost_ping", PingCommand, "Pong!\n");
