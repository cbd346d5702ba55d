/*
 * Measures a run as nested sums: the running segment is savedTicks plus the clock's advance since
 * baseTick, a split is its closed segments plus that, and the total is the closed splits plus the
 * current one. Split moves ticks from the running segment into the lists, while Pause and Resume
 * freeze and re-anchor it, so the running segment is read before savedTicks or baseTick is
 * renewed. Update turns map changes into splits, and the session handlers resume or start runs. On
 * the coop host, actions go out stamped with the clock; OnPartnerMessage adopts that clock first,
 * then calls the same functions.
 */
#include "speedrun/SpeedrunTimer.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "demo/GhostNetClient.hpp"
#include "hud/ToastHud.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Server.hpp"
#include "speedrun/PauseTimer.hpp"
#include "speedrun/Session.hpp"
#include "speedrun/SpeedrunExports.hpp"
#include "speedrun/SpeedrunRules.hpp"
#include "speedrun/Stats.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/CoopMessages.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_speedrun_smartsplit, "mox_speedrun_smartsplit", "1", 0.0f, 1.0f,
             "Only split the speedrun timer a maximum of once per map.\n");
MOX_VARIABLE(mox_speedrun_time_pauses, "mox_speedrun_time_pauses", "0", 0.0f, 1.0f,
             "Include time spent paused in the speedrun timer.\n");
MOX_VARIABLE(mox_speedrun_stop_in_menu, "mox_speedrun_stop_in_menu", "0", 0.0f, 1.0f,
             "Automatically stop the speedrun timer when the menu is loaded.\n");
MOX_VARIABLE(mox_speedrun_start_on_load, "mox_speedrun_start_on_load", "0", 0.0f, 2.0f,
             "Automatically start the speedrun timer when a map is loaded. 2 = restart if active.\n");
MOX_VARIABLE(mox_speedrun_offset, "mox_speedrun_offset", "0", 0.0f,
             "Start speedruns with this many ticks on the timer.\n");

SpeedrunTimerState speedrunTimerState{};
std::map<std::string, int> splitTimes;
std::vector<std::map<std::string, int>> runLog;

namespace SpeedrunTimer {

int lastSyncTick = 0;
int syncLocalTick = 0;
int orangeLocalTick = 0;
// Makes GetCurrentTick answer 0 in challenge mode, so a run started as a session begins during
// demo playback is based at 0 and not on the server's challenge time.
bool demoAtSessionStart = false;

} // namespace SpeedrunTimer

namespace {

constexpr const char* MessageTypeName = "srtimer";
constexpr const char* ToastTag = "speedrun";
// The host sends its clock at least this often.
constexpr int SyncEveryTicks = 60;
constexpr std::size_t TickAt = 1;
constexpr std::size_t HeaderSize = 5;

SpeedrunTimerState& state = speedrunTimerState;

bool IsOrange() {
    return engine != nullptr && engine->IsOrange();
}

bool IsCoop() {
    return engine != nullptr && engine->IsCoop();
}

float Seconds(int ticks) {
    return engine->TicksToSeconds(ticks);
}

// Sums of stored ticks are taken wide: an offset near the int's end plus a run would wrap.
template <typename Range>
int SumTicks(const Range& items) {
    std::int64_t ticks = 0;
    for (const auto& item : items) {
        ticks += item.ticks;
    }
    return Utils::SaturateToInt(ticks);
}

bool ChallengeModeRunning() {
    return client != nullptr && client->GetChallengeModeState() == 0;
}

void ShowToast(const std::string& text) {
    ToastHud::AddToast(ToastTag, text, true);
}

} // namespace

int SpeedrunTimer::GetCurrentTick() {
    if (IsOrange()) {
        // Local time is sampled only while a session runs. Between sessions the last sample
        // stands, so the partner's clock holds still.
        if (session != nullptr && session->isRunning) {
            orangeLocalTick = engine->GetTick();
        }
        // The host's tick comes from the other machine: summed wide, it cannot overflow.
        const std::int64_t since = std::max<std::int64_t>(std::int64_t{orangeLocalTick} - syncLocalTick, 0);
        // With a host tick of 5000 received at local tick 200 and a latest sample of 260, this
        // gives 5060. A sample older than the message counts as 0 ticks, so the clock never reads
        // below the host's tick.
        return Utils::SaturateToInt(std::int64_t{lastSyncTick} + since);
    }
    if (!ChallengeModeRunning()) {
        return engine->GetTick();
    }
    if (demoAtSessionStart || server == nullptr) {
        return 0;
    }
    // Dividing by the length of one tick turns seconds into ticks, and rounding keeps a small
    // division error from losing a tick. At 60 ticks a second, 2.5 seconds become 150.
    return static_cast<int>(std::lround(server->GetChallengeTime() / engine->TicksToSeconds(1)));
}

