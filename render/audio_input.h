// The music that tumbra-render draws: an audio file read with libsndfile, or
// the player's demo track, read front to back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sndfile.h>

struct AudioInput {
    SNDFILE* file = nullptr;      // null for the demo track
    bool demo = false;
    int rate = 0;
    int channels = 0;
    int64_t totalFrames = 0;      // the music's length in frames
    int64_t position = 0;         // next frame the reads give
};

// Opens the input named by `path`, or the demo track when `demo`. On failure
// gives false with the reason in `error` (naming the file).
bool openAudioInput(const std::string& path, bool demo, AudioInput& input, std::string& error);
void closeAudioInput(AudioInput& input);

// Moves the read position to `frame` (0 to totalFrames).
bool seekAudioInput(AudioInput& input, int64_t frame);
// Reads `frames` frames at the read position, interleaved in the input's own
// channels; past the end of the music the frames are silence. Gives false on
// a read error.
bool readAudioShort(AudioInput& input, int16_t* out, int64_t frames);
bool readAudioFloat(AudioInput& input, float* out, int64_t frames);

// The 512-frame blocks of the visualiser, taken at rising frame positions.
// Blocks may overlap (at low sample rates the step is shorter than a block).
struct BlockReader {
    AudioInput* input = nullptr;
    std::vector<int16_t> window;  // interleaved in the input's channels
    int64_t windowStart = 0;      // frame of window[0]
    int64_t windowFrames = 0;
};

// The block at `frame` as the host publishes it: 512 stereo frames, left then
// right, signed 16-bit big-endian (2048 bytes). A mono input feeds both
// sides; of more channels the first two are taken. Positions must not fall.
bool readBlockAt(BlockReader& reader, int64_t frame, unsigned char* block);
