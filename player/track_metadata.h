// What the player can say about a track to the desktop: its title, artist,
// album, length and a cover picture beside the file. The one place that
// gathers it, so that what the player learns of a track (tags, playlist
// titles) reaches every reader through here.
//
// Limits: without a title from the tags or the playlist the title is the
// file's name, and the artist and album are empty when not known; only a
// cover file in the music's own folder is found (cover.jpg, cover.png,
// folder.jpg, front.jpg, in any case), not a picture inside the file.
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
// The cover picture in the folder of `file`, absolute; empty when none.
std::string coverBeside(const std::string& file);
