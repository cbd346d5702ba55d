// The demo renderer in the testbed: its commands and refusals, what it says, and the files it
// writes. The files are checked by an outside reader (ffprobe and ffmpeg, RenderedFiles.cmake):
// with MOX_RENDER_KEEP set to a folder, the tests that render leave their files there with a
// manifest of what each should hold.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "demo/Renderer.hpp"
#include "support/ConsoleCapture.hpp"
#include "support/DemoWriter.hpp"
#include "support/FileSizeLimit.hpp"
#include "support/NewFiles.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/TestbedProcess.hpp"

namespace {

namespace fs = std::filesystem;

// The folder the files go to: kept for the outside reader, or a private one removed afterwards.
class OutputFolder {
public:
    OutputFolder() {
        const char* keep = std::getenv("MOX_RENDER_KEEP");
        kept = keep != nullptr && *keep != '\0';
        folder =
            kept ? fs::path(keep) : fs::temp_directory_path() / ("mox_render_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    ~OutputFolder() {
        if (!kept) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    }

    // A file name unique to the test.
    std::string File(const std::string& extension) const {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "_" + test->name();
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        return (folder / (name + (extension.empty() ? "" : "." + extension))).string();
    }

    // One line of the manifest: what the outside reader is to find in the file.
    void Expect(const std::string& file, const std::string& facts) const {
        if (kept) {
            std::ofstream(folder / "manifest.txt", std::ios::app)
                << fs::path(file).filename().string() << " " << facts << "\n";
        }
    }

    // A file the renderer wrote elsewhere, copied in for the outside reader.
    void Keep(const fs::path& file, const std::string& facts) const {
        if (kept) {
            fs::copy_file(file, folder / file.filename(), fs::copy_options::overwrite_existing);
            Expect(file.string(), facts);
        }
    }

    fs::path folder;
    bool kept = false;
};

class RendererInTestbed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        Screen(160, 90);
        host.Execute("sv_cheats 1; mox_render_blend 1; mox_render_vcodec h264; mox_render_acodec aac");
    }

    void Screen(int width, int height) {
        host.Function<void (*)(int, int)>("engine", "Testbed_Engine_SetScreenSize")(width, height);
    }

    // The worker finishes a file on its own thread: the game goes on meanwhile. Waits for its
    // last line (bounded, so that a worker that never finishes fails the test instead of hanging it).
    bool WaitForFinish() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& line : plugin.PluginPrints()) {
                if (line.rfind("Rendered ", 0) == 0 || line.rfind("No frame was rendered", 0) == 0 ||
                    line.rfind("Could not write the render to ", 0) == 0) {
                    return true;
                }
                // The output did not open: there is no render to wait for.
                if (line == "Failed to open output file\n" || line == "Failed to write output file\n") {
                    return false;
                }
            }
            std::this_thread::yield();
        }
        return false;
    }

    // Renders `frames` engine frames to the file; gives what the plugin printed.
    std::vector<std::string> Render(const std::string& file, int frames) {
        plugin.Mark();
        host.Execute("mox_render_start \"" + file + "\"");
        host.RunFrames(frames);
        host.Execute("mox_render_finish");
        EXPECT_TRUE(WaitForFinish());
        return plugin.PluginPrints();
    }

    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    OutputFolder output;
};

// --- one container and codec pair per supported kind --------------------------------------------

struct Kind {
    const char* name;
    const char* vcodec;
    const char* acodec;
    const char* extension;
    int sampleRate;
    int width, height;
    int frames;
    const char* videoLine;
    const char* audioLine;
    const char* pixelFormat;
};

class RenderedKinds : public RendererInTestbed, public testing::WithParamInterface<Kind> {};

TEST_P(RenderedKinds, GiveAFileOfTheirFramesWithSoundInStep) {
    const Kind& kind = GetParam();
    Screen(kind.width, kind.height);
    host.Execute(std::string("mox_render_vcodec ") + kind.vcodec + "; mox_render_acodec " + kind.acodec +
                 "; mox_render_sample_rate " + std::to_string(kind.sampleRate));
    const std::string file = output.File(kind.extension);
    const auto lines = Render(file, kind.frames);
    const auto started = std::find(lines.begin(), lines.end(), "Started rendering to '" + file + "'\n");
    ASSERT_GE(std::distance(started, lines.end()), 3);
    EXPECT_EQ(started[1], kind.videoLine);
    EXPECT_EQ(started[2], kind.audioLine);
    EXPECT_TRUE(Has(lines, "Stopping render...\n"));
    EXPECT_TRUE(Has(lines, "Rendered " + std::to_string(kind.frames) + " frames to '" + file + "'\n"));
    EXPECT_GT(fs::file_size(file), 0u);
    output.Expect(file, "frames=" + std::to_string(kind.frames) + " width=" + std::to_string(kind.width) +
                            " height=" + std::to_string(kind.height) + " pix_fmt=" + kind.pixelFormat +
                            " vcodec=" + kind.vcodec + " acodec=" + kind.acodec +
                            " sample_rate=" + std::to_string(kind.sampleRate) + " fps=60");
}

