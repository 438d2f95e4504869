// The player's list of files from its arguments: a folder stands for the
// audio files in it and in its subfolders, in name order (numbers in names
// compare as numbers, so "2 x" comes before "10 x"); a playlist (.m3u,
// .m3u8: the lines in it that are not comments; .pls: its FileN entries by
// N) for the files it lists, relative paths taken from the playlist's own
// folder, Windows paths without a drive letter too (with '\' for '/'), and
// the titles it gives (#EXTINF, TitleN) kept with them. Anything else is a
// file, looked at only when it is played, so that a missing one is
// reported and skipped there.
//
// The list is made by a walk on a thread of its own and grows as the walk
// goes, so that the first file plays while a big folder is still being
// read and a stop ends the walk wherever it is (it looks between entries).
// Nothing the walk opens can block it: playlists are opened without waiting
// and read only when they are regular files.
//
// Limits: only files on disk; a stream address (http:// and any scheme but
// file://) and a path on a Windows drive (C:\...) in a playlist are
// reported and left out. A playlist larger than playlistLargestBytes is
// skipped, one nested deeper than playlistDeepest is not followed, and
// after playlistMostEntries entries in all playlists together the rest are
// left out; each is said once a walk. A cycle of playlists or folders is
// reported and followed once, a folder without audio is said once however
// often it is named, and of the folders in it none is.
// A walk stopped early leaves the list as far as it got.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

inline constexpr std::size_t playlistLargestBytes = std::size_t(16) << 20;
inline constexpr int playlistDeepest = 8;  // a playlist on the command line is at depth 1
inline constexpr std::size_t playlistMostEntries = 250000;

// Starts the walk of `arguments` ("-" is standard input and stays as it is).
// Problems with folders and playlists are printed on stderr as they are met.
void startPlaylist(const std::vector<std::string>& arguments);
// Ends the walk at its next entry and waits for its thread; nothing when no
// walk runs.
void stopPlaylist();

// An entry of the list: a file, with what its playlist calls it (empty
// when nothing, or when it came from a folder or the command line).
struct ListItem {
    std::string path;
    std::string title;
    std::string artist;
};

enum class ListEntry {
    ready,   // the entry is there
    notYet,  // the walk goes on and has not got that far
    none,    // the list is complete (or the walk was stopped) without it
};
// Entry `index` of the list, waiting up to `waitMs` for the walk to get to it.
ListEntry playlistEntry(std::size_t index, ListItem& item, int waitMs);
// The entries found so far.
std::size_t playlistSize();
// Waits up to `waitMs` for the walk to end; true when it has.
bool playlistComplete(int waitMs);
// The whole list of `arguments`, once the walk has ended: for a program
// that needs every file before it begins (the renderer's runs of many songs).
// The walk ends early, with the list as far as it got, once `*stop` is set
// (a flag a signal handler sets), which is looked at every 50 ms.
std::vector<std::string> collectPlaylist(const std::vector<std::string>& arguments,
                                         const volatile sig_atomic_t* stop = nullptr);
// A random order of the whole list; for a complete list only.
void shufflePlaylist();
