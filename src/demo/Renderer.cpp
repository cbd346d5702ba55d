#include "demo/Renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Server.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/LazyLibraries.hpp"
#include "Utils/Memory.hpp"
#include "Utils/PatternScanner.hpp"
#include "Utils/Signatures.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_render_vcodec, "mox_render_vcodec", "h264",
             "Video codec used in renders (h264, hevc, vp8, vp9, dnxhd)\n", 0);
MOX_VARIABLE(mox_render_acodec, "mox_render_acodec", "aac",
             "Audio codec used in renders (aac, ac3, vorbis, opus, flac)\n", 0);
MOX_VARIABLE(mox_render_vbitrate, "mox_render_vbitrate", "40000", 1.0f,
             "Video bitrate used in renders (kbit/s)\n");
MOX_VARIABLE(mox_render_abitrate, "mox_render_abitrate", "160", 1.0f,
             "Audio bitrate used in renders (kbit/s)\n");
MOX_VARIABLE(mox_render_quality, "mox_render_quality", "35", 0.0f, 50.0f,
             "Render output quality, higher is better (50=lossless)\n");
MOX_VARIABLE(mox_render_fps, "mox_render_fps", "60", 1.0f, "Render output FPS\n");
MOX_VARIABLE(mox_render_sample_rate, "mox_render_sample_rate", "44100", 1000.0f,
             "Audio output sample rate\n");
MOX_VARIABLE(mox_render_blend, "mox_render_blend", "0", 0.0f,
             "How many frames to blend for each output frame; 1 = do not blend, 0 = "
             "automatically determine based on host_framerate\n");
MOX_VARIABLE(mox_render_shutter_angle, "mox_render_shutter_angle", "180", 30.0f, 360.0f,
             "The shutter angle to use for rendering in degrees.\n");
MOX_VARIABLE(mox_render_autostart, "mox_render_autostart", "0", 0.0f, 1.0f,
             "Whether to automatically start when demo playback begins\n");
MOX_VARIABLE(mox_render_autostart_extension, "mox_render_autostart_extension", "mp4",
             "The file extension (and hence container format) to use for "
             "automatically started renders.\n",
             0);
MOX_VARIABLE(mox_render_autostop, "mox_render_autostop", "1", 0.0f, 1.0f,
             "Whether to automatically stop when __END__ is seen in demo playback\n");
MOX_VARIABLE(mox_render_remove_broken, "mox_render_remove_broken", "1", 0.0f, 1.0f,
             "Whether to remove broken frames from demo playback; only applies with "
             "mox_render_autostart 1\n");
MOX_VARIABLE(mox_render_merge, "mox_render_merge", "0", 0.0f, 1.0f,
             "When set, merge all the renders until mox_render_finish is entered\n");

namespace {

// The video mode's picture format: blue, green, red, 3 bytes a pixel, rows packed, top row first.
constexpr int PackedBgr = 3;
constexpr int Stereo = 2;
constexpr int HostStateRunning = 4;
constexpr int MaxEngineFrameRate = 100000;

ConsoleVariable snd_surround_speakers;
CommandCallback originalStartMovie;
CommandCallback originalEndMovie;

bool DemoPlaying() {
    return engine->demoplayer != nullptr && engine->demoplayer->IsPlaying();
}

int ModeWidth(void* mode) {
    return Memory::CallSlot<int>(mode, Offsets::GetModeWidth);
}

int ModeHeight(void* mode) {
    return Memory::CallSlot<int>(mode, Offsets::GetModeHeight);
}

// The codecs by their console names; exact and case-sensitive, as users type them in configs.
struct CodecName {
    const char* name;
    AVCodecID id;
};

constexpr CodecName videoCodecs[] = {{"h264", AV_CODEC_ID_H264},
                                     {"hevc", AV_CODEC_ID_HEVC},
                                     {"vp8", AV_CODEC_ID_VP8},
                                     {"vp9", AV_CODEC_ID_VP9},
                                     {"dnxhd", AV_CODEC_ID_DNXHD}};
constexpr CodecName audioCodecs[] = {{"aac", AV_CODEC_ID_AAC},
                                     {"ac3", AV_CODEC_ID_AC3},
                                     {"vorbis", AV_CODEC_ID_VORBIS},
                                     {"opus", AV_CODEC_ID_OPUS},
                                     {"flac", AV_CODEC_ID_FLAC}};

template <std::size_t N>
AVCodecID FindCodec(const CodecName (&codecs)[N], const char* name) {
    for (const auto& codec : codecs) {
        if (std::strcmp(codec.name, name) == 0) {
            return codec.id;
        }
    }
    return AV_CODEC_ID_NONE;
}

// The crf of a quality 0 to 50 on the codec's own scale.
int ConstantRateFactor(AVCodecID codec, int quality) {
    const int q = std::clamp(quality, 0, 50);
    int lo = 0;
    int hi = 63;
    if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC) {
        hi = 51;
    } else if (codec == AV_CODEC_ID_VP8) {
        lo = 4;
    }
    return lo + (hi - lo) * (50 - q) / 50;
}

