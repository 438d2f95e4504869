// Reading the music once, front to back: the shared libsndfile decoder for
// files and standard input, the player's synthesizer for the demo track.
// `--start` is reached by decoding and dropping, never by a seek.
#include "render/audio_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "player/demo_track.h"
#include "wire/plugin_port.h"

namespace {

constexpr int64_t blockFrames = sampleBlockFrames;
constexpr int64_t decodeChunk = 4096;

bool writeAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// Copies the decoded frames [first, first + frames) that fall in the spool's
// range into it.
bool spoolFrames(AudioInput& input, int64_t first, const float* floats, int64_t frames) {
    const int64_t from = std::max(first, input.spoolFrom);
    const int64_t until = std::min(first + frames, input.spoolUntil);
    if (from >= until) return true;
    return writeAll(input.spool, floats + (from - first) * input.channels,
                    size_t(until - from) * size_t(input.channels) * sizeof(float));
}

// Decodes the next frames (at most `frames`) into `out`: how many came.
int64_t decodeFrames(AudioInput& input, int16_t* out, int64_t frames) {
    if (input.ended) return 0;
    const int64_t first = input.decoded;
    const bool spooling = input.spool >= 0 && first + frames > input.spoolFrom && first < input.spoolUntil;
    if (spooling) input.floats.resize(size_t(frames * input.channels));
    float* floats = spooling ? input.floats.data() : nullptr;
    int64_t got = 0;
    if (input.demo) {
        got = std::min<int64_t>(frames, int64_t(demoLoopFrames) - first);
        if (got > 0) {
            synthesizeDemo(uint64_t(first), out, int(got));
            if (floats)
                for (int64_t i = 0; i < got * input.channels; ++i) floats[i] = float(out[i]) / 32768.0f;
        }
    } else {
        got = readSoundFile(input.sound, out, floats, frames);
    }
    if (got <= 0) {
        input.ended = true;
        if (!input.demo && !input.sound.endReason.empty())
            input.failure = "cannot read " + input.name + " past " + soundTime(input.decoded, input.rate) + ": " +
                            input.sound.endReason;
        return 0;
    }
    if (spooling && !spoolFrames(input, first, floats, got)) {
        input.ended = true;
        input.failure = std::string("cannot keep the music for the video: ") + std::strerror(errno);
        return 0;
    }
    input.decoded += got;
    return got;
}

// One more chunk at the end of the window; false when nothing came.
bool decodeMore(BlockReader& reader) {
    AudioInput& input = *reader.input;
    const int channels = input.channels;
    reader.window.resize(size_t((reader.windowFrames + decodeChunk) * channels));
    int64_t got = decodeFrames(input, reader.window.data() + reader.windowFrames * channels, decodeChunk);
    reader.windowFrames += got;
    return got > 0;
}

}  // namespace

bool openAudioInput(const RenderOptions& options, AudioInput& input, std::string& error) {
    input = AudioInput{};
    if (options.demo) {
        input.demo = true;
        input.name = "the demo track";
        input.rate = demoRate;
        input.channels = 2;
        return true;
    }
    const SoundSource source = options.rawStdin       ? SoundSource::rawStandardInput
                               : options.input == "-" ? SoundSource::standardInput
                                                      : SoundSource::file;
    input.name = source == SoundSource::file ? "'" + options.input + "'" : std::string("standard input");
    std::string reason;
    if (!openSoundFile(options.input, source, input.sound, reason)) {
        error = "cannot read " + input.name + ": " + reason;
        return false;
    }
    input.rate = input.sound.rate;
    input.channels = input.sound.channels;
    return true;
}

void closeAudioInput(AudioInput& input) { closeSoundFile(input.sound); }

void closeAudioSpool(AudioInput& input) {
    if (input.spool >= 0) close(input.spool);
    input.spool = -1;
}

bool startAudioSpool(AudioInput& input, int64_t from, int64_t until, std::string& error) {
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    // Unnamed, so that it goes with the process however that ends.
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = std::string(folder) + "/tumbra-render-music-XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) unlink(pattern.c_str());
    }
    if (fd < 0) {
        error = std::string("cannot keep the music for the video in ") + folder + ": " + std::strerror(errno);
        return false;
    }
    closeAudioSpool(input);
    input.spool = fd;
    input.spoolFrom = from;
    input.spoolUntil = until;
    return true;
}

bool readAudioSpool(const AudioInput& input, int64_t first, float* out, int64_t frames) {
    const size_t frameBytes = size_t(input.channels) * sizeof(float);
    char* bytes = reinterpret_cast<char*>(out);
    size_t size = size_t(frames) * frameBytes;
    off_t at = off_t(first) * off_t(frameBytes);
    while (size > 0) {
        ssize_t n = pread(input.spool, bytes, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        at += n;
        size -= size_t(n);
    }
    return true;
}

bool advanceTo(BlockReader& reader, int64_t frame) {
    const int channels = reader.input->channels;
    for (;;) {
        if (frame < reader.windowStart + reader.windowFrames) {
            const int64_t drop = frame - reader.windowStart;
            if (drop > 0) {
                std::memmove(reader.window.data(), reader.window.data() + drop * channels,
                             size_t(reader.windowFrames - drop) * channels * sizeof(int16_t));
                reader.windowStart = frame;
                reader.windowFrames -= drop;
            }
            return true;
        }
        // All of the window lies before `frame`.
        reader.windowStart += reader.windowFrames;
        reader.windowFrames = 0;
        if (!decodeMore(reader)) return false;
    }
}

bool readBlockAt(BlockReader& reader, int64_t frame, unsigned char* block) {
    AudioInput& input = *reader.input;
    advanceTo(reader, frame);
    while (reader.windowFrames < blockFrames && reader.windowStart == frame && decodeMore(reader)) {}
    if (!input.failure.empty()) return false;
    const int64_t have = reader.windowStart == frame ? std::min(reader.windowFrames, blockFrames) : 0;
    int16_t stereo[blockFrames * 2] = {};
    mixToStereo(input.sound.stereo, reader.window.data(), have, stereo);
    for (int64_t i = 0; i < blockFrames; ++i) {
        const uint16_t left = uint16_t(stereo[i * 2]), right = uint16_t(stereo[i * 2 + 1]);
        block[i * 4 + 0] = UBYTE(left >> 8);
        block[i * 4 + 1] = UBYTE(left & 0xFF);
        block[i * 4 + 2] = UBYTE(right >> 8);
        block[i * 4 + 3] = UBYTE(right & 0xFF);
    }
    return true;
}
