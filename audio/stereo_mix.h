// Any channel layout heard as stereo, the same in the player and the
// renderer: mono on both sides, stereo as it is, and more channels mixed
// down with the ITU-R BS.775 gains (centre and surrounds at -3 dB, the LFE
// left out), scaled so that no mix of full-scale channels goes beyond full
// scale. Where each channel sits comes from the channel map libsndfile
// reports (or libavformat's layout), else from the order the format defines
// for its channel count.
// Limits: channels of no known place (beyond a map, past 8 without one) are
// heard on both sides at -3 dB; of Ambisonic B-format only W is heard.
#pragma once

#include <cstdint>
#include <vector>

#include <sndfile.h>

struct StereoMix {
    int channels = 2;
    std::vector<double> left, right;  // the gain of each channel on each side; empty for 1 or 2 channels
    std::vector<int> places;          // where each channel sits (SF_CHANNEL_MAP_*); empty for 1 or 2 channels
};

// The mix for an opened file of `channels` channels in `format` (SF_INFO's).
StereoMix stereoMixOf(SNDFILE* file, int format, int channels);
// The mix for channels at `places` (SF_CHANNEL_MAP_*, one a channel, more
// than two; SF_CHANNEL_MAP_INVALID where a channel's place is not known).
StereoMix stereoMixOfPlaces(const std::vector<int>& places);

// `frames` frames interleaved in the mix's channels to interleaved stereo.
void mixToStereo(const StereoMix& mix, const int16_t* in, int64_t frames, int16_t* out);