INSTANTIATE_TEST_SUITE_P(
    Containers, RenderedKinds,
    testing::Values(Kind{"H264AacMp4", "h264", "aac", "mp4", 44100, 160, 90, 60,
                         "    video: libx264 (160x90 @ 60 fps, 40000 kb/s, yuv420p)\n",
                         "    audio: aac (44100 Hz, 160 kb/s, fltp)\n", "yuv420p"},
                    Kind{"HevcAc3Matroska", "hevc", "ac3", "mkv", 48000, 160, 90, 12,
                         "    video: libx265 (160x90 @ 60 fps, 40000 kb/s, yuv420p)\n",
                         "    audio: ac3 (48000 Hz, 160 kb/s, fltp)\n", "yuv420p"},
                    Kind{"Vp8VorbisWebm", "vp8", "vorbis", "webm", 44100, 160, 90, 60,
                         "    video: libvpx (160x90 @ 60 fps, 40000 kb/s, yuv420p)\n",
                         "    audio: libvorbis (44100 Hz, 160 kb/s, fltp)\n", "yuv420p"},
                    // Opus takes 48000 Hz only: the engine's 44100 Hz sound is resampled, and two seconds of
                    // it show whether any is lost or repeated.
                    Kind{"Vp9OpusWebm", "vp9", "opus", "webm", 48000, 160, 90, 120,
                         "    video: libvpx-vp9 (160x90 @ 60 fps, 40000 kb/s, yuv420p)\n",
                         "    audio: libopus (48000 Hz, 160 kb/s, s16)\n", "yuv420p"},
                    Kind{"DnxhdAacMov", "dnxhd", "aac", "mov", 44100, 960, 720, 12,
                         "    video: dnxhd (960x720 @ 60 fps, 42000 kb/s, yuv422p)\n",
                         "    audio: aac (44100 Hz, 160 kb/s, fltp)\n", "yuv422p"}),
    [](const testing::TestParamInfo<Kind>& info) { return info.param.name; });

// --- what the picture and the sound hold ---------------------------------------------------------

// Lossless sound compares sample for sample with what the stand-in's mixer made.
TEST_F(RendererInTestbed, LosslessSoundIsTheMixersSignal) {
    host.Execute("mox_render_acodec flac; mox_render_quality 50");
    const std::string file = output.File("mkv");
    const int firstPair = host.EngineValue("movie_next_pair");
    const auto lines = Render(file, 90);
    EXPECT_TRUE(Has(lines, "    audio: flac (44100 Hz, 160 kb/s, s16)\n"));
    const int lastPair = host.EngineValue("movie_next_pair");
    // The mixer's pairs while the movie was named; the file holds them up to the last whole frame.
    EXPECT_EQ(lastPair - firstPair, 90 * 735);
    std::ofstream samples(file + ".pcm", std::ios::binary);
    auto signal = host.Function<int (*)(int, int)>("engine", "Testbed_Engine_MovieSignal");
    for (int pair = firstPair; pair < lastPair; ++pair) {
        for (int channel = 0; channel < 2; ++channel) {
            const auto sample = static_cast<std::int16_t>(signal(pair, channel));
            samples.write(reinterpret_cast<const char*>(&sample), sizeof(sample));
        }
    }
    samples.close();
    output.Expect(file,
                  "frames=90 width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=flac sample_rate=44100 "
                  "fps=60 samples=" +
                      fs::path(file).filename().string() + ".pcm");
    if (!output.kept) {
        fs::remove(file + ".pcm");
    }
}

// The stand-in's picture has the host tick in its red channel: each output frame averages the
// frames 3 to 6 of its group of 10 (shutter 180: skip roundf(2.5) = 3), so it shows the group's
// first tick + 4 (the integer average of +3..+6), and the 5 frames of a last, cut-short group
// give no frame.
TEST_F(RendererInTestbed, BlendedFramesAverageTheShuttersWindow) {
    host.Execute("mox_render_blend 10; mox_render_fps 6; mox_render_quality 50; host_framerate 30");
    const std::string file = output.File("mkv");
    const int firstTick = host.EngineValue("host_tick");
    const auto lines = Render(file, 35);
    EXPECT_EQ(lines[0],
              "Warning: overriding host_framerate to 60 based on mox_render_fps and mox_render_blend\n");
    EXPECT_EQ(plugin.Value("host_framerate"), "60");
    EXPECT_TRUE(Has(lines, "Rendered 3 frames to '" + file + "'\n"));
    std::string reds;
    for (int group = 0; group < 3; ++group) {
        reds += (group == 0 ? "" : ",") + std::to_string((firstTick + 10 * group + 4) % 256);
    }
    output.Expect(file,
                  "frames=3 width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=aac sample_rate=44100 "
                  "fps=6 seconds=0.5833 red=" +
                      reds);
}

// 300 frames of blue 255 (the stand-in's blue is x) add up past 16 bits.
TEST_F(RendererInTestbed, ManyBlendedFramesStillAverage) {
    Screen(320, 180);
    host.Execute(
        "mox_render_blend 300; mox_render_fps 1; mox_render_shutter_angle 360; mox_render_quality 50");
    const std::string file = output.File("mkv");
    const auto lines = Render(file, 300);
    EXPECT_TRUE(Has(lines, "Rendered 1 frames to '" + file + "'\n"));
    output.Expect(file,
                  "frames=1 width=320 height=180 pix_fmt=yuv420p vcodec=h264 acodec=aac sample_rate=44100 "
                  "fps=1 blue255=255");
}

// --- refusals and stops ----------------------------------------------------------------------------

