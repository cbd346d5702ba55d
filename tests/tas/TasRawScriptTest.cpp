/*
 * Covers the raw form of a TAS script from start to end: naming the output, formatting framebulks
 * as text and writing that text to disk. The formatting tests compare exact strings for hand-built
 * framebulks, while the round trip sends parser output through the formatter and back into the
 * parser. The tests that write files use their own folders under the system temp directory and
 * read the result back as raw bytes.
 */
#include "tas/TasParser.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/FileSizeLimit.hpp"
#include "support/NewFiles.hpp"

namespace {

// Builds one framebulk for a test. `held` must be non-null and may hold only letters from
// "jduzbo".
TasFramebulk Framebulk(int tick, Vector3f move, Vector3f view, const char* held,
                       std::vector<std::string> commands = {}) {
    TasFramebulk fb;
    fb.tick = tick;
    fb.moveAnalog = move;
    fb.viewAnalog = view;
    for (const char* c = held; *c != '\0'; ++c) {
        // A letter's position in the string is its button index: "jb" sets entries 0 and 4, which
        // the raw line shows as JduzBo. Any other letter would make find return npos and index
        // outside the array.
        fb.buttonStates[std::string("jduzbo").find(*c)] = true;
    }
    fb.commands = std::move(commands);
    return fb;
}

TEST(TasRawScriptTest, PathReplacesTheExtension) {
    EXPECT_EQ(TasParser::RawScriptPath("tas/route.d2uza"), "tas/route_raw.d2uza");
    EXPECT_EQ(TasParser::RawScriptPath("tas/a.b/route"), "tas/a_raw.d2uza");
    // With no dot there is nothing to cut, so the suffix is simply appended.
    EXPECT_EQ(TasParser::RawScriptPath("route"), "route_raw.d2uza");
}

TEST(TasRawScriptTest, WritesEveryFramebulkSortedByTick) {
    // Tick 7 is listed before tick 0 so that the expected order can only come from the formatter's
    // own sorting. The quoted bar in the second command must come out unchanged although bars also
    // separate the fields.
    std::vector<TasFramebulk> framebulks = {
        Framebulk(7, Vector3f(0.0f, 1.0f, 0.0f), Vector3f(-2.5f, 0.0f, 0.0f), "jb",
                  {"say hi", "echo \"a|b\""}),
        Framebulk(0, Vector3f(0.5f, -0.25f, 0.0f), Vector3f(), ""),
    };
    // Each framebulk line starts with its newline, so the text ends without one. Held buttons are
    // upper case and released ones lower case, and a framebulk without commands still ends in a
    // bar.
    EXPECT_EQ(TasParser::FormatRawScript({TasStartType::Map, "sp_a1"}, framebulks),
              "start map sp_a1"
              "\n0>0.500000000 -0.250000000|0.000000000 0.000000000|jduzbo|"
              "\n7>0.000000000 1.000000000|-2.500000000 0.000000000|JduzBo|say hi;echo \"a|b\";");
}

TEST(TasRawScriptTest, StartLineForEveryType) {
    struct Case {
        TasStartInfo start;
        const char* line;
    };
    // The value 9 matches none of the named types and pins the fallback, which is the same line as
    // Next.
    const Case cases[] = {
        {{TasStartType::Map, "m"}, "start map m"},   {{TasStartType::ChallengeMode, "m"}, "start cm m"},
        {{TasStartType::Save, "s"}, "start save s"}, {{TasStartType::Now, ""}, "start now"},
        {{TasStartType::Next, ""}, "start next"},    {{static_cast<TasStartType>(9), ""}, "start next"},
    };
    for (const auto& c : cases) {
        // An empty framebulk list leaves the start line alone, with no newline after it.
        EXPECT_EQ(TasParser::FormatRawScript(c.start, {}), c.line);
    }
}

// FLT_MAX has 39 digits before the point, so with the point and nine decimals it takes 49
// characters, or 50 with a minus sign. A short fixed-size buffer would cut such a line.
TEST(TasRawScriptTest, LargestFloatsAreWrittenInFull) {
    auto text = TasParser::FormatRawScript(
        {TasStartType::Now, ""},
        {Framebulk(0, Vector3f(FLT_MAX, -FLT_MAX, 0.0f), Vector3f(FLT_MAX, 1.0f, 0.0f), "")});
    EXPECT_NE(text.find("0>340282346638528859811704183484516925440.000000000 "
                        "-340282346638528859811704183484516925440.000000000|"
                        "340282346638528859811704183484516925440.000000000 1.000000000|jduzbo|"),
              std::string::npos)
        << text;
}

// A played script's raw copy parses back to the same input: holds become explicit lines, and
// each command comes back with its ';'.
TEST(TasRawScriptTest, ScriptRoundTripsThroughItsRawCopy) {
    // Mixes absolute and plus-prefixed ticks, numbered buttons, a repeat block, an exponent and an
    // empty move field, so the copy is compared for more than plain lines.
    const std::string script = "start cm sp_a2_laser\n"
                               "0>0.1 1|0 0|JD3|say \"a;b\"\n"
                               "+2>-1 0.333333|1.5 -90|b\n"
                               "+20>1e-3 -0.75|-179.99 45.125|UZO2\n"
                               "repeat 3\n+1>|0.2 0\nend\n"
                               "100>340282346638528859811704183484516925440 0|0 0|u|echo done";
    TasStartInfo start;
    // Parsing also fills `start`, so it has to come before the formatting that writes the start
    // line from it.
    auto original = TasParser::ParseText("tas/r.d2uza", script, start);
    auto raw = TasParser::FormatRawScript(start, original);

    TasStartInfo rawStart;
    auto copy = TasParser::ParseText("tas/r_raw.d2uza", raw, rawStart);
    EXPECT_EQ(rawStart.type, start.type);
    EXPECT_EQ(rawStart.param, start.param);
    // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(copy.size(), original.size()) << raw;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        const auto& a = original[i];
        const auto& b = copy[i];
        SCOPED_TRACE(a.tick);
        EXPECT_EQ(b.tick, a.tick);
        // Nine decimals keep these values exactly; the test values were chosen to show it.
        EXPECT_EQ(b.moveAnalog.x, a.moveAnalog.x);
        EXPECT_EQ(b.moveAnalog.y, a.moveAnalog.y);
        EXPECT_EQ(b.viewAnalog.x, a.viewAnalog.x);
        EXPECT_EQ(b.viewAnalog.y, a.viewAnalog.y);
        EXPECT_TRUE(
            std::equal(std::begin(a.buttonStates), std::end(a.buttonStates), std::begin(b.buttonStates)));
        // The raw line joins a framebulk's commands, and they parse back as one string: "say hi"
        // and "echo x" would return as "say hi;echo x;". Without commands the list is empty rather
        // than holding one empty string.
        std::string joined;
        for (const auto& command : a.commands) {
            joined += command + ";";
        }
        EXPECT_EQ(b.commands, joined.empty() ? std::vector<std::string>{} : std::vector<std::string>{joined});
        EXPECT_TRUE(b.toolCommands.empty());
    }
}

