/*
 * Holds the replays in memory, converts them to and from their file form and combines them into
 * new ones. The provider owns a list of heap-allocated replays whose last entry is the current
 * one; recordings, imports and merges append to it, so each of them changes what is current.
 * Import checks the name, reads the bytes, parses them and only then touches the list, while
 * Export checks the replay before it writes. The frame limit behind FitsView is applied before
 * exports and merges, so that their results stay within the size Import accepts. The console
 * commands at the end check their arguments and pass the work to the provider.
 */
#include "tas/ReplayProvider.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/Utils.hpp"

ReplayProvider* replayProvider = nullptr;

// Takes over the input fields alone. WriteInto sets the same fields and leaves the rest of the
// command, such as its number, as the game made it, so a field added to one must be added to the
// other.
ReplayFrame ReplayFrame::From(const UserCommand& command) {
    ReplayFrame frame;
    frame.viewAngles = command.viewAngles;
    frame.forwardMove = command.forwardMove;
    frame.sideMove = command.sideMove;
    frame.upMove = command.upMove;
    frame.buttons = command.buttons;
    frame.impulse = command.impulse;
    frame.mouseDx = command.mouseDx;
    frame.mouseDy = command.mouseDy;
    return frame;
}

void ReplayFrame::WriteInto(UserCommand& command) const {
    command.viewAngles = viewAngles;
    command.forwardMove = forwardMove;
    command.sideMove = sideMove;
    command.upMove = upMove;
    command.buttons = buttons;
    command.impulse = impulse;
    command.mouseDx = mouseDx;
    command.mouseDy = mouseDy;
}

// Drops the frame at the play index and all after it: with 10 frames and index 3, frames 0 to 2
// remain and the view is at its end. The range check matters because resize would add blank frames
// for a larger index and turn a negative one into a huge size.
void ReplayView::TruncateAtPlayIndex() {
    if (playIndex >= 0 && playIndex < FrameCount()) {
        frames.resize(static_cast<std::size_t>(playIndex));
    }
}

Replay::Replay(int viewCount) : Replay(viewCount, UnsavedName) {}

// A negative view count gives a replay without views, a null name becomes empty, and a long name
// is cut to MaxNameLength characters.
Replay::Replay(int viewCount, const char* name)
    : views(static_cast<std::size_t>(std::max(viewCount, 0))),
      name(std::string(name != nullptr ? name : "").substr(0, MaxNameLength)) {}

// Null means that the replay lacks this view, which callers use as their test for it. The pointer
// leads into the views vector, so it must not be kept once that vector is replaced or resized.
ReplayView* Replay::GetView(int index) {
    return index >= 0 && index < GetViewCount() ? &views[static_cast<std::size_t>(index)] : nullptr;
}

const ReplayView* Replay::GetView(int index) const {
    return index >= 0 && index < GetViewCount() ? &views[static_cast<std::size_t>(index)] : nullptr;
}

int Replay::GetFrameCount() const {
    return views.empty() ? 0 : views[0].FrameCount();
}

