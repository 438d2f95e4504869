// A sound file (or standard input) decoded front to back with libsndfile into
// 16-bit frames, sample for sample as libsndfile decodes it to 16-bit WAV,
// and, for callers that want the full precision, into 32-bit float as well.
// It seeks only in uncompressed samples: the compressed decoders' seeks are
// not sample-exact, so a caller that wants a place in such a file decodes
// forward to it (from the start, after opening the file again, to go back).
//
// The length is what decodes. After the last frame the file says whether it
// ended where it should: a decoder error, fewer frames than the header
// states, or an Ogg stream without its final page mean the file is cut. An
// Ogg stream that ends with its intact end-of-stream page is whole however
// far it decodes: its stated length is that page's granule position, which
// libsndfile's decoding can fall a packet short of.
// Limits: a claim is only trusted where it is exact (an MP3 without a Xing,
// Info or VBRI tag states an estimate; a pipe states nothing reliable), so a
// cut such a file or a cut WAV through a pipe ends quietly.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <sndfile.h>

#include "audio/stereo_mix.h"

enum class SoundSource {
    file,              // the path ("-" is standard input, in any format)
    standardInput,     // any format libsndfile reads from a pipe
    rawStandardInput,  // signed 16-bit little-endian stereo at 44100 Hz
};

struct SoundFile {
    SNDFILE* file = nullptr;
    int fd = -1;       // the opened file; -1 for standard input
    std::string name;  // for messages: the path, or "standard input"
    int rate = 0;
    int channels = 0;
    bool floatSamples = false;    // decoded as float (float PCM, Vorbis, Opus, MPEG)
    double floatScale = 32767.0;  // float to 16-bit
    bool chattyDecoder = false;   // libmpg123 prints on stderr by itself
    int64_t statedFrames = -1;    // the length the file states, where that is exact; -1: none
    std::string cutReason;        // known at open: the file is cut short
    int64_t seekableFrames = 0;   // uncompressed samples in a regular file: seekSoundFile goes up to here
    int64_t decodedFrames = 0;
    bool ended = false;
    std::string endReason;  // after the end: why it came early, empty when it did not
    std::vector<int32_t> ints;
    std::vector<float> floats;

    // How its channels are heard as stereo.
    StereoMix stereo;
    // An Ogg stream that ends with its end-of-stream page: no stated length
    // makes it cut.
    bool endsOnItsLastPage = false;
};

// The sample rates the player plays and the renderer analyses, the same for
// both so that a file the one takes the other takes too. At the lowest a
// block of 512 samples already spans half a second of music; no device plays
// above the highest.
inline constexpr int lowestSoundRate = 1000;
inline constexpr int highestSoundRate = 384000;
inline bool soundRateSupported(int rate) { return rate >= lowestSoundRate && rate <= highestSoundRate; }

// Opens `path` (or standard input). On failure gives false with the reason,
// without the name: "no such file", "it holds no audio that can be decoded",
// "it is a FIFO, not a file". A path is opened without waiting and read only
// when it is a regular file; a pipe comes as standard input.
bool openSoundFile(const std::string& path, SoundSource source, SoundFile& sound, std::string& reason);
void closeSoundFile(SoundFile& sound);

// Decodes up to `frames` frames at the read position, interleaved in the
// file's own channels, into `out` and, when not null, into `floats`. Gives
// the count; 0 once the file has ended (then `sound.endReason` says whether
// that was early).
int64_t readSoundFile(SoundFile& sound, int16_t* out, float* floats, int64_t frames);

// Moves the read position to `frame`, exactly; false (and nothing changed)
// where the file cannot seek exactly or the frame is beyond its samples.
bool seekSoundFile(SoundFile& sound, int64_t frame);

// "1.01 s", "3:25.40": a frame position as a time.
std::string soundTime(int64_t frames, int rate);

// libmpg123 writes to stderr by itself; around its calls stderr is pointed
// at /dev/null. A thread that writes to stderr while another decodes holds
// this lock for the write, so that nothing of its own is lost.
extern std::mutex standardErrorLock;
