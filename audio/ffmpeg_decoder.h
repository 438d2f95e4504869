// The second decoder: libavformat and libavcodec, for what libsndfile
// cannot read (AAC and ALAC in MP4, WavPack, Monkey's Audio, WMA and
// whatever else libavformat opens). Front to back, as `ffmpeg -i FILE
// out.wav` decodes it: the 16-bit samples are the ones that command writes
// (libswresample's conversion, no dither), so a file gives the same analysis
// as the WAV made from it. It never seeks.
//
// A cut file is found where the container or the decoder says so (a short
// last packet, a damaged one, an MP4 whose index is missing because it ends
// inside its sound) or, where the container states its length exactly (MP4,
// WavPack), where fewer frames decode than it states.
// Limits: a regular file only (standard input goes to libsndfile alone);
// the first audio stream libavformat thinks best; a change of rate or of
// channels in the middle of a stream ends it there.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "audio/track_tags.h"

struct FfmpegDecoder;

struct FfmpegSound {
    int rate = 0;
    int channels = 0;
    int64_t statedFrames = -1;  // where the container states it exactly; -1: not
    std::vector<int> places;    // SF_CHANNEL_MAP_* of each channel; empty for 1 or 2 channels
    TrackTags tags;
};

// Opens the regular file `fd` (of `size` bytes); `fd` stays the caller's.
// On failure false with the reason, without the file's name.
bool openFfmpegSound(int fd, off_t size, FfmpegDecoder*& decoder, FfmpegSound& sound, std::string& reason);
void closeFfmpegSound(FfmpegDecoder*& decoder);
// Up to `frames` interleaved frames into `out` and, when not null, into
// `floats` (full scale 1.0); 0 at the end.
int64_t readFfmpegSound(FfmpegDecoder* decoder, int16_t* out, float* floats, int64_t frames);
// After the end: why it came early, empty when the stream ended as it should.
std::string ffmpegEndReason(const FfmpegDecoder* decoder);
