// The host as the game's launcher: what it does when it is torn down, and the transcript it prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "host/Host.hpp"

namespace {

// The demo file's header: the playback ticks at byte 1060, 1072 bytes in all. The stop message
// is its type (7), its tick and the player slot byte.
constexpr std::size_t kHeaderSize = 1072;
constexpr std::size_t kPlaybackTicks = 1060;
constexpr char kStopMessage = 7;
constexpr std::size_t kStopMessageSize = 6;

std::vector<char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int32_t IntAt(const std::vector<char>& bytes, std::size_t offset) {
    std::int32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// Torn down in a running level, the host ends the level as the engine does when it quits, so a
// demo still being recorded is finished, not cut off in the middle.
TEST(HostTeardown, EndsARunningLevelSoThatARecordingIsFinished) {
    std::string path;
    {
        testbed::Host host;
        host.LoadMap("sp_a1_intro4");
        host.Execute("record host_teardown");
        host.RunFrames(3);
        path = host.GameDirectory() + "/host_teardown.dem";
    }
    const std::vector<char> bytes = ReadFile(path);
    std::remove(path.c_str());

    ASSERT_GE(bytes.size(), kHeaderSize + kStopMessageSize);
    const std::int32_t ticks = IntAt(bytes, kPlaybackTicks);
    EXPECT_GT(ticks, 0) << "the header's totals are written when the recording stops";
    const std::size_t stop = bytes.size() - kStopMessageSize;
    EXPECT_EQ(bytes[stop], kStopMessage) << "the file ends with the stop message";
    EXPECT_EQ(IntAt(bytes, stop + 1), ticks);
}

// A transcript's output whose every flush lets a line be printed at that moment, as a plugin thread
// may between the host's reading of the log and its next step.
class PrintingOnFlush : public std::stringbuf {
public:
    explicit PrintingOnFlush(const testbed::Host& host)
        : print(host.Function<void (*)(const char*, ...)>("tier0", "Msg")) {}

    int flushes = 0;

protected:
    int sync() override {
        if (++flushes <= 2) {
            print("between %d\n", flushes);
        }
        return std::stringbuf::sync();
    }

private:
    void (*print)(const char*, ...);
};

TEST(HostScript, EveryLinePrintedReachesTheTranscriptOnceInOrder) {
    testbed::Host host;
    PrintingOnFlush buffer(host);
    std::ostream output(&buffer);
    std::istringstream script("echo one\necho two\necho three\n");
    host.RunScript(script, output);
    EXPECT_EQ(buffer.str(), "one\nbetween 1\ntwo\nbetween 2\nthree\n");
}

} // namespace
