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

#include "audio/demo_track.h"
#include "text/shown_text.h"
#include "wire/plugin_port.h"

namespace {

constexpr int64_t blockFrames = sampleBlockFrames;
// Frames asked for at a time; the window of a BlockReader grows in steps of this size.
constexpr int64_t decodeChunk = 4096;

// A write may take fewer bytes than asked, so the loop goes on from where it stopped; a failed
// write leaves its reason in errno for decodeFrames' message.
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

// WAVE's order is that of the speaker bits of its channel mask (ffmpeg's
// too): the place of each libsndfile position in it, -1 where it has none.
int waveRank(int place) {
    // Positions that share a rank, such as left and front left, count as one place taken twice in
    // waveOrderOf when a sound has both.
    switch (place) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return 0;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return 1;
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return 2;
    case SF_CHANNEL_MAP_LFE: return 3;
    case SF_CHANNEL_MAP_REAR_LEFT: return 4;
    case SF_CHANNEL_MAP_REAR_RIGHT: return 5;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return 6;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return 7;
    case SF_CHANNEL_MAP_REAR_CENTER: return 8;
    case SF_CHANNEL_MAP_SIDE_LEFT: return 9;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return 10;
    case SF_CHANNEL_MAP_TOP_CENTER: return 11;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT: return 12;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER: return 13;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: return 14;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return 15;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return 16;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return 17;
    default: return -1;
    }
}

// The channels sorted into WAVE's order; empty when they are in it already,
// or when a place is unknown or taken twice (then they go as they are).
std::vector<int> waveOrderOf(const std::vector<int>& places) {
    // Entry c is the decoded channel that goes to place c. Left, right, rear left, rear right,
    // centre, LFE have ranks 0, 1, 4, 5, 2, 3 and give the order 0, 1, 4, 5, 2, 3.
    std::vector<int> order(places.size());
    for (size_t c = 0; c < places.size(); ++c) {
        order[c] = int(c);
        if (waveRank(places[c]) < 0) return {};
    }
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return waveRank(places[size_t(a)]) < waveRank(places[size_t(b)]); });
    // After the sort equal ranks are neighbours, so comparing each with the one before finds every
    // duplicate.
    for (size_t c = 1; c < order.size(); ++c)
        if (waveRank(places[size_t(order[c])]) == waveRank(places[size_t(order[c - 1])])) return {};
    if (std::is_sorted(order.begin(), order.end())) return {};
    return order;
}

// Copies the decoded frames [first, first + frames) that fall in the spool's
// range into it.
bool spoolFrames(AudioInput& input, int64_t first, const float* floats, int64_t frames) {
    // With 4096 frames from frame 4096 and a spool range of 5000 to 6000, 1000 frames are kept,
    // starting 904 frames into `floats`.
    const int64_t from = std::max(first, input.spoolFrom);
    const int64_t until = std::min(first + frames, input.spoolUntil);
    if (from >= until) return true;
    const size_t channels = size_t(input.channels), count = size_t(until - from) * channels;
    const float* samples = floats + (from - first) * input.channels;
    if (!input.spoolOrder.empty()) {
        input.reordered.resize(count);
        for (size_t i = 0; i < count; i += channels)
            for (size_t c = 0; c < channels; ++c) input.reordered[i + c] = samples[i + size_t(input.spoolOrder[c])];
        samples = input.reordered.data();
    }
    // Appended at the descriptor's own position, so the spool is in order only because decoding
    // runs strictly forward.
    return writeAll(input.spool, samples, count * sizeof(float));
}

