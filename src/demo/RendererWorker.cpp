// The renderer's encoding worker: the only thread that calls FFmpeg. It opens the output, turns
// each captured picture and block of sound into packets, blends pictures for motion blur and
// closes the file when asked.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "demo/Renderer.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/PlatformPath.hpp"

namespace {

// Encoders that take any frame size get the sound in blocks of this many samples.
constexpr int DefaultAudioFrameSize = 1024;
// At most this many pictures from one key frame to the next: at 60 fps a player seeking in the
// file finds a key frame about every fifth of a second.
constexpr int GroupOfPictures = 12;
// In bytes, for the rows of the picture buffers. It can leave padding after each row, so code that
// touches these frames steps by linesize and not by width * 3.
constexpr int FrameAlignment = 32;

// DNxHD encodes each frame size at a few fixed bit rates only (Mb/s).
struct DnxhdRates {
    int width, height;
    std::array<int, 14> rates;
    // How many of the rates are filled in. The array is as long as the longest list, and the
    // entries past the count are 0, which must not be taken for a rate.
    int count;
};

constexpr DnxhdRates dnxhdRates[] = {
    {1920, 1080, {36, 45, 75, 90, 115, 120, 145, 175, 180, 190, 220, 240, 365, 440}, 14},
    {1280, 720, {60, 75, 90, 110, 120, 145, 180, 220}, 8},
    {1440, 1080, {63, 84, 100, 110}, 4},
    {960, 720, {42, 60, 75, 115}, 4},
};

// The nearest of the size's rates (the first of two equally near), in Mb/s; 0 for a size DNxHD
// does not encode.
std::int64_t NearestDnxhdRate(int width, int height, std::int64_t bitsPerSecond) {
    // Example: 1280x720 at 100000000 bits per second wants 100. The search starts at 60 and moves
    // to 75 and then 90; 110 is just as far away as 90, and the strict comparison keeps 90.
    for (const auto& size : dnxhdRates) {
        if (size.width != width || size.height != height) {
            continue;
        }
        const double wanted = static_cast<double>(bitsPerSecond) / 1000000.0;
        int best = size.rates[0];
        for (int i = 1; i < size.count; ++i) {
            if (std::abs(size.rates[i] - wanted) < std::abs(best - wanted)) {
                best = size.rates[i];
            }
        }
        return best;
    }
    return 0;
}

// The sound's first sample is stamped a tenth of a second after the first picture.
std::int64_t FirstSoundTimestamp(int sampleRate) {
    // Whole samples: 4410 at 44100 Hz, 4800 at 48000 Hz. FinishSound compares the audio stream's
    // next timestamp with this same value to learn whether a sound frame was ever taken for
    // encoding, so both uses must keep getting it from here.
    return sampleRate / 10;
}

// FFmpeg's open calls take the options they recognise out of the dictionary they are given and
// leave the rest. Each call therefore gets its own copy, so that the video codec, the audio codec
// and the container all see the full set. The caller frees the copy.
AVDictionary* Copy(const AVDictionary* options) {
    AVDictionary* copy = nullptr;
    av_dict_copy(&copy, options, 0);
    return copy;
}

bool ListsSampleRate(const AVCodec* codec, int rate) {
    // A codec without a list states no limit, so any rate passes here and the encoder's own
    // opening decides. A list ends with a 0.
    if (codec->supported_samplerates == nullptr) {
        return true;
    }
    for (const int* each = codec->supported_samplerates; *each != 0; ++each) {
        if (*each == rate) {
            return true;
        }
    }
    return false;
}

bool ListsStereo(const AVCodec* codec) {
    if (codec->ch_layouts == nullptr) {
        return true;
    }
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // The list ends with a zeroed layout, recognised by its channel count of 0. The comparison
    // gives 0 for equal layouts, 1 for different ones and a negative value for an error, so only 0
    // counts as a match.
    for (const AVChannelLayout* each = codec->ch_layouts; each->nb_channels != 0; ++each) {
        if (av_channel_layout_compare(each, &stereo) == 0) {
            return true;
        }
    }
    return false;
}

std::string ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

// The one line for a render whose file could not be written.
void SayNotWritten(const std::string& name, const std::string& reason) {
    console->Print("Could not write the render to '%s': %s\n", name.c_str(), reason.c_str());
}

// Also serves a stream that was only partly set up, as these calls accept null. The AVStream is
// not freed here because it belongs to the output context; the final reset only drops the pointer
// to it, together with the scaler's pointer, which sws_freeContext cannot clear itself.
void FreeStream(RenderStream& stream) {
    avcodec_free_context(&stream.context);
    av_frame_free(&stream.frame);
    av_frame_free(&stream.intermediate);
    sws_freeContext(stream.scaler);
    swr_free(&stream.resampler);
    stream = RenderStream{};
}

} // namespace

