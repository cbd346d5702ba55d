// The renderer's encoding of one picture against a bare libavcodec loop that encodes the same raw
// pictures with the same settings into the same container: what the renderer adds around the
// encoder (its buffers, its frame hand-over and its drain) should cost next to nothing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "demo/Renderer.hpp"
#include "Ratios.hpp"
#include "support/QuietConsole.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int Width = 320;
constexpr int Height = 180;
constexpr int Fps = 60;
constexpr int PictureCount = 60;
constexpr std::int64_t VideoBitRate = 40000 * 1000;
constexpr std::int64_t AudioBitRate = 160 * 1000;
// The renderer's settings at its default quality (35) for H.264.
constexpr const char* Crf = "15";
constexpr const char* Preset = "slower";

// Packed BGR pictures as the game's screen gives them: a gradient whose red moves every frame.
const std::vector<std::vector<std::uint8_t>>& Pictures() {
    static const auto pictures = [] {
        std::vector<std::vector<std::uint8_t>> all(PictureCount);
        for (int n = 0; n < PictureCount; ++n) {
            auto& picture = all[static_cast<std::size_t>(n)];
            picture.resize(static_cast<std::size_t>(Width) * Height * 3);
            for (int y = 0; y < Height; ++y) {
                for (int x = 0; x < Width; ++x) {
                    std::uint8_t* pixel = picture.data() + (static_cast<std::size_t>(y) * Width + x) * 3;
                    pixel[0] = static_cast<std::uint8_t>(x + n);
                    pixel[1] = static_cast<std::uint8_t>(y * 2);
                    pixel[2] = static_cast<std::uint8_t>(n * 4 + x / 8);
                }
            }
        }
        return all;
    }();
    return pictures;
}

std::string OutputFile(const char* name) {
    return (fs::temp_directory_path() /
            (std::string("mox_bench_") + name + "_" + std::to_string(getpid()) + ".mkv"))
        .string();
}

AVDictionary* Options() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "crf", Crf, 0);
    av_dict_set(&options, "preset", Preset, 0);
    return options;
}

// The renderer as a demo render drives it, with its output open.
class RendererSide {
public:
    RendererSide() {
        support::InstallQuietConsole();
        renderer.outputName = OutputFile("renderer");
        renderer.width = Width;
        renderer.height = Height;
        renderer.fps = Fps;
        renderer.sampleRate = Renderer::EngineMixRate;
        renderer.blend = 1;
        renderer.movieRecord = &movie;
        AVDictionary* options = Options();
        opened = renderer.OpenOutput(AV_CODEC_ID_H264, AV_CODEC_ID_AAC, VideoBitRate, AudioBitRate, options);
        av_dict_free(&options);
    }
    ~RendererSide() {
        if (opened) {
            renderer.Finish(false);
        }
        fs::remove(renderer.outputName);
    }
    RendererSide(const RendererSide&) = delete;
    RendererSide& operator=(const RendererSide&) = delete;

    bool opened = false;

    // The capture, which fills the renderer's buffer on the game thread, is not the encode.
    std::optional<double> EncodeNext() {
        const auto& picture = Pictures()[next++ % PictureCount];
        std::memcpy(renderer.imageBuffer.data(), picture.data(), picture.size());
        renderer.request = Renderer::VideoFrame;
        bool encoded = false;
        const double seconds = bench::SecondsOf([&] { encoded = renderer.EncodeVideo(); });
        return encoded ? std::optional(seconds) : std::nullopt;
    }

private:
    MovieRecord movie{};
    Renderer renderer;
    std::size_t next = 0;
};

// The same pictures through libavcodec alone: scaled to the encoder's format, encoded, muxed.
class BareSide {
public:
    BareSide() : file(OutputFile("bare")) {
        avformat_alloc_output_context2(&output, nullptr, nullptr, file.c_str());
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        stream = avformat_new_stream(output, nullptr);
        context = avcodec_alloc_context3(codec);
        context->bit_rate = VideoBitRate;
        context->width = Width;
        context->height = Height;
        context->time_base = AVRational{1, Fps};
        stream->time_base = context->time_base;
        context->gop_size = 12;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        AVDictionary* options = Options();
        avcodec_open2(context, codec, &options);
        av_dict_free(&options);
        avcodec_parameters_from_context(stream->codecpar, context);
        avio_open(&output->pb, ("file:" + file).c_str(), AVIO_FLAG_WRITE);
        opened = avformat_write_header(output, nullptr) >= 0;
        frame = av_frame_alloc();
        frame->format = context->pix_fmt;
        frame->width = Width;
        frame->height = Height;
        av_frame_get_buffer(frame, 32);
        scaler = sws_getContext(Width, Height, AV_PIX_FMT_BGR24, Width, Height, context->pix_fmt, SWS_BICUBIC,
                                nullptr, nullptr, nullptr);
        packet = av_packet_alloc();
    }
    ~BareSide() {
        if (opened) {
            Send(nullptr);
            av_write_trailer(output);
        }
        av_packet_free(&packet);
        sws_freeContext(scaler);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        avio_closep(&output->pb);
        avformat_free_context(output);
        fs::remove(file);
    }
    BareSide(const BareSide&) = delete;
    BareSide& operator=(const BareSide&) = delete;

    bool opened = false;

    std::optional<double> EncodeNext() {
        const auto& picture = Pictures()[next++ % PictureCount];
        return bench::SecondsOf([&] {
            const std::uint8_t* source[] = {picture.data()};
            const int sourceStride[] = {Width * 3};
            av_frame_make_writable(frame);
            sws_scale(scaler, source, sourceStride, 0, Height, frame->data, frame->linesize);
            frame->pts = pts++;
            Send(frame);
        });
    }

private:
    // Encodes a picture, or drains the encoder with none, and writes what comes out.
    void Send(const AVFrame* picture) {
        avcodec_send_frame(context, picture);
        while (avcodec_receive_packet(context, packet) == 0) {
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(output, packet);
        }
    }

    std::string file;
    AVFormatContext* output = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t pts = 0;
    std::size_t next = 0;
};

// In the game the encoder runs on the renderer's worker thread, whose floating-point state never
// reaches the game's thread. Here it runs on the benchmarks' thread, and the exception flags the
// encoder leaves set would stay for the benchmarks after it (an emulated machine computes more
// slowly with some of them set), so its environment is put back.
class KeptFloatingPointEnvironment {
public:
    KeptFloatingPointEnvironment() { std::fegetenv(&kept); }
    ~KeptFloatingPointEnvironment() { std::fesetenv(&kept); }
    KeptFloatingPointEnvironment(const KeptFloatingPointEnvironment&) = delete;
    KeptFloatingPointEnvironment& operator=(const KeptFloatingPointEnvironment&) = delete;

private:
    std::fenv_t kept;
};

// Each iteration encodes the next picture with each, in turn.
void Encode(benchmark::State& state) {
    const KeptFloatingPointEnvironment environment;
    RendererSide renderer;
    BareSide bare;
    if (!renderer.opened || !bare.opened) {
        state.SkipWithError("an encoder did not open its output");
        return;
    }
    bench::Alternate(
        state, "renderer", [&] { return renderer.EncodeNext(); }, "bare libavcodec",
        [&] { return bare.EncodeNext(); });
}
BENCHMARK(Encode)->UseManualTime()->Unit(benchmark::kMillisecond);

const bool ratios = [] {
    using bench::RatioKind;
    bench::AddRatio({"renderer's H.264 encode per frame vs a bare libavcodec loop", "Encode:renderer",
                     "Encode:bare libavcodec", RatioKind::TimesSlower, 1.1});
    return true;
}();

} // namespace