int SpeedrunTimer::GetSegmentTicks() {
    // Tested before isRunning, which is false after a reset too and would give 0 instead of the
    // offset.
    if (state.isReset) {
        return mox_speedrun_offset.GetInt();
    }
    if (!state.isRunning) {
        return 0;
    }
    // With savedTicks 120, baseTick 1000 and the clock at 1300 the segment is 420. While paused
    // the clock is left out and savedTicks alone is the answer.
    std::int64_t ticks = state.savedTicks;
    if (!state.isPaused) {
        ticks += std::int64_t{GetCurrentTick()} - state.baseTick;
    }
    return ticks < 0 ? 0 : Utils::SaturateToInt(ticks);
}

int SpeedrunTimer::GetSplitTicks() {
    return Utils::SaturatingAdd(SumTicks(state.segments), GetSegmentTicks());
}

int SpeedrunTimer::GetTotalTicks() {
    // Still gives the final time after Stop: the splits are kept until the next reset, and the
    // current split is then empty.
    return Utils::SaturatingAdd(SumTicks(state.splits), GetSplitTicks());
}

bool SpeedrunTimer::IsRunning() {
    return state.isRunning;
}

std::string SpeedrunTimer::GetMapOrMenu() {
    std::string map = engine->GetMapName();
    return map.empty() ? "(menu)" : map;
}

void SpeedrunTimer::Start() {
    const bool wasRunning = state.isRunning;
    // A run in progress is logged and counted as a reset here, so wasRunning has to be read first.
    // Passing false keeps a reset message from going to the partner ahead of the start message.
    Reset(false);
    SetExternalAction(wasRunning ? TimerAction::Restart : TimerAction::Start);
    state.isRunning = true;
    state.isReset = false;
    // Set after Reset, which zeroes both fields. The offset becomes part of the first segment: an
    // offset of 100 and 50 ticks of play read as 150.
    state.baseTick = GetCurrentTick();
    state.savedTicks = mox_speedrun_offset.GetInt();
    state.lastMap = GetMapOrMenu();
    state.visitedMaps.push_back(state.lastMap);
    SendToPartner(StartMessage);
    ShowToast("Speedrun started!");
}

void SpeedrunTimer::Split(bool newSplit, const std::string& name, bool sendToPartner) {
    if (!state.isRunning) {
        return;
    }
    // Must come before savedTicks and baseTick are renewed below, as the length is computed from
    // them. In a paused run it is the frozen value.
    state.segments.push_back({name, GetSegmentTicks()});
    int splitTicks = 0;
    if (newSplit) {
        splitTicks = SumTicks(state.segments);
        state.splits.push_back({state.segments, name, splitTicks});
        splitTimes[name] = splitTicks;
        state.segments.clear();
    }
    // The next segment starts from nothing at the current clock. isPaused is left as it was, so
    // after a split made while paused the new segment reads 0 until Resume.
    state.savedTicks = 0;
    state.baseTick = GetCurrentTick();
    if (sendToPartner) {
        SendToPartner(SplitMessage, name, newSplit ? 1 : 0);
    }
    if (newSplit) {
        SetExternalAction(TimerAction::Split);
        const std::string total = Format(Seconds(GetTotalTicks()));
        const std::string split = Format(Seconds(splitTicks));
        ShowToast(Utils::Format("%s\n%s (%s)", name.c_str(), total.c_str(), split.c_str()));
    }
}

void SpeedrunTimer::Pause() {
    if (!state.isRunning || state.isPaused) {
        return;
    }
    // Freezes the segment before isPaused is set; afterwards GetSegmentTicks would return the old
    // savedTicks and lose the ticks since baseTick.
    state.savedTicks = GetSegmentTicks();
    state.isPaused = true;
    SendToPartner(PauseMessage);
    console->Print("Speedrun paused!\n");
}