constexpr std::chrono::seconds WorkerStartBound{5};

// Whether the container FFmpeg takes for the name (by its extension, MP4 where it names none, as the
// worker's output does) can hold the codec. FFmpeg picks an image-sequence muxer for an image's
// extension, which would write each packet of the codecs as an image file. An answer FFmpeg does
// not know (below 0) is taken as a yes.
bool ContainerHolds(const std::string& name, AVCodecID codec, const char* kind) {
    const AVOutputFormat* format = av_guess_format(nullptr, name.c_str(), nullptr);
    if (format == nullptr) {
        format = av_guess_format("mp4", nullptr, nullptr);
    }
    if (format == nullptr || avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) != 0) {
        return true;
    }
    console->Print("The %s container cannot hold %s %s; choose another file extension or codec\n",
                   format->name, kind, avcodec_get_name(codec));
    return false;
}

// A render must never replace a recording: the demo would be lost.
bool IsDemoFile(const std::string& path) {
    const auto opened = Utils::OpenRegularFile(path);
    char magic[8] = {};
    return opened && std::fread(magic, 1, sizeof(magic), opened->file.get()) == sizeof(magic) &&
           std::memcmp(magic, "HL2DEMO", 8) == 0;
}

void StartMovieHook(const CommandArgs& args) {
    if (renderer.isRendering) {
        console->Print(
            "Cannot startmovie while a MOX render is active! Stop the render with mox_render_finish.\n");
        return;
    }
    originalStartMovie(args);
}

void EndMovieHook(const CommandArgs& args) {
    if (renderer.isRendering) {
        console->Print("Cannot endmovie while a MOX render is active! Did you mean mox_render_finish?\n");
        return;
    }
    originalEndMovie(args);
}

// The engine calls its movie-audio routine with the stack aligned to 4 only.
__attribute__((force_align_arg_pointer)) void AudioMixDetour() {
    renderer.OnAudio();
}

constexpr const char* startHelp =
    "mox_render_start <file> - start rendering frames to the given video file\n";
constexpr const char* finishHelp = "mox_render_finish - stop rendering frames\n";

void RenderStart(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", startHelp);
        return;
    }
    renderer.Start(args[1]);
}

void RenderFinish(const CommandArgs& args) {
    if (args.ArgC() != 1) {
        console->Print("%s", finishHelp);
        return;
    }
    if (!renderer.isRendering) {
        console->Print("Not rendering!\n");
        return;
    }
    renderer.RequestStop(false);
}

} // namespace

MOX_COMMAND(mox_render_start, "mox_render_start", RenderStart, startHelp);
MOX_COMMAND(mox_render_finish, "mox_render_finish", RenderFinish, finishHelp);

Renderer renderer;

Renderer::Renderer() : audioHook(reinterpret_cast<void*>(&AudioMixDetour)) {}

// Reached with a worker only when the process ends without the plugin's unload. A finished worker
// is joined; one still rendering cannot finish its file now (on Windows the process's other
// threads are gone by this time) and is let go with the process.
Renderer::~Renderer() {
    if (!JoinFinishedWorker()) {
        workerThread.detach();
    }
}

bool Renderer::JoinFinishedWorker() {
    if (workerThread.joinable() && workerDone) {
        workerThread.join();
    }
    return !workerThread.joinable();
}