TEST_F(RendererInTestbed, StartIsRefusedWithItsReason) {
    struct Refusal {
        const char* settings;
        const char* message;
    };
    const Refusal refusals[] = {
        {"sv_cheats 0", "sv_cheats must be enabled\n"},
        {"mox_render_blend 0; host_framerate 0", "host_framerate or mox_render_blend must be nonzero\n"},
        {"mox_render_blend 0; host_framerate 100", "host_framerate must be a multiple of mox_render_fps\n"},
        {"mox_render_vcodec H264", "Unknown video codec 'H264'\n"},
        {"mox_render_vcodec mpeg2; mox_render_acodec mp3", "Unknown video codec 'mpeg2'\n"},
        {"mox_render_acodec mp3", "Unknown audio codec 'mp3'\n"},
    };
    const std::string file = output.File("mp4");
    for (const auto& refusal : refusals) {
        host.Execute("sv_cheats 1; host_framerate 0; mox_render_blend 1; mox_render_vcodec h264; "
                     "mox_render_acodec aac");
        host.Execute(refusal.settings);
        plugin.Mark();
        host.Execute("mox_render_start \"" + file + "\"");
        EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{refusal.message}) << refusal.settings;
        EXPECT_FALSE(fs::exists(file));
    }
    plugin.Mark();
    host.Execute("mox_render_start");
    host.Execute("mox_render_finish");
    host.Execute("mox_render_finish now");
    EXPECT_EQ(plugin.PluginPrints(),
              (std::vector<std::string>{
                  "mox_render_start <file> - start rendering frames to the given video file\n",
                  "Not rendering!\n", "mox_render_finish - stop rendering frames\n"}));
}

// The engine runs at blend times fps frames a second: beyond the bound (where the product would also
// pass what an int holds), or with a frame rate or a blend below 1, a start is refused and
// host_framerate and the speakers stay as they were.
TEST_F(RendererInTestbed, AStartBeyondTheEnginesFrameRateChangesNothing) {
    const std::string beyond = "Blend count times frame rate must be at most 100000!\n";
    const struct {
        const char* setting;
        std::string message;
    } refusals[] = {
        {"mox_render_blend 100000000; host_framerate 30", beyond},
        {"mox_render_blend 1001; mox_render_fps 100", beyond},
        {"mox_render_blend 0; host_framerate 100020", beyond},
        {"mox_render_blend 1; mox_render_fps 100001", beyond},
        // Beyond an int's range: read as the largest int, not as INT_MIN.
        {"mox_render_blend 1; mox_render_fps 1e10", beyond},
        {"mox_render_blend 5e9", beyond},
#ifndef _WIN32
        // The Windows C library reads "nan" as 0, which the variable's minimum raises to 1.
        {"mox_render_blend 1; mox_render_fps nan", "Frame rate must be at least 1!\n"},
#endif
        {"mox_render_blend 0; host_framerate -60", "Blend count must be at least 1!\n"},
        {"mox_render_blend 0; mox_render_fps 1; host_framerate -2147483648",
         "Blend count must be at least 1!\n"},
    };
    const std::string file = output.File("mp4");
    for (const auto& [setting, message] : refusals) {
        host.Execute("host_framerate 0; mox_render_fps 60; snd_surround_speakers 6");
        host.Execute(setting);
        const std::string framerate = plugin.Value("host_framerate");
        plugin.Mark();
        host.Execute("mox_render_start \"" + file + "\"");
        EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{message}) << setting;
        EXPECT_EQ(plugin.Value("host_framerate"), framerate) << setting;
        EXPECT_EQ(plugin.Value("snd_surround_speakers"), "6") << setting;
        EXPECT_FALSE(fs::exists(file));
    }
    // At the bound the render starts.
    host.Execute("mox_render_blend 1000; mox_render_fps 100; snd_surround_speakers 2");
    const auto lines = Render(file, 1000);
    EXPECT_EQ(plugin.Value("host_framerate"), "100000");
    EXPECT_TRUE(Has(lines, "Rendered 1 frames to '" + file + "'\n"));
}

TEST_F(RendererInTestbed, AnEncoderThatCannotTakeTheSettingsLeavesNoRender) {
    host.Execute("mox_render_vcodec vp9; mox_render_acodec opus; mox_render_sample_rate 44100");
    const std::string file = output.File("webm");
    plugin.Mark();
    host.Execute("mox_render_start \"" + file + "\"");
    EXPECT_EQ(plugin.PluginPrints(),
              (std::vector<std::string>{"Sample rate 44100 not supported by audio encoder\n",
                                        "Failed to create audio stream\n"}));
    host.Execute("mox_render_vcodec dnxhd; mox_render_acodec aac");
    plugin.Mark();
    host.Execute("mox_render_start \"" + output.File("mov") + "\"");
    EXPECT_EQ(plugin.PluginPrints(), (std::vector<std::string>{"Resolution not supported by dnxhd\n",
                                                               "Failed to create video stream\n"}));
    // Nothing is left running: a render can start.
    host.Execute("mox_render_vcodec h264");
    const auto lines = Render(output.File("mp4"), 3);
    EXPECT_TRUE(Has(lines, "Rendered 3 frames to '" + output.File("mp4") + "'\n"));
}

TEST_F(RendererInTestbed, DnxhdTakesTheNearestRateItHasForTheSize) {
    Screen(1920, 1080);
    host.Execute("mox_render_vcodec dnxhd; mox_render_vbitrate 100000");
    const std::string file = output.File("mov");
    const auto lines = Render(file, 2);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "dnxhd does not support the given bitrate; encoding at 90000 kb/s instead\n");
    EXPECT_EQ(lines[2], "    video: dnxhd (1920x1080 @ 60 fps, 90000 kb/s, yuv422p)\n");
}

// A render stopped before its first picture still leaves a file every reader takes: one black frame
// and one frame of the encoder's silence, and it says that no frame was rendered.
TEST_F(RendererInTestbed, ARenderWithoutFramesLeavesAValidFileAndSaysSo) {
    for (const char* extension : {"mkv", "mp4"}) {
        const std::string file = output.File(extension);
        const auto lines = Render(file, 0);
        EXPECT_TRUE(Has(lines, "No frame was rendered; '" + file + "' holds one black frame\n")) << extension;
        output.Expect(file, "frames=1 width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=aac "
                            "sample_rate=44100 fps=60");
    }
}

