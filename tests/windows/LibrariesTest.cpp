// Proves that every library the plugin links works in this build: on the
// Windows lane the cross-built static libraries inside a fully static
// program, on the Linux lane Debian's i386 packages. Each library does real
// work here (encoding into every container, an HTTP request over loopback,
// a PNG round trip, decoding machine code), so that a library that links but
// was built without a needed part fails.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <lodepng.h>
#include <nlohmann/json.hpp>
#include <SFML/Network.hpp>
#include <Zydis/Zydis.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// CTest runs the cases in parallel processes: each gets a folder of its own.
fs::path MakeScratchFolder(const char* name) {
    auto folder = fs::temp_directory_path() /
                  (std::string("mox-") + name + "-" + std::to_string(std::random_device{}()));
    // A leftover folder that happens to carry the same random number is emptied first, so a case
    // never reads an older run's output. Both calls throw on failure instead of returning a code
    // to check.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Reads the file in binary mode, so Windows does not translate line endings in container bytes. A
// file that cannot be opened gives an empty string, which the size check in
// ExpectContainerSignature then reports.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// ---------------------------------------------------------------- FFmpeg

struct EncodeCase {
    // The extension does the choosing: it picks FFmpeg's muxer when the output context is
    // allocated and the signature check after writing. The whole name also becomes the test's
    // name.
    const char* file;
    // Encoders are looked up by name because one codec ID can have several encoders. The IDs
    // beside the names confirm that the name led to the expected codec, and are compared again
    // when the file is demuxed.
    const char* videoEncoder;
    AVCodecID videoId;
    const char* audioEncoder;
    AVCodecID audioId;
};

// Every encoder and every container the renderer offers, each at least once,
// in pairs the container accepts.
const EncodeCase kEncodeCases[] = {
    {"h264_aac.mp4", "libx264", AV_CODEC_ID_H264, "aac", AV_CODEC_ID_AAC},
    {"hevc_ac3.mov", "libx265", AV_CODEC_ID_HEVC, "ac3", AV_CODEC_ID_AC3},
    {"dnxhd_flac.mkv", "dnxhd", AV_CODEC_ID_DNXHD, "flac", AV_CODEC_ID_FLAC},
    {"vp9_opus.webm", "libvpx-vp9", AV_CODEC_ID_VP9, "libopus", AV_CODEC_ID_OPUS},
    {"vp8_vorbis.avi", "libvpx", AV_CODEC_ID_VP8, "libvorbis", AV_CODEC_ID_VORBIS},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the file name for a
// failed case. Without it the parameter would be shown as raw bytes, mostly pointer values.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.file;
}

constexpr int kVideoFrames = 5;
constexpr int kFps = 30;
constexpr int kCaptureRate = 44100; // the engine mixes sound at this rate

// One deleter for all the FFmpeg types. Most free functions take a pointer to the pointer and null
// it; here that nulls only the by-value parameter, which is enough because unique_ptr has already
// let go of its own copy.
struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
    void operator()(SwsContext* s) const { sws_freeContext(s); }
    void operator()(SwrContext* s) const { swr_free(&s); }
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
template <typename T>
using Owned = std::unique_ptr<T, ContextDeleter>;

// Owns the muxer context and its open file. The file is closed first because freeing the context
// does not close it. avio_closep also nulls pb, so after the test's own close this second call has
// nothing to do.
struct OutputFile {
    AVFormatContext* format = nullptr;
    ~OutputFile() {
        if (format) {
            avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

// The AVStream belongs to the format context and is freed with it, so it is only borrowed here;
// the codec context is owned. EncodeTest declares its OutputFile before its streams, so the codecs
// are destroyed first.
struct Stream {
    AVStream* stream = nullptr;
    Owned<AVCodecContext> codec;
};

// Sends one frame (or the flush request) and writes every packet it yields.
void EncodeAndWrite(AVFormatContext* format, Stream& out, const AVFrame* frame) {
    // Each call drains the encoder until it wants more input, so the next send finds room. A null
    // frame starts the flush, after which the encoder takes no further frames. A failed ASSERT
    // leaves only this function, so callers must check for fatal failures themselves.
    ASSERT_EQ(avcodec_send_frame(out.codec.get(), frame), 0);
    Owned<AVPacket> packet(av_packet_alloc());
    for (;;) {
        int result = avcodec_receive_packet(out.codec.get(), packet.get());
        // EAGAIN means the encoder needs another frame before it can give a packet; EOF means a
        // flush has delivered everything. Both are normal ends of the loop.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        ASSERT_EQ(result, 0) << AvError(result);
        // The codec counts in its own time base, but the muxer may have replaced the stream's when
        // the header was written. Matroska counts milliseconds, for example, so picture 3 at 1/30
        // s becomes timestamp 100.
        av_packet_rescale_ts(packet.get(), out.codec->time_base, out.stream->time_base);
        packet->stream_index = out.stream->index;
        // This call takes over the packet's data and leaves the packet blank, so the same AVPacket
        // can be filled again in the next round. The muxer may hold packets back to put sound and
        // pictures in time order.
        ASSERT_EQ(av_interleaved_write_frame(format, packet.get()), 0);
    }
}

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {
protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_ERROR);
        folder = MakeScratchFolder("encode");
    }
    void TearDown() override { fs::remove_all(folder); }

    // Adds the video stream and opens its encoder. It must run before the header is written,
    // because the muxer reads the stream's parameters and time base at that point.
    void OpenVideo(const AVCodec* encoder, int width, int height) {
        video.stream = avformat_new_stream(file.format, nullptr);
        video.codec.reset(avcodec_alloc_context3(encoder));
        ASSERT_TRUE(video.stream && video.codec);
        AVCodecContext* c = video.codec.get();
        c->width = width;
        c->height = height;
        // One tick per picture, so WriteVideo can use the frame number itself as the timestamp.
        c->time_base = {1, kFps};
        c->framerate = {kFps, 1};
        c->gop_size = 12;
        // One encoding thread: this proves the libraries, not their threading,
        // and wine running under user-mode emulation (a 64-bit kernel without
        // 32-bit support) crashes on several threads running at once.
        c->thread_count = 1;
        // DNxHD's rate control takes (qmax + 1) x macroblocks entries in one
        // block: about 30 MB at 720p with its default qmax of 1024, more than
        // that emulated wine can hand out in one piece. 31 keeps it under 1 MB.
        if (encoder->id == AV_CODEC_ID_DNXHD)
            c->qmax = 31;
        // In its default profile DNxHD accepts only fixed combinations of picture size, pixel
        // format and bit rate. The 4:2:2 format, the 90 Mbit/s and the 1280x720 chosen by the test
        // therefore belong together; changing one alone can make avcodec_open2 fail.
        c->pix_fmt = encoder->id == AV_CODEC_ID_DNXHD ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
        c->bit_rate = encoder->id == AV_CODEC_ID_DNXHD ? 90'000'000 : 1'000'000;
        // Some containers, MP4 and Matroska among them, keep the codec's setup data in their own
        // header instead of in the packets. The encoder decides this when it opens, so the flag
        // must be set before avcodec_open2.
        if (file.format->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        if (encoder->id == AV_CODEC_ID_H264 || encoder->id == AV_CODEC_ID_HEVC)
            av_dict_set(&options, "preset", "ultrafast", 0);
        // x265 has a worker pool and a logger of its own, which thread_count and av_log_set_level
        // do not control, so both are set through its private parameter string.
        if (encoder->id == AV_CODEC_ID_HEVC)
            av_dict_set(&options, "x265-params", "log-level=error:pools=none:frame-threads=1", 0);
        int result = avcodec_open2(c, encoder, &options);
        // avcodec_open2 leaves the options it did not recognise in the dictionary. Freeing it
        // before the assertion avoids a leak when opening fails.
        av_dict_free(&options);
        ASSERT_EQ(result, 0) << encoder->name << ": " << AvError(result);
        video.stream->time_base = c->time_base;
        // Copied only after opening, because the encoder fills in part of its parameters, such as
        // the global header data, while it opens.
        ASSERT_EQ(avcodec_parameters_from_context(video.stream->codecpar, c), 0);
    }

    // The sound counterpart of OpenVideo, with the same rule: it runs before the header is written
    // and sets its options before avcodec_open2.
    void OpenAudio(const AVCodec* encoder) {
        audio.stream = avformat_new_stream(file.format, nullptr);
        audio.codec.reset(avcodec_alloc_context3(encoder));
        ASSERT_TRUE(audio.stream && audio.codec);
        AVCodecContext* c = audio.codec.get();
        // Opus encodes at 48 kHz only; every encoder here accepts that rate.
        c->sample_rate = 48000;
        // Takes the first sample format the encoder lists, or planar float if it lists none.
        // WriteAudio's resampler converts to whatever is chosen here, so no case needs to name a
        // format.
        c->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&c->ch_layout, 2);
        c->bit_rate = 128'000;
        c->thread_count = 1;
        // One tick per sample, so WriteAudio's timestamps are plain running sample counts.
        c->time_base = {1, c->sample_rate};
        if (file.format->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int result = avcodec_open2(c, encoder, nullptr);
        ASSERT_EQ(result, 0) << encoder->name << ": " << AvError(result);
        audio.stream->time_base = c->time_base;
        ASSERT_EQ(avcodec_parameters_from_context(audio.stream->codecpar, c), 0);
    }

    // Packed BGR pictures, as the engine's screen read-back gives them,
    // converted by swscale into the encoder's format.
    void WriteVideo() {
        AVCodecContext* c = video.codec.get();
        // Source and target have the same size, so swscale only converts the pixel format here.
        Owned<SwsContext> scaler(sws_getContext(c->width, c->height, AV_PIX_FMT_BGR24, c->width, c->height,
                                                c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
        ASSERT_TRUE(scaler);
        Owned<AVFrame> frame(av_frame_alloc());
        frame->format = c->pix_fmt;
        frame->width = c->width;
        frame->height = c->height;
        ASSERT_EQ(av_frame_get_buffer(frame.get(), 32), 0);
        std::vector<uint8_t> bgr(static_cast<size_t>(c->width) * c->height * 3);
        for (int n = 0; n < kVideoFrames; ++n) {
            // A byte pattern that wraps at 256 and shifts by 40 per picture: byte 0 is 0, 40, 80,
            // 120 and 160 over the five pictures. The changing content gives the encoders
            // differences to code.
            for (size_t i = 0; i < bgr.size(); ++i)
                bgr[i] = static_cast<uint8_t>(i * 7 + n * 40);
            const uint8_t* source[] = {bgr.data()};
            const int sourceStride[] = {c->width * 3};
            // The encoder may still hold a reference to the previous picture's buffer. This call
            // then gives the frame a buffer of its own, so that sws_scale does not overwrite a
            // picture still in use.
            ASSERT_EQ(av_frame_make_writable(frame.get()), 0);
            ASSERT_EQ(
                sws_scale(scaler.get(), source, sourceStride, 0, c->height, frame->data, frame->linesize),
                c->height);
            frame->pts = n;
            EncodeAndWrite(file.format, video, frame.get());
            // A failed ASSERT inside EncodeAndWrite returns only from that function, so the loop
            // has to look for the failure and stop itself.
            if (HasFatalFailure())
                return;
        }
    }

    // Stereo 16-bit planar sound at the engine's rate, resampled by
    // swresample to what the encoder takes and cut into its frame size.
    void WriteAudio(double seconds) {
        AVCodecContext* c = audio.codec.get();
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, 2);
        SwrContext* raw = nullptr;
        ASSERT_EQ(swr_alloc_set_opts2(&raw, &c->ch_layout, c->sample_fmt, c->sample_rate, &stereo,
                                      AV_SAMPLE_FMT_S16P, kCaptureRate, 0, nullptr),
                  0);
        Owned<SwrContext> resampler(raw);
        ASSERT_EQ(swr_init(resampler.get()), 0);
        // The encoder sets frame_size when it opens: AAC, for instance, takes 1024 samples per
        // frame. Zero means that any size is accepted, and 1024 is then used.
        const int frameSize = c->frame_size > 0 ? c->frame_size : 1024;
        // The resampler's output rarely matches the encoder's frame size, so samples collect in
        // this queue until a whole frame can be cut from it.
        Owned<AVAudioFifo> fifo(av_audio_fifo_alloc(c->sample_fmt, 2, frameSize * 4));
        Owned<AVFrame> frame(av_frame_alloc());
        frame->format = c->sample_fmt;
        frame->nb_samples = frameSize;
        ASSERT_EQ(av_channel_layout_copy(&frame->ch_layout, &c->ch_layout), 0);
        ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);

        constexpr int kBlock = 1024;
        std::array<int16_t, kBlock> left{}, right{};
        // The test asks for 5/30 s: 7350 samples at 44100 Hz, or 7.18 blocks, which gives 7 + 1 =
        // 8. Rounding up makes the sound last slightly longer than the pictures.
        const int blocks = static_cast<int>(seconds * kCaptureRate / kBlock) + 1;
        int64_t pts = 0;
        std::vector<uint8_t*> converted(2);
        // An upper bound for what one block can yield, plus 64 spare samples. At 48 kHz, 1024
        // input samples become about 1115. Should the output ever not fit, swresample keeps the
        // rest for the next call.
        const int convertedCapacity = swr_get_out_samples(resampler.get(), kBlock) + 64;
        int lineSize = 0;
        ASSERT_GE(av_samples_alloc(converted.data(), &lineSize, 2, convertedCapacity, c->sample_fmt, 0), 0);
        // Runs one round more than there are blocks. That last round feeds no sound; it drains the
        // resampler and the queue.
        for (int b = 0; b <= blocks; ++b) {
            const bool last = b == blocks;
            for (int i = 0; i < kBlock; ++i) {
                // Time runs on across blocks, so the sine waves have no jump at block borders.
                // Left and right get different pitches, 440 and 660 Hz, at about a quarter of full
                // scale.
                double t = static_cast<double>(b * kBlock + i) / kCaptureRate;
                left[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * t));
                right[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 660 * t));
            }
            const uint8_t* input[] = {reinterpret_cast<uint8_t*>(left.data()),
                                      reinterpret_cast<uint8_t*>(right.data())};
            // Null input with a count of zero makes swresample hand out the samples its filter
            // still holds back.
            int got = swr_convert(resampler.get(), converted.data(), convertedCapacity,
                                  last ? nullptr : input, last ? 0 : kBlock);
            ASSERT_GE(got, 0);
            ASSERT_GE(av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(converted.data()), got), got);
            // Until the last round only full frames leave the queue; then the remainder goes too.
            // The 8 blocks become about 8916 samples at 48 kHz, which for AAC is 8 frames of 1024
            // and a final one of about 724.
            while (av_audio_fifo_size(fifo.get()) >= frameSize ||
                   (last && av_audio_fifo_size(fifo.get()) > 0)) {
                // The full count is restored first because av_frame_make_writable may allocate a
                // new buffer of nb_samples. The real count, which is smaller only for the final
                // frame, is set after that.
                frame->nb_samples = frameSize;
                ASSERT_EQ(av_frame_make_writable(frame.get()), 0);
                frame->nb_samples = std::min(frameSize, av_audio_fifo_size(fifo.get()));
                ASSERT_EQ(
                    av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), frame->nb_samples),
                    frame->nb_samples);
                frame->pts = pts;
                pts += frame->nb_samples;
                EncodeAndWrite(file.format, audio, frame.get());
                // Breaks out of both loops instead of returning, so that the sample buffer below
                // is still freed.
                if (HasFatalFailure())
                    break;
            }
            if (HasFatalFailure())
                break;
        }
        // av_samples_alloc makes one block for all channels and stores its start in the first
        // pointer, so this frees both planes.
        av_freep(&converted[0]);
    }

    fs::path folder;
    OutputFile file;
    Stream video;
    Stream audio;
};