namespace ReplayFile {

namespace {

// Copies bytes because the packed offsets, such as 9 and 11 for the mouse values, are not aligned
// for direct access. The type of the value decides how many bytes are written, so it has to have
// the field's width in the file. Bytes keep the machine's order, which matches the file on a
// little-endian machine.
template <typename T>
void Put(char* record, std::size_t at, T value) {
    std::memcpy(record + at, &value, sizeof(value));
}

template <typename T>
T Take(const char* record, std::size_t at) {
    T value;
    std::memcpy(&value, record + at, sizeof(value));
    return value;
}

// The fields cover the record without a gap, 4 + 4 + 1 + 2 + 2 + 4 + 4 + 12 = 33 bytes, so the
// uninitialized array is fully written before it is appended.
void AppendRecord(std::string& out, const ReplayFrame& frame) {
    char record[RecordSize];
    Put(record, ButtonsAt, frame.buttons);
    Put(record, ForwardMoveAt, frame.forwardMove);
    Put(record, ImpulseAt, frame.impulse);
    Put(record, MouseDxAt, frame.mouseDx);
    Put(record, MouseDyAt, frame.mouseDy);
    Put(record, SideMoveAt, frame.sideMove);
    Put(record, UpMoveAt, frame.upMove);
    Put(record, ViewAnglesAt, frame.viewAngles.x);
    Put(record, ViewAnglesAt + 4, frame.viewAngles.y);
    Put(record, ViewAnglesAt + 8, frame.viewAngles.z);
    out.append(record, RecordSize);
}

// The types named here must match those of the fields that AppendRecord stores, because they
// decide how many bytes are taken at each offset. The caller guarantees RecordSize readable bytes.
ReplayFrame ReadRecord(const char* record) {
    ReplayFrame frame;
    frame.buttons = Take<std::int32_t>(record, ButtonsAt);
    frame.forwardMove = Take<float>(record, ForwardMoveAt);
    frame.impulse = Take<std::uint8_t>(record, ImpulseAt);
    frame.mouseDx = Take<std::int16_t>(record, MouseDxAt);
    frame.mouseDy = Take<std::int16_t>(record, MouseDyAt);
    frame.sideMove = Take<float>(record, SideMoveAt);
    frame.upMove = Take<float>(record, UpMoveAt);
    frame.viewAngles = {Take<float>(record, ViewAnglesAt), Take<float>(record, ViewAnglesAt + 4),
                        Take<float>(record, ViewAnglesAt + 8)};
    return frame;
}

} // namespace

std::string Write(const Replay& replay) {
    const int viewCount = replay.GetViewCount();
    // The file has no frame count: a group is written for every frame of the longest view, so that
    // no view loses frames.
    std::size_t frameCount = 0;
    for (const ReplayView& view : replay.views) {
        frameCount = std::max(frameCount, view.frames.size());
    }
    std::string out;
    // This is the exact final size, so the string does not grow while records are added. Views of
    // 3 and 1 frames give 19 + 1 + 4 bytes up front and 3 groups of 2 records, 24 + 198 = 222
    // bytes in all.
    out.reserve(Header.size() + 1 + sizeof(std::int32_t) +
                frameCount * static_cast<std::size_t>(viewCount) * RecordSize);
    out.append(Header);
    out.push_back('\n');
    char count[sizeof(std::int32_t)];
    Put(count, 0, static_cast<std::int32_t>(viewCount));
    out.append(count, sizeof(count));
    const ReplayFrame empty{};
    // Frames are interleaved by view: frame 0 of each view, then frame 1 of each view. Read
    // depends on this order.
    for (std::size_t i = 0; i < frameCount; ++i) {
        for (const ReplayView& view : replay.views) {
            if (i < view.frames.size()) {
                AppendRecord(out, view.frames[i]);
            } else {
                AppendRecord(out, view.frames.empty() ? empty : view.frames.back());
            }
        }
    }
    return out;
}

ReadResult Read(std::string_view bytes) {
    ReadResult result;
    // The header line is never longer than the header: a longer first line is no replay, and the
    // search for its end stops there.
    const std::size_t lineEnd = bytes.substr(0, Header.size() + 1).find('\n');
    if (lineEnd == std::string_view::npos) {
        return result;
    }
    const std::string_view line = bytes.substr(0, lineEnd);
    std::string_view rest = bytes.substr(lineEnd + 1);
    // The old header is followed directly by records and stands for a single view.
    int viewCount = 1;
    if (line == Header) {
        if (rest.size() < sizeof(std::int32_t)) {
            return result;
        }
        viewCount = Take<std::int32_t>(rest.data(), 0);
        rest.remove_prefix(sizeof(std::int32_t));
        // Stored before the check so that Import can show the rejected number.
        result.viewCount = viewCount;
        // Must come before the count is used: zero would divide by zero below, and a negative or
        // huge one would ask for an absurd number of views.
        if (viewCount != 1 && viewCount != 2) {
            result.status = ReadStatus::InvalidViewCount;
            return result;
        }
    } else if (line != OldHeader) {
        return result;
    }
    const std::size_t groupSize = RecordSize * static_cast<std::size_t>(viewCount);
    // The division drops an incomplete last group: with two views a group is 66 bytes, so 150
    // bytes give 2 groups and the last 18 are ignored. No complete group at all still counts as a
    // valid replay, with empty views.
    const std::size_t groups = rest.size() / groupSize;
    result.views.resize(static_cast<std::size_t>(viewCount));
    for (ReplayView& view : result.views) {
        view.frames.reserve(groups);
    }
    for (std::size_t group = 0; group < groups; ++group) {
        for (std::size_t v = 0; v < result.views.size(); ++v) {
            // Skips the whole groups before this one, then the views before this one: group 1,
            // view 1 of a two-view file starts at 66 + 33 = 99.
            result.views[v].frames.push_back(ReadRecord(rest.data() + group * groupSize + v * RecordSize));
        }
    }
    result.viewCount = viewCount;
    result.status = ReadStatus::Ok;
    return result;
}

} // namespace ReplayFile