// A container must hold both codecs. FFmpeg takes an image extension for an image sequence, which
// would get the codecs' packets as image files: such a start is refused before anything is written,
// as is a container that holds other codecs. A container whose answer FFmpeg does not know is
// taken at its word, and its file decodes.
TEST_F(RendererInTestbed, AContainerThatCannotHoldTheCodecsIsRefused) {
    struct Case {
        std::string file;
        // The file the container would write first.
        std::string written;
        const char* codecs;
        const char* message;
    };
    const std::string sequence = output.File("") + "_%03d.jpg";
    const Case cases[] = {
        {output.File("png"), output.File("png"), "mox_render_vcodec h264; mox_render_acodec aac",
         "The image2 container cannot hold the video codec h264; choose another file extension or codec\n"},
        {sequence, output.File("") + "_001.jpg", "mox_render_vcodec h264; mox_render_acodec aac",
         "The image2 container cannot hold the video codec h264; choose another file extension or codec\n"},
        {output.File("webm"), output.File("webm"), "mox_render_vcodec h264; mox_render_acodec opus",
         "The webm container cannot hold the video codec h264; choose another file extension or codec\n"},
        {output.File("webm"), output.File("webm"), "mox_render_vcodec vp9; mox_render_acodec aac",
         "The webm container cannot hold the audio codec aac; choose another file extension or codec\n"},
    };
    for (const auto& c : cases) {
        host.Execute(c.codecs);
        plugin.Mark();
        host.Execute("mox_render_start \"" + c.file + "\"");
        host.RunFrames(3);
        EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{c.message}) << c.file;
        EXPECT_FALSE(fs::exists(c.written)) << c.file;
    }
    host.Execute("mox_render_vcodec h264; mox_render_acodec aac");
#ifndef _WIN32
    // The Windows build's FFmpeg has no MPEG-TS muxer (a ".ts" name falls back to MP4 there).
    const std::string stream = output.File("ts");
    const auto lines = Render(stream, 12);
    EXPECT_TRUE(Has(lines, "Rendered 12 frames to '" + stream + "'\n")) << testing::PrintToString(lines);
    output.Expect(stream, "frames=12 width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=aac "
                          "sample_rate=44100 fps=60 format=mpegts");
#endif
}

TEST_F(RendererInTestbed, ANameWithoutExtensionWritesMp4) {
    const std::string file = output.File("");
    const auto lines = Render(file, 6);
    EXPECT_EQ(lines[0], "Failed to deduce output format from file extension - using MP4\n");
    EXPECT_TRUE(Has(lines, "Rendered 6 frames to '" + file + "'\n"));
    output.Expect(file,
                  "frames=6 width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=aac sample_rate=44100 "
                  "fps=60 format=mp4");
}

TEST_F(RendererInTestbed, ASecondStartIsRefusedWhileRendering) {
    const std::string file = output.File("mp4");
    plugin.Mark();
    host.Execute("mox_render_start \"" + file + "\"");
    host.RunFrames(3);
    plugin.Mark();
    host.Execute("mox_render_start \"" + output.File("mkv") + "\"");
    EXPECT_EQ(plugin.PluginPrints(), std::vector<std::string>{"Already rendering\n"});
    host.RunFrames(3);
    host.Execute("mox_render_finish");
    ASSERT_TRUE(WaitForFinish());
    EXPECT_TRUE(Has(plugin.PluginPrints(), "Rendered 6 frames to '" + file + "'\n"));
    EXPECT_FALSE(fs::exists(output.File("mkv")));
}

TEST_F(RendererInTestbed, AResizeEndsTheRenderWithAWholeFile) {
    const std::string file = output.File("mkv");
    plugin.Mark();
    host.Execute("mox_render_start \"" + file + "\"");
    host.RunFrames(10);
    host.RunLine("@screen 200 100");
    host.RunFrames(1);
    ASSERT_TRUE(WaitForFinish());
    const auto lines = plugin.PluginPrints();
    EXPECT_TRUE(Has(lines, "Screen resolution has changed!\n"));
    EXPECT_TRUE(Has(lines, "A fatal error occurred; stopping render early\n"));
    EXPECT_TRUE(Has(lines, "Rendered 10 frames to '" + file + "'\n"));
    output.Expect(file,
                  "frames=10 width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=aac sample_rate=44100 "
                  "fps=60");
}

TEST_F(RendererInTestbed, ASpeakerChangeEndsTheRender) {
    host.Execute("snd_surround_speakers 5");
    plugin.Mark();
    host.Execute("mox_render_start \"" + output.File("mp4") + "\"");
    EXPECT_EQ(plugin.PluginPrints()[0],
              "Note: setting speaker configuration to stereo. You may wish to reset it after the render\n");
    EXPECT_EQ(plugin.Value("snd_surround_speakers"), "2");
    host.RunFrames(2);
    host.Execute("snd_surround_speakers 4");
    host.RunFrames(1);
    ASSERT_TRUE(WaitForFinish());
    EXPECT_TRUE(Has(plugin.PluginPrints(), "Speaker configuration changed!\n"));
    EXPECT_TRUE(Has(plugin.PluginPrints(), "A fatal error occurred; stopping render early\n"));
}

