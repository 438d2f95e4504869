// The music that tumbra-render draws: an audio file, standard input or the
// player's demo track, decoded once, front to back, never seeking. The length
// is what decodes; a file that ends before it should is a failure that names
// the file, the time where decoding stopped and the reason.
//
// For a video the frames of the rendered part are kept as 32-bit float in an
// unnamed temporary file while they are decoded, and fed to the encoder from
// there: the input is never decoded twice, and standard input can be read.
// All channels are kept, put in WAVE's order where the file has them in
// another (Ogg Vorbis and Opus put the centre second).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/sound_file.h"
#include "render/render_options.h"

struct AudioInput {
    bool demo = false;
    SoundFile sound;
    std::string name;  // for messages: "'song.ogg'", "standard input", "the demo track"
    int rate = 0;
    int channels = 0;
    int64_t decoded = 0;  // frames of the music decoded so far
    bool ended = false;   // no frames after `decoded`
    std::string failure;  // the whole message, when the music ended early

    // The file's channel for each channel of the float copy, which holds
    // them in WAVE's order (what ffmpeg takes raw audio to be in); empty:
    // as decoded.
    std::vector<int> spoolOrder;
    int spool = -1;         // the float copy, or -1
    int64_t spoolFrom = 0;  // frames [spoolFrom, spoolUntil) of the music go into it
    int64_t spoolUntil = 0;
    std::vector<float> floats;
    std::vector<float> reordered;
};

// Opens the input the options name (a file, "-" for standard input, --stdin
// for raw PCM there, or --demo). On failure gives false with the reason in
// `error`, naming the input.
bool openAudioInput(const RenderOptions& options, AudioInput& input, std::string& error);
// Closes the decoder; the float copy stays readable.
void closeAudioInput(AudioInput& input);
void closeAudioSpool(AudioInput& input);

// Keeps a float copy of frames [from, until) as they are decoded.
bool startAudioSpool(AudioInput& input, int64_t from, int64_t until, std::string& error);
// Frames [first, first + frames) of the copy, counted from its start.
bool readAudioSpool(const AudioInput& input, int64_t first, float* out, int64_t frames);

// The 512-frame blocks of the visualiser, taken at rising frame positions.
// Blocks may overlap (at low sample rates the step is shorter than a block).
// The window holds the last decoded frames: windowStart + windowFrames is
// always the input's `decoded`.
struct BlockReader {
    AudioInput* input = nullptr;
    std::vector<int16_t> window;  // interleaved in the input's channels
    int64_t windowStart = 0;      // frame of window[0]
    int64_t windowFrames = 0;
};

// Drops everything before `frame`, decoding (and dropping) up to it: whether
// the music holds that frame. False at the end, or when it ended early
// (then `input.failure` says so).
bool advanceTo(BlockReader& reader, int64_t frame);
// The block at `frame` as the host publishes it: 512 stereo frames, left then
// right, signed 16-bit big-endian (2048 bytes), silence past the end, its
// channels heard as the player hears them (stereo_mix.h).
// Positions must not fall. False when the music ended early.
bool readBlockAt(BlockReader& reader, int64_t frame, unsigned char* block);
