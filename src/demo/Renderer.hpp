#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Utils/Event.hpp"
#include "Utils/Files.hpp"
#include "Utils/FunctionHook.hpp"
#include "Utils/Variable.hpp"

struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVStream;
struct SwrContext;
struct SwsContext;

// The engine's movie-recording record, the one its "startmovie" fills. The engine's movie-audio
// routine does nothing while the name's first byte is 0.
struct MovieRecord {
    static constexpr std::size_t Size = 268;
    static constexpr std::size_t NameSize = 256;

    char name[NameSize];
    int frameNumber;
    int type;
    int quality;
};
static_assert(sizeof(MovieRecord) == MovieRecord::Size);
static_assert(offsetof(MovieRecord, frameNumber) == 256);
static_assert(offsetof(MovieRecord, type) == 260);
static_assert(offsetof(MovieRecord, quality) == 264);

// One output stream and what feeds it.
struct RenderStream {
    AVStream* stream = nullptr;
    AVCodecContext* context = nullptr;
    const AVCodec* codec = nullptr;
    // In the encoder's format.
    AVFrame* frame = nullptr;
    // What the capture hands over: packed BGR pictures, 16-bit planar sound.
    AVFrame* intermediate = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    // Audio: the next sample's time in 1/sampleRate.
    std::int64_t nextTimestamp = 0;
};

// The demo renderer: captures what the game shows and plays, usually during demo playback, and an
// encoding worker turns it into a video file whose container follows the file extension.
// The game thread (frames, commands) and the thread that mixes sound hand their buffers to the
// worker through `request`; only the worker calls the encoder library.
class Renderer {
public:
    // The engine mixes movie sound in stereo at this rate: 735 pairs a 60th of a second.
    static constexpr int EngineMixRate = 44100;
    static constexpr int Channels = 2;

    enum Request : int { Idle = 0, VideoFrame = 1, AudioFrame = 2, StopAfterError = 3, Stop = 4 };

    std::atomic<bool> isRendering{false};
    std::atomic<bool> isPaused{false};
    std::string outputName;
    int width = 0, height = 0;
    int fps = 0, sampleRate = 0;
    RenderStream video, audio;
    AVFormatContext* output = nullptr;
    std::vector<std::uint8_t> imageBuffer;
    std::vector<std::int16_t> audioChannels[Channels];
    int frameSize = 0;
    int audioPosition = 0;
    int blend = 1;
    int blendStart = 0, blendEnd = 1;
    int blendIndex = 0;
    // Wide enough for any number of blended frames.
    std::vector<std::uint32_t> accumulator;
    int frameCount = 0;
    std::thread workerThread;
    // Set as the worker's last step: the game thread joins it then, so that no finished worker is
    // left joinable for the renderer's destruction at the process's exit.
    std::atomic<bool> workerDone{false};
    std::mutex workerMutex;
    std::condition_variable workerCondition;
    std::atomic<int> request{Idle};
    std::mutex videoMutex, audioMutex;
    std::atomic<bool> workerFailed{false};
    // The start gave up waiting for the worker: what it renders once it begins is not kept.
    std::atomic<bool> startStopped{false};
    bool autostartPending = false;
    bool skipRequested = false;
    int autostartState = 0;
    int startTick = 0;
    int stopTick = -1;
    MovieRecord* movieRecord = nullptr;
    FunctionHook audioHook;

    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void Init(void* videoMode);
    void Shutdown();
    void OnFrame();
    void OnAudio();
    // Renders to the file of that name; the name is taken only once the checks have passed.
    void Start(const std::string& name);
    void RequestStop(bool error);
    // Hands the worker a picture or sound; a pending stop stays.
    void Post(Request value);

    static void OnSessionStart(Event::SessionStart);
    static void OnDemoStop(Event::DemoStop);

    // The encoding worker.
    void RunWorker(int videoCodec, int audioCodec, std::int64_t videoBitRate, std::int64_t audioBitRate,
                   AVDictionary* options);
    bool OpenOutput(int videoCodec, int audioCodec, std::int64_t videoBitRate, std::int64_t audioBitRate,
                    AVDictionary* options);
    bool AddStream(RenderStream& stream, int codecId, std::int64_t bitRate, int rate,
                   std::int64_t firstTimestamp);
    bool OpenVideo(AVDictionary* options);
    bool OpenAudio(AVDictionary* options);
    // The capture's buffers for the opened encoders; false, with its message, when they cannot be had.
    bool SizeBuffers();
    bool EncodeVideo();
    // Encodes the intermediate picture as the next frame.
    bool SendPicture();
    void FillEmptyStreams();
    bool EncodeAudio();
    // The sound still held at the end goes out whole: the capture's partly filled block, what the
    // resampler holds back, and the queue's last part of an encoder frame, as a shorter last frame
    // where the encoder takes one and else made up with silence, so that the sound lasts as long
    // as the pictures. A render that got no sound holds one frame of silence.
    bool FinishSound();
    bool DrainEncoder(RenderStream& stream, bool flush);
    void Finish(bool error);

private:
    bool Autostart();
    void Capture();
    bool WaitForWorker();
    // Joins the worker once it has ended; true when no worker is left.
    bool JoinFinishedWorker();
    void CaptureSound(const int* mixed, int count, int volume);
    // The capture's first samples into the intermediate frame; the caller holds audioMutex.
    void TakeCapturedSound(int samples);
    // Converts that many samples of the intermediate frame into the queue; 0 takes what the
    // resampler holds back once the sound has ended.
    bool QueueSound(int samples);
    bool SendAudioFrames();
    // Gives the file's close: below 0 when what was buffered did not reach it.
    int FreeOutput();
    // After a failed open: what was made is freed, and the new file removed.
    void AbandonOutput();
    void FreeBuffers();
    // The container opens its files itself (image sequences).
    bool OwnsNoFile() const;

    // The engine's video-mode object and the mixer's data the movie-audio routine holds.
    void* videoMode = nullptr;
    int* mixedSampleCount = nullptr;
    int** paintBuffer = nullptr;
    int* mixVolume = nullptr;
    // The file the encoder writes: a new one beside the output's name, renamed over it once the
    // render is whole. Image sequences, whose files FFmpeg makes, have none.
    Files::Draft outputFile;
    // Converted sound waiting to fill the encoder's next frame.
    AVAudioFifo* audioFifo = nullptr;
    std::uint8_t** convertedAudio = nullptr;
    int convertedCapacity = 0;
};

extern Renderer renderer;

extern ConsoleVariable mox_render_vcodec;
extern ConsoleVariable mox_render_acodec;
extern ConsoleVariable mox_render_vbitrate;
extern ConsoleVariable mox_render_abitrate;
extern ConsoleVariable mox_render_quality;
extern ConsoleVariable mox_render_fps;
extern ConsoleVariable mox_render_sample_rate;
extern ConsoleVariable mox_render_blend;
extern ConsoleVariable mox_render_shutter_angle;
extern ConsoleVariable mox_render_autostart;
extern ConsoleVariable mox_render_autostart_extension;
extern ConsoleVariable mox_render_autostop;
extern ConsoleVariable mox_render_remove_broken;
extern ConsoleVariable mox_render_merge;
