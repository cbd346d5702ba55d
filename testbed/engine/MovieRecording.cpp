// The engine's movie recording: "startmovie" names a movie in the movie-recording record and
// "endmovie" clears the name; while a movie is named, every frame the sound mixer hands one
// frame's mixed stereo sound to the movie-audio routine, through its address so that a detour
// there sees every call: at 44100 Hz, 735 pairs for a frame of a 60th of a second, or as many as
// a frame of host_framerate lasts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/EngineState.hpp"

extern "C" {
extern uint8_t Testbed_MovieRecording[];
extern int32_t Testbed_AudioSamples;
extern int32_t Testbed_AudioMixedCount;
extern int32_t* Testbed_AudioPaintBuffer;
extern int32_t Testbed_AudioEngineMixes;
void Testbed_AudioMix();
}

namespace engine {
namespace {

using vstdlib::CommandArgs;

constexpr std::size_t kMovieNameSize = 256;
constexpr std::size_t kFrameNumberAt = 256;
constexpr std::size_t kTypeAt = 260;
constexpr std::size_t kQualityAt = 264;
constexpr int kMixRate = 44100;
constexpr int kPairsPerFrame = kMixRate / 60;

struct MovieState {
    int32_t paintBuffer[kPairsPerFrame * 2];
    // Sample pairs mixed since the engine started: the signal goes on from frame to frame.
    int64_t nextPair = 0;
    int mixCalls = 0;
};

MovieState& Get() {
    static MovieState state;
    return state;
}

void WriteInt(std::size_t at, int32_t value) {
    std::memcpy(Testbed_MovieRecording + at, &value, sizeof(value));
}

int32_t ReadInt(std::size_t at) {
    int32_t value;
    std::memcpy(&value, Testbed_MovieRecording + at, sizeof(value));
    return value;
}

const EngineQuery queries[] = {
    // Calls in which the routine's own body ran.
    {"movie_engine_mixes", [] { return static_cast<int>(Testbed_AudioEngineMixes); }},
    {"movie_mix_calls", [] { return Get().mixCalls; }},
    // The index of the next sample pair the mixer makes.
    {"movie_next_pair", [] { return static_cast<int>(Get().nextPair); }},
    {"movie_type", [] { return static_cast<int>(ReadInt(kTypeAt)); }},
    {"movie_quality", [] { return static_cast<int>(ReadInt(kQualityAt)); }},
    {"movie_frame", [] { return static_cast<int>(ReadInt(kFrameNumberAt)); }},
};

const EngineQuery textQueries[] = {
    {"movie_name", [] { return std::string(reinterpret_cast<const char*>(Testbed_MovieRecording)); }},
};

} // namespace

// A sawtooth on the left and a slower, smaller one of the other sign on the right: any lost,
// repeated or shifted sample shows.
int32_t MovieSignal(int64_t pair, int channel) {
    if (channel == 0) {
        return static_cast<int32_t>((pair * 97) % 24000) - 12000;
    }
    return 6000 - static_cast<int32_t>((pair * 31) % 12000);
}

void StartMovie(const CommandArgs& args) {
    if (args.count < 2) {
        Msg("startmovie <filename>\n");
        return;
    }
    std::snprintf(reinterpret_cast<char*>(Testbed_MovieRecording), kMovieNameSize, "%s", args.argv[1]);
    WriteInt(kFrameNumberAt, 0);
    WriteInt(kTypeAt, 1);
    WriteInt(kQualityAt, 50);
    Msg("Started recording movie, frames will record after console is cleared...\n");
}

void EndMovie(const CommandArgs&) {
    if (Testbed_MovieRecording[0] == 0) {
        Msg("No movie started.\n");
        return;
    }
    Testbed_MovieRecording[0] = 0;
    WriteInt(kFrameNumberAt, 0);
    Msg("Stopped recording movie...\n");
}

void MixMovieAudio() {
    if (Testbed_MovieRecording[0] == 0) {
        return;
    }
    MovieState& state = Get();
    const int framerate = VariableInt("host_framerate");
    const int pairs = framerate > 0 ? std::min(kMixRate / framerate, kPairsPerFrame) : kPairsPerFrame;
    for (int i = 0; i < pairs; ++i) {
        state.paintBuffer[2 * i] = MovieSignal(state.nextPair + i, 0);
        state.paintBuffer[2 * i + 1] = MovieSignal(state.nextPair + i, 1);
    }
    state.nextPair += pairs;
    Testbed_AudioPaintBuffer = state.paintBuffer;
    Testbed_AudioSamples = pairs * 2;
    Testbed_AudioMixedCount = pairs * 2;
    ++state.mixCalls;
    Testbed_AudioMix();
}

} // namespace engine

TB_EXPORT int Testbed_Engine_MovieSignal(int pair, int channel) {
    return engine::MovieSignal(pair, channel);
}