// Gives 1 when the engine or its function is absent, and 2 for any server with more than two
// players.
int ReplayViewCountForPlayers() {
    const int players = engine != nullptr && engine->getMaxClients != nullptr ? engine->getMaxClients() : 1;
    return std::clamp(players, 1, 2);
}

ReplayProvider::ReplayProvider() {
    hasLoaded = true;
}

ReplayProvider::~ReplayProvider() {
    ClearReplays();
}

void ReplayProvider::CreateReplay() {
    replays.push_back(new Replay(ReplayViewCountForPlayers()));
}

// Never returns null, since an empty list gets a new replay first; code that must not create one
// asks HasReplays beforehand. The pointer outlives later additions, because the list stores
// pointers, but not ClearReplays.
Replay* ReplayProvider::GetCurrentReplay() {
    if (replays.empty()) {
        CreateReplay();
    }
    return replays.back();
}

// Frees the replays, so a pointer taken from the list earlier must not be used afterwards.
void ReplayProvider::ClearReplays() {
    for (Replay* replay : replays) {
        delete replay;
    }
    replays.clear();
}

// Both "run" and "run.str" lead to the file run.str in the game folder. It does not judge the
// name, so callers pass it through AcceptsName first, and the engine must exist.
std::string ReplayProvider::FilePath(const char* name) {
    std::string path = std::string(engine->GetGameDirectory()) + "/" + name;
    if (!Utils::EndsWith(path, ".str")) {
        path += ".str";
    }
    return path;
}

namespace {

// Expects the length of the longest view, because the file gives each view that many records. The
// limit is 2033601 frames for one view and 1016800 for two. It prints the refusal itself, so
// callers just return.
bool FitsView(std::size_t frames, int viewCount) {
    if (frames <= ReplayFile::MaxFrames(viewCount)) {
        return true;
    }
    console->Print("Replay too large!\n");
    return false;
}

// The file repeats a shorter view's last frame to the longest view's length: a view without frames
// beside one with frames would come back as that many zero frames, which turn its player to
// (0, 0, 0).
bool Exportable(const Replay& replay) {
    std::size_t longest = 0;
    for (const ReplayView& view : replay.views) {
        longest = std::max(longest, view.frames.size());
    }
    for (int i = 0; i < replay.GetViewCount(); ++i) {
        if (longest != 0 && replay.GetView(i)->frames.empty()) {
            console->Print("View %i has no frames to export!\n", i);
            return false;
        }
    }
    return FitsView(longest, replay.GetViewCount());
}

// Replay names come from the console, played demos and shared configs alike.
bool AcceptsName(const char* name) {
    if (EngineDemoRecorder::StaysInGameFolder(name)) {
        return true;
    }
    console->Print("The file name must be a relative path inside the game folder.\n");
    return false;
}

} // namespace

