// A run of many songs: the files, folders and playlists given, each song
// rendered by a tumbra-render of its own (this program again, with the
// settings of one song), several at once, into one output folder.
//
// Each song's render is a child process so that it is exactly a single
// render, output for output, and so that a song that fails or crashes takes
// nothing else with it. A song whose output is there is skipped; one that
// fails is said with its reason and the others go on. A stop ends every
// song's render, which leaves nothing of its own output behind.
//
// Limits: the songs are listed before the first starts (a folder of a
// million files is read first); two songs that would give the same output
// name are rendered once, the other said to fail; a manifest's paths are
// written byte for byte, so a name that is not UTF-8 makes a line that is
// not strict JSON.
#pragma once

#include "render/render_options.h"

// The exit status: 0 when every song was rendered or found done, 1 when
// one failed, 130 after a stop.
int runLibrary(const RenderOptions& options);