TEST_F(RendererInTestbed, TheEnginesMovieCommandsWaitForTheRender) {
    host.Execute("startmovie enginemovie");
    host.RunFrames(2);
    EXPECT_EQ(host.EngineValue("movie_engine_mixes"), 2) << "the engine's own movie sound runs";
    host.Execute("endmovie");
    plugin.Mark();
    host.Execute("mox_render_start \"" + output.File("mp4") + "\"");
    host.RunFrames(2);
    host.Execute("startmovie other");
    host.Execute("endmovie");
    EXPECT_EQ(host.EngineCounter("startmovie"), 1);
    EXPECT_EQ(host.EngineCounter("endmovie"), 1);
    EXPECT_EQ(host.EngineValue("movie_engine_mixes"), 2) << "the renderer takes the sound";
    host.Execute("mox_render_finish");
    ASSERT_TRUE(WaitForFinish());
    const auto lines = plugin.PluginPrints();
    EXPECT_TRUE(Has(
        lines, "Cannot startmovie while a MOX render is active! Stop the render with mox_render_finish.\n"));
    EXPECT_TRUE(
        Has(lines, "Cannot endmovie while a MOX render is active! Did you mean mox_render_finish?\n"));
    EXPECT_EQ(host.EngineText("movie_name"), "");
    EXPECT_EQ(host.EngineValue("movie_type"), 5);
}

TEST_F(RendererInTestbed, ARenderNeverReplacesADemo) {
    const std::string file = output.File("dem");
    DemoWriter demo;
    demo.Header("player", "sp_a1_intro1", 1.0f, 60).SignOn(0).Stop(60);
    demo.Save(file);
    const auto size = fs::file_size(file);
    plugin.Mark();
    host.Execute("mox_render_start \"" + file + "\"");
    EXPECT_EQ(plugin.PluginPrints(),
              std::vector<std::string>{"'" + file + "' is a demo; a render never replaces one\n"});
    EXPECT_EQ(fs::file_size(file), size);
    fs::remove(file);
}

// A folder at the output's name, or a named pipe that would hold the game until something reads it,
// is refused before anything starts.
TEST_F(RendererInTestbed, APipeOrAFolderAtTheOutputsNameIsRefusedAtOnce) {
    const std::string folderName = output.File("mkv");
    fs::create_directory(folderName);
    std::vector<std::pair<std::string, std::string>> cases = {{folderName, "it is a folder"}};
#ifndef _WIN32
    const std::string pipe = output.File("mp4");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    cases.emplace_back(pipe, "it is a named pipe");
#endif
    for (const auto& [name, reason] : cases) {
        plugin.Mark();
        host.Execute("mox_render_start \"" + name + "\"");
        EXPECT_EQ(plugin.PluginPrints(),
                  std::vector<std::string>{"Cannot render to '" + name + "': " + reason + "\n"});
        fs::remove(name);
    }
}