void SpeedrunTimer::Resume() {
    if (!state.isRunning || !state.isPaused) {
        return;
    }
    // Moving the anchor to now leaves out the time spent paused: frozen at 420 and resumed at
    // clock 2000, the segment reads 430 at 2010.
    state.baseTick = GetCurrentTick();
    state.isPaused = false;
    SendToPartner(ResumeMessage);
    console->Print("Speedrun resumed!\n");
}

void SpeedrunTimer::Stop(const std::string& name) {
    if (!state.isRunning) {
        return;
    }
    const int total = GetTotalTicks();
    if (PlayerStats* first = stats != nullptr ? stats->SlotRecordAt(0) : nullptr) {
        first->counter.AddCompletedRun();
    }
    // Closes the last split while the run still counts as running, since Split ignores a stopped
    // timer. Its message is withheld because the stop message makes the partner close the same
    // split. The log entry below comes after it so that it includes this split.
    Split(true, name, false);
    runLog.push_back(splitTimes);
    SetExternalAction(TimerAction::Stop);
    state.isRunning = false;
    SendToPartner(StopMessage, name);
    if (ghostNetClient.isConnected) {
        ghostNetClient.SendRunFinished();
    }
    AutoStopDemo(total);
}

void SpeedrunTimer::Reset(bool notify) {
    SpeedrunRules::ClearFired();
    // The total must be read before the lists are cleared below. A stopped run skips this block,
    // as Stop has already logged it.
    if (state.isRunning) {
        if (PlayerStats* first = stats != nullptr ? stats->SlotRecordAt(0) : nullptr) {
            first->counter.AddResetTime(Seconds(GetTotalTicks()));
        }
        runLog.push_back(splitTimes);
    }
    splitTimes.clear();
    state.isRunning = false;
    state.isPaused = false;
    state.splitDoneThisLoad = false;
    state.isReset = true;
    state.savedTicks = 0;
    state.baseTick = 0;
    state.segments.clear();
    state.splits.clear();
    state.visitedMaps.clear();
    if (ghostNetClient.isConnected) {
        ghostNetClient.totalTicks = -1;
    }
    // Start and Init reset silently; a reset that is asked for as such also reaches the partner,
    // the external timer and the console.
    if (notify) {
        SendToPartner(ResetMessage);
        SetExternalAction(TimerAction::Reset);
        console->Print("Ready for new speedrun!\n");
    }
}

void SpeedrunTimer::CountPausedTick(Event::PreTick) {
    // Adds to savedTicks and leaves baseTick alone, so these ticks stay in the segment when it is
    // later frozen or closed. A run paused by command gets none.
    if (session->isRunning && pauseTimer != nullptr && pauseTimer->isActive && state.isRunning &&
        !state.isPaused && mox_speedrun_time_pauses.GetBool() && !engine->IsCoop()) {
        state.savedTicks += 1;
    }
}

void SpeedrunTimer::AddLoadSegment() {
    // When Update has closed a segment for this load, closing again would add a nearly empty one.
    // The partner waits for the host's split message instead. The flag is cleared either way, so
    // it covers a single load.
    if (!state.splitDoneThisLoad && !IsOrange()) {
        Split(false, GetMapOrMenu(), true);
    }
    state.splitDoneThisLoad = false;
}

void SpeedrunTimer::OnLoad() {
    SpeedrunRules::TestLoad();
    if (!mox_speedrun_start_on_load.IsRegistered()) {
        return;
    }
    const int startOnLoad = mox_speedrun_start_on_load.GetInt();
    if (startOnLoad == 2 || (startOnLoad == 1 && !state.isRunning)) {
        Start();
    }
}

