// The renderer's and the updater's libraries are opened at their first use, not with the plugin.
#ifndef _WIN32
#include "LazyLibraryFiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestbedProcess.hpp"

namespace {

// A testbed process of its own: the test program links these libraries itself.
std::string RunTestbed(const std::filesystem::path& folder, const std::string& lines) {
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before the process opens it. The closing @quit is added here, and callers pass only their
    // own commands.
    std::ofstream(folder / "script.txt") << lines << "@quit\n";
    const auto transcript =
        support::RunTestbed({(folder / "script.txt").string()}, folder / "transcript.txt");
    EXPECT_TRUE(transcript) << support::FileText(folder / "transcript.txt");
    // After a failed run the caller gets an empty text, and its own checks fail on that instead of
    // reading an empty optional.
    return transcript.value_or("");
}

template <std::size_t N>
std::string AskLoaded(const char* const (&files)[N]) {
    std::string lines;
    for (const char* file : files) {
        lines += std::string("@loaded ") + file + "\n";
    }
    return lines;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(LazyLibraries, AnIdleSessionOpensNeitherFFmpegNorCurlAndTheFirstRenderOpensFFmpegUntilTheUnload) {
    const std::filesystem::path folder = support::FreshFolder("lazy-libraries");
    const std::string idle = AskLoaded(LazyLibraries::ffmpegFiles) + AskLoaded(LazyLibraries::curlFiles);
    // The same questions are asked before and after the render, so each FFmpeg file must answer
    // differently the second time and each curl file the same.
    const std::string transcript = RunTestbed(
        folder, "@screen 64 36\n@map sp_a1_intro1\n@frames 100\n" + idle +
                    "sv_cheats 1; mox_render_blend 1; mox_render_vcodec h264; mox_render_acodec aac\n"
                    "mox_render_start \"" +
                    (folder / "first").generic_string() + "\"\n@frames 2\nmox_render_finish\n" +
                    AskLoaded(LazyLibraries::ffmpegFiles) + AskLoaded(LazyLibraries::curlFiles) +
                    "@unload\n" + "@loaded " + LazyLibraries::ffmpegFiles[0] + "\n");
    // The transcript is already in memory, so the folder can go before the checks, and a failing
    // one leaves nothing behind.
    std::filesystem::remove_all(folder);

    const std::size_t ffmpeg = std::size(LazyLibraries::ffmpegFiles);
    const std::size_t curl = std::size(LazyLibraries::curlFiles);
    EXPECT_EQ(Count(transcript, " is loaded"), ffmpeg) << transcript;
    // FFmpeg's files answer this once while idle, curl's files both times, and one more answer
    // follows the unload. With three FFmpeg files and one curl file that would be 3 + 2 + 1 = 6.
    EXPECT_EQ(Count(transcript, " is not loaded"), ffmpeg + 2 * curl + 1) << transcript;
    for (const char* file : LazyLibraries::ffmpegFiles) {
        const auto idleAnswer = transcript.find(std::string(file) + " is not loaded");
        const auto renderAnswer = transcript.find(std::string(file) + " is loaded");
        ASSERT_NE(idleAnswer, std::string::npos) << file;
        ASSERT_NE(renderAnswer, std::string::npos) << file;
        EXPECT_LT(idleAnswer, renderAnswer) << file;
    }
    EXPECT_NE(transcript.find("Rendered "), std::string::npos) << transcript;
    const std::string afterUnload = std::string(LazyLibraries::ffmpegFiles[0]) + " is not loaded";
    // The idle part holds the same answer, so rfind is needed to get the last one. If the farewell
    // is missing, find gives npos, the largest value, and the check fails.
    EXPECT_GT(transcript.rfind(afterUnload), transcript.find("Cya :)")) << transcript;
}

} // namespace
#endif
