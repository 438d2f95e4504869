// The player's list of files from its arguments: a folder stands for the
// audio files in it and in its subfolders, in name order (numbers in names
// compare as numbers, so "2 x" comes before "10 x"); a playlist (.m3u,
// .m3u8) for the lines in it that are not comments, relative paths taken
// from the playlist's own folder. Anything else is a file, looked at only
// when it is played, so that a missing one is reported and skipped there.
//
// Limits: only files on disk; a stream address in a playlist is reported and
// left out. Folders and playlists that lead back to themselves are followed
// once.
#pragma once

#include <string>
#include <vector>

// Problems with folders and playlists are printed on stderr as they are met.
std::vector<std::string> expandPlaylist(const std::vector<std::string>& arguments);
