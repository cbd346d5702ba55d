// Replays in memory and in replay files: the file layout read back by a reader of the test's own,
// the reader's answers to damaged files, the provider's export, import and merges with their
// messages, and that no failed command loses or damages a replay.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "modules/Client.hpp"
#include "support/ConsoleCapture.hpp"
#include "support/FakeEngine.hpp"
#include "support/NewFiles.hpp"
#include "support/TestbedProcess.hpp"
#include "tas/ReplayPlayer.hpp"
#include "tas/ReplayProvider.hpp"
#include "tas/ReplayRecorder.hpp"

namespace {

namespace fs = std::filesystem;

// A frame whose every field tells the view and the frame apart.
ReplayFrame FrameOf(int view, int i) {
    // For view 0 and frame 2 this gives angles (1, -1.25, 3), forward 173 and buttons 0x80000021.
    // The values also test number handling: the top bit makes the buttons negative, the impulse is
    // above 127, and mouseDx is negative and needs both bytes. In very long replays mouseDx wraps,
    // first at frame 32469, where -32769 does not fit 16 bits.
    ReplayFrame frame;
    frame.viewAngles = {0.5f * static_cast<float>(i), -1.25f * static_cast<float>(view + 1), 3.0f};
    frame.forwardMove = 175.0f - static_cast<float>(i);
    frame.sideMove = -0.75f * static_cast<float>(view);
    frame.upMove = static_cast<float>(i) / 8.0f;
    frame.buttons = (i << 4) | (view + 1) | static_cast<int>(0x80000000u);
    frame.impulse = static_cast<std::uint8_t>(200 + view);
    frame.mouseDx = static_cast<std::int16_t>(-300 - i);
    frame.mouseDy = static_cast<std::int16_t>(i * 7 - view);
    return frame;
}

// Needs a frame count for each view. The replay comes from a plain new: a test either wraps it in
// a unique_ptr or puts it in the provider's list.
Replay* Recorded(int views, const std::vector<int>& frameCounts, const char* name = "[unsaved]") {
    auto* replay = new Replay(views, name);
    for (int v = 0; v < views; ++v) {
        for (int i = 0; i < frameCounts[static_cast<std::size_t>(v)]; ++i) {
            replay->views[static_cast<std::size_t>(v)].AddFrame(FrameOf(v, i));
        }
    }
    return replay;
}

// The file layout read independently of the plugin's reader: little-endian fields assembled byte by
// byte at their offsets.
std::uint32_t Word(const std::string& bytes, std::size_t at) {
    // Each byte goes through unsigned char first. A plain char of 0x80 may be negative and would
    // widen to 0xFFFFFF80, setting all the higher bits of the result. The caller makes sure that
    // four bytes exist from the offset on.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// The shift happens in int, so the sum of both bytes fits before it is narrowed to 16 bits.
std::uint16_t Half(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Comparing bit patterns is stricter than comparing floats: -0 and 0 are equal as numbers but
// differ here. FrameOf gives a sideMove of -0 for view 0, so a writer that lost the sign would be
// noticed.
std::uint32_t Bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The fields lie without padding at offsets 0, 4, 8, 9, 11, 13, 17, 21, 25 and 29, which ends the
// record at 33 bytes. After the one-byte impulse nothing is aligned any more, so a copy of a
// struct with ordinary padding would not match.
void ExpectRecord(const std::string& bytes, std::size_t at, const ReplayFrame& frame) {
    EXPECT_EQ(Word(bytes, at), static_cast<std::uint32_t>(frame.buttons));
    EXPECT_EQ(Word(bytes, at + 4), Bits(frame.forwardMove));
    EXPECT_EQ(static_cast<unsigned char>(bytes[at + 8]), frame.impulse);
    EXPECT_EQ(Half(bytes, at + 9), static_cast<std::uint16_t>(frame.mouseDx));
    EXPECT_EQ(Half(bytes, at + 11), static_cast<std::uint16_t>(frame.mouseDy));
    EXPECT_EQ(Word(bytes, at + 13), Bits(frame.sideMove));
    EXPECT_EQ(Word(bytes, at + 17), Bits(frame.upMove));
    EXPECT_EQ(Word(bytes, at + 21), Bits(frame.viewAngles.x));
    EXPECT_EQ(Word(bytes, at + 25), Bits(frame.viewAngles.y));
    EXPECT_EQ(Word(bytes, at + 29), Bits(frame.viewAngles.z));
}

// The inverse of Word, for building damaged files. The value is shifted as unsigned, so -1 becomes
// four bytes of 0xFF and 3 becomes 03 00 00 00.
std::string LittleEndian(std::int32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] =
            static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    }
    return bytes;
}

TEST(ReplayFile, HundredStepsOfTwoViewsAreTheHeaderTheCountAndThirtyThreeByteRecordsFrameByFrame) {
    std::unique_ptr<Replay> replay(Recorded(2, {100, 100}));
    const std::string bytes = ReplayFile::Write(*replay);

    const std::string header = "mox-tas-replay v1.8\n";
    // 20 header bytes, 4 for the count and 200 records of 33 give 6624. This is fatal because the
    // loop below indexes the string without checking its length.
    ASSERT_EQ(bytes.size(), header.size() + 4 + 100 * 2 * 33);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(Word(bytes, header.size()), 2u);
    for (int i = 0; i < 100; ++i) {
        for (int v = 0; v < 2; ++v) {
            SCOPED_TRACE("frame " + std::to_string(i) + " view " + std::to_string(v));
            // The views alternate within a frame: the record of frame i and view v starts at 24 +
            // (2 * i + v) * 33, so frame 1 of view 0 starts at byte 90, behind both records of
            // frame 0.
            ExpectRecord(bytes, header.size() + 4 + static_cast<std::size_t>(i * 2 + v) * 33, FrameOf(v, i));
        }
    }

    // So far the writer was checked without the plugin's reader. Now the reader has to give equal
    // frames, and writing those again has to give the same bytes, so a matching pair of mistakes
    // in both would already have failed above.
    auto read = ReplayFile::Read(bytes);
    ASSERT_EQ(read.status, ReplayFile::ReadStatus::Ok);
    ASSERT_EQ(read.views.size(), 2u);
    EXPECT_EQ(read.views[0].frames, replay->views[0].frames);
    EXPECT_EQ(read.views[1].frames, replay->views[1].frames);
    Replay again(2);
    again.views = read.views;
    EXPECT_EQ(ReplayFile::Write(again), bytes);
}

TEST(ReplayFile, TheOlderFormHasOneViewAndNoCount) {
    std::string bytes = "mox-tas-replay v1.7\n";
    std::unique_ptr<Replay> replay(Recorded(1, {3}));
    const std::string written = ReplayFile::Write(*replay);
    // The last 99 bytes of the newer form are the three records alone. Put behind the older header
    // they make a file of that form, without the four count bytes.
    bytes += written.substr(written.size() - 3 * 33);
    auto read = ReplayFile::Read(bytes);
    ASSERT_EQ(read.status, ReplayFile::ReadStatus::Ok);
    ASSERT_EQ(read.views.size(), 1u);
    EXPECT_EQ(read.views[0].frames, replay->views[0].frames);
}

TEST(ReplayFile, AShorterViewRepeatsItsLastFrameAndAnEmptyOneGivesEmptyRecords) {
    std::unique_ptr<Replay> replay(Recorded(2, {4, 2}));
    auto read = ReplayFile::Read(ReplayFile::Write(*replay));
    ASSERT_EQ(read.status, ReplayFile::ReadStatus::Ok);
    ASSERT_EQ(read.views[1].frames.size(), 4u);
    // View 1 had two frames and view 0 four, so frames 2 and 3 of view 1 are copies of its frame
    // 1. The file holds no length per view, which is why the reader cannot remove the repeats.
    EXPECT_EQ(read.views[1].frames[3], FrameOf(1, 1));

    replay->views[1].frames.clear();
    read = ReplayFile::Read(ReplayFile::Write(*replay));
    ASSERT_EQ(read.views[1].frames.size(), 4u);
    // An empty view has no last frame to repeat, so its places in the groups are filled with
    // default frames. This is the plain writer; the provider's export refuses such a replay when
    // the other view has frames.
    EXPECT_EQ(read.views[1].frames[0], ReplayFrame{});
}

// A second view longer than the first (one view recorded while the other played) keeps every frame:
// the file holds a group for each frame of the longest view.
TEST(ReplayFile, ALongerSecondViewIsWrittenWhole) {
    std::unique_ptr<Replay> replay(Recorded(2, {2, 5}));
    auto read = ReplayFile::Read(ReplayFile::Write(*replay));
    ASSERT_EQ(read.status, ReplayFile::ReadStatus::Ok);
    EXPECT_EQ(read.views[1].frames, replay->views[1].frames);
    // View 0 grows from two frames to the five of view 1: frame 1 is still its own, and frames 2
    // to 4 repeat it.
    ASSERT_EQ(read.views[0].frames.size(), 5u);
    EXPECT_EQ(read.views[0].frames[1], FrameOf(0, 1));
    EXPECT_EQ(read.views[0].frames[4], FrameOf(0, 1));

    // The same with the first view empty: the number of groups still follows view 1, and view 0
    // reads back as five default frames.
    replay->views[0].frames.clear();
    read = ReplayFile::Read(ReplayFile::Write(*replay));
    EXPECT_EQ(read.views[1].frames, replay->views[1].frames);
    EXPECT_EQ(read.views[0].frames, std::vector<ReplayFrame>(5));
}

// viewCount is the count the reader must report when it refuses the number of views, and the
// number of views it must return when it succeeds. framesPerView matters for a successful read
// alone. The contents are a std::string because they contain zero bytes.
struct DamagedCase {
    const char* name;
    std::string bytes;
    ReplayFile::ReadStatus status;
    int viewCount;
    std::size_t framesPerView;
};

// GoogleTest uses this to describe a parameter. The name is enough, as one of the cases holds a
// megabyte of text.
void PrintTo(const DamagedCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplayFileDamaged : public testing::TestWithParam<DamagedCase> {};

TEST_P(ReplayFileDamaged, IsRefusedOrReadOnlyAsFarAsItsWholeGroups) {
    const auto& c = GetParam();
    auto read = ReplayFile::Read(c.bytes);
    EXPECT_EQ(read.status, c.status);
    // The reported count is what the import message shows to the user, so it has to be the number
    // from the file and not a corrected one.
    if (c.status == ReplayFile::ReadStatus::InvalidViewCount) {
        EXPECT_EQ(read.viewCount, c.viewCount);
    }
    if (c.status == ReplayFile::ReadStatus::Ok) {
        // Fatal, so that a wrong number of views is not followed by checks on frames that make no
        // sense.
        ASSERT_EQ(read.views.size(), static_cast<std::size_t>(c.viewCount));
        for (const auto& view : read.views) {
            EXPECT_EQ(view.frames.size(), c.framesPerView);
        }
    } else {
        // A refused file must not leave views behind, not even those whose records were complete.
        EXPECT_TRUE(read.views.empty());
    }
}

const std::string v18 = "mox-tas-replay v1.8\n";
// One whole record with no zero byte in it, so its frames differ from default ones.
const std::string record(33, '\x01');

// The accepted cases count whole groups, a group being one record per view. One view with 33 + 32
// bytes has one whole record, so one frame. Two views with three records have one group and half
// of another, so one frame each, and the third record is dropped. A count with no records at all
// is a valid empty replay. The counts 3, -1 and 0x7FFFFFFF are refused and reported as they stand.
INSTANTIATE_TEST_SUITE_P(
    Files, ReplayFileDamaged,
    testing::Values(
        DamagedCase{"Empty", "", ReplayFile::ReadStatus::InvalidFormat, 0, 0},
        DamagedCase{"CarriageReturnBeforeTheLineFeed", "mox-tas-replay v1.8\r\n" + LittleEndian(1) + record,
                    ReplayFile::ReadStatus::InvalidFormat, 0, 0},
        DamagedCase{"NoLineFeed", "mox-tas-replay v1.8", ReplayFile::ReadStatus::InvalidFormat, 0, 0},
        DamagedCase{"LongFirstLine", std::string(1 << 20, 'x') + "\n", ReplayFile::ReadStatus::InvalidFormat,
                    0, 0},
        DamagedCase{"OtherVersion", "mox-tas-replay v1.9\n" + LittleEndian(1),
                    ReplayFile::ReadStatus::InvalidFormat, 0, 0},
        DamagedCase{"CountCutShort", v18 + "\x01\x00", ReplayFile::ReadStatus::InvalidFormat, 0, 0},
        DamagedCase{"ThreeViews", v18 + LittleEndian(3) + record + record + record,
                    ReplayFile::ReadStatus::InvalidViewCount, 3, 0},
        DamagedCase{"NegativeViews", v18 + LittleEndian(-1), ReplayFile::ReadStatus::InvalidViewCount, -1, 0},
        DamagedCase{"HugeViews", v18 + LittleEndian(0x7FFFFFFF), ReplayFile::ReadStatus::InvalidViewCount,
                    0x7FFFFFFF, 0},
        DamagedCase{"NoRecords", v18 + LittleEndian(2), ReplayFile::ReadStatus::Ok, 2, 0},
        DamagedCase{"RecordCutShort", v18 + LittleEndian(1) + record + record.substr(0, 32),
                    ReplayFile::ReadStatus::Ok, 1, 1},
        DamagedCase{"GroupCutShort", v18 + LittleEndian(2) + record + record + record,
                    ReplayFile::ReadStatus::Ok, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The provider over a game directory of the test's own, with the console's messages captured.
class ReplayProviderTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test starts in a fresh folder, so files of an earlier one cannot satisfy or disturb
        // its checks.
        root = support::FreshFolder("replays").string();
        directory = root + "/game";
        fs::create_directories(directory);
        // The lambda captures nothing and reads a static member instead. The pointer it returns
        // stays good as long as the string is not changed, so the directory is set before this
        // line and left alone afterwards.
        engine->getGameDirectory = [] { return directory.c_str(); };
        provider = CreateZeroFilled<ReplayProvider>();
        // The global has to name the same object as the member, so that code reaching the provider
        // through it works on this test's replays.
        replayProvider = provider;
    }

    void TearDown() override {
        // The global is cleared right after the delete, so it does not point at a destroyed
        // provider between tests.
        delete provider;
        replayProvider = nullptr;
        std::error_code ignored;
        // The error code overload keeps a folder that cannot be removed from throwing during
        // clean-up and failing the test.
        fs::remove_all(root, ignored);
    }

    // Reading also empties the capture, so each call returns what was printed since the call
    // before it. An unchecked message would show up in the next comparison.
    std::string Messages() {
        std::string text = capture.Text();
        capture.Clear();
        return text;
    }

    // A file that cannot be opened gives an empty string, the same as an empty file.
    static std::string Contents(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    static void Put(const std::string& path, const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // when the caller goes on.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string Path(const std::string& name) const { return directory + "/" + name; }

    support::FakeEngine fake;
    support::ConsoleCapture capture;
    ReplayProvider* provider = nullptr;
    // The game folder is a folder of the root, so that a test may look beside it.
    std::string root;
    // Static so that the captureless lambda in SetUp can reach it.
    static inline std::string directory;
};

TEST_F(ReplayProviderTest, ExportThenImportThenExportAgainGivesAnIdenticalFile) {
    provider->replays.push_back(Recorded(2, {100, 100}));
    provider->Export("run", 0);
    EXPECT_EQ(Messages(), "Exported TAS replay!\n");
    const std::string first = Contents(Path("run.str"));
    // The export adds the extension and writes exactly what ReplayFile::Write returns for the
    // replay.
    EXPECT_EQ(first, ReplayFile::Write(*provider->replays[0]));

    // The second argument makes the import replace the replays held, so one is left and it carries
    // the name of the import.
    provider->Import("run", true);
    EXPECT_EQ(Messages(), "Imported TAS replay!\n");
    ASSERT_EQ(provider->replays.size(), 1u);
    EXPECT_EQ(provider->GetCurrentReplay()->Name(), "run");
    EXPECT_EQ(provider->GetCurrentReplay()->GetFrameCount(), 100);
    provider->Export("again.str", 0);
    // The replay was called "[unsaved]" at the first export and "run" at this one. The files are
    // still identical, so the name is not part of the format. The extension given here is not
    // added a second time.
    EXPECT_EQ(Contents(Path("again.str")), first);
    EXPECT_FALSE(support::NewFileLeftIn(fs::path(Path("again.str")).parent_path()))
        << "nothing is left beside the file";
}

TEST_F(ReplayProviderTest, ImportingANameWithOrWithoutItsExtensionReadsTheSameFile) {
    provider->replays.push_back(Recorded(1, {5}));
    provider->Export("same", 0);
    provider->Import("same", true);
    // Without the second argument the import adds to the list, so the two results can be compared
    // side by side.
    provider->Import("same.str");
    ASSERT_EQ(provider->replays.size(), 2u);
    EXPECT_EQ(provider->replays[0]->views[0].frames, provider->replays[1]->views[0].frames);
    // The replay keeps the name as it was typed, extension included.
    EXPECT_EQ(provider->replays[1]->Name(), "same.str");
}

TEST_F(ReplayProviderTest, AFailedExportLeavesAnExistingFileAsItWas) {
    Put(Path("kept.str"), "a replay of hours");
    provider->Export("kept", 0);
    EXPECT_EQ(Messages(), "Nothing has been recorded or imported!\n");
    EXPECT_EQ(Contents(Path("kept.str")), "a replay of hours");

    provider->replays.push_back(Recorded(1, {5}));
    // With one replay held, 1 is just past the end and -1 just before the start.
    provider->Export("kept", 1);
    provider->Export("kept", -1);
    EXPECT_EQ(Messages(), "Invalid replay index!\nInvalid replay index!\n");
    EXPECT_EQ(Contents(Path("kept.str")), "a replay of hours");

    // A missing folder is not created: the export fails, and the single entry counted below is the
    // kept file.
    provider->Export("no folder/kept", 0);
    EXPECT_EQ(Messages(), "File not found!\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1)
        << "no partial file is left";
}

TEST_F(ReplayProviderTest, AnImportThatFailsKeepsEveryReplayHeld) {
    provider->replays.push_back(Recorded(2, {10, 10}, "first"));
    provider->replays.push_back(Recorded(2, {20, 20}, "second"));
    Put(Path("crlf.str"), "mox-tas-replay v1.8\r\n" + LittleEndian(1) + record);
    Put(Path("three.str"), v18 + LittleEndian(3) + record + record + record);

    // A folder named like a replay file is no file to read.
    fs::create_directories(Path("folder.str"));

    // The failures cover a missing file, a bad header, a bad view count and a folder, some with
    // the replacing form and some with the adding one. The replacing form matters most: it may
    // drop the old replays only once the new one has been read whole.
    provider->Import("mistyped", true);
    provider->Import("crlf", true);
    provider->Import("three", true);
    provider->Import("three");
    provider->Import("folder", true);
    provider->Import("folder.str");
    EXPECT_EQ(Messages(),
              "File not found.\nInvalid file format!\nInvalid view size: 3\nInvalid view size: 3\n"
              "File not found.\nFile not found.\n");
    ASSERT_EQ(provider->replays.size(), 2u);
    // Names and frame counts are checked as well as the number, which would also be 2 if the
    // replays had been exchanged or emptied.
    EXPECT_EQ(provider->replays[0]->Name(), "first");
    EXPECT_EQ(provider->replays[1]->GetFrameCount(), 20);
}

// A file is read whole, so one larger than 64 MiB is refused before it is read; one of 64 MiB is read.
TEST_F(ReplayProviderTest, AFileLargerThanTheBoundIsRefusedUnread) {
    provider->replays.push_back(Recorded(1, {3}, "held"));
    std::ofstream(Path("large.str"), std::ios::binary).close();
    // Resizing gives the file its length without the test having to produce 64 MiB of contents.
    // One byte over the bound is the smallest size that must be refused.
    fs::resize_file(Path("large.str"), ReplayFile::MaxFileSize + 1);
    provider->Import("large", true);
    EXPECT_EQ(Messages(), "Replay too large!\n");

    // Zeros are no header: the file was read, and refused for its contents.
    fs::resize_file(Path("large.str"), ReplayFile::MaxFileSize);
    // The different message shows that the bound itself is allowed: the size check passed and the
    // header check failed.
    provider->Import("large", true);
    EXPECT_EQ(Messages(), "Invalid file format!\n");
    ASSERT_EQ(provider->replays.size(), 1u);
    EXPECT_EQ(provider->replays[0]->Name(), "held");
}

// Names come from configs and played demos too: none may lead out of the game folder, either way.
TEST_F(ReplayProviderTest, NamesThatLeaveTheGameFolderAreRefused) {
    const fs::path outside = fs::path(root) / "outside";
    fs::create_directories(outside);
    // The file outside is a valid replay, so an import that followed the name would succeed. Only
    // a check of the name can explain the refusal.
    const std::unique_ptr<Replay> kept(Recorded(1, {2}));
    std::ofstream(outside / "kept.str", std::ios::binary) << ReplayFile::Write(*kept);
    provider->replays.push_back(Recorded(1, {5}, "held"));
    // Four ways out: straight up, down into a folder and then up twice, the first one with
    // backslashes, and an absolute path.
    const std::string names[] = {"../outside/kept", "runs/../../outside/kept", "..\\outside\\kept",
                                 (outside / "kept").string()};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Both directions are tried with each name, hence the same message twice. The import uses
        // the replacing form, so the check at the end also shows that the held replay was not
        // dropped.
        provider->Export(name.c_str(), 0);
        provider->Import(name.c_str(), true);
        EXPECT_EQ(Messages(), "The file name must be a relative path inside the game folder.\n"
                              "The file name must be a relative path inside the game folder.\n");
    }
    // The outside file has two frames and the held replay five, so an export that got through
    // would have changed these bytes. The entry count rules out a new file beside it.
    EXPECT_EQ(Contents((outside / "kept.str").string()), ReplayFile::Write(*kept));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    ASSERT_EQ(provider->replays.size(), 1u);
    EXPECT_EQ(provider->replays[0]->Name(), "held");
}

TEST(Replay, ANameIsKeptToTwoHundredAndFiftyNineCharacters) {
    const std::string name(300, 'n');
    // Of the 300 characters the first 259 are kept and the rest is cut without an error.
    EXPECT_EQ(Replay(1, name.c_str()).Name(), name.substr(0, 259));
    EXPECT_EQ(Replay(1).Name(), "[unsaved]");
}

TEST_F(ReplayProviderTest, CurrentReplayIsTheLastAndANewOneHasAViewPerPlayerUpToTwo) {
    fake.maxClients = 1;
    EXPECT_FALSE(provider->HasReplays());
    // Asking for the current replay when there is none creates one, which is why the single
    // CreateReplay below brings the number to 2. Code that just wants to look should ask
    // HasReplays first.
    EXPECT_EQ(provider->GetCurrentReplay()->GetViewCount(), 1);
    // Four players still give two views, the most a replay has here, while one player gives one.
    fake.maxClients = 4;
    provider->CreateReplay();
    EXPECT_EQ(provider->replays.size(), 2u);
    EXPECT_EQ(provider->GetCurrentReplay()->GetViewCount(), 2);
    EXPECT_EQ(provider->GetCurrentReplay()->Name(), "[unsaved]");
    // An index outside the views, above or below, gives a null pointer that callers have to check
    // for.
    EXPECT_EQ(provider->GetCurrentReplay()->GetView(2), nullptr);
    EXPECT_EQ(provider->GetCurrentReplay()->GetView(-1), nullptr);
    provider->ClearReplays();
    EXPECT_FALSE(provider->HasReplays());
}

TEST_F(ReplayProviderTest, MergingViewsPadsTheShorterOfTheTwoMergedViewsWithItsLastFrame) {
    provider->replays.push_back(Recorded(2, {100, 100}));
    provider->replays.push_back(Recorded(2, {40, 40}));
    // View 0 of the result comes from the second replay and has 40 frames; view 1 comes from the
    // first and has 100. The shorter one is filled up with its frame 39 until both are 100 long.
    provider->MergeViews(0, 1, 0, 1);
    ASSERT_EQ(provider->replays.size(), 3u);
    const Replay& merged = *provider->replays[2];
    EXPECT_EQ(merged.Name(), "[unsaved]");
    ASSERT_EQ(merged.views[0].frames.size(), 100u);
    ASSERT_EQ(merged.views[1].frames.size(), 100u);
    // Frame 39 is the last real one, and the loop after it covers the 60 repeats.
    EXPECT_EQ(merged.views[0].frames[39], FrameOf(0, 39)) << "view 0 is view 0 of the second replay";
    for (std::size_t i = 40; i < 100; ++i) {
        EXPECT_EQ(merged.views[0].frames[i], FrameOf(0, 39));
    }
    EXPECT_EQ(merged.views[1].frames, provider->replays[0]->views[1].frames)
        << "view 1 is view 1 of the first replay";
}

TEST_F(ReplayProviderTest, MergingViewsComparesTheMergedViewsNotViewZero) {
    // View 0 of the first replay is the longest view of all, yet not merged: it sets no length.
    provider->replays.push_back(Recorded(2, {100, 10}));
    provider->replays.push_back(Recorded(2, {40, 20}));
    // The merged views are view 0 of the second replay with 40 frames and view 1 of the first with
    // 10, so the result is 40 long. Taking the length from view 0 of the first replay would give
    // 100.
    provider->MergeViews(0, 1, 0, 1);
    ASSERT_EQ(provider->replays.size(), 3u);
    const Replay& merged = *provider->replays[2];
    EXPECT_EQ(merged.views[0].frames.size(), 40u);
    ASSERT_EQ(merged.views[1].frames.size(), 40u);
    // The ten frames of view 1 end with frame 9, which is repeated through frame 39.
    EXPECT_EQ(merged.views[1].frames[39], FrameOf(1, 9));
    EXPECT_EQ(provider->replays[1]->views[0].frames.size(), 40u) << "the longer source view is unchanged";
}

TEST_F(ReplayProviderTest, AnEmptyViewHasNothingToRepeatAndStaysEmpty) {
    provider->replays.push_back(Recorded(2, {0, 0}));
    provider->replays.push_back(Recorded(2, {5, 5}));
    // View 1 comes from the replay without frames. It is left at 0 beside the five of view 0
    // instead of being filled with default frames, and an export of such a result is refused
    // later.
    provider->MergeViews(0, 1, 0, 1);
    ASSERT_EQ(provider->replays.size(), 3u);
    EXPECT_EQ(provider->replays[2]->views[0].frames.size(), 5u);
    EXPECT_TRUE(provider->replays[2]->views[1].frames.empty());
}

TEST_F(ReplayProviderTest, CloningAViewGivesItTwice) {
    provider->replays.push_back(Recorded(2, {3, 7}));
    // Naming the same replay and the same view twice is how a view is cloned. Both views of the
    // result have the seven frames of view 1, and the three of view 0 play no part.
    provider->MergeViews(0, 0, 1, 1);
    ASSERT_EQ(provider->replays.size(), 2u);
    EXPECT_EQ(provider->replays[1]->views[0].frames, provider->replays[0]->views[1].frames);
    EXPECT_EQ(provider->replays[1]->views[1].frames, provider->replays[0]->views[1].frames);
}

TEST_F(ReplayProviderTest, MergingViewsRefusesUnfitReplaysAndAddsNothing) {
    provider->replays.push_back(Recorded(2, {3, 3}));
    provider->replays.push_back(Recorded(1, {3}));
    provider->replays.push_back(Recorded(1, {3}));
    // Each call breaks one rule: two views against one, one view in both replays, view index 2
    // where 0 and 1 exist, and replay index 3 with three held.
    provider->MergeViews(0, 1, 0, 1);
    provider->MergeViews(1, 2, 0, 1);
    provider->MergeViews(0, 0, 2, 0);
    provider->MergeViews(0, 3, 0, 1);
    EXPECT_EQ(Messages(), "Replays have different view size!\nReplay view size of 2 is required!\n"
                          "Invalid view indexes!\nInvalid replay indexes!\n");
    // All four refusals come before anything is added to the list.
    EXPECT_EQ(provider->replays.size(), 3u);
}

TEST_F(ReplayProviderTest, MergingAllJoinsEveryReplayInOrderAndWarnsOfOtherViewCounts) {
    provider->MergeAll();
    EXPECT_EQ(Messages(), "Need at least two replays for a merge!\n");

    // The number of players, not the replays merged, decides how many views the result has.
    fake.maxClients = 2;
    provider->replays.push_back(Recorded(2, {2, 3}));
    provider->replays.push_back(Recorded(1, {4}));
    provider->replays.push_back(Recorded(2, {5, 6}));
    provider->MergeAll();
    ASSERT_EQ(provider->replays.size(), 4u);
    const Replay& merged = *provider->replays[3];
    ASSERT_EQ(merged.GetViewCount(), 2);
    EXPECT_EQ(merged.views[0].frames.size(), 2u + 4u + 5u);
    EXPECT_EQ(merged.views[1].frames.size(), 3u + 6u) << "the one-view replay has no view 1 to add";
    // View 0 starts with two frames of the first replay, so index 2 is the first frame of the
    // second one: the replays follow each other in list order.
    EXPECT_EQ(merged.views[0].frames[2], FrameOf(0, 0));
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].function, "Warning");
    EXPECT_EQ(capture.Lines()[0].text, "Ignored different view size between replays!\n");

    // Two views merged into a replay sized for one player keep only view 0.
    fake.maxClients = 1;
    // Now four replays are joined, the earlier result among them, and the new one has a single
    // view because there is one player.
    provider->MergeAll();
    ASSERT_EQ(provider->replays.size(), 5u);
    EXPECT_EQ(provider->replays[4]->GetViewCount(), 1);
}

// Merging all replays again and again would double the frames until the memory ran out: a merge
// stops at what a replay file holds.
TEST_F(ReplayProviderTest, AMergeBeyondWhatAFileHoldsIsRefused) {
    fake.maxClients = 1;
    // A million frames of one view take 33,000,000 bytes. Two such replays come to 66,000,024
    // bytes with the header and count, just under the 67,108,864 of the bound, so the first merge
    // is allowed.
    provider->replays.push_back(Recorded(1, {1'000'000}));
    provider->replays.push_back(Recorded(1, {1'000'000}));
    provider->MergeAll();
    ASSERT_EQ(provider->replays.size(), 3u);
    EXPECT_EQ(provider->replays[2]->GetFrameCount(), 2'000'000);
    EXPECT_EQ(Messages(), "");

    // The second merge would join 1 + 1 + 2 million frames, about 132 MB, and is refused before a
    // replay is added.
    provider->MergeAll();
    EXPECT_EQ(Messages(), "Replay too large!\n");
    EXPECT_EQ(provider->replays.size(), 3u);
}

TEST_F(ReplayProviderTest, AViewMergeBeyondWhatAFileHoldsIsRefusedAndPadsNothing) {
    // One frame more than the bound in view 0, and a single one in view 1. The padding would fill
    // view 1 to over a million frames, so the size has to be checked before it starts.
    provider->replays.push_back(Recorded(2, {static_cast<int>(ReplayFile::MaxFrames(2)) + 1, 1}));
    provider->MergeViews(0, 0, 0, 1);
    EXPECT_EQ(Messages(), "Replay too large!\n");
    ASSERT_EQ(provider->replays.size(), 1u);
    // The merge works on the views of the list's own replay, so a refusal after the padding would
    // have left this view longer.
    EXPECT_EQ(provider->replays[0]->views[1].frames.size(), 1u);
}

// What the export writes always imports: one frame more than a file within the import's bound holds
// is refused and changes nothing; the bound itself exports and imports whole.
TEST_F(ReplayProviderTest, AnExportTheImportWouldRefuseIsRefused) {
    // With two views a group takes 66 bytes, so 64 MiB has room for at most 1,016,800 groups after
    // the header and the count.
    const int most = static_cast<int>(ReplayFile::MaxFrames(2));
    // The long view is the second one: the check has to look at the longest view, since that
    // decides how many groups are written.
    provider->replays.push_back(Recorded(2, {1, most + 1}));
    Put(Path("run.str"), "an earlier run");
    provider->Export("run", 0);
    EXPECT_EQ(Messages(), "Replay too large!\n");
    EXPECT_EQ(Contents(Path("run.str")), "an earlier run");

    // Removing one frame brings the longest view exactly to the bound, which has to be accepted.
    provider->replays[0]->views[1].frames.pop_back();
    provider->Export("run", 0);
    EXPECT_EQ(Messages(), "Exported TAS replay!\n");
    EXPECT_LE(fs::file_size(Path("run.str")), ReplayFile::MaxFileSize);
    provider->Import("run", true);
    EXPECT_EQ(Messages(), "Imported TAS replay!\n");
    ASSERT_EQ(provider->replays.size(), 1u);
    // View 0 had one frame and comes back with as many as view 1, because the file repeats its
    // last frame in each group.
    EXPECT_EQ(provider->replays[0]->views[0].FrameCount(), most);
    EXPECT_EQ(provider->replays[0]->views[1].FrameCount(), most);
}

// A view without frames would be written as zero frames beside the other view's, which turn its
// player to (0, 0, 0) when imported: such a replay is refused, naming the view. A replay without
// any frame is written as it is, and imports empty.
TEST_F(ReplayProviderTest, AViewWithoutFramesBesideAnotherIsRefusedAtExport) {
    for (const auto& [frames, message] :
         {std::pair{std::vector{0, 5}, "View 0 has no frames to export!\n"},
          std::pair{std::vector{5, 0}, "View 1 has no frames to export!\n"}}) {
        provider->replays.push_back(Recorded(2, frames));
        // The replays of the earlier rounds stay in the list, so the index of the one just added
        // is the size less one.
        provider->Export("run", static_cast<int>(provider->replays.size()) - 1);
        EXPECT_EQ(Messages(), message);
        // The file is checked in each round: a refusal must come before the file is created.
        EXPECT_FALSE(fs::exists(Path("run.str")));
    }
    provider->replays.push_back(Recorded(2, {0, 0}));
    provider->Export("run", static_cast<int>(provider->replays.size()) - 1);
    EXPECT_EQ(Messages(), "Exported TAS replay!\n");
    // The replacing import drops the three replays built here, so one is left to look at.
    provider->Import("run", true);
    EXPECT_EQ(Messages(), "Imported TAS replay!\n");
    ASSERT_EQ(provider->replays.size(), 1u);
    EXPECT_EQ(provider->replays[0]->views[0].FrameCount(), 0);
    EXPECT_EQ(provider->replays[0]->views[1].FrameCount(), 0);
}

// Recording stops where the file bound is: one frame more could be neither exported nor imported.
TEST_F(ReplayProviderTest, RecordingStopsAtWhatAFileHolds) {
    const std::size_t most = ReplayFile::MaxFrames(2);
    ReplayRecorder recorder;
    // The recorder has to be the one for view 0, as the rest of the test fills and reads that
    // view. Another recorder alive at this point would take the number 0.
    ASSERT_EQ(recorder.GetViewIndex(), 0);
    Replay replay(2);
    // The view is filled directly to one frame below the bound, which spares a million calls to
    // Record.
    replay.views[0].frames.resize(most - 1);
    UserCommand command{};
    recorder.Start();
    // This frame takes the last free place. The recorder reaches the bound here but goes on
    // recording without a message.
    recorder.Record(&replay, &command);
    EXPECT_TRUE(recorder.IsRecording());
    EXPECT_EQ(Messages(), "");
    // With no place left this call adds nothing, stops the recorder and says so, naming its view.
    recorder.Record(&replay, &command);
    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_EQ(Messages(),
              "Recording of view 0 stopped: the replay holds as many frames as a replay file can!\n");
    EXPECT_EQ(replay.views[0].frames.size(), most);
}

TEST(ReplayView, TruncatingDropsTheFramesFromThePlayIndexOn) {
    ReplayView view;
    for (int i = 0; i < 5; ++i) {
        view.AddFrame(FrameOf(0, i));
    }
    // The play index equals the number of frames, as after a whole playback, so there is nothing
    // behind it to drop.
    view.playIndex = 5;
    view.TruncateAtPlayIndex();
    EXPECT_EQ(view.FrameCount(), 5);
    EXPECT_TRUE(view.IsEnd());
    // Frames 0 and 1 have been played and stay, while 2, 3 and 4 go. The view is then at its end,
    // which is what lets a recording during playback continue behind the last played frame.
    view.playIndex = 2;
    view.TruncateAtPlayIndex();
    EXPECT_EQ(view.FrameCount(), 2);
    EXPECT_TRUE(view.IsEnd());
    // The play index returns to 0, and with two frames left the view is no longer at its end.
    view.ResetPlayIndex();
    EXPECT_FALSE(view.IsEnd());
}

// The plugin's load creates each pair in order; a load after an exit in the same process starts again
// from view 0.
TEST(ReplayFeatures, EachPairNumbersItsViewsFromZeroWhileItLives) {
    for (int load = 0; load < 2; ++load) {
        // The list lives for one round of the loop. Its destruction ends the recorders and
        // players, and the second round shows that the numbering then starts again at 0.
        FeatureList features;
        ReplayRecorder* recorders[2];
        ReplayPlayer* players[2];
        // Add creates the feature and stores it through the pointer it is given. The order of
        // these calls decides which view each one serves.
        features.Add(&recorders[0]);
        features.Add(&recorders[1]);
        features.Add(&players[0]);
        features.Add(&players[1]);
        EXPECT_EQ(recorders[0]->GetViewIndex(), 0);
        EXPECT_EQ(recorders[1]->GetViewIndex(), 1);
        // Players are numbered apart from recorders: the first player gets 0 although two
        // recorders already exist.
        EXPECT_EQ(players[0]->viewIndex, 0);
        EXPECT_EQ(players[1]->viewIndex, 1);
    }
}

} // namespace