// Reads in binary so that line ends arrive as stored. A file that can't be opened gives an empty
// string, the same as an empty file.
std::string Contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(TasRawScriptTest, WriteCreatesTheRawFileBesideTheScript) {
    auto folder = std::filesystem::temp_directory_path() / "mox_tas_raw_write";
    std::filesystem::create_directories(folder);
    auto script = (folder / "route.d2uza").string();
    std::vector<TasFramebulk> framebulks = {Framebulk(3, Vector3f(), Vector3f(), "j")};

    ASSERT_TRUE(TasParser::WriteRawScript(script, {TasStartType::Now, ""}, framebulks));
    std::string text = Contents(folder / "route_raw.d2uza");
    // Text mode: Windows writes its line ends.
    std::erase(text, '\r');
    EXPECT_EQ(text, "start now\n3>0.000000000 0.000000000|0.000000000 0.000000000|Jduzbo|");

    // The parent folder doesn't exist, and the writer reports failure instead of creating it.
    EXPECT_FALSE(TasParser::WriteRawScript((folder / "missing" / "x.d2uza").string(), {}, framebulks));
    std::filesystem::remove_all(folder);
}

// The raw copy of hours of work is replaced only by a whole new one: a write that fails part way
// (a full disk, here a file size limit) leaves the earlier copy as it was.
TEST(TasRawScriptTest, AFailedWriteLeavesTheEarlierRawCopy) {
#ifdef _WIN32
    // Skipping returns from the test at once, so nothing below runs on Windows.
    GTEST_SKIP() << "a file size limit is set here only on POSIX systems";
#endif
    const auto folder = std::filesystem::temp_directory_path() / "mox_tas_raw_failed";
    // Clears what an interrupted run may have left, since a stray file could upset the check for
    // new files.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto script = (folder / "route.d2uza").string();
    const auto raw = folder / "route_raw.d2uza";
    // The temporary stream closes at the end of this statement, so the earlier copy is on disk
    // before the write is tried.
    std::ofstream(raw, std::ios::binary) << "start now\n0>";
    std::vector<TasFramebulk> framebulks;
    // Each line takes at least 58 characters, so 200 of them exceed 11,000 bytes and can't fit
    // under the 4096-byte limit.
    for (int tick = 0; tick < 200; ++tick) {
        framebulks.push_back(Framebulk(tick, Vector3f(0.0f, 1.0f, 0.0f), Vector3f(), "j"));
    }

#ifndef _WIN32
    {
        // The inner block ends the limit object's life before the folder is inspected.
        const support::FileSizeLimit limit(4096);
        EXPECT_FALSE(TasParser::WriteRawScript(script, {TasStartType::Now, ""}, framebulks));
    }
    EXPECT_EQ(Contents(raw), "start now\n0>");
    EXPECT_FALSE(support::NewFileLeftIn(folder)) << "the partial file is gone";
#endif
    std::filesystem::remove_all(folder);
}

} // namespace