void Renderer::Init(void* mode) {
    videoMode = mode;
    snd_surround_speakers = ConsoleVariable("snd_surround_speakers");
    if (const auto routine = PatternScanner::Scan("engine.dll", SigAudioMix)) {
        Memory::Read(routine + 5, movieRecord);
        Memory::Read(routine + Offsets::SampleCountAddress, mixedSampleCount);
        Memory::Read(routine + Offsets::PaintBufferAddress, paintBuffer);
        Memory::Read(routine + Offsets::MixVolumeAddress, mixVolume);
        audioHook.SetTarget(reinterpret_cast<void*>(routine), true);
    }
    ConsoleCommand::Hook("startmovie", StartMovieHook, originalStartMovie);
    ConsoleCommand::Hook("endmovie", EndMovieHook, originalEndMovie);
}

void Renderer::Shutdown() {
    // A render open at unload is finished, so that its file is whole and no thread outlives the plugin.
    if (isRendering) {
        RequestStop(false);
    }
    if (workerThread.joinable()) {
        workerThread.join();
    }
    audioHook.Disable();
    for (auto [name, original] :
         {std::pair{"startmovie", &originalStartMovie}, {"endmovie", &originalEndMovie}}) {
        if (*original != nullptr) {
            ConsoleCommand::Unhook(name, *original);
            *original = nullptr;
        }
    }
    snd_surround_speakers = ConsoleVariable();
    videoMode = nullptr;
    movieRecord = nullptr;
    mixedSampleCount = nullptr;
    paintBuffer = nullptr;
    mixVolume = nullptr;
    autostartPending = false;
    autostartState = 0;
    isPaused = false;
}

// A picture or sound already handed over is encoded first: the stop takes the request word once
// the worker has taken the buffer, and no later request replaces it.
void Renderer::RequestStop(bool error) {
    for (;;) {
        {
            std::lock_guard lock(workerMutex);
            const int pending = request;
            if (pending == Idle || pending == Stop || pending == StopAfterError || !isRendering) {
                // An error's stop is not turned into a plain one.
                if (pending != StopAfterError) {
                    request = error ? StopAfterError : Stop;
                }
                workerCondition.notify_one();
                return;
            }
        }
        std::this_thread::yield();
    }
}

// A picture or sound request never replaces a pending stop.
void Renderer::Post(Request value) {
    std::lock_guard lock(workerMutex);
    int expected = Idle;
    request.compare_exchange_strong(expected, value);
    workerCondition.notify_one();
}

// Spins while the worker has a request; false when rendering ended meanwhile.
bool Renderer::WaitForWorker() {
    while (isRendering && request != Idle) {
        std::this_thread::yield();
    }
    return isRendering;
}

void Renderer::OnSessionStart(Event::SessionStart) {
    renderer.skipRequested = false;
}

// The autostart sequence ends with its demo: left pending (and its capture paused) it would hold
// every later render. Merged, a render waits for the next demo; nothing is captured until it plays.
void Renderer::OnDemoStop(Event::DemoStop) {
    if (renderer.autostartPending) {
        renderer.autostartPending = false;
        renderer.autostartState = 0;
        renderer.isPaused = false;
    }
    if (!renderer.isRendering) {
        return;
    }
    if (mox_render_merge.GetBool()) {
        renderer.isPaused = true;
    } else if (mox_render_autostop.GetBool()) {
        renderer.RequestStop(false);
    }
}

