// The cover picture inside a music file, as libavformat presents it: an
// ID3 APIC frame (MP3, and AIFF or WAVE with an ID3 chunk), a FLAC PICTURE
// block, an MP4 covr atom, Vorbis or Opus METADATA_BLOCK_PICTURE, an APE
// tag's cover (WavPack, Monkey's Audio) or ASF's WM/Picture. The front
// cover when the file marks one, else the first picture it holds.
//
// Limits: JPEG and PNG only (what every container that takes a cover takes),
// known by their bytes, not by what the file claims; others are passed over.
// A regular file only, read no further than libavformat reads to open it.
#pragma once

#include <string>

struct CoverPicture {
    std::string bytes;  // empty: none
    bool jpeg = false;  // otherwise PNG
};

// The picture inside `file`; empty bytes when there is none or the file
// cannot be opened (a file that cannot be read is the decoder's to report).
CoverPicture embeddedCover(const std::string& file);

// What a picture's bytes are: "jpeg", "png", or empty for anything else.
const char* pictureKind(const std::string& bytes);