void ReplayProvider::Export(const char* name, int index) {
    if (!AcceptsName(name)) {
        return;
    }
    if (replays.empty()) {
        console->Print("Nothing has been recorded or imported!\n");
        return;
    }
    if (index < 0 || index >= static_cast<int>(replays.size())) {
        console->Print("Invalid replay index!\n");
        return;
    }
    // The replay is only borrowed here; it stays in the list after the export.
    const Replay& replay = *replays[static_cast<std::size_t>(index)];
    if (!Exportable(replay)) {
        return;
    }
    // Binary mode is needed because a record may contain bytes that look like line ends, and text
    // mode can translate those.
    if (!Files::Replace(FilePath(name), ReplayFile::Write(replay), Files::Mode::Binary)) {
        console->Print("File not found!\n");
        return;
    }
    console->Print("Exported TAS replay!\n");
}

void ReplayProvider::Import(const char* name, bool replaceAll) {
    if (!AcceptsName(name)) {
        return;
    }
    std::string bytes;
    // Only a regular file is read: a folder of the name, or a device, is no replay file.
    const Utils::FileRead read = Utils::ReadRegularFile(FilePath(name), ReplayFile::MaxFileSize, bytes);
    if (read == Utils::FileRead::TooLarge) {
        console->Print("Replay too large!\n");
        return;
    }
    if (read != Utils::FileRead::Ok) {
        console->Print("File not found.\n");
        return;
    }
    auto file = ReplayFile::Read(bytes);
    if (file.status == ReplayFile::ReadStatus::InvalidViewCount) {
        console->Print("Invalid view size: %i\n", file.viewCount);
        return;
    }
    if (file.status != ReplayFile::ReadStatus::Ok) {
        console->Print("Invalid file format!\n");
        return;
    }
    // Each failure has returned by now, so a bad file leaves the list as it was. The parsed views
    // replace the blank ones made by the constructor, and the name is the one given to the
    // command.
    auto* replay = new Replay(file.viewCount, name);
    replay->views = std::move(file.views);
    // The old replays go before the new one is added; the other way round it would be deleted with
    // them.
    if (replaceAll) {
        ClearReplays();
    }
    replays.push_back(replay);
    console->Print("Imported TAS replay!\n");
}

// Joins the replays end to end in list order, view by view, into a new last replay and keeps the
// sources. Replays of 100 and 50 frames give one of 150; running it again also takes in that
// result and gives 300.
void ReplayProvider::MergeAll() {
    if (replays.size() < 2) {
        console->Print("Need at least two replays for a merge!\n");
        return;
    }
    const int currentViews = GetCurrentReplay()->GetViewCount();
    // Views that either side lacks are left out.
    const int mergedViews = ReplayViewCountForPlayers();
    const int viewCount = std::min(currentViews, mergedViews);
    // Lengths are added up before anything is allocated, so a refused merge changes nothing. The
    // limit is that of the merged view count, which is what an export would write.
    for (int i = 0; i < viewCount; ++i) {
        std::size_t frames = 0;
        for (const Replay* replay : replays) {
            if (const ReplayView* from = replay->GetView(i)) {
                frames += from->frames.size();
            }
        }
        if (!FitsView(frames, mergedViews)) {
            return;
        }
    }
    auto* merged = new Replay(mergedViews);
    for (const Replay* replay : replays) {
        // The warning does not skip the replay: the views it has below the common count are still
        // appended.
        if (replay->GetViewCount() != currentViews) {
            console->Warning("Ignored different view size between replays!\n");
        }
        for (int i = 0; i < viewCount; ++i) {
            if (const ReplayView* from = replay->GetView(i)) {
                ReplayView& to = merged->views[static_cast<std::size_t>(i)];
                to.frames.insert(to.frames.end(), from->frames.begin(), from->frames.end());
            }
        }
    }
    replays.push_back(merged);
}

namespace {

// An empty view has no last frame to repeat and stays empty.
void PadWithLastFrame(ReplayView& view, int count) {
    if (!view.frames.empty()) {
        view.frames.insert(view.frames.end(), static_cast<std::size_t>(count), view.frames.back());
    }
}

} // namespace

