// What the player can say about a track to the desktop: its title, artist,
// album, length and a cover picture beside the file. The one place that
// gathers it, so that what the player learns of a track (tags, playlist
// titles) reaches every reader through here.
//
// The title is the file's tag, else the playlist's #EXTINF title, else the
// file's name; artist and album are the file's tags (audio/track_tags.h).
// The cover is the picture inside the file (JPEG or PNG), written out as a
// file of the player's own (player/art_file.h), else a cover file in the
// music's own folder (cover.jpg, cover.png, folder.jpg, front.jpg, in any
// case). Limits: called by the bus thread alone, which owns that file.
#pragma once

#include <cstdint>
#include <string>

#include "player/playback.h"

struct TrackMetadata {
    std::string path;  // the file; empty for the demo, standard input and capture
    std::string title;
    std::string artist;  // empty when not known
    std::string album;
    uint64_t lengthFrames = 0;  // 0: not known
    int rate = 0;
    std::string coverPath;  // absolute; empty when there is none
};

TrackMetadata describeTrack(const Track& track);