void SpeedrunTimer::Update() {
    if (state.isRunning && !IsOrange()) {
        std::string map = GetMapOrMenu();
        if (map != state.lastMap) {
            // The menu counts as visited without being stored, so entering it never closes a split
            // while mox_speedrun_smartsplit is on.
            const bool visited =
                map == "(menu)" ||
                std::find(state.visitedMaps.begin(), state.visitedMaps.end(), map) != state.visitedMaps.end();
            if (!visited) {
                state.visitedMaps.push_back(map);
            }
            // Going from A to B and back to A with the option on gives a split on entering B and
            // only a segment on re-entering A; with it off, both changes split.
            const bool newSplit = !(visited && mox_speedrun_smartsplit.GetBool());
            // Named after the map being left.
            Split(newSplit, state.lastMap, true);
            if (newSplit && ghostNetClient.isConnected) {
                // Read after Split, so the total ends at the split just closed. With 600 reported
                // before and 900 now, splitTicks is 300.
                const int total = GetTotalTicks();
                const int previous = ghostNetClient.totalTicks == -1 ? 0 : ghostNetClient.totalTicks;
                ghostNetClient.splitTicks = total - previous;
                ghostNetClient.totalTicks = total;
            }
            state.splitDoneThisLoad = true;
            state.lastMap = std::move(map);
        }
    }
    if (IsCoop() && !IsOrange()) {
        const int tick = GetCurrentTick();
        // Besides the regular interval, a clock that has gone back is sent at once; waiting for it
        // to pass the old tick would leave the partner on a stale value. After a sync at 500 the
        // next goes out at 560, or immediately at 499 or below.
        if (tick < lastSyncTick || std::int64_t{tick} >= std::int64_t{lastSyncTick} + SyncEveryTicks) {
            SendToPartner(TickSync);
            lastSyncTick = tick;
        }
    }
    SetExternalTotal(GetTotalTicks());
}

void SpeedrunTimer::Init() {
    CreateExternalBlock();
    // Sets isReset, which the zeroed record lacks, so the timer shows the offset before the first
    // run. Done before partner messages are registered.
    Reset(false);
    CoopMessages::Register(MessageTypeName, OnPartnerMessage);
    SpeedrunRules::ResetCategories();
}

namespace {

struct SplitTime {
    int whole;
    int ms;
};

SplitTime SplitSeconds(float seconds) {
    // Beyond the largest time the texts show, floor's int would be undefined.
    const double t = std::isfinite(seconds)
                         ? std::clamp<double>(seconds, -SpeedrunTimer::MaxSeconds, SpeedrunTimer::MaxSeconds)
                         : 0.0;
    int whole = static_cast<int>(std::floor(t));
    int ms = static_cast<int>(std::lround((t - whole) * 1000.0));
    // Rounding can give a full 1000: 59.9996 seconds splits into 59 and 1000, which is carried to
    // 60 and 0. Format tests the size after this carry and so prints 1:00.000.
    if (ms >= 1000) {
        ++whole;
        ms = 0;
    }
    return {whole, ms};
}

} // namespace

std::string SpeedrunTimer::Format(float seconds) {
    const auto [whole, ms] = SplitSeconds(seconds);
    char text[32];
    if (whole < 60) {
        std::snprintf(text, sizeof(text), "%i.%03i", whole, ms);
    } else if (whole < 3600) {
        std::snprintf(text, sizeof(text), "%i:%02i.%03i", whole / 60, whole % 60, ms);
    } else {
        const int minutes = whole / 60;
        std::snprintf(text, sizeof(text), "%i:%02i:%02i.%03i", minutes / 60, minutes % 60, whole % 60, ms);
    }
    return text;
}

std::string SpeedrunTimer::FormatHms(float seconds) {
    const auto [whole, ms] = SplitSeconds(seconds);
    const int minutes = whole / 60;
    char text[32];
    std::snprintf(text, sizeof(text), "%i:%02i:%02i.%03i", minutes / 60, minutes % 60, whole % 60, ms);
    return text;
}

namespace {

struct HmsFields {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    float fraction = 0.0f;
};

// None for text with fewer than two fields.
std::optional<HmsFields> ReadHms(const std::string& text) {
    HmsFields fields;
    // The digits after the dot are read as a count of milliseconds, 500 in "1:02:03.500", which
    // makes 3723.5 seconds. Absent fields keep their 0, so "1:30" is one hour and thirty minutes.
    const int read = std::sscanf(text.c_str(), "%d:%d:%d.%f", &fields.hours, &fields.minutes, &fields.seconds,
                                 &fields.fraction);
    if (read < 2) {
        return std::nullopt;
    }
    return fields;
}

} // namespace