// Body of the worker thread. It owns the options and frees them after the opening, whether or not
// that worked. A failed opening is reported through workerFailed and needs no Finish, since
// OpenOutput has already released what it made; after a successful one, every way out goes through
// Finish.
void Renderer::RunWorker(int videoCodec, int audioCodec, std::int64_t videoBitRate, std::int64_t audioBitRate,
                         AVDictionary* options) {
    const bool opened = OpenOutput(videoCodec, audioCodec, videoBitRate, audioBitRate, options);
    av_dict_free(&options);
    if (!opened) {
        workerFailed = true;
        return;
    }
    std::unique_lock lock(workerMutex);
    for (;;) {
        // The predicate is tested before sleeping, so a request made before the worker got here is
        // not missed, and a spurious wakeup with nothing to do goes back to sleep. The mutex is
        // released only during the wait and is held while a picture or sound is encoded.
        workerCondition.wait(lock, [this] { return request != Idle; });
        // The request is not cleared here. EncodeVideo and EncodeAudio clear it themselves once
        // they hold the lock of the buffer they read.
        switch (request.load()) {
        case VideoFrame:
            if (!EncodeVideo()) {
                Finish(true);
                return;
            }
            break;
        case AudioFrame:
            if (!EncodeAudio()) {
                Finish(true);
                return;
            }
            break;
        case StopAfterError:
            Finish(true);
            return;
        default:
            Finish(false);
            return;
        }
    }
}

