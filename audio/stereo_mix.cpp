// The downmix to stereo: a gain for each channel on each side, worked out
// once when a file opens, applied to every frame.
//
// Gains before scaling: front left and right (and left and right of
// centre) 1 on their side; centre, mono and any channel of unknown place
// 0.7071 (-3 dB) on both sides; side, rear and top left and right 0.7071 on
// their side; rear and top rear centre 0.5 on both (a surround at -3 dB
// shared at -3 dB); LFE and Ambisonic X, Y, Z nothing. Both sides are then
// divided by the larger of the two sums of gains, so that all channels at
// full scale at once give full scale at most: for 5.1 that is
// left = (L + 0.7071 C + 0.7071 Ls) / 2.4142, and a full-scale centre alone
// gives 0.2929 (-10.7 dB) on each side. ffmpeg's -ac 2 mixes the same.
#include "audio/stereo_mix.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double minus3dB = 0.70710678118654752;

struct Gains {
    double left, right;
};

Gains gainsOf(int place) {
    switch (place) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return {1, 0};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return {0, 1};
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return {minus3dB, 0};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return {0, minus3dB};
    case SF_CHANNEL_MAP_REAR_CENTER:
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return {0.5, 0.5};
    case SF_CHANNEL_MAP_LFE:
    case SF_CHANNEL_MAP_AMBISONIC_B_X:
    case SF_CHANNEL_MAP_AMBISONIC_B_Y:
    case SF_CHANNEL_MAP_AMBISONIC_B_Z: return {0, 0};
    default: return {minus3dB, minus3dB};  // centre, mono, top centre, W, or unknown
    }
}

constexpr int L = SF_CHANNEL_MAP_FRONT_LEFT, R = SF_CHANNEL_MAP_FRONT_RIGHT, C = SF_CHANNEL_MAP_FRONT_CENTER,
              LFE = SF_CHANNEL_MAP_LFE, Lb = SF_CHANNEL_MAP_REAR_LEFT, Rb = SF_CHANNEL_MAP_REAR_RIGHT,
              Cb = SF_CHANNEL_MAP_REAR_CENTER, Ls = SF_CHANNEL_MAP_SIDE_LEFT, Rs = SF_CHANNEL_MAP_SIDE_RIGHT;

// The orders for 3 to 8 channels where the file names none: WAVE's and
// FLAC's (also what ffmpeg and most tools write), and Vorbis's, which Ogg
// Vorbis and Ogg Opus use and libsndfile hands on unchanged.
constexpr int waveOrder[6][8] = {
    {L, R, C},
    {L, R, Lb, Rb},
    {L, R, C, Lb, Rb},
    {L, R, C, LFE, Lb, Rb},
    {L, R, C, LFE, Cb, Ls, Rs},
    {L, R, C, LFE, Lb, Rb, Ls, Rs},
};
constexpr int vorbisOrder[6][8] = {
    {L, C, R},
    {L, R, Lb, Rb},
    {L, C, R, Lb, Rb},
    {L, C, R, Lb, Rb, LFE},
    {L, C, R, Ls, Rs, Cb, LFE},
    {L, C, R, Ls, Rs, Lb, Rb, LFE},
};

int16_t toSample(double v) { return int16_t(std::lrint(std::clamp(v, -32768.0, 32767.0))); }

}  // namespace

StereoMix stereoMixOf(SNDFILE* file, int format, int channels) {
    StereoMix mix;
    mix.channels = channels;
    if (channels <= 2) return mix;
    std::vector<int> places(size_t(channels), SF_CHANNEL_MAP_INVALID);
    const bool mapped = file && sf_command(file, SFC_GET_CHANNEL_MAP_INFO, places.data(),
                                           int(places.size() * sizeof(int))) == SF_TRUE;
    if (!mapped) {
        const int subtype = format & SF_FORMAT_SUBMASK;
        const bool vorbis = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
                            (subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS);
        const int known = std::min(channels, 8);
        const int* order = vorbis ? vorbisOrder[known - 3] : waveOrder[known - 3];
        for (int c = 0; c < known; ++c) places[size_t(c)] = order[c];
    }
    return stereoMixOfPlaces(places);
}

StereoMix stereoMixOfPlaces(const std::vector<int>& places) {
    StereoMix mix;
    mix.channels = int(places.size());
    mix.places = places;
    double leftSum = 0, rightSum = 0;
    for (int place : places) {
        const Gains g = gainsOf(place);
        mix.left.push_back(g.left);
        mix.right.push_back(g.right);
        leftSum += g.left;
        rightSum += g.right;
    }
    const double scale = std::max({leftSum, rightSum, 1.0});
    for (size_t c = 0; c < places.size(); ++c) {
        mix.left[c] /= scale;
        mix.right[c] /= scale;
    }
    return mix;
}

void mixToStereo(const StereoMix& mix, const int16_t* in, int64_t frames, int16_t* out) {
    const int channels = mix.channels;
    for (int64_t i = 0; i < frames; ++i) {
        const int16_t* frame = in + i * channels;
        if (channels <= 2) {
            out[i * 2] = frame[0];
            out[i * 2 + 1] = frame[channels > 1 ? 1 : 0];
            continue;
        }
        double left = 0, right = 0;
        for (int c = 0; c < channels; ++c) {
            left += mix.left[size_t(c)] * frame[c];
            right += mix.right[size_t(c)] * frame[c];
        }
        out[i * 2] = toSample(left);
        out[i * 2 + 1] = toSample(right);
    }
}
