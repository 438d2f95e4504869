// The cores a song of a library run may use, told by the run while the song
// renders. A run starts each song with an equal part of the cores
// (TUMBRA_RENDER_CORES); once no song is left to start, the songs still
// running are fewer and the part of each grows, so that the last songs do
// not leave the cores of those that ended idle. The run writes the part into
// one word of shared memory that every song's render reads as it goes: the
// render passes it on to the worker growth, which needs no wake-up for it.
//
// The word reaches a render as descriptor TUMBRA_RENDER_SHARE_FD, a memfd
// named "tumbra-render cores"; the render maps it and closes the descriptor
// before it starts anything, so the encoder and the workers never hold it.
#pragma once

// The run's end. The descriptor is close-on-exec and above 9, out of the way
// of the descriptors a song's render is given by number.
struct CoreShare {
    int fd = -1;
    int* word = nullptr;
};
// False when the memory cannot be had: the songs then keep their first part.
bool openCoreShare(CoreShare& share, int cores);
// Raises the part; a part never shrinks under a running song.
void growCoreShare(CoreShare& share, int cores);
void closeCoreShare(CoreShare& share);

// The render's end: maps the word named by TUMBRA_RENDER_SHARE_FD, if any,
// and takes the variable out of the environment.
void takeCoreShare();
// The part now, at least 1; 0 when this render was given none.
int coreShareNow();