float SpeedrunTimer::ParseHms(const std::string& text) {
    const auto fields = ReadHms(text);
    if (!fields) {
        return 0.0f;
    }
    return static_cast<float>(fields->hours) * 3600.0f + static_cast<float>(fields->minutes) * 60.0f +
           static_cast<float>(fields->seconds) + fields->fraction * 0.001f;
}

double SpeedrunTimer::ParseHmsWide(const std::string& text) {
    const auto fields = ReadHms(text);
    if (!fields) {
        return 0.0;
    }
    return static_cast<double>(fields->hours) * 3600.0 + static_cast<double>(fields->minutes) * 60.0 +
           static_cast<double>(fields->seconds) + static_cast<double>(fields->fraction) * 0.001;
}

void SpeedrunTimer::PrintResult() {
    if (state.isReset) {
        console->Print("No active or completed speedrun!\n");
        return;
    }
    std::int64_t cumulative = 0;
    const auto time = [](std::int64_t ticks) { return Format(Seconds(Utils::SaturateToInt(ticks))); };
    const auto printSegment = [&](const char* name, int ticks) {
        cumulative += ticks;
        console->Print("    %s - %s (%d) - %s\n", name, time(ticks).c_str(), ticks, time(cumulative).c_str());
    };
    for (const auto& split : state.splits) {
        cumulative += split.ticks;
        console->Print("%s - %s (%d) - %s\n", split.name.c_str(), time(split.ticks).c_str(), split.ticks,
                       time(cumulative).c_str());
        // A single segment's line would only repeat the split's. With more, the split's ticks are
        // taken back out and added again segment by segment: at 1000 after a split of 600,
        // cumulative drops to 400 and climbs back to 1000.
        if (split.segments.size() > 1) {
            cumulative -= split.ticks;
            for (const auto& segment : split.segments) {
                printSegment(segment.name.c_str(), segment.ticks);
            }
        }
    }
    if (state.isRunning) {
        console->Print("[current split]\n");
        for (const auto& segment : state.segments) {
            printSegment(segment.name.c_str(), segment.ticks);
        }
        const int ticks = GetSegmentTicks();
        cumulative += ticks;
        console->Print("    [current segment] - %s (%d) - %s\n", time(ticks).c_str(), ticks,
                       time(cumulative).c_str());
    }
    const int total = GetTotalTicks();
    console->Print("Total: %d (%s)\n", total, time(total).c_str());
}

