// What tumbra-player was asked to do, from its command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class SourceKind { demo, files, stdinPcm, capture };

struct PlayerOptions {
    SourceKind source = SourceKind::demo;
    std::vector<std::string> files;
    std::string captureDevice;
    bool noAudio = false;
    bool loop = false;
    bool shuffle = false;
    int volume = 100;               // percent
    bool latencyCorrection = true;  // false: through SDL, by its buffering alone
    bool listDevices = false;
    int measureLagSeconds = 0;  // 0: no measurement
    double startSeconds = 0;    // --start: where the first track starts
    std::string startText;      // as given, for messages
    // Only in the test build: a record of every message as it arrived, the
    // value written into `accepted`, and a sample address outside the arena.
    std::string logMessages;
    uint16_t acceptValue = 1;
    bool samplesOutsideArena = false;
};

extern PlayerOptions playerOptions;

// 0: go on; 1: done (help printed); 2: usage error (printed).
// playerOptions.files are the arguments as given; the walk of playlist.h
// turns folders and playlists into the files in them.
int parsePlayerOptions(int argc, char** argv);