// A worker that does not begin (held here by the engine, slow to serve its first line) does not hold
// the game: after 5 seconds of the game's clock the start is stopped and says so. The worker, once
// it goes on, finds the stop, and nothing is left at the output's name.
TEST_F(RendererInTestbed, AStartThatDoesNotBeginWithinFiveSecondsIsStopped) {
    const auto hold = host.Function<void (*)(int)>("tier0", "Testbed_HoldOffThreadCalls");
    const auto held = host.Function<int (*)()>("tier0", "Testbed_HeldOffThreadCalls");
    const std::string file = output.File("mkv");
    std::atomic<bool> returned{false};
    std::atomic<int> advanced{0};
    hold(1);
    std::thread clock([&] {
        // The game's time moves while the worker is held. Real time bounds the wait, so that a start
        // that never gives up fails the test instead of hanging it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!returned && std::chrono::steady_clock::now() < until) {
            if (held() > 0) {
                host.AdvanceTime(100);
                advanced += 100;
            }
            std::this_thread::yield();
        }
        hold(0);
    });
    plugin.Mark();
    host.Execute("mox_render_start \"" + file + "\"");
    const int heldAtReturn = held();
    returned = true;
    clock.join();
    EXPECT_GE(advanced, 5000);
    EXPECT_GT(heldAtReturn, 0) << "the worker had begun";
    ASSERT_TRUE(Has(plugin.PluginPrints(), "The render did not begin within 5 seconds and is stopped\n"));
    ASSERT_TRUE(WaitForFinish());
    EXPECT_TRUE(Has(plugin.PluginPrints(),
                    "Could not write the render to '" + file + "': it began too late and was stopped\n"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(support::NewFileLeftIn(output.folder));
}

#ifndef _WIN32
// The disk fills while the encoder writes, after the file's start went well: the render says so with
// the reason, and the earlier file stays as it was with nothing beside it.
TEST_F(RendererInTestbed, ADiskThatFillsMidwayKeepsTheEarlierFile) {
    const std::string file = output.File("mp4");
    std::ofstream(file, std::ios::binary) << "EARLIER BYTES\n";
    std::vector<std::string> lines;
    {
        const support::FileSizeLimit limit(4096);
        lines = Render(file, 30);
    }
    EXPECT_TRUE(Has(lines, "    audio: aac (44100 Hz, 160 kb/s, fltp)\n"));
    EXPECT_TRUE(Has(lines, "Could not write the render to '" + file + "': File too large\n"))
        << testing::PrintToString(lines);
    std::ifstream earlier(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "EARLIER BYTES\n");
    EXPECT_FALSE(support::NewFileLeftIn(output.folder));
}

// FFmpeg reads "name:rest" as a protocol; the renderer opens its name as a file.
TEST_F(RendererInTestbed, ANameWithAColonIsAFile) {
    const std::string file = "moxrender" + std::to_string(getpid()) + ":colon.mp4";
    const auto lines = Render(file, 3);
    EXPECT_TRUE(Has(lines, "Rendered 3 frames to '" + file + "'\n"));
    EXPECT_TRUE(fs::exists(file));
    std::error_code ignored;
    fs::remove(file, ignored);
}
#endif

// The renderer hands its name to FFmpeg, which reads names as UTF-8 on Windows; an export names its
// file as the engine and the C library do. One text names one file for both: "€" and "é" read
// differently in the two ways.
class RenderedNames : public RendererInTestbed, public testing::WithParamInterface<const char*> {};

TEST_P(RenderedNames, LandBesideTheExportOfTheSameText) {
    const std::string folder = "moxrender-names-" + std::to_string(getpid());
    fs::create_directories(folder);
    const std::string name = folder + "/" + GetParam();
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_speedrun_start");
    host.RunFrames(10);
    host.Execute("mox_speedrun_stop");
    host.Execute("mox_speedrun_export " + name);
    const auto lines = Render(name + ".mp4", 3);
    EXPECT_TRUE(Has(lines, "Rendered 3 frames to '" + name + ".mp4'\n"));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path().filename());
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].extension(), ".csv");
    EXPECT_EQ(files[1].extension(), ".mp4");
    EXPECT_EQ(files[0].stem(), files[1].stem()) << "one text, one name";
    // and that name is the one the C library opens for the text
    std::FILE* rendered = std::fopen((name + ".mp4").c_str(), "rb");
    EXPECT_NE(rendered, nullptr);
    if (rendered != nullptr) {
        std::fclose(rendered);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

INSTANTIATE_TEST_SUITE_P(Names, RenderedNames, testing::Values("eur\xE2\x82\xAC", "caf\xC3\xA9"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? "Euro" : "Accent";
                         });

// --- automatic start and stop with demo playback ------------------------------------------------

class RendererAutostart : public RendererInTestbed {
protected:
    void SetUp() override {
        RendererInTestbed::SetUp();
        host.Execute("mox_render_blend 0; host_framerate 60; mox_render_autostart 1; "
                     "mox_render_autostart_extension mkv");
    }
    void TearDown() override {
        for (const auto& path : written) {
            std::error_code ignored;
            fs::remove(path, ignored);
            fs::remove(path.string() + ".mkv", ignored);
        }
    }

    // A demo of lastTick ticks whose "__END__" is at endTick; gives its name.
    std::string Demo(const std::string& base, int endTick, int lastTick) {
        DemoWriter demo;
        demo.Header("player", "sp_a1_intro1", static_cast<float>(lastTick) / 60.0f, lastTick);
        demo.SignOn(0)
            .SyncTick(0)
            .Packet(2)
            .ConsoleCmd(endTick, "echo __END__")
            .Packet(lastTick)
            .Stop(lastTick);
        const std::string name = fs::path(output.File("")).filename().string() + "_" + base;
        const fs::path path = fs::path(host.GameDirectory()) / (name + ".dem");
        demo.Save(path);
        written.push_back(fs::path(host.GameDirectory()) / name);
        written.push_back(path);
        return name;
    }

    // Runs the frames of the playback; with `starts`, adds the demo tick of the frame whose
    // autostart sequence ended with "Successful start" (since the last mark): the tick the frame
    // began on, which the renderer's frame step reads before the engine plays the next.
    void RunWhileDemoPlays(std::vector<int>* starts = nullptr) {
        for (int frame = 0; frame < 1000 && host.EngineValue("demo_playing") == 1; ++frame) {
            const int successes = plugin.CountNew("Successful start");
            const int tick = host.EngineValue("demo_tick");
            host.RunFrames(1);
            if (starts != nullptr && plugin.CountNew("Successful start") > successes) {
                starts->push_back(tick);
            }
        }
    }

    std::string OutputOf(const std::string& demo) { return host.GameDirectory() + "/" + demo + ".mkv"; }

    // Plays one demo, then a second a second later, then goes on half a second; finishes the render.
    bool RenderTwoDemosApart(const std::string& first, const std::string& second,
                             std::vector<int>* starts = nullptr) {
        plugin.Mark();
        host.Execute("playdemo " + first);
        RunWhileDemoPlays(starts);
        host.RunFrames(60);
        host.Execute("playdemo " + second);
        RunWhileDemoPlays(starts);
        host.RunFrames(30);
        host.Execute("mox_render_finish");
        return WaitForFinish();
    }

    std::vector<fs::path> written;
};

// Without the broken-frame removal the render starts with the first frame of playback and ends
// after the frame of the "__END__" tick: ticks 0 to 30.
TEST_F(RendererAutostart, StartsWithPlaybackAndStopsAfterTheEnd) {
    host.Execute("mox_render_remove_broken 0");
    const auto demo = Demo("plain", 30, 90);
    host.Execute("playdemo " + demo);
    RunWhileDemoPlays();
    ASSERT_TRUE(WaitForFinish());
    const auto lines = plugin.PluginPrints();
    EXPECT_TRUE(Has(lines, "Started rendering to '" + OutputOf(demo) + "'\n"));
    EXPECT_TRUE(Has(lines, "Rendered 31 frames to '" + OutputOf(demo) + "'\n"));
}

// The first ticks of a demo are broken: playback jumps back to tick 1, which reloads the level (a new
// session), and the render starts once the skip is over, on a tick of the start tick's parity.
TEST_F(RendererAutostart, SkipsTheBrokenStartThroughAReload) {
    host.LoadMap("sp_a1_intro1");
    const auto demo = Demo("broken", 60, 120);
    plugin.Mark();
    const std::size_t executed = host.ExecutionLog().size();
    host.Execute("playdemo " + demo);
    RunWhileDemoPlays();
    ASSERT_TRUE(WaitForFinish());
    std::vector<std::string> sequence;
    for (const auto& line : plugin.PluginPrints()) {
        if (line == "Beginning playback; skipping\n" || line == "Correcting start tick\n" ||
            line == "Successful start\n" || line.rfind("Started rendering", 0) == 0 ||
            line.rfind("Rendered", 0) == 0) {
            sequence.push_back(line);
        }
    }
    // In the testbed the reload takes frames in which the demo plays on: the skip ends on a tick of the
    // start tick's parity, which the alternating ticks correct.
    EXPECT_EQ(sequence, (std::vector<std::string>{
                            "Beginning playback; skipping\n", "Correcting start tick\n", "Successful start\n",
                            "Started rendering to '" + OutputOf(demo) + "'\n", sequence.back()}));
    const auto lines = plugin.ExecutedSince(executed);
    for (const char* line : {"demo_gototick 1 @-1", "sv_alternateticks 0 @0", "sv_alternateticks 1 @1"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    EXPECT_EQ(plugin.CountNew("Started rendering"), 1);
}

// Merged, the second demo's frames follow the first's "__END__" in the same file: nothing of the time
// between the demos (the rest of the first demo, the menu) is captured, picture or sound, and the
// sound lasts as long as the pictures. A render after it, in the same game, has its sound.
TEST_F(RendererAutostart, MergedDemosGoIntoOneFileWithTheirSoundAndNothingBetween) {
    host.Execute("mox_render_remove_broken 0; mox_render_merge 1");
    const auto first = Demo("first", 20, 50);
    const auto second = Demo("second", 10, 40);
    ASSERT_TRUE(RenderTwoDemosApart(first, second));
    EXPECT_EQ(plugin.CountNew("Started rendering"), 1);
    EXPECT_TRUE(Has(plugin.PluginPrints(), "Rendered 32 frames to '" + OutputOf(first) + "'\n"))
        << testing::PrintToString(plugin.PluginPrints());
    EXPECT_FALSE(fs::exists(OutputOf(second)));
    output.Keep(OutputOf(first), "frames=32 width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=aac "
                                 "sample_rate=44100 fps=60");

    host.Execute("mox_render_autostart 0; mox_render_merge 0");
    const std::string later = output.File("mkv");
    const auto lines = Render(later, 30);
    EXPECT_TRUE(Has(lines, "Rendered 30 frames to '" + later + "'\n"));
    output.Expect(
        later,
        "frames=30 width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=aac sample_rate=44100 fps=60");
}

// With the broken start removed, each merged demo is captured from the tick its skip ends on to the
// tick of its "__END__", one frame a tick; the frames between the demos and after each "__END__"
// give none. The sound stays as long as the pictures.
TEST_F(RendererAutostart, MergedDemosWithTheirBrokenStartsRemovedKeepTheirSound) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("mox_render_merge 1");
    const int endTick = 60;
    const auto first = Demo("first", endTick, 90);
    const auto second = Demo("second", endTick, 90);
    std::vector<int> starts;
    ASSERT_TRUE(RenderTwoDemosApart(first, second, &starts));
    ASSERT_EQ(starts.size(), 2u);
    int expected = 0;
    for (const int start : starts) {
        EXPECT_GT(start, 1) << "the skip ends past the demo's first ticks";
        expected += endTick - start + 1;
    }
    const auto lines = plugin.PluginPrints();
    const auto rendered = std::find_if(
        lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("Rendered ", 0) == 0; });
    ASSERT_NE(rendered, lines.end());
    const int frames = std::stoi(rendered->substr(std::string("Rendered ").size()));
    EXPECT_EQ(frames, expected) << testing::PrintToString(starts);
    output.Keep(OutputOf(first), "frames=" + std::to_string(frames) +
                                     " width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=aac "
                                     "sample_rate=44100 fps=60");
}

// A demo stopped while the autostart sequence waits for its start ends the sequence: a render
// started by hand afterwards captures its frames.
TEST_F(RendererAutostart, ADemoStoppedBeforeItsStartEndsTheSequence) {
    host.LoadMap("sp_a1_intro1");
    const auto demo = Demo("stopped", 60, 90);
    host.Execute("playdemo " + demo);
    host.RunFrames(1);
    host.Execute("stopdemo");
    host.RunFrames(1);
    ASSERT_EQ(plugin.CountNew("Started rendering"), 0);
    const std::string file = output.File("mkv");
    const auto lines = Render(file, 60);
    EXPECT_TRUE(Has(lines, "Rendered 60 frames to '" + file + "'\n")) << testing::PrintToString(lines);
    output.Expect(
        file,
        "frames=60 width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=aac sample_rate=44100 fps=60");
}

// A render named after its demo by the "dem" extension would replace the demo.
TEST_F(RendererAutostart, NeverReplacesItsDemo) {
    host.Execute("mox_render_remove_broken 0; mox_render_autostart_extension dem");
    const auto demo = Demo("itself", 20, 40);
    const fs::path path = fs::path(host.GameDirectory()) / (demo + ".dem");
    const auto size = fs::file_size(path);
    plugin.Mark();
    host.Execute("playdemo " + demo);
    RunWhileDemoPlays();
    // Named as the renderer names it: the game directory, "/", the demo's name and the extension.
    const std::string named = host.GameDirectory() + "/" + demo + ".dem";
    EXPECT_TRUE(Has(plugin.PluginPrints(), "'" + named + "' is a demo; a render never replaces one\n"));
    EXPECT_EQ(plugin.CountNew("Started rendering"), 0);
    EXPECT_EQ(fs::file_size(path), size);
}

// The plugin unloads while the worker renders: the file is finished first, and nothing hangs.
TEST(RendererUnload, FinishesTheFileBeforeThePluginGoes) {
    OutputFolder output;
    const std::string file = output.File("mkv");
    {
        support::PluginInTestbed plugin;
        ASSERT_TRUE(plugin.Load());
        plugin.host.Function<void (*)(int, int)>("engine", "Testbed_Engine_SetScreenSize")(160, 90);
        plugin.host.Execute("sv_cheats 1; mox_render_blend 1");
        plugin.host.Execute("mox_render_start \"" + file + "\"");
        plugin.host.RunFrames(8);
        plugin.Mark();
        plugin.host.Execute("mox_exit");
        const auto lines = plugin.PluginPrints();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Rendered 8 frames to '" + file + "'\n"),
                  lines.end());
    }
    output.Expect(file,
                  "frames=8 width=160 height=90 pix_fmt=yuv420p vcodec=h264 acodec=aac sample_rate=44100 "
                  "fps=60");
}