// A reader independent of the muxer: the first bytes each container must have.
void ExpectContainerSignature(const std::string& name, const std::string& bytes) {
    // Fatal, because the checks below cut pieces out of the first 64 bytes. An empty or cut-off
    // file stops here.
    ASSERT_GT(bytes.size(), 64u);
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".mp4" || ext == ".mov") {
        // An MP4 or MOV file starts with a box whose four-byte size comes before its type, hence
        // offset 4.
        EXPECT_EQ(bytes.substr(4, 4), "ftyp");
    } else if (ext == ".mkv" || ext == ".webm") {
        // Matroska and WebM share the same EBML signature; only the document type name in the
        // header that follows tells them apart.
        EXPECT_EQ(bytes.substr(0, 4), "\x1A\x45\xDF\xA3");
        EXPECT_NE(bytes.substr(0, 64).find(ext == ".webm" ? "webm" : "matroska"), std::string::npos);
    } else {
        // A RIFF file holds its tag, a four-byte size and then the form type at offset 8. The
        // space in "AVI " is part of that type.
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(bytes.substr(8, 4), "AVI ");
    }
}

// Demuxes the file again where the build has demuxers (Debian's FFmpeg);
// the Windows build carries muxers only.
void ExpectStreams(const fs::path& path, const EncodeCase& expected) {
    void* iterator = nullptr;
    // The first call returns null when no demuxer is built in, and the check then ends without a
    // failure.
    if (!av_demuxer_iterate(&iterator))
        return;
    AVFormatContext* input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, path.string().c_str(), nullptr, nullptr), 0);
    // avformat_close_input takes the address of the pointer, so the guard holds that address
    // instead of the context. It is declared after input and therefore runs while input still
    // exists.
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&input, avformat_close_input);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    ASSERT_EQ(input->nb_streams, 2u);
    int videoIndex = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* p = input->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            EXPECT_EQ(p->codec_id, expected.videoId);
            videoIndex = static_cast<int>(i);
        } else {
            EXPECT_EQ(p->codec_id, expected.audioId);
            EXPECT_EQ(p->ch_layout.nb_channels, 2);
        }
    }
    ASSERT_GE(videoIndex, 0);
    int videoPackets = 0;
    AVPacket* packet = av_packet_alloc();
    // Reading stops at the end of the file or at an error. The count below has to equal the number
    // of pictures sent, so it also shows that the flush delivered the frames the encoder had held
    // back.
    while (av_read_frame(input, packet) >= 0) {
        videoPackets += packet->stream_index == videoIndex;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    EXPECT_EQ(videoPackets, kVideoFrames);
}

