// What a file or a playlist says about a track: title, artist, album and
// its number on the album, from the file's own tags (libsndfile's strings,
// libavformat's metadata) and from an #EXTINF line of the playlist that
// lists it. Each is as the file holds it (UTF-8 as a rule, but nothing
// checks): anything that prints one passes it through text/shown_text.h.
// Empty (0 for the number) when the file and the playlist say nothing.
#pragma once

#include <string>

struct TrackTags {
    std::string title;
    std::string artist;
    std::string album;
    int trackNumber = 0;  // "3" and "3/12" give 3
};

// "artist – title", or the title alone, or empty when no title is known
// (then the file's name stands for the track).
inline std::string artistAndTitle(const TrackTags& tags) {
    if (tags.title.empty()) return "";
    if (tags.artist.empty()) return tags.title;
    return tags.artist + " \u2013 " + tags.title;
}

// The file's own tags first; where the file has no title, the playlist's
// (#EXTINF, TitleN; its "Artist - Title" already split) stands, with the
// playlist's artist where the file names none.
inline TrackTags withPlaylistTitle(TrackTags tags, const std::string& listTitle, const std::string& listArtist) {
    if (!tags.title.empty() || listTitle.empty()) return tags;
    tags.title = listTitle;
    if (tags.artist.empty()) tags.artist = listArtist;
    return tags;
}