// Builds a two-view replay crosswise: its view 0 is viewA of replay B and its view 1 is viewB of
// replay A. MergeViews(0, 1, 0, 1) thus joins view 0 of replay 1 with view 1 of replay 0.
void ReplayProvider::MergeViews(int replayA, int replayB, int viewA, int viewB) {
    const int count = static_cast<int>(replays.size());
    if (replayA < 0 || replayA >= count || replayB < 0 || replayB >= count) {
        console->Print("Invalid replay indexes!\n");
        return;
    }
    Replay* a = replays[static_cast<std::size_t>(replayA)];
    Replay* b = replays[static_cast<std::size_t>(replayB)];
    if (a->GetViewCount() != b->GetViewCount()) {
        console->Print("Replays have different view size!\n");
        return;
    }
    if (a->GetViewCount() != 2) {
        console->Print("Replay view size of 2 is required!\n");
        return;
    }
    if (viewA < 0 || viewA > 1 || viewB < 0 || viewB > 1) {
        console->Print("Invalid view indexes!\n");
        return;
    }
    // The two views that form the result are padded to the same length.
    ReplayView& fromA = *a->GetView(viewB);
    ReplayView& fromB = *b->GetView(viewA);
    // Checked before padding, because the padding changes the source replays themselves. It also
    // keeps the lengths well inside the range of int for the subtraction below.
    if (!FitsView(std::max(fromA.frames.size(), fromB.frames.size()), 2)) {
        return;
    }
    // With 120 frames in fromA and 100 in fromB the difference is 20, so fromB gets 20 copies of
    // its last frame. When both names refer to the same view, as in a clone, the difference is 0
    // and nothing is padded.
    const int difference = fromA.FrameCount() - fromB.FrameCount();
    if (difference < 0) {
        PadWithLastFrame(fromA, -difference);
    } else if (difference > 0) {
        PadWithLastFrame(fromB, difference);
    }
    auto* merged = new Replay(2);
    // The frames are copied, so later changes to the sources do not reach the merged replay.
    merged->views[0].frames = fromB.frames;
    merged->views[1].frames = fromA.frames;
    replays.push_back(merged);
}

namespace {

bool ProviderReady() {
    return replayProvider != nullptr;
}

// Text that does not begin with a number gives 0, which is itself a valid index; the callers check
// only the range.
int Number(const char* text) {
    return std::atoi(text);
}

// The command objects below need these handlers, and several handlers print the help text of their
// own object, so the declarations come first and the bodies last.
void ExportCommand(const CommandArgs& args);
void ExportAtCommand(const CommandArgs& args);
void ImportCommand(const CommandArgs& args);
void ImportAddCommand(const CommandArgs& args);
void ListCommand(const CommandArgs& args);
void MergeAllCommand(const CommandArgs& args);
void MergeViewsCommand(const CommandArgs& args);
void CloneViewsCommand(const CommandArgs& args);

} // namespace

MOX_COMMAND(mox_replay_export, "mox_replay_export", ExportCommand,
            "mox_replay_export <file> - exports replay to a file\n");
MOX_COMMAND(mox_replay_export_at, "mox_replay_export_at", ExportAtCommand,
            "mox_replay_export_at <index> <file> - exports specific replay to a file\n");
MOX_COMMAND(mox_replay_import, "mox_replay_import", ImportCommand,
            "mox_replay_import <file> - imports replay file\n", 0,
            CompleteFiles<FileCompletions::replayImport>);
MOX_COMMAND(mox_replay_import_add, "mox_replay_import_add", ImportAddCommand,
            "mox_replay_import_add <file> - imports replay file but doesn't delete already added replays\n",
            0, CompleteFiles<FileCompletions::replayImportAdd>);
MOX_COMMAND(mox_replay_list, "mox_replay_list", ListCommand,
            "mox_replay_list - lists all currently imported replays\n");
MOX_COMMAND(mox_replay_merge_all, "mox_replay_merge_all", MergeAllCommand,
            "mox_replay_merge_all - merges all replays into one\n");
MOX_COMMAND(mox_replay_merge_views, "mox_replay_merge_views", MergeViewsCommand,
            "mox_replay_merge_views <replay_index1> <replay_index2> <view_index1> "
            "<view_index2> - merges one view to another of two replays\n");