bool Renderer::OpenOutput(int videoCodec, int audioCodec, std::int64_t videoBitRate,
                          std::int64_t audioBitRate, AVDictionary* options) {
    // FFmpeg reads names as UTF-8, the engine and the exports in the platform's reading.
    const std::string fileName = PlatformPath::Utf8Name(outputName);
    outputFile = {};
    int result = avformat_alloc_output_context2(&output, nullptr, nullptr, fileName.c_str());
    // EINVAL is what FFmpeg gives when no container fits the name. Other errors, such as lack of
    // memory, are not retried and end in the null check below.
    if (result == AVERROR(EINVAL)) {
        console->Print("Failed to deduce output format from file extension - using MP4\n");
        result = avformat_alloc_output_context2(&output, nullptr, "mp4", fileName.c_str());
    }
    if (output == nullptr) {
        console->Print("Failed to allocate output context\n");
        return false;
    }
    bool opened = false;
    // The order matters: both streams are added before either codec is opened, which gives video
    // index 0 and audio index 1, and each Open call needs the context its AddStream made. No file
    // exists yet, so a failure up to the draft's creation needs FreeOutput alone; later ones use
    // AbandonOutput.
    if (!AddStream(video, videoCodec, videoBitRate, fps, 0)) {
        console->Print("Failed to create video stream\n");
    } else if (!AddStream(audio, audioCodec, audioBitRate, sampleRate, FirstSoundTimestamp(sampleRate))) {
        console->Print("Failed to create audio stream\n");
    } else if (!OpenVideo(options)) {
        console->Print("Failed to open video stream\n");
    } else if (!OpenAudio(options)) {
        console->Print("Failed to open audio stream\n");
    } else {
        opened = true;
    }
    if (!opened) {
        FreeOutput();
        return false;
    }
    // The block size follows from the opened audio encoder, which is why the capture's buffers are
    // sized only now.
    frameSize = audio.intermediate->nb_samples;
    if (!SizeBuffers()) {
        FreeOutput();
        return false;
    }
    // Image sequences name and open a file per picture themselves. Any other output is written to a
    // new file beside its name, which takes the name's place only once the render is whole: the
    // container was chosen by the output's name above, as the new file's name has another extension.
    if (!OwnsNoFile()) {
        if (const auto begun = Files::BeginDraft(outputName, outputFile); !begun) {
            console->Print("Cannot render to '%s': %s\n", outputName.c_str(), begun.failure.c_str());
            AbandonOutput();
            return false;
        }
        // The name as a file: FFmpeg would read "name:rest" as the protocol "name".
        const std::string path = "file:" + PlatformPath::Utf8Name(outputFile.path);
        if (result = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE); result < 0) {
            console->Print("Failed to open output file\n");
            SayNotWritten(outputName, ErrorText(result));
            AbandonOutput();
            return false;
        }
    }
    AVDictionary* headerOptions = Copy(options);
    // An image sequence numbers its files by a pattern in the name ("shot%04d.png"); a name without
    // one is a single file, written again with each picture.
    if (OwnsNoFile() && av_filename_number_test(fileName.c_str()) == 0) {
        av_dict_set(&headerOptions, "update", "1", 0);
    }
    // The muxer may replace each stream's time base while writing the header. DrainEncoder
    // therefore converts packet times with the stream's value at that moment and not with the one
    // AddStream asked for.
    result = avformat_write_header(output, &headerOptions);
    av_dict_free(&headerOptions);
    if (result < 0) {
        console->Print("Failed to write output file\n");
        SayNotWritten(outputName, ErrorText(result));
        AbandonOutput();
        return false;
    }

    // A nonzero first byte in the name lets the engine's movie-audio routine work. This waits
    // until the header is written, as no later step here can fail and the failure paths above do
    // not restore the record; Finish does that at the end.
    std::memset(movieRecord->name, 0, sizeof(movieRecord->name));
    movieRecord->name[0] = 'a';
    movieRecord->frameNumber = 0;
    movieRecord->type = 0;

    // Everything is said before the game thread, which waits for isRendering, goes on.
    console->Print("Started rendering to '%s'\n", outputName.c_str());
    console->Print("    video: %s (%dx%d @ %d fps, %lld kb/s, %s)\n", video.codec->name, width, height, fps,
                   static_cast<long long>(video.context->bit_rate / 1000),
                   av_get_pix_fmt_name(video.context->pix_fmt));
    console->Print("    audio: %s (%d Hz, %lld kb/s, %s)\n", audio.codec->name, sampleRate,
                   static_cast<long long>(audio.context->bit_rate / 1000),
                   av_get_sample_fmt_name(audio.context->sample_fmt));
    isRendering = true;
    return true;
}