// The steps depend on their order: open both encoders, open the file, write the header, send
// pictures and sound, flush both encoders, write the trailer, close. Only then are the bytes on
// disk checked.
TEST_P(EncodeTest, EncodesPictureAndSoundIntoContainer) {
    const EncodeCase& param = GetParam();
    const fs::path path = folder / param.file;
    ASSERT_GE(avformat_alloc_output_context2(&file.format, nullptr, nullptr, path.string().c_str()), 0);
    const AVCodec* videoEncoder = avcodec_find_encoder_by_name(param.videoEncoder);
    const AVCodec* audioEncoder = avcodec_find_encoder_by_name(param.audioEncoder);
    ASSERT_TRUE(videoEncoder) << param.videoEncoder << " is not in this FFmpeg build";
    ASSERT_TRUE(audioEncoder) << param.audioEncoder << " is not in this FFmpeg build";
    ASSERT_EQ(videoEncoder->id, param.videoId);
    ASSERT_EQ(audioEncoder->id, param.audioId);

    if (videoEncoder->id == AV_CODEC_ID_DNXHD)
        ASSERT_NO_FATAL_FAILURE(OpenVideo(videoEncoder, 1280, 720));
    else
        ASSERT_NO_FATAL_FAILURE(OpenVideo(videoEncoder, 160, 96));
    ASSERT_NO_FATAL_FAILURE(OpenAudio(audioEncoder));
    ASSERT_GE(avio_open(&file.format->pb, path.string().c_str(), AVIO_FLAG_WRITE), 0);
    // Both streams must be complete by now. The muxer fixes the layout here and may change the
    // stream time bases, which is why EncodeAndWrite reads them anew for each packet.
    ASSERT_EQ(avformat_write_header(file.format, nullptr), 0);

    ASSERT_NO_FATAL_FAILURE(WriteVideo());
    ASSERT_NO_FATAL_FAILURE(WriteAudio(static_cast<double>(kVideoFrames) / kFps));
    // The null frames bring out what the encoders still hold. This must come before the trailer,
    // which ends the file and writes the packets the muxer kept for interleaving.
    ASSERT_NO_FATAL_FAILURE(EncodeAndWrite(file.format, video, nullptr));
    ASSERT_NO_FATAL_FAILURE(EncodeAndWrite(file.format, audio, nullptr));
    ASSERT_EQ(av_write_trailer(file.format), 0);
    // Closing writes out the buffered bytes before ReadFile opens the same path, and releases the
    // file so that TearDown can delete the folder.
    avio_closep(&file.format->pb);

    ExpectContainerSignature(param.file, ReadFile(path));
    ExpectStreams(path, param);
}

