// A track's title, artist, album, length and cover, from the track record
// (its tags), the picture inside the file and the folder the file lies in.
#include "player/track_metadata.h"

#include "audio/cover_file.h"
#include "player/art_file.h"

TrackMetadata describeTrack(const Track& track) {
    TrackMetadata m;
    m.title = track.tags.title.empty() ? track.name : track.tags.title;
    m.artist = track.tags.artist;
    m.album = track.tags.album;
    m.lengthFrames = track.lengthFrames;
    m.rate = track.rate;
    m.path = track.path == "-" ? "" : track.path;  // standard input in a list is no file
    // The picture inside first, as the renderer takes it (audio/cover_file.h).
    if (!m.path.empty()) m.coverPath = artFileFor(m.path);
    if (!m.path.empty() && m.coverPath.empty()) m.coverPath = coverBeside(m.path);
    return m;
}