bool Renderer::SizeBuffers() {
    audioPosition = 0;
    blendIndex = 0;
    frameCount = 0;
    // Counted wide: on 32 bits a screen's byte count can pass what a size holds.
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3;
    // One 32-bit sum per colour byte, needed only when blending. At 1920x1080 a picture has
    // 6220800 bytes, so the sums take 24883200 bytes; without blending the accumulator is left
    // empty.
    const std::uint64_t cells = blend > 1 ? bytes : 0;
    const bool fits = width > 0 && height > 0 && frameSize > 0 && bytes <= imageBuffer.max_size() &&
                      cells <= accumulator.max_size();
    try {
        if (fits) {
            imageBuffer.assign(static_cast<std::size_t>(bytes), 0);
            for (auto& channel : audioChannels) {
                channel.assign(static_cast<std::size_t>(frameSize), 0);
            }
            accumulator.assign(static_cast<std::size_t>(cells), 0);
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    console->Print("Failed to allocate render buffers\n");
    // An allocation can fail after earlier buffers were already filled, so all of them are emptied
    // together.
    FreeBuffers();
    return false;
}

bool Renderer::OwnsNoFile() const {
    return (output->oformat->flags & AVFMT_NOFILE) != 0;
}

bool Renderer::AddStream(RenderStream& stream, int codecId, std::int64_t bitRate, int rate,
                         std::int64_t firstTimestamp) {
    const auto id = static_cast<AVCodecID>(codecId);
    stream.codec = avcodec_find_encoder(id);
    if (stream.codec == nullptr) {
        console->Print("Failed to find encoder for '%s'!\n", avcodec_get_name(id));
        return false;
    }
    // The rate is snapped before the context is made because DNxHD refuses rates outside its list.
    // The message appears only when the rate really changes: 100 Mb/s at 1280x720 becomes 90000
    // kb/s, while 90 Mb/s passes silently.
    if (id == AV_CODEC_ID_DNXHD) {
        const std::int64_t megabits = NearestDnxhdRate(width, height, bitRate);
        if (megabits == 0) {
            console->Print("Resolution not supported by dnxhd\n");
            return false;
        }
        if (megabits * 1000000 != bitRate) {
            console->Print("dnxhd does not support the given bitrate; encoding at %d kb/s instead\n",
                           static_cast<int>(megabits * 1000));
        }
        bitRate = megabits * 1000000;
    }
    stream.stream = avformat_new_stream(output, nullptr);
    if (stream.stream == nullptr) {
        console->Print("Failed to allocate stream\n");
        return false;
    }
    stream.stream->id = static_cast<int>(output->nb_streams) - 1;
    stream.context = avcodec_alloc_context3(stream.codec);
    if (stream.context == nullptr) {
        console->Print("Failed to allocate an encoding context\n");
        return false;
    }
    AVCodecContext* context = stream.context;
    context->bit_rate = bitRate;
    // One tick is one picture for video and one sample for audio, so pictures can be stamped with
    // a plain frame number and sound with a sample count.
    stream.stream->time_base = AVRational{1, rate};
    stream.nextTimestamp = firstTimestamp;

    if (stream.codec->type == AVMEDIA_TYPE_VIDEO) {
        context->codec_id = id;
        context->width = width;
        context->height = height;
        context->time_base = stream.stream->time_base;
        context->gop_size = GroupOfPictures;
        context->pix_fmt = id == AV_CODEC_ID_DNXHD ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    } else {
        // The encoder's first listed sample format is taken, with planar float when it lists none.
        // The resampler converts the 16-bit capture to whatever is chosen here.
        context->sample_fmt =
            stream.codec->sample_fmts != nullptr ? stream.codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        context->sample_rate = rate;
        context->time_base = AVRational{1, rate};
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&context->ch_layout, &stereo);
        if (!ListsStereo(stream.codec)) {
            console->Print("Stereo not supported by audio encoder\n");
            return false;
        }
        if (!ListsSampleRate(stream.codec, rate)) {
            console->Print("Sample rate %d not supported by audio encoder\n", rate);
            return false;
        }
    }
    // Containers such as MP4 keep the codec's setup data once in the file's header instead of
    // repeating it in the stream. The encoder has to know this before it is opened, so the flag
    // cannot be set later.
    if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    return true;
}

bool Renderer::OpenVideo(AVDictionary* options) {
    AVDictionary* codecOptions = Copy(options);
    const int result = avcodec_open2(video.context, video.codec, &codecOptions);
    av_dict_free(&codecOptions);
    if (result < 0) {
        console->Print("Failed to open video codec\n");
        return false;
    }
    video.frame = av_frame_alloc();
    if (video.frame == nullptr) {
        console->Print("Failed to allocate video frame\n");
        return false;
    }
    video.intermediate = av_frame_alloc();
    if (video.intermediate == nullptr) {
        console->Print("Failed to allocate intermediate video frame\n");
        return false;
    }
    // av_frame_get_buffer works out the allocation from format, width and height, so all three are
    // set before it is called.
    video.frame->format = video.context->pix_fmt;
    video.intermediate->format = AV_PIX_FMT_BGR24;
    for (AVFrame* frame : {video.frame, video.intermediate}) {
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, FrameAlignment) < 0) {
            console->Print("Failed to allocate frame data\n");
            return false;
        }
    }
    // Must follow avcodec_open2: opening the encoder can fill in setup data and adjust fields, and
    // the container's header is written from this copy.
    if (avcodec_parameters_from_context(video.stream->codecpar, video.context) < 0) {
        console->Print("Failed to copy stream parameters\n");
        return false;
    }
    // Source and target have the same size, so this only converts packed BGR to the encoder's
    // pixel format.
    video.scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, video.context->pix_fmt,
                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (video.scaler == nullptr) {
        console->Print("Failed to initialize conversion context\n");
        return false;
    }
    return true;
}

