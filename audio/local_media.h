// libavformat on a file of the user's: that one file, and nothing it names.
//
// Some formats libavformat reads are lists of other media: an HLS or DASH
// playlist, an ffconcat script, an IMF composition, an SDP session. Found by
// probing the content, a "song.mp3" that is one would have the library open
// what it names (any file of a media kind this process may read, or a
// stream), and its sound would be theirs. So a file is opened through the
// file protocol alone and without the demuxers that open other media.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

// avformat_open_input on the file open as `fd` (read through /proc/self/fd,
// so that what was looked at is what is read); 0 or a negative AVERROR.
int openLocalMedia(AVFormatContext** format, int fd);