MOX_COMMAND(mox_replay_clone_views, "mox_replay_clone_views", CloneViewsCommand,
            "mox_replay_clone_views <replay_index> <view_index> - clones view to another of a replay\n");

namespace {

void ExportCommand(const CommandArgs& args) {
    // The argument count includes the command name, so one file name makes 2.
    if (args.ArgC() != 2) {
        console->Print("%s", mox_replay_export.Help());
        return;
    }
    if (ProviderReady()) {
        replayProvider->Export(args[1], 0);
    }
}

void ExportAtCommand(const CommandArgs& args) {
    if (args.ArgC() != 3) {
        console->Print("%s", mox_replay_export_at.Help());
        return;
    }
    if (ProviderReady()) {
        replayProvider->Export(args[2], Number(args[1]));
    }
}

void ImportCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_replay_import.Help());
        return;
    }
    if (ProviderReady()) {
        replayProvider->Import(args[1], true);
    }
}

void ImportAddCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_replay_import_add.Help());
        return;
    }
    if (ProviderReady()) {
        // Leaves replaceAll at its default of false, so the replays held so far stay and the
        // imported one becomes current.
        replayProvider->Import(args[1]);
    }
}

void ListCommand(const CommandArgs&) {
    if (!ProviderReady() || !replayProvider->HasReplays()) {
        console->Print("No replays have been recorded or imported!\n");
        return;
    }
    int index = 0;
    // The printed number is the position in the list, which the export_at, merge_views and
    // clone_views commands take as their replay index. An import that replaces the list makes
    // earlier numbers invalid.
    for (const Replay* replay : replayProvider->replays) {
        console->Print("[%i] %s\n", index++, replay->Name().c_str());
        console->Msg("  -> ");
        console->Print("views: %i | frames: %i\n", replay->GetViewCount(), replay->GetFrameCount());
    }
}

void MergeAllCommand(const CommandArgs&) {
    if (ProviderReady()) {
        replayProvider->MergeAll();
    }
}

void MergeViewsCommand(const CommandArgs& args) {
    if (args.ArgC() != 5) {
        console->Print("%s", mox_replay_merge_views.Help());
        return;
    }
    if (!ProviderReady() || replayProvider->replays.size() < 2) {
        console->Print("Need at least two replays for a merge!\n");
        return;
    }
    const int count = static_cast<int>(replayProvider->replays.size());
    const int replay1 = Number(args[1]);
    const int replay2 = Number(args[2]);
    const int view1 = Number(args[3]);
    const int view2 = Number(args[4]);
    // MergeViews checks the ranges as well but accepts equal replays, which cloning relies on, so
    // the demand for two different ones has to be made here.
    if (replay1 < 0 || replay1 >= count || replay2 < 0 || replay2 >= count || replay1 == replay2) {
        console->Print("Invalid replay indexes!\n");
        return;
    }
    if (view1 == view2) {
        console->Print("View indexes cannot be the same! Use mox_replay_clone_views for that.\n");
        return;
    }
    replayProvider->MergeViews(replay1, replay2, view1, view2);
}

void CloneViewsCommand(const CommandArgs& args) {
    if (args.ArgC() != 3) {
        console->Print("%s", mox_replay_clone_views.Help());
        return;
    }
    if (!ProviderReady() || !replayProvider->HasReplays()) {
        console->Print("Need at least one replay for cloning!\n");
        return;
    }
    const int replay = Number(args[1]);
    if (replay < 0 || replay >= static_cast<int>(replayProvider->replays.size())) {
        console->Print("Invalid replay index!\n");
        return;
    }
    const int view = Number(args[2]);
    // Naming the same replay and view twice makes both sides of the merge one view. For replay 0
    // and view 1, the new replay holds that view's frames in both of its views, and replay 0 is
    // unchanged. MergeViews refuses a replay without two views and a view index other than 0 or 1.
    replayProvider->MergeViews(replay, replay, view, view);
}

} // namespace