// Decodes the next frames (at most `frames`) into `out`: how many came.
int64_t decodeFrames(AudioInput& input, int16_t* out, int64_t frames) {
    // The end is final, whether the music ran out or something failed; later calls give nothing
    // and leave `failure` as it is.
    if (input.ended) return 0;
    const int64_t first = input.decoded;
    // Floats are made only for a chunk that may touch the spool's range. This tests the frames
    // asked for; spoolFrames clips again by the frames that came.
    const bool spooling = input.spool >= 0 && first + frames > input.spoolFrom && first < input.spoolUntil;
    if (spooling) input.floats.resize(size_t(frames * input.channels));
    float* floats = spooling ? input.floats.data() : nullptr;
    int64_t got = 0;
    if (input.demo) {
        // The demo is one loop long: the last chunk is cut short, and the call after it gets 0 and
        // ends the input.
        got = std::min<int64_t>(frames, int64_t(demoLoopFrames) - first);
        if (got > 0) {
            // The synthesizer gives 16-bit samples only, so the spool's floats are scaled from
            // them: -32768 becomes -1.0 and 16384 becomes 0.5.
            synthesizeDemo(uint64_t(first), out, int(got));
            if (floats)
                for (int64_t i = 0; i < got * input.channels; ++i) floats[i] = float(out[i]) / 32768.0f;
        }
    } else {
        got = readSoundFile(input.sound, out, floats, frames);
    }
    // A plain end and a read error both return 0; callers tell them apart by `failure`, which
    // stays empty at a plain end.
    if (got <= 0) {
        input.ended = true;
        if (!input.demo && !input.sound.endReason.empty())
            input.failure = "cannot read " + input.name + " past " + soundEndTime(input.sound) + ": " +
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
    // Resized before data() is taken, since growing may move the samples. With 1000 stereo frames
    // held, the window becomes 10192 samples and the new ones start at sample 2000.
    // `windowFrames`, not the vector's size, says how many are valid.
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
    // Raw standard input wins over whatever name was given; otherwise "-" means standard input in
    // a format to be recognised.
    const SoundSource source = options.rawStdin       ? SoundSource::rawStandardInput
                               : options.input == "-" ? SoundSource::standardInput
                                                      : SoundSource::file;
    input.name = source == SoundSource::file ? text::quotedName(options.input) : std::string("standard input");
    std::string reason;
    if (!openSoundFile(options.input, source, input.sound, reason)) {
        error = "cannot read " + input.name + ": " + reason;
        // Most likely the slash of an output folder was left out.
        if (source == SoundSource::file && namesManySongs(options.input))
            error += "; for a video of each of its songs, name a folder with a final slash (-o FOLDER/)";
        return false;
    }
    if (!soundRateSupported(input.sound.fileRate)) {
        error = "cannot render " + input.name + ": its rate of " + std::to_string(input.sound.fileRate) +
                " Hz is outside " + std::to_string(lowestSoundRate) + " to " + std::to_string(highestSoundRate) + " Hz";
        // The sound is already open here, so this way out has to close it.
        closeSoundFile(input.sound);
        return false;
    }
    input.rate = input.sound.rate;
    input.channels = input.sound.channels;
    input.spoolOrder = waveOrderOf(input.sound.stereo.places);
    return true;
}

// Leaves the spool open, which can still be read once decoding is over.
void closeAudioInput(AudioInput& input) { closeSoundFile(input.sound); }

void closeAudioSpool(AudioInput& input) {
    if (input.spool >= 0) close(input.spool);
    input.spool = -1;
}

// Call it before decoding has passed `from`: frames already decoded are not fetched again, and the
// spool's first byte is taken to be frame `from`.
bool startAudioSpool(AudioInput& input, int64_t from, int64_t until, std::string& error) {
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    // Unnamed, so that it goes with the process however that ends.
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Where an unnamed file cannot be made, a named one is unlinked at once; the open
        // descriptor keeps its contents.
        std::string pattern = std::string(folder) + "/tumbra-render-music-XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) unlink(pattern.c_str());
    }
    if (fd < 0) {
        error = "cannot keep the music for the video in " + text::shownName(folder) + ": " + std::strerror(errno);
        return false;
    }
    // The former spool goes only now, so a failure above leaves it in use.
    closeAudioSpool(input);
    input.spool = fd;
    input.spoolFrom = from;
    input.spoolUntil = until;
    return true;
}

// `first` counts from the spool's start, not the music's: in stereo a frame is 8 bytes, so frame
// 100 is at byte 800. pread leaves the position that spoolFrames appends at alone. A spool that
// ends too early gives false, with `out` perhaps partly filled.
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

// Moves forward only. From a window of frames 0 to 4095, frame 10000 takes two more full chunks;
// then 1808 frames are dropped and 2288 stay. A frame before the window returns true with the
// window unchanged, so readBlockAt compares `windowStart` itself.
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
        // Emptied before decoding, so that the next chunk lands at the front and a long skip does
        // not make the window grow.
        reader.windowFrames = 0;
        if (!decodeMore(reader)) return false;
    }
}

bool readBlockAt(BlockReader& reader, int64_t frame, unsigned char* block) {
    AudioInput& input = *reader.input;
    // The result is not needed: running out of music is no error here, and a real one shows in
    // `failure` below.
    advanceTo(reader, frame);
    while (reader.windowFrames < blockFrames && reader.windowStart == frame && decodeMore(reader)) {}
    if (!input.failure.empty()) return false;
    // Past the end, or for a frame the window has left behind, nothing is mixed and the zeroed
    // block goes out as silence; a block that straddles the end is silent after its last frame.
    const int64_t have = reader.windowStart == frame ? std::min(reader.windowFrames, blockFrames) : 0;
    int16_t stereo[blockFrames * 2] = {};
    mixToStereo(input.sound.stereo, reader.window.data(), have, stereo);
    for (int64_t i = 0; i < blockFrames; ++i) {
        // Unsigned, so that the shift gives the plain high byte. Samples go out high byte first,
        // left before right: -2 becomes FF FE.
        const uint16_t left = uint16_t(stereo[i * 2]), right = uint16_t(stereo[i * 2 + 1]);
        block[i * 4 + 0] = UBYTE(left >> 8);
        block[i * 4 + 1] = UBYTE(left & 0xFF);
        block[i * 4 + 2] = UBYTE(right >> 8);
        block[i * 4 + 3] = UBYTE(right & 0xFF);
    }
    return true;
}