// The game exits after a render without mox_exit: the process ends with the plugin still loaded (its
// static objects, the renderer among them, destroyed by the exit), the engine quits (the plugin's
// unload, then its library freed), or the plugin is unloaded before the end. No finished worker is
// left joinable for the renderer's destruction, which would abort the process.
TEST(RendererExit, AfterARenderTheProcessEndsCleanly) {
    const auto folder = support::FreshFolder("render-exit");
    struct Ending {
        const char* what;
        const char* lines;
    };
    for (const Ending& ending :
         {Ending{"the process exits with the plugin loaded", "@exit\n"}, Ending{"the engine quits", "quit\n"},
          Ending{"@unload, then the end", "@unload\n"}}) {
        SCOPED_TRACE(ending.what);
        const auto script = folder / "render.txt";
        const auto output = folder / "render.out";
        const auto file = folder / "exit.mkv";
        fs::remove(file);
        std::ofstream(script) << "@screen 160 90\n"
                              << "sv_cheats 1\n"
                              << "mox_render_blend 1\n"
                              << "mox_render_start \"" << file.string() << "\"\n"
                              << "@frames 8\n"
                              << "mox_render_finish\n"
                              << "@wait 120000 Rendered 8 frames\n"
                              << "@frames 2\n"
                              << ending.lines;
        const auto transcript = support::RunTestbed({script.string()}, output);
        ASSERT_TRUE(transcript.has_value()) << support::FileText(output);
        EXPECT_NE(transcript->find("Rendered 8 frames to '" + file.string() + "'"), std::string::npos)
            << *transcript;
        EXPECT_EQ(transcript->find("terminate called"), std::string::npos) << *transcript;
    }
}

