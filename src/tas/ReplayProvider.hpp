#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"

struct UserCommand;

// One recorded input step of one player view.
struct ReplayFrame {
    EulerAngles viewAngles;
    float forwardMove = 0;
    float sideMove = 0;
    float upMove = 0;
    std::int32_t buttons = 0;
    std::uint8_t impulse = 0;
    std::int16_t mouseDx = 0;
    std::int16_t mouseDy = 0;

    static ReplayFrame From(const UserCommand& command);
    void WriteInto(UserCommand& command) const;
    bool operator==(const ReplayFrame&) const = default;
};

class ReplayView {
public:
    std::vector<ReplayFrame> frames;
    int playIndex = 0;

    void AddFrame(const ReplayFrame& frame) { frames.push_back(frame); }
    bool IsEnd() const { return playIndex >= FrameCount(); }
    void ResetPlayIndex() { playIndex = 0; }
    void TruncateAtPlayIndex();
    int FrameCount() const { return static_cast<int>(frames.size()); }
};

class Replay {
public:
    static constexpr std::size_t MaxNameLength = 259;
    static constexpr const char* UnsavedName = "[unsaved]";

    explicit Replay(int viewCount);
    Replay(int viewCount, const char* name);

    ReplayView* GetView(int index);
    const ReplayView* GetView(int index) const;
    int GetViewCount() const { return static_cast<int>(views.size()); }
    // The frames of view 0.
    int GetFrameCount() const;
    const std::string& Name() const { return name; }

    std::vector<ReplayView> views;

private:
    std::string name;
};

// The replay file: a header line, the view count (from version 1.8 on), then one fixed-size record
// per view for each frame in turn, little-endian, to the end of the file.
namespace ReplayFile {

constexpr std::string_view Header = "mox-tas-replay v1.8";
constexpr std::string_view OldHeader = "mox-tas-replay v1.7";
constexpr std::size_t RecordSize = 33;
constexpr std::size_t ButtonsAt = 0;
constexpr std::size_t ForwardMoveAt = 4;
constexpr std::size_t ImpulseAt = 8;
constexpr std::size_t MouseDxAt = 9;
constexpr std::size_t MouseDyAt = 11;
constexpr std::size_t SideMoveAt = 13;
constexpr std::size_t UpMoveAt = 17;
constexpr std::size_t ViewAnglesAt = 21;
static_assert(ViewAnglesAt + 3 * sizeof(float) == RecordSize);

// A file is read whole: a larger one is refused unread.
constexpr std::uint64_t MaxFileSize = 64u << 20;

// The most frames a view may hold in a replay of `viewCount` views: as many as a file within
// MaxFileSize holds, so that whatever is recorded, merged or exported imports again, and a merge
// cannot double its frames until the memory runs out.
constexpr std::size_t MaxFrames(int viewCount) {
    const std::size_t views = viewCount > 1 ? static_cast<std::size_t>(viewCount) : 1;
    return static_cast<std::size_t>(MaxFileSize - Header.size() - 1 - sizeof(std::int32_t)) /
           (RecordSize * views);
}

enum class ReadStatus { Ok, InvalidFormat, InvalidViewCount };

struct ReadResult {
    ReadStatus status = ReadStatus::InvalidFormat;
    // The view count the file gave, for the message of an invalid one.
    int viewCount = 0;
    std::vector<ReplayView> views;
};

// Every view is written with as many records as the longest view has frames; a shorter view repeats
// its last frame, and an empty one gives empty records.
std::string Write(const Replay& replay);
// A last group of records that the file cuts short is not read.
ReadResult Read(std::string_view bytes);

} // namespace ReplayFile

// Keeps the replays in memory, reads and writes replay files and merges replays. The last replay is
// the current one, which the recorders write and the players play.
class ReplayProvider : public Feature {
public:
    std::vector<Replay*> replays;

    ReplayProvider();
    ~ReplayProvider() override;

    bool HasReplays() const { return !replays.empty(); }
    void CreateReplay();
    Replay* GetCurrentReplay();
    void ClearReplays();
    void Export(const char* name, int index);
    // Reads the file first; only a replay read whole is added, after every replay held so far has
    // been removed when `replaceAll` is set.
    void Import(const char* name, bool replaceAll = false);
    void MergeAll();
    void MergeViews(int replayA, int replayB, int viewA, int viewB);

    static std::string FilePath(const char* name);
};

extern ReplayProvider* replayProvider;

// The engine's player count clamped to the views a replay may have.
int ReplayViewCountForPlayers();
