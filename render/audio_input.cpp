// Reading the music: libsndfile for files, the player's synthesizer for the
// demo track. Everything is read front to back so that compressed formats
// never have to seek more than once.
#include "render/audio_input.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "player/demo_track.h"

namespace {

constexpr int64_t blockFrames = 512;
constexpr int64_t demoChunk = 4096;

void readDemo(int64_t first, int64_t frames, int16_t* out) {
    synthesizeDemo(uint64_t(first), out, int(frames));
}

void readDemo(int64_t first, int64_t frames, float* out) {
    int16_t chunk[demoChunk * 2];
    for (int64_t done = 0; done < frames; done += demoChunk) {
        int64_t n = std::min(demoChunk, frames - done);
        synthesizeDemo(uint64_t(first + done), chunk, int(n));
        for (int64_t i = 0; i < n * 2; ++i) out[done * 2 + i] = float(chunk[i]) / 32768.0f;
    }
}

}  // namespace

bool openAudioInput(const std::string& path, bool demo, AudioInput& input, std::string& error) {
    input = AudioInput{};
    if (demo) {
        input.demo = true;
        input.rate = demoRate;
        input.channels = 2;
        input.totalFrames = int64_t(demoLoopFrames);   // one pass of the loop
        return true;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot read '" + path + "': it is a folder, not an audio file";
        return false;
    }
    SF_INFO format{};
    input.file = sf_open(path.c_str(), SFM_READ, &format);
    if (!input.file) {
        error = "cannot read '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    if (format.samplerate <= 0 || format.channels <= 0 || format.frames <= 0) {
        sf_close(input.file);
        input.file = nullptr;
        error = "cannot read '" + path + "': it holds no sound";
        return false;
    }
    input.rate = format.samplerate;
    input.channels = format.channels;
    input.totalFrames = format.frames;
    return true;
}

void closeAudioInput(AudioInput& input) {
    if (input.file) sf_close(input.file);
    input.file = nullptr;
}

bool seekAudioInput(AudioInput& input, int64_t frame) {
    frame = std::max<int64_t>(frame, 0);
    // At or past the end there is nothing to seek to: the reads give silence.
    if (!input.demo && frame < input.totalFrames && sf_seek(input.file, frame, SEEK_SET) < 0) return false;
    input.position = frame;
    return true;
}

namespace {

template <typename Sample>
bool readAudio(AudioInput& input, Sample* out, int64_t frames) {
    int64_t available = std::clamp<int64_t>(input.totalFrames - input.position, 0, frames);
    int64_t got = 0;
    if (input.demo) {
        readDemo(input.position, available, out);
        got = available;
    } else if (available > 0) {
        if constexpr (sizeof(Sample) == 2) got = sf_readf_short(input.file, out, available);
        else got = sf_readf_float(input.file, out, available);
        if (got < available && sf_error(input.file) != SF_ERR_NO_ERROR) return false;
    }
    std::fill(out + got * input.channels, out + frames * input.channels, Sample(0));
    input.position += frames;
    return true;
}

}  // namespace

bool readAudioShort(AudioInput& input, int16_t* out, int64_t frames) {
    return readAudio(input, out, frames);
}

bool readAudioFloat(AudioInput& input, float* out, int64_t frames) {
    return readAudio(input, out, frames);
}

bool readBlockAt(BlockReader& reader, int64_t frame, unsigned char* block) {
    AudioInput& input = *reader.input;
    const int channels = input.channels;
    if (frame >= reader.windowStart + reader.windowFrames || frame < reader.windowStart) {
        // Nothing of the window is needed again: continue from `frame`.
        reader.windowFrames = 0;
        reader.windowStart = frame;
        if (input.position != frame && !seekAudioInput(input, frame)) return false;
    } else {
        int64_t drop = frame - reader.windowStart;
        std::memmove(reader.window.data(), reader.window.data() + drop * channels,
                     size_t(reader.windowFrames - drop) * channels * sizeof(int16_t));
        reader.windowStart = frame;
        reader.windowFrames -= drop;
    }
    reader.window.resize(size_t(blockFrames * channels));
    if (reader.windowFrames < blockFrames) {
        if (!readAudioShort(input, reader.window.data() + reader.windowFrames * channels,
                            blockFrames - reader.windowFrames))
            return false;
        reader.windowFrames = blockFrames;
    }
    for (int64_t i = 0; i < blockFrames; ++i) {
        const int16_t* in = reader.window.data() + i * channels;
        uint16_t left = uint16_t(in[0]);
        uint16_t right = uint16_t(channels > 1 ? in[1] : in[0]);
        block[i * 4 + 0] = left >> 8;
        block[i * 4 + 1] = left & 0xFF;
        block[i * 4 + 2] = right >> 8;
        block[i * 4 + 3] = right & 0xFF;
    }
    return true;
}
