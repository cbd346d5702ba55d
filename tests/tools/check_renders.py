#!/usr/bin/env python3
"""Reads the renderer's files with FFmpeg's own tools (ffprobe, ffmpeg) and checks each against
the facts the test that wrote it put in the manifest: "file key=value ...".

Keys: frames, width, height, pix_fmt, vcodec, acodec, sample_rate, fps (the video); samples
(a file of the sound the file must hold, 16-bit stereo); red (the red byte at the picture's
centre, one per frame, comma separated); blue255 (the blue byte at x 255 of the first frame);
format (a name the container must carry); seconds (the game time rendered, when the pictures
cover less of it)."""
import json
import subprocess
import sys
from pathlib import Path

# Samples per frame of each encoder: an encoder that takes no shorter last frame gets the last part
# of the sound made up to a frame with silence.
AUDIO_FRAME = {"aac": 1024, "ac3": 1536, "vorbis": 2048, "opus": 960, "flac": 4608}
# The samples each encoder puts before the first one it was given (its priming).
PRIMING = {"aac": 1024, "ac3": 256, "vorbis": 0, "opus": 312, "flac": 0}
# The renderer stamps the first sound a tenth of a second after the first picture; containers
# keep times to the millisecond.
AUDIO_START = 0.1
TIME_TOLERANCE = 0.002
PIXEL_TOLERANCE = 3


def run(*command):
    return subprocess.run(command, capture_output=True, check=False)


def probe(path):
    result = run("ffprobe", "-v", "error", "-count_frames", "-show_entries",
                 "stream=codec_type,codec_name,width,height,pix_fmt,nb_read_frames,sample_rate,channels,start_time"
                 ":format=format_name", "-of", "json", str(path))
    if result.returncode != 0:
        raise AssertionError(f"ffprobe failed: {result.stderr.decode(errors='replace')}")
    return json.loads(result.stdout)


def decoded(path, *output):
    result = run("ffmpeg", "-v", "error", "-i", str(path), *output, "-")
    if result.returncode != 0 or result.stderr:
        raise AssertionError(f"ffmpeg could not decode: {result.stderr.decode(errors='replace')}")
    return result.stdout


def first_frame_time(path, kind):
    result = run("ffprobe", "-v", "error", "-select_streams", kind, "-show_entries", "frame=pts_time",
                 "-read_intervals", "%+#8", "-of", "csv=p=0", str(path))
    # A decoder may give nothing for its first packets (Vorbis' first is its own set-up).
    times = [line.split(",")[0] for line in result.stdout.decode().split() if line.split(",")[0]]
    if not times:
        raise AssertionError(f"no {kind} frame decodes")
    return float(times[0])


def stream(info, kind):
    streams = [s for s in info["streams"] if s["codec_type"] == kind]
    if len(streams) != 1:
        raise AssertionError(f"{len(streams)} {kind} streams")
    return streams[0]


def check(folder, name, facts):
    path = folder / name
    info = probe(path)
    video = stream(info, "video")
    audio = stream(info, "audio")
    frames = int(facts["frames"])
    width, height = int(facts["width"]), int(facts["height"])
    fps = int(facts["fps"])
    rate = int(facts["sample_rate"])
    expect = {
        "video codec": (video["codec_name"], facts["vcodec"]),
        "frames": (int(video["nb_read_frames"]), frames),
        "size": ((video["width"], video["height"]), (width, height)),
        "pixel format": (video["pix_fmt"], facts["pix_fmt"]),
        "audio codec": (audio["codec_name"], facts["acodec"]),
        "sample rate": (int(audio["sample_rate"]), rate),
        "channels": (audio["channels"], 2),
    }
    for what, (found, wanted) in expect.items():
        if found != wanted:
            raise AssertionError(f"{what}: {found}, not {wanted}")
    if "format" in facts and facts["format"] not in info["format"]["format_name"].split(","):
        raise AssertionError(f"container {info['format']['format_name']}, not {facts['format']}")
    video_start = first_frame_time(path, "v")
    audio_start = first_frame_time(path, "a") + PRIMING[facts["acodec"]] / rate
    if abs((audio_start - video_start) - AUDIO_START) > TIME_TOLERANCE:
        raise AssertionError(f"sound starts at {audio_start:.4f} s, pictures at {video_start:.4f} s")

    # Nothing in the file fails to decode.
    decoded(path, "-f", "null")

    # The sound lasts as long as the game time rendered (the pictures' unless a blended group was
    # cut short), at most with its priming and the silence that makes up its last frame.
    sound = decoded(path, "-map", "0:a:0", "-f", "s16le", "-acodec", "pcm_s16le")
    sound_seconds = len(sound) / 4 / rate
    seconds = float(facts.get("seconds", frames / fps))
    last_frame = AUDIO_FRAME[facts["acodec"]] / rate
    priming = PRIMING[facts["acodec"]] / rate
    if not seconds - TIME_TOLERANCE <= sound_seconds <= seconds + priming + last_frame + TIME_TOLERANCE:
        raise AssertionError(f"{sound_seconds:.4f} s of sound for {seconds:.4f} s of game")

    # Every pair the mixer gave, then nothing but the silence that makes up the last frame.
    if "samples" in facts:
        expected = (folder / facts["samples"]).read_bytes()
        if len(sound) < len(expected):
            raise AssertionError(f"{len(sound) // 4} of {len(expected) // 4} pairs")
        if sound[:len(expected)] != expected:
            first = next(i for i in range(len(expected)) if sound[i] != expected[i]) // 4
            raise AssertionError(f"the sound differs from the mixer's from pair {first}")
        rest = sound[len(expected):]
        if rest.strip(b"\0") or len(rest) >= AUDIO_FRAME[facts["acodec"]] * 4:
            raise AssertionError(f"{len(rest) // 4} pairs after the mixer's are not a last frame's silence")

    if "red" in facts or "blue255" in facts:
        pictures = decoded(path, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "rgb24")
        size = width * height * 3

        def pixel(frame, x, y):
            at = frame * size + (y * width + x) * 3
            return pictures[at:at + 3]

        for frame, wanted in enumerate(facts.get("red", "").split(",") if "red" in facts else []):
            red = pixel(frame, width // 2, height // 2)[0]
            if abs(red - int(wanted)) > PIXEL_TOLERANCE:
                raise AssertionError(f"frame {frame}: red {red}, not {wanted}")
        if "blue255" in facts:
            blue = pixel(0, 255, height // 2)[2]
            if abs(blue - int(facts["blue255"])) > PIXEL_TOLERANCE:
                raise AssertionError(f"blue {blue} at x 255, not {facts['blue255']}")


def main():
    folder = Path(sys.argv[1])
    manifest = (folder / "manifest.txt").read_text().splitlines()
    failed = 0
    for line in manifest:
        name, *pairs = line.split()
        facts = dict(pair.split("=", 1) for pair in pairs)
        try:
            check(folder, name, facts)
            print(f"ok {name}")
        except AssertionError as error:
            failed += 1
            print(f"FAILED {name}: {error}")
    print(f"{len(manifest) - failed} passed, {failed} failed")
    return 1 if failed or not manifest else 0


if __name__ == "__main__":
    sys.exit(main())