void Renderer::Start(const std::string& name) {
    // Checked before anything waits on a worker: a worker that renders ends only when asked. The
    // running render's name stays: its worker still reads it.
    if (isRendering) {
        console->Print("Already rendering\n");
        return;
    }
    if (workerThread.joinable()) {
        workerThread.join();
    }
    workerDone = false;
    outputName = name;
    if (!CheatsOn()) {
        console->Print("sv_cheats must be enabled\n");
        return;
    }
    if (videoMode == nullptr || movieRecord == nullptr || host_framerate.Record() == nullptr ||
        snd_surround_speakers.Record() == nullptr) {
        console->Print("The renderer cannot find the engine's video mode or movie sound\n");
        return;
    }
    const int framerate = host_framerate.GetInt();
    if (mox_render_blend.GetInt() == 0 && framerate == 0) {
        console->Print("host_framerate or mox_render_blend must be nonzero\n");
        return;
    }
    const int frameRate = mox_render_fps.GetInt();
    if (frameRate < 1) {
        console->Print("Frame rate must be at least 1!\n");
        return;
    }
    const bool blendGiven = mox_render_blend.GetInt() != 0;
    if (!blendGiven && framerate % frameRate != 0) {
        console->Print("host_framerate must be a multiple of mox_render_fps\n");
        return;
    }
    // With no blend given, a negative host_framerate gives a negative one.
    const int frames = blendGiven ? mox_render_blend.GetInt() : framerate / frameRate;
    if (frames < 1) {
        console->Print("Blend count must be at least 1!\n");
        return;
    }
    // The engine's frame rate, which must also fit host_framerate's int.
    if (static_cast<std::int64_t>(frames) * frameRate > MaxEngineFrameRate) {
        console->Print("Blend count times frame rate must be at most %d!\n", MaxEngineFrameRate);
        return;
    }
    if (!LazyLibraries::Load(LazyLibraries::Group::FFmpeg)) {
        return;
    }
    fps = frameRate;
    sampleRate = mox_render_sample_rate.GetInt();
    blend = frames;
    if (blendGiven) {
        const int rate = blend * fps;
        if (framerate != 0 && framerate != rate) {
            console->Print(
                "Warning: overriding host_framerate to %d based on mox_render_fps and mox_render_blend\n",
                rate);
        }
        host_framerate.SetValue(rate);
    }

    int skip = static_cast<int>(std::roundf(static_cast<float>(blend) *
                                            (1.0f - mox_render_shutter_angle.GetFloat() / 360.0f) / 2.0f));
    if (2 * skip >= blend) {
        skip = blend / 2 - 1;
    }
    blendStart = skip;
    blendEnd = blend - skip;

    if (snd_surround_speakers.GetInt() != Stereo) {
        console->Print(
            "Note: setting speaker configuration to stereo. You may wish to reset it after the render\n");
        snd_surround_speakers.SetValue(Stereo);
    }

    const AVCodecID videoCodec = FindCodec(videoCodecs, mox_render_vcodec.GetString());
    if (videoCodec == AV_CODEC_ID_NONE) {
        console->Print("Unknown video codec '%s'\n", mox_render_vcodec.GetString());
        return;
    }
    const AVCodecID audioCodec = FindCodec(audioCodecs, mox_render_acodec.GetString());
    if (audioCodec == AV_CODEC_ID_NONE) {
        console->Print("Unknown audio codec '%s'\n", mox_render_acodec.GetString());
        return;
    }
    if (!ContainerHolds(outputName, videoCodec, "the video codec") ||
        !ContainerHolds(outputName, audioCodec, "the audio codec")) {
        return;
    }
    if (IsDemoFile(outputName)) {
        console->Print("'%s' is a demo; a render never replaces one\n", outputName.c_str());
        return;
    }
    // A named pipe would hold the worker, and the game with it, until something reads it.
    if (const std::string refusal = Files::CheckWritable(outputName); !refusal.empty()) {
        console->Print("Cannot render to '%s': %s\n", outputName.c_str(), refusal.c_str());
        return;
    }

    AVDictionary* options = nullptr;
    av_dict_set(&options, "crf",
                std::to_string(ConstantRateFactor(videoCodec, mox_render_quality.GetInt())).c_str(), 0);
    if (videoCodec == AV_CODEC_ID_H264 || videoCodec == AV_CODEC_ID_HEVC) {
        av_dict_set(&options, "preset", "slower", 0);
    }

    width = ModeWidth(videoMode);
    height = ModeHeight(videoMode);
    // A pause left by a merged render that ended between demos is not this render's; a skip of
    // broken ticks under way pauses it again at its next frame.
    isPaused = false;
    workerFailed = false;
    startStopped = false;
    request = Idle;
    workerThread = std::thread([this, videoCodec, audioCodec, options,
                                videoBitRate = std::int64_t{mox_render_vbitrate.GetInt()} * 1000,
                                audioBitRate = std::int64_t{mox_render_abitrate.GetInt()} * 1000] {
        RunWorker(static_cast<int>(videoCodec), static_cast<int>(audioCodec), videoBitRate, audioBitRate,
                  options);
        workerDone = true;
    });
    // The game must not wait on the worker for good. A worker that begins after the bound finds the
    // stop waiting.
    const std::int64_t deadline =
        Clock::NowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(WorkerStartBound).count();
    while (!isRendering && !workerFailed) {
        if (Clock::NowMs() >= deadline) {
            console->Print("The render did not begin within %d seconds and is stopped\n",
                           static_cast<int>(WorkerStartBound.count()));
            startStopped = true;
            RequestStop(true);
            return;
        }
        std::this_thread::yield();
    }
}