bool Renderer::OpenAudio(AVDictionary* options) {
    AVDictionary* codecOptions = Copy(options);
    const int result = avcodec_open2(audio.context, audio.codec, &codecOptions);
    av_dict_free(&codecOptions);
    if (result < 0) {
        console->Print("Failed to open audio codec\n");
        return false;
    }
    AVCodecContext* context = audio.context;
    // Encoders that accept any length, such as PCM, report a frame size of 0.
    const int encoderFrameSize = context->frame_size > 0 ? context->frame_size : DefaultAudioFrameSize;
    audio.frame = av_frame_alloc();
    audio.intermediate = av_frame_alloc();
    if (audio.frame == nullptr || audio.intermediate == nullptr) {
        console->Print("Failed to allocate audio frame\n");
        return false;
    }
    audio.frame->format = context->sample_fmt;
    audio.frame->sample_rate = context->sample_rate;
    audio.frame->nb_samples = encoderFrameSize;
    av_channel_layout_copy(&audio.frame->ch_layout, &context->ch_layout);
    // The captured sound is the engine's, at the engine's rate; a block of it lasts as long as one
    // of the encoder's frames at the output rate would, so that sound is handed over as steadily.
    audio.intermediate->format = AV_SAMPLE_FMT_S16P;
    audio.intermediate->sample_rate = EngineMixRate;
    audio.intermediate->nb_samples = encoderFrameSize;
    av_channel_layout_copy(&audio.intermediate->ch_layout, &context->ch_layout);
    if (av_frame_get_buffer(audio.frame, 0) < 0 || av_frame_get_buffer(audio.intermediate, 0) < 0) {
        console->Print("Failed to allocate frame data\n");
        return false;
    }
    if (avcodec_parameters_from_context(audio.stream->codecpar, context) < 0) {
        console->Print("Failed to copy stream parameters\n");
        return false;
    }
    // FFmpeg 5.1 takes the input layout without const.
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // Set for the conversion from 16-bit planar stereo at the engine's rate to the encoder's
    // format and rate. Output parameters come first in this call, input parameters after them.
    if (swr_alloc_set_opts2(&audio.resampler, &context->ch_layout, context->sample_fmt, context->sample_rate,
                            &stereo, AV_SAMPLE_FMT_S16P, EngineMixRate, 0, nullptr) < 0 ||
        audio.resampler == nullptr) {
        console->Print("Failed to allocate resampler context\n");
        return false;
    }
    if (swr_init(audio.resampler) < 0) {
        console->Print("Failed to initialize resampler context\n");
        return false;
    }
    // Resampling changes the number of samples: the converted ones wait in a queue until they fill
    // one of the encoder's frames.
    convertedCapacity =
        static_cast<int>(av_rescale_rnd(encoderFrameSize, context->sample_rate, EngineMixRate, AV_ROUND_UP) +
                         encoderFrameSize);
    audioFifo = av_audio_fifo_alloc(context->sample_fmt, context->ch_layout.nb_channels, convertedCapacity);
    if (audioFifo == nullptr ||
        av_samples_alloc_array_and_samples(&convertedAudio, nullptr, context->ch_layout.nb_channels,
                                           convertedCapacity, context->sample_fmt, 0) < 0) {
        console->Print("Failed to allocate resampler context\n");
        return false;
    }
    return true;
}