// Buffers for a screen that cannot have them end the start with a message: nothing is thrown on the
// worker, and nothing is kept.
TEST(RendererBuffers, ThatCannotBeHadAreAFailureWithItsMessage) {
    support::ConsoleCapture console;
    struct Size {
        int width, height, blend;
        bool had;
    };
    const Size sizes[] = {
        {160, 90, 2, true},
        // more bytes than a vector holds on 32 bits
        {30000, 30000, 1, false},
        // more than 32 bits count: the product must not wrap round to a size that can be had
        {40000, 40000, 1, false},
        // the picture fits, the blend's wider sums do not
        {16000, 16000, 300, false},
    };
    for (const Size& size : sizes) {
        Renderer buffers;
        buffers.width = size.width;
        buffers.height = size.height;
        buffers.blend = size.blend;
        buffers.frameSize = 1024;
        console.Clear();
        EXPECT_EQ(buffers.SizeBuffers(), size.had) << size.width;
        if (size.had) {
            EXPECT_EQ(buffers.imageBuffer.size(), 160u * 90 * 3);
            EXPECT_EQ(buffers.accumulator.size(), 160u * 90 * 3);
            EXPECT_EQ(buffers.audioChannels[1].size(), 1024u);
            EXPECT_EQ(console.Text(), "");
        } else {
            EXPECT_TRUE(buffers.imageBuffer.empty());
            EXPECT_TRUE(buffers.accumulator.empty());
            EXPECT_EQ(console.Text(), "Failed to allocate render buffers\n");
        }
    }
}

// A picture or sound request never takes the place of a stop.
TEST(RendererRequests, AStopAlwaysWins) {
    Renderer requests;
    requests.RequestStop(false);
    requests.Post(Renderer::VideoFrame);
    EXPECT_EQ(requests.request, Renderer::Stop);
    requests.Post(Renderer::AudioFrame);
    EXPECT_EQ(requests.request, Renderer::Stop);
    requests.RequestStop(true);
    requests.RequestStop(false);
    EXPECT_EQ(requests.request, Renderer::StopAfterError);
    requests.request = Renderer::Idle;
    requests.Post(Renderer::AudioFrame);
    EXPECT_EQ(requests.request, Renderer::AudioFrame);
}

// A picture handed over before the stop is still encoded: the stop waits for the worker to take it.
TEST(RendererRequests, AStopKeepsThePictureHandedOver) {
    Renderer requests;
    requests.isRendering = true;
    requests.request = Renderer::VideoFrame;
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        requests.RequestStop(false);
        stopped = true;
    });
    // Bounded: the stop must not have taken the word of the picture meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until && requests.request == Renderer::VideoFrame) {
        std::this_thread::yield();
    }
    EXPECT_EQ(requests.request, Renderer::VideoFrame);
    EXPECT_FALSE(stopped);
    {
        // The worker takes the picture.
        std::lock_guard lock(requests.workerMutex);
        requests.request = Renderer::Idle;
    }
    stopper.join();
    EXPECT_EQ(requests.request, Renderer::Stop);
}

} // namespace