namespace {

std::string Payload(std::uint8_t type, int tick, std::string_view name, int newSplit) {
    std::string payload(HeaderSize, '\0');
    payload[0] = static_cast<char>(type);
    // As an unsigned value a negative tick shifts out bit by bit too. Tick 300 is stored as the
    // bytes 44, 1, 0, 0.
    const auto value = static_cast<std::uint32_t>(tick);
    for (std::size_t i = 0; i < 4; ++i) {
        payload[TickAt + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
    if (newSplit >= 0) {
        payload.push_back(newSplit != 0 ? 1 : 0);
    }
    payload.append(name);
    return payload;
}

} // namespace

std::string SpeedrunTimer::BuildMessage(std::uint8_t type, int tick, const std::optional<std::string>& name,
                                        int newSplit) {
    // A name the chat cannot carry whole is cut: the action itself must reach the partner.
    return CoopMessages::FitText(MessageTypeName, name.value_or(""), [&](std::string_view shown) {
        return Payload(type, tick, shown, newSplit);
    });
}

void SpeedrunTimer::SendToPartner(std::uint8_t type, const std::optional<std::string>& name, int newSplit) {
    // Sends nothing on the partner, so an action replayed there is not echoed to the host.
    if (!IsCoop() || IsOrange()) {
        return;
    }
    const std::string payload = BuildMessage(type, GetCurrentTick(), name, newSplit);
    CoopMessages::Send(MessageTypeName, payload.data(), static_cast<int>(payload.size()));
}

void SpeedrunTimer::OnPartnerMessage(const void* data, int size) {
    if (!IsOrange() || size < static_cast<int>(HeaderSize)) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t tick = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        tick |= std::uint32_t{bytes[TickAt + i]} << (8 * i);
    }
    // The clock is set before the action runs, so that a start or split is measured at the host's
    // tick and not at the partner's own estimate.
    lastSyncTick = static_cast<int>(tick);
    syncLocalTick = engine->GetTick();
    SetExternalTotal(GetTotalTicks());
    // The name has no terminator; its length is what remains of the message. The offset must not
    // exceed size or that length would wrap, which the header test and the split case's own test
    // ensure.
    const auto nameFrom = [&](int at) {
        return std::string(reinterpret_cast<const char*>(bytes) + at, static_cast<std::size_t>(size - at));
    };
    switch (bytes[0]) {
    case StartMessage:
        Start();
        break;
    case PauseMessage:
        Pause();
        break;
    case ResumeMessage:
        Resume();
        break;
    case StopMessage:
        Stop(nameFrom(static_cast<int>(HeaderSize)));
        break;
    case SplitMessage:
        if (size >= static_cast<int>(HeaderSize) + 1) {
            Split(bytes[HeaderSize] != 0, nameFrom(static_cast<int>(HeaderSize) + 1), true);
        }
        break;
    case ResetMessage:
        Reset(true);
        break;
    // TickSync ends here, as taking over the clock above was all it had to do.
    default:
        break;
    }
}

void SpeedrunTimer::TickRules(Event::PostTick tick) {
    const bool playing =
        engine != nullptr && engine->demoplayer != nullptr && engine->demoplayer->IsPlaying();
    if (tick.simulating || playing) {
        SpeedrunRules::TickRules();
    }
}

void SpeedrunTimer::MarkDemoAtSessionStart(Event::SessionStart) {
    // Has to run before OnSessionStart, and ClearDemoAtSessionStart after it, since the flag is
    // read when OnLoad starts a run.
    if (engine != nullptr && engine->demoplayer != nullptr && engine->demoplayer->IsPlaying()) {
        demoAtSessionStart = true;
    }
}

void SpeedrunTimer::OnSessionStart(Event::SessionStart) {
    // In coop this passes only on the host in challenge mode; otherwise neither the resume nor the
    // start on load happens here.
    if (IsCoop() && !(ChallengeModeRunning() && !IsOrange())) {
        return;
    }
    if (!IsOrange()) {
        // Comes before OnLoad, so that a paused run goes on from the new session's clock and
        // counts as running when the start option is tested.
        Resume();
    }
    OnLoad();
}

void SpeedrunTimer::ClearDemoAtSessionStart(Event::SessionStart) {
    demoAtSessionStart = false;
}

namespace {

void StartCommand(const CommandArgs&) {
    SpeedrunTimer::Start();
}
void StopCommand(const CommandArgs&) {
    SpeedrunTimer::Stop(SpeedrunTimer::GetMapOrMenu());
}
// A name used twice keeps both entries in splits, while splitTimes holds the later one.
void SplitCommand(const CommandArgs&) {
    SpeedrunTimer::Split(true, SpeedrunTimer::GetMapOrMenu(), true);
}
void PauseCommand(const CommandArgs&) {
    SpeedrunTimer::Pause();
}
void ResumeCommand(const CommandArgs&) {
    SpeedrunTimer::Resume();
}
void ResetCommand(const CommandArgs&) {
    SpeedrunTimer::Reset(true);
}
void ResultCommand(const CommandArgs&) {
    SpeedrunTimer::PrintResult();
}

} // namespace

MOX_COMMAND(mox_speedrun_start, "mox_speedrun_start", StartCommand,
            "mox_speedrun_start - start the speedrun timer\n");
MOX_COMMAND(mox_speedrun_stop, "mox_speedrun_stop", StopCommand,
            "mox_speedrun_stop - stop the speedrun timer\n");
MOX_COMMAND(mox_speedrun_split, "mox_speedrun_split", SplitCommand,
            "mox_speedrun_split - perform a split on the speedrun timer\n");
MOX_COMMAND(mox_speedrun_pause, "mox_speedrun_pause", PauseCommand,
            "mox_speedrun_pause - pause the speedrun timer\n");
MOX_COMMAND(mox_speedrun_resume, "mox_speedrun_resume", ResumeCommand,
            "mox_speedrun_resume - resume the speedrun timer\n");
MOX_COMMAND(mox_speedrun_reset, "mox_speedrun_reset", ResetCommand,
            "mox_speedrun_reset - reset the speedrun timer\n");
MOX_COMMAND(mox_speedrun_result, "mox_speedrun_result", ResultCommand,
            "mox_speedrun_result - print the speedrun result\n");