INSTANTIATE_TEST_SUITE_P(Libraries, EncodeTest, ::testing::ValuesIn(kEncodeCases),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "h264_aac.mp4" becomes "h264_aac_mp4". The cast is needed
                             // because isalnum is undefined for negative char values.
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// x264 and x265 are GPL; the FFmpeg that wraps them must be a GPL build, which
// makes the linked plugin GPL too.
TEST(LibrariesFFmpeg, IsTheGplBuild) {
    // An exact match: a build configured for version 3 of the licence, or with non-free parts,
    // reports a different text and fails here.
    EXPECT_STREQ(avcodec_license(), "GPL version 2 or later");
    EXPECT_STREQ(avformat_license(), "GPL version 2 or later");
    EXPECT_NE(std::string(avcodec_configuration()).find("--enable-gpl"), std::string::npos);
}

// ---------------------------------------------------------------- SFML and
// curl

TEST(LibrariesSfml, TcpSocketsTalkOverLoopback) {
    sf::TcpListener listener;
    ASSERT_EQ(listener.listen(sf::Socket::AnyPort, sf::IpAddress::LocalHost), sf::Socket::Done);
    sf::TcpSocket client;
    // One thread is enough for both ends: the system completes the connection in the listener's
    // queue before accept is called.
    ASSERT_EQ(client.connect(sf::IpAddress::LocalHost, listener.getLocalPort(), sf::seconds(10)),
              sf::Socket::Done);
    sf::TcpSocket peer;
    ASSERT_EQ(listener.accept(peer), sf::Socket::Done);

    // sf::Packet sends its size ahead of the data and fixes the byte order, so one receive returns
    // the whole message. The reply further down uses the plain byte interface, so both ways of
    // sending are exercised.
    sf::Packet question;
    question << std::string("ping") << sf::Uint32(0xC0FFEE);
    ASSERT_EQ(client.send(question), sf::Socket::Done);
    sf::Packet received;
    ASSERT_EQ(peer.receive(received), sf::Socket::Done);
    std::string text;
    sf::Uint32 number = 0;
    received >> text >> number;
    EXPECT_EQ(text, "ping");
    EXPECT_EQ(number, 0xC0FFEEu);

    const char reply[] = "pong";
    // sizeof counts the terminating zero, so 5 bytes travel and the received buffer can be
    // compared as a C string.
    ASSERT_EQ(peer.send(reply, sizeof reply), sf::Socket::Done);
    char buffer[16] = {};
    std::size_t got = 0;
    ASSERT_EQ(client.receive(buffer, sizeof buffer, got), sf::Socket::Done);
    EXPECT_EQ(got, sizeof reply);
    EXPECT_STREQ(buffer, "pong");
}

// A one-request HTTP server on an SFML listener: it answers the first
// request and records it. Waiting is bounded, so a failed client cannot hang
// the test.
class OneShotHttpServer {
public:
    // If listening fails, port stays 0 and no thread starts; Listening reports this. Otherwise the
    // port is stored before the thread begins, so the caller can read it without a lock.
    explicit OneShotHttpServer(std::string body) : body(std::move(body)) {
        if (listener.listen(sf::Socket::AnyPort, sf::IpAddress::LocalHost) != sf::Socket::Done)
            return;
        port = listener.getLocalPort();
        thread = std::thread([this] { Serve(); });
    }
    // The thread uses this object's members, and destroying a std::thread that is still joinable
    // ends the program, so it is joined before the members go.
    ~OneShotHttpServer() {
        if (thread.joinable())
            thread.join();
    }
    bool Listening() const { return port != 0; }
    unsigned short Port() const { return port; }
    // Waits for the server thread to end before reading what it recorded; the join is what makes
    // this access free of a data race. Later calls return the same text at once.
    std::string Request() {
        if (thread.joinable())
            thread.join();
        return request;
    }

private:
    void Serve() {
        sf::SocketSelector selector;
        selector.add(listener);
        sf::TcpSocket peer;
        if (!selector.wait(sf::seconds(30)) || listener.accept(peer) != sf::Socket::Done)
            return;
        selector.add(peer);
        char chunk[512];
        // An empty line ends an HTTP request header, and a GET carries no body, so reading stops
        // there. The search covers the whole text so far, because the marker can be split between
        // two chunks.
        while (request.find("\r\n\r\n") == std::string::npos && selector.wait(sf::seconds(30))) {
            std::size_t got = 0;
            if (peer.receive(chunk, sizeof chunk, got) != sf::Socket::Done)
                return;
            request.append(chunk, got);
        }
        std::string response = "HTTP/1.1 200 OK\r\nContent-Type: "
                               "application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        peer.send(response.data(), response.size());
    }

    sf::TcpListener listener;
    std::string body;
    std::string request;
    unsigned short port = 0;
    std::thread thread;
};

// curl's write callback. The data has no terminating zero, so the length must be used, and
// returning any number other than the one received would make curl abort the transfer.
size_t AppendToString(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

TEST(LibrariesCurl, FetchesOverHttpFromLocalListener) {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    OneShotHttpServer server(R"({"tag_name":"1.2.3","assets":[{"size":42}]})");
    ASSERT_TRUE(server.Listening());

    CURL* curl = curl_easy_init();
    ASSERT_TRUE(curl);
    std::string body;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/releases?page=1";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps proxy settings in the environment from diverting the loopback request.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "mox");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // The result and status are stored and checked only after the cleanup, so a failed transfer
    // does not leak the handle.
    CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_global_cleanup();

    ASSERT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    EXPECT_EQ(status, 200);
    const std::string request = server.Request();
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // request begins with this line.
    EXPECT_EQ(request.rfind("GET /releases?page=1 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("User-Agent: mox\r\n"), std::string::npos) << request;
    const auto json = nlohmann::json::parse(body);
    EXPECT_EQ(json.at("tag_name").get<std::string>(), "1.2.3");
    EXPECT_EQ(json.at("assets").at(0).at("size").get<int>(), 42);
}

TEST(LibrariesCurl, SpeaksHttps) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    std::vector<std::string> protocols;
    for (const char* const* p = info->protocols; *p; ++p)
        protocols.emplace_back(*p);
    EXPECT_NE(std::find(protocols.begin(), protocols.end(), "https"), protocols.end());
    ASSERT_TRUE(info->ssl_version);
#ifdef _WIN32
    // The Windows build uses the system's TLS and nothing beyond HTTP(S).
    EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
    EXPECT_EQ(protocols, (std::vector<std::string>{"http", "https"}));
#endif
}

// ---------------------------------------------------------------- LodePNG

TEST(LibrariesLodePng, DecodesThePngItEncoded) {
    constexpr unsigned kWidth = 7, kHeight = 5;
    std::vector<unsigned char> pixels(kWidth * kHeight * 4);
    // The values wrap at 256, so index 7 gives 270 - 256 = 14. Alpha varies along with the
    // colours, so a lost or altered channel shows up in the comparison.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 37 + 11);
    unsigned char* png = nullptr;
    size_t pngSize = 0;
    ASSERT_EQ(lodepng_encode32(&png, &pngSize, pixels.data(), kWidth, kHeight), 0u);
    // LodePNG's C interface allocates with malloc by default, so the buffers are released with
    // free, not delete.
    std::unique_ptr<unsigned char, void (*)(void*)> pngOwner(png, free);
    ASSERT_GT(pngSize, 8u);
    EXPECT_EQ(std::memcmp(png, "\x89PNG\r\n\x1A\n", 8), 0);

    unsigned char* decoded = nullptr;
    unsigned width = 0, height = 0;
    ASSERT_EQ(lodepng_decode32(&decoded, &width, &height, png, pngSize), 0u);
    std::unique_ptr<unsigned char, void (*)(void*)> decodedOwner(decoded, free);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    EXPECT_EQ(std::memcmp(decoded, pixels.data(), pixels.size()), 0);
}

TEST(LibrariesLodePng, ReportsACorruptFile) {
    std::vector<unsigned char> png;
    const std::vector<unsigned char> pixels(4 * 4 * 4, 200);
    ASSERT_EQ(lodepng::encode(png, pixels, 4, 4), 0u);
    png[png.size() / 2] ^= 0xFF; // breaks a chunk's checksum

    std::vector<unsigned char> decoded;
    unsigned width = 0, height = 0;
    const unsigned error = lodepng::decode(decoded, width, height, png);
    EXPECT_NE(error, 0u);
    EXPECT_STRNE(lodepng_error_text(error), "");
}

// ---------------------------------------------------------------- Zydis

struct DecodeCase {
    std::vector<uint8_t> bytes;
    ZydisMnemonic mnemonic;
    uint8_t length;
    const char* text;
};

TEST(LibrariesZydis, DecodesAndFormats32BitCode) {
    // The call shows how relative targets are resolved: the formatter is told that the code lies
    // at 0x401000, the instruction is 5 bytes long and its offset is 0x10, which gives 0x401015.
    const DecodeCase cases[] = {
        {{0x55}, ZYDIS_MNEMONIC_PUSH, 1, "push ebp"},
        {{0x8B, 0x45, 0x08}, ZYDIS_MNEMONIC_MOV, 3, "mov eax, [ebp+0x08]"},
        {{0xE8, 0x10, 0x00, 0x00, 0x00}, ZYDIS_MNEMONIC_CALL, 5, "call 0x00401015"},
        {{0xF3, 0x0F, 0x10, 0x05, 0x00, 0x20, 0x40, 0x00},
         ZYDIS_MNEMONIC_MOVSS,
         8,
         "movss xmm0, dword ptr [0x00402000]"},
    };
    ZydisDecoder decoder;
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)));
    ZydisFormatter formatter;
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL)));
    for (const DecodeCase& c : cases) {
        ZydisDecodedInstruction instruction;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        ASSERT_TRUE(ZYAN_SUCCESS(
            ZydisDecoderDecodeFull(&decoder, c.bytes.data(), c.bytes.size(), &instruction, operands)))
            << c.text;
        EXPECT_EQ(instruction.mnemonic, c.mnemonic) << c.text;
        EXPECT_EQ(instruction.length, c.length) << c.text;
        char text[96];
        // Only the visible operands are passed. The decoder also lists implicit ones, such as the
        // stack pointer that push changes, and these do not belong in the text.
        ASSERT_TRUE(ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&formatter, &instruction, operands,
                                                                 instruction.operand_count_visible, text,
                                                                 sizeof text, 0x401000, nullptr)));
        EXPECT_STREQ(text, c.text);
    }
    // The first 3 bytes of the 5-byte call above: the decoder must report an error instead of
    // reading past the given length.
    const uint8_t truncated[] = {0xE8, 0x10, 0x00};
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    EXPECT_FALSE(
        ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, truncated, sizeof truncated, &instruction, operands)));
}

} // namespace
