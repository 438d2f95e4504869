// A sound file (or standard input) decoded front to back into 16-bit
// frames and, for callers that want the full precision, into 32-bit float
// as well, at the analysis rate (audio/resampler.h): a file at 44.1 kHz
// comes sample for sample as its decoder gives it, one at any other rate
// through the one resampler, so that the player and the renderer see the
// same music alike whatever its rate.
//
// libsndfile decodes what it reads (its 16-bit samples are the ones its own
// conversion to 16-bit WAV gives), Opus at 48 kHz whatever rate its header
// names; libavformat and libavcodec (audio/ffmpeg_decoder.h) what it cannot:
// AAC, ALAC, WavPack, Monkey's Audio, WMA and the rest. It seeks only in
// uncompressed samples at the analysis rate: the compressed decoders' seeks
// are not sample-exact, and a resampled position is not a place in the file,
// so a caller that wants a place in such a file decodes forward to it (from
// the start, after opening the file again, to go back).
//
// The length is what decodes. After the last frame the file says whether it
// ended where it should: a decoder error, fewer frames than the header
// states, or an Ogg stream without its final page mean the file is cut. An
// Ogg stream that ends with its intact end-of-stream page is whole however
// far it decodes: its stated length is that page's granule position, which
// libsndfile's decoding can fall a packet short of.
// Limits: a claim is only trusted where it is exact (an MP3 without a Xing,
// Info or VBRI tag states an estimate; a pipe states nothing reliable; of
// libavformat's containers only MP4 and WavPack state it exactly), so a cut
// such a file or a cut WAV through a pipe ends quietly. Standard input is
// read by libsndfile alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <sndfile.h>

#include "audio/resampler.h"
#include "audio/stereo_mix.h"
#include "audio/track_tags.h"

struct FfmpegDecoder;

enum class SoundSource {
    file,              // the path ("-" is standard input, in any format)
    standardInput,     // any format libsndfile reads from a pipe
    rawStandardInput,  // signed 16-bit little-endian stereo at 44100 Hz
};

struct SoundFile {
    SNDFILE* file = nullptr;
    FfmpegDecoder* ffmpeg = nullptr;  // instead of `file` where libsndfile cannot read it
    int fd = -1;                      // the opened file; -1 for standard input
    std::string name;                 // for messages: the path, or "standard input"
    int rate = 0;                     // of the frames readSoundFile gives: analysisRate
    int fileRate = 0;                 // the file's own
    int channels = 0;
    bool floatSamples = false;    // decoded as float (float PCM, Vorbis, Opus, MPEG)
    double floatScale = 32767.0;  // float to 16-bit
    bool chattyDecoder = false;   // libmpg123 prints on stderr by itself
    int64_t statedFrames = -1;    // the length the file states, where that is exact, at `rate`; -1: none
    std::string cutReason;        // known at open: the file is cut short
    int64_t seekableFrames = 0;   // uncompressed samples in a regular file: seekSoundFile goes up to here
    int64_t decodedFrames = 0;    // at `rate`
    bool ended = false;
    std::string endReason;  // after the end: why it came early, empty when it did not
    TrackTags tags;         // what the file's tags say
    std::vector<int32_t> ints;
    std::vector<float> floats;

    // How its channels are heard as stereo.
    StereoMix stereo;
    // An Ogg stream that ends with its end-of-stream page: no stated length
    // makes it cut.
    bool endsOnItsLastPage = false;

    // The file's own frames, for the length check, and their conversion to
    // the analysis rate (not started for a file at that rate).
    int64_t fileStatedFrames = -1;
    int64_t fileDecodedFrames = 0;
    Resampler resampler;
    std::vector<int16_t> fileShorts;
    std::vector<float> fileFloats;
};

// The files' own rates the player and the renderer take (SoundFile's
// fileRate), the same for both so that a file the one takes the other takes
// too. Below the lowest there is hardly music left to see; nothing records
// above the highest.
inline constexpr int lowestSoundRate = 1000;
inline constexpr int highestSoundRate = 384000;
// What a path is when it is neither a regular file nor a folder ("a FIFO",
// "a character device", ...), for the messages that skip it.
const char* fileKindName(mode_t mode);

inline bool soundRateSupported(int rate) { return rate >= lowestSoundRate && rate <= highestSoundRate; }

// Opens `path` (or standard input). On failure gives false with the reason,
// without the name: "no such file", "it holds no audio that can be decoded",
// "it is a FIFO, not a file". A path is opened without waiting and read only
// when it is a regular file; a pipe comes as standard input.
bool openSoundFile(const std::string& path, SoundSource source, SoundFile& sound, std::string& reason);
void closeSoundFile(SoundFile& sound);

// Decodes up to `frames` frames (at sound.rate) at the read position,
// interleaved in the file's own channels, into `out` and, when not null, into `floats`. Gives
// the count; 0 once the file has ended (then `sound.endReason` says whether
// that was early).
int64_t readSoundFile(SoundFile& sound, int16_t* out, float* floats, int64_t frames);

// Moves the read position to `frame`, exactly; false (and nothing changed)
// where the file cannot seek exactly or the frame is beyond its samples.
bool seekSoundFile(SoundFile& sound, int64_t frame);

// "1.01 s", "3:25.40": a frame position as a time.
std::string soundTime(int64_t frames, int rate);
// Where decoding stopped, as a time in the file (for the message of a file
// that ends early).
std::string soundEndTime(const SoundFile& sound);

// libmpg123 writes to stderr by itself; around its calls stderr is pointed
// at /dev/null. A thread that writes to stderr while another decodes holds
// this lock for the write, so that nothing of its own is lost.
extern std::mutex standardErrorLock;