// The autostart sequence; true when the frame goes on past it. Its end is the new demo's first
// played tick, where a merged render takes up capture again.
bool Renderer::Autostart() {
    if (!mox_render_autostart.GetBool()) {
        autostartPending = false;
        isPaused = false;
        return true;
    }
    if (mox_render_remove_broken.GetBool()) {
        // Nothing is captured, picture or sound, until the skip has ended.
        isPaused = true;
        const int tick = engine->demoplayer->GetTick();
        if (autostartState == 0) {
            // The first ticks of a demo are broken: the demo is played again from tick 1.
            if (tick > startTick + 2) {
                console->Print("Beginning playback; skipping\n");
                skipRequested = true;
                engine->ExecuteCommand("demo_resume; demo_gototick 1", false);
                autostartState = 1;
            }
            return false;
        }
        if (autostartState == 1) {
            if (engine->hostState->currentState == HostStateRunning && !skipRequested) {
                autostartState = 2;
            }
            return false;
        }
        if (engine->demoplayer->IsSkipping()) {
            return false;
        }
        if ((tick - startTick) % 2 == 0) {
            console->Print("Correcting start tick\n");
            engine->SendToCommandBuffer("sv_alternateticks 0", 0);
            engine->SendToCommandBuffer("sv_alternateticks 1", 1);
        }
        console->Print("Successful start\n");
        autostartState = 0;
    }
    autostartPending = false;
    isPaused = false;
    if (!isRendering) {
        const char* demo =
            engine->demoplayer->demoFileName != nullptr ? engine->demoplayer->demoFileName : "";
        Start(std::string(engine->GetGameDirectory()) + "/" + demo + "." +
              mox_render_autostart_extension.GetString());
    }
    return true;
}

void Renderer::OnFrame() {
    JoinFinishedWorker();
    if (autostartPending && !Autostart()) {
        return;
    }
    if (!isRendering) {
        return;
    }
    if (mox_render_autostop.GetBool() && stopTick != -1 && DemoPlaying() &&
        engine->demoplayer->GetTick() > stopTick) {
        if (mox_render_merge.GetBool()) {
            isPaused = true;
        } else {
            RequestStop(false);
        }
        return;
    }
    // Between merged demos: the sound waits too, so that both stay as long as the demos played.
    if (isPaused || engine->IsCaptureBlocked()) {
        return;
    }
    if (!WaitForWorker()) {
        return;
    }
    if (ModeWidth(videoMode) != width || ModeHeight(videoMode) != height) {
        console->Print("Screen resolution has changed!\n");
        RequestStop(true);
        return;
    }
    Capture();
}

void Renderer::Capture() {
    {
        std::lock_guard lock(videoMutex);
        if (!isRendering) {
            return;
        }
        Memory::CallSlot<void>(videoMode, Offsets::ReadScreenPixels, 0, 0, width, height,
                               static_cast<void*>(imageBuffer.data()), PackedBgr);
    }
    Post(VideoFrame);
}

void Renderer::OnAudio() {
    if (!isRendering) {
        audioHook.Original<void (*)()>()();
        return;
    }
    if (isPaused || engine->IsCaptureBlocked()) {
        return;
    }
    if (!WaitForWorker()) {
        return;
    }
    if (snd_surround_speakers.GetInt() != Stereo) {
        console->Print("Speaker configuration changed!\n");
        RequestStop(true);
        return;
    }
    CaptureSound(*paintBuffer, *mixedSampleCount, *mixVolume);
}

void Renderer::CaptureSound(const int* mixed, int count, int volume) {
    std::unique_lock lock(audioMutex);
    if (!isRendering) {
        return;
    }
    for (int index = 0; index + 1 < count; index += Channels) {
        for (int channel = 0; channel < Channels; ++channel) {
            const auto sample = (static_cast<std::int64_t>(mixed[index + channel]) * volume) >> 8;
            audioChannels[channel][audioPosition] =
                static_cast<std::int16_t>(std::clamp<std::int64_t>(sample, -32768, 32767));
        }
        if (++audioPosition < frameSize) {
            continue;
        }
        lock.unlock();
        Post(AudioFrame);
        if (!WaitForWorker()) {
            return;
        }
        lock.lock();
        if (!isRendering) {
            return;
        }
        audioPosition = 0;
    }
}
