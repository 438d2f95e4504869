// The picture inside a track's music file, written out as a file of its
// own for the desktop: MPRIS's mpris:artUrl names a file, and a picture
// inside the music has none.
//
// It lies in $XDG_RUNTIME_DIR (the user's own folder, mode 0700, emptied at
// logout) as tumbra-player-PID-cover-N.jpg or .png: a name of the player's
// own making, never one from the music, and a new one for each track's
// picture, since desktops keep what a URL once showed. Each is removed when
// the next track's is written, and the last by removeArtFile.
//
// Limits: one thread (the bus thread) calls these. Without XDG_RUNTIME_DIR
// there is no such file. A player killed outright leaves its last picture
// behind until logout.
#pragma once

#include <string>

// The file holding the picture inside `music`, as an absolute path; empty
// when the music holds none (audio/embedded_cover.h) or it cannot be
// written. Asked again for the same music, the same file.
std::string artFileFor(const std::string& music);

// Removes the last file written; the next ask writes afresh.
void removeArtFile();