bool Renderer::EncodeVideo() {
    {
        std::lock_guard lock(videoMutex);
        int expected = VideoFrame;
        // Cleared only if it is still the picture request: a stop that arrived in the meantime
        // stays in place, and the worker's loop finds it next.
        request.compare_exchange_strong(expected, Idle);
        AVFrame* target = video.intermediate;
        const int rowBytes = width * 3;
        if (blend <= 1) {
            // Copied row by row because the frame's rows may be padded while the captured
            // picture's are not. At a width of 1366 a row has 4098 bytes, which is no multiple of
            // 32.
            for (int row = 0; row < height; ++row) {
                std::memcpy(target->data[0] + static_cast<std::ptrdiff_t>(row) * target->linesize[0],
                            imageBuffer.data() + static_cast<std::size_t>(row) * rowBytes,
                            static_cast<std::size_t>(rowBytes));
            }
        } else {
            // Only pictures inside the window are summed, but each one advances the index. With
            // blend 4, blendStart 0 and blendEnd 2, pictures 0 and 1 are added, 2 and 3 are passed
            // over, and the fourth call sends the average of the first two.
            if (blendIndex >= blendStart && blendIndex < blendEnd) {
                for (std::size_t i = 0; i < imageBuffer.size(); ++i) {
                    accumulator[i] += imageBuffer[i];
                }
            }
            // Success without output: the group is not complete, and the sums wait for the next
            // picture.
            if (++blendIndex != blend) {
                return true;
            }
            // The divisor is the number of pictures summed and not blend, or a narrow window would
            // darken the result. This needs blendEnd to be above blendStart.
            const auto count = static_cast<std::uint32_t>(blendEnd - blendStart);
            for (int row = 0; row < height; ++row) {
                std::uint8_t* out = target->data[0] + static_cast<std::ptrdiff_t>(row) * target->linesize[0];
                std::uint32_t* sums = accumulator.data() + static_cast<std::size_t>(row) * rowBytes;
                for (int i = 0; i < rowBytes; ++i) {
                    // The division drops the fraction: 100 and 101 sum to 201 and give 100. Each
                    // sum is cleared in the same pass, so the next group starts from zero.
                    out[i] = static_cast<std::uint8_t>(sums[i] / count);
                    sums[i] = 0;
                }
            }
            blendIndex = 0;
        }
    }
    // The lock is already released. From here on only the intermediate frame is read, so the
    // capture can fill imageBuffer again during the slow conversion and encoding.
    return SendPicture();
}

bool Renderer::SendPicture() {
    // The encoder may still hold a reference to the picture sent before. This gives the frame a
    // buffer of its own in that case, so that the scaler does not overwrite a picture still in
    // use.
    if (av_frame_make_writable(video.frame) < 0) {
        console->Print("Failed to make video frame writable!\n");
        return false;
    }
    sws_scale(video.scaler, video.intermediate->data, video.intermediate->linesize, 0, height,
              video.frame->data, video.frame->linesize);
    // Counted in 1/fps: frame 30 at 60 fps is shown at half a second. The count rises only after
    // the picture was sent and its packets written.
    video.frame->pts = frameCount;
    if (avcodec_send_frame(video.context, video.frame) < 0) {
        console->Print("Failed to send video frame for encoding!\n");
        return false;
    }
    if (!DrainEncoder(video, false)) {
        console->Print("Failed to flush video stream!\n");
        return false;
    }
    ++frameCount;
    return true;
}

bool Renderer::EncodeAudio() {
    {
        std::lock_guard lock(audioMutex);
        int expected = AudioFrame;
        request.compare_exchange_strong(expected, Idle);
        TakeCapturedSound(frameSize);
    }
    // Runs after the lock is released, on the copy in the intermediate frame. One block may give
    // no full encoder frame or more than one, as the output rate can differ from the engine's.
    return QueueSound(frameSize) && SendAudioFrames();
}

// The count must not exceed frameSize, the length of both the capture's channels and the
// intermediate frame. The samples are planar, so each channel has its own destination.
void Renderer::TakeCapturedSound(int samples) {
    for (int channel = 0; channel < Channels; ++channel) {
        std::memcpy(audio.intermediate->data[channel], audioChannels[channel].data(),
                    static_cast<std::size_t>(samples) * sizeof(std::int16_t));
    }
}

bool Renderer::QueueSound(int samples) {
    // A null input tells the resampler that the sound has ended, and makes it give out what it
    // still holds.
    const std::uint8_t** input =
        samples > 0 ? const_cast<const std::uint8_t**>(audio.intermediate->extended_data) : nullptr;
    for (;;) {
        const int converted = swr_convert(audio.resampler, convertedAudio, convertedCapacity, input, samples);
        if (converted < 0 ||
            av_audio_fifo_write(audioFifo, reinterpret_cast<void**>(convertedAudio), converted) < 0) {
            console->Print("Failed to resample audio frame!\n");
            return false;
        }
        // The resampler's last part, once the input has ended, may take more than one call.
        if (input != nullptr || converted == 0) {
            return true;
        }
    }
}

bool Renderer::FinishSound() {
    int captured = 0;
    {
        std::lock_guard lock(audioMutex);
        captured = audioPosition;
        TakeCapturedSound(captured);
        audioPosition = 0;
    }
    // A capture of 0 samples is skipped here because QueueSound reads 0 as the end of the sound.
    // That end is signalled once, after the last real samples.
    if ((captured > 0 && !QueueSound(captured)) || !QueueSound(0) || !SendAudioFrames()) {
        return false;
    }
    const int queued = av_audio_fifo_size(audioFifo);
    // SendAudioFrames is what moves the timestamp on, so an unchanged value means that no frame
    // has gone out. An empty queue then still calls for a frame of silence.
    const bool noSound = audio.nextTimestamp == FirstSoundTimestamp(sampleRate);
    if (queued == 0 && !noSound) {
        return true;
    }
    if (queued > 0 && (audio.codec->capabilities &
                       (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0) {
        // SendAudioFrames waits for nb_samples in the queue, so lowering it to the remainder, say
        // 300, lets exactly that last short frame through. The frame is not restored to full size,
        // so no sound may follow.
        audio.frame->nb_samples = queued;
        return SendAudioFrames();
    }
    // Fills up a full frame: with 300 samples queued and frames of 1024, 724 samples of silence
    // are added. With nothing queued the whole frame is silent.
    const int silence = audio.frame->nb_samples - queued;
    av_samples_set_silence(convertedAudio, 0, silence, audio.context->ch_layout.nb_channels,
                           audio.context->sample_fmt);
    av_audio_fifo_write(audioFifo, reinterpret_cast<void**>(convertedAudio), silence);
    return SendAudioFrames();
}

bool Renderer::SendAudioFrames() {
    const int samples = audio.frame->nb_samples;
    // Leaves less than one frame behind: from 2500 queued samples and frames of 1024, two frames
    // go out and 452 samples wait for the next block.
    while (av_audio_fifo_size(audioFifo) >= samples) {
        if (av_frame_make_writable(audio.frame) < 0) {
            console->Print("Failed to make audio frame writable!\n");
            return false;
        }
        av_audio_fifo_read(audioFifo, reinterpret_cast<void**>(audio.frame->data), samples);
        audio.frame->pts =
            av_rescale_q(audio.nextTimestamp, AVRational{1, sampleRate}, audio.context->time_base);
        audio.nextTimestamp += samples;
        if (avcodec_send_frame(audio.context, audio.frame) < 0) {
            console->Print("Failed to send audio frame for encoding!\n");
            return false;
        }
        if (!DrainEncoder(audio, false)) {
            console->Print("Failed to flush audio stream!\n");
            return false;
        }
    }
    return true;
}

bool Renderer::DrainEncoder(RenderStream& stream, bool flush) {
    if (flush) {
        // A null frame puts the encoder into draining: it gives out its delayed packets and takes
        // no more frames. A flush therefore comes only at the end of a render.
        avcodec_send_frame(stream.context, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return false;
    }
    bool ok = true;
    for (;;) {
        const int result = avcodec_receive_packet(stream.context, packet);
        // EAGAIN means that the encoder wants more input first, and EOF that a flush is complete.
        // Both are the normal end of this loop.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            break;
        }
        if (result < 0) {
            ok = false;
            break;
        }
        // A picture lasts one frame; said, so that MP4 gives the last (or only) one its length.
        if (&stream == &video && packet->duration == 0) {
            packet->duration = 1;
        }
        // From the encoder's ticks to the container's: picture 30 in units of 1/60 becomes 7680 in
        // a stream whose time base is 1/15360. The duration is converted too, so it has to be set
        // beforehand.
        av_packet_rescale_ts(packet, stream.context->time_base, stream.stream->time_base);
        packet->stream_index = stream.stream->index;
        // The muxer may hold packets back to order picture and sound by time, and it takes over
        // the packet's data.
        const int written = av_interleaved_write_frame(output, packet);
        av_packet_unref(packet);
        if (written < 0) {
            ok = false;
            break;
        }
    }
    av_packet_free(&packet);
    return ok;
}

// A stream without a single packet makes no valid file (Matroska's index breaks, MP4 drops the
// track): a render that got no picture holds one black one (and FinishSound gives one of silence).
void Renderer::FillEmptyStreams() {
    // Pictures of an unfinished blend group do not count: with blend 4, a render stopped after
    // three pictures also ends up here.
    if (frameCount == 0) {
        for (int row = 0; row < height; ++row) {
            std::memset(video.intermediate->data[0] +
                            static_cast<std::ptrdiff_t>(row) * video.intermediate->linesize[0],
                        0, static_cast<std::size_t>(width) * 3);
        }
        SendPicture();
    }
}

// The flag chooses only the first message. After an encoding error the file is still completed and
// kept, provided the trailer and the close succeed and the start had not given up waiting.
void Renderer::Finish(bool error) {
    console->Print(error ? "A fatal error occurred; stopping render early\n" : "Stopping render...\n");
    isRendering = false;
    // Read before the black picture is added, since SendPicture raises frameCount and the last
    // message has to tell the two cases apart.
    const int rendered = frameCount;
    FillEmptyStreams();
    FinishSound();
    // Both encoders are emptied only after their last frames were sent, and before the trailer,
    // which completes the file and allows no further packets.
    DrainEncoder(video, true);
    DrainEncoder(audio, true);
    const int trailer = av_write_trailer(output);
    int closed = 0;
    {
        // The capture's buffers are emptied under the same locks that guard their use. Taking both
        // in one scoped_lock avoids a deadlock with code that takes them in another order.
        std::scoped_lock lock(videoMutex, audioMutex);
        closed = FreeOutput();
        FreeBuffers();
        std::memset(movieRecord->name, 0, sizeof(movieRecord->name));
        movieRecord->frameNumber = 0;
        movieRecord->type = 5;
        movieRecord->quality = 50;
    }
    // The last word: the file is closed and in its place, or gone, and the engine's movie record is back.
    const int written = trailer < 0 ? trailer : closed;
    std::string failure = written < 0    ? ErrorText(written)
                          : startStopped ? "it began too late and was stopped"
                                         : "";
    if (failure.empty()) {
        failure = Files::CompleteDraft(outputFile).failure;
    } else {
        Files::AbandonDraft(outputFile);
    }
    outputFile = {};
    if (!failure.empty()) {
        SayNotWritten(outputName, failure);
    } else if (rendered == 0) {
        console->Print("No frame was rendered; '%s' holds one black frame\n", outputName.c_str());
    } else {
        console->Print("Rendered %d frames to '%s'\n", rendered, outputName.c_str());
    }
}

void Renderer::FreeBuffers() {
    imageBuffer = {};
    for (auto& channel : audioChannels) {
        channel = {};
    }
    accumulator = {};
}

void Renderer::AbandonOutput() {
    // The file is closed before the draft is abandoned, as Windows normally refuses to delete a
    // file that is still open. The result of the close does not matter for a file that is given
    // up.
    FreeOutput();
    Files::AbandonDraft(outputFile);
    outputFile = {};
}

// Can be called at any stage of the opening, since each part is either tested or freed by a call
// that accepts null. The streams go before the output context, which owns the AVStream objects
// they point to.
int Renderer::FreeOutput() {
    FreeStream(video);
    FreeStream(audio);
    av_audio_fifo_free(audioFifo);
    audioFifo = nullptr;
    if (convertedAudio != nullptr) {
        // Two allocations: the samples, whose start is the first channel's pointer, and the array
        // of pointers itself. The array is needed to reach the samples, so it goes last.
        av_freep(&convertedAudio[0]);
        av_freep(&convertedAudio);
    }
    convertedCapacity = 0;
    int closed = 0;
    if (output != nullptr) {
        if (!OwnsNoFile()) {
            // Closing writes out what is still buffered, so an error can first show up here. It
            // must happen before the context that holds the handle is freed.
            closed = avio_closep(&output->pb);
        }
        avformat_free_context(output);
        output = nullptr;
    }
    return closed;
}
