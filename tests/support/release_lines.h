// What the test build's call trace shows of releases: the lines, the blocks
// one shutdown step gives, and a check that every acquire is released once.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace releases {

using Lines = std::vector<std::string>;

inline Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Release lines of the trace. DeleteMsgPort lines inside CloseWindow and
// inside closing intuition.library belong to the window's port and to the
// library's own reply port.
inline const Lines releasePrefixes = {"Close",           "Free",   "Delete", "tglDetachBitMap", "tglDestroyContext",
                                      "UnlockPubScreen", "RemPort"};

inline const Lines libraries = {"CloseLibrary datatypes.library",     "CloseLibrary tinygl.library",
                                "CloseLibrary intuition.library",     "DeleteMsgPort",
                                "CloseLibrary cybergraphics.library", "CloseLibrary graphics.library",
                                "CloseLibrary icon.library"};
inline const Lines windowDisplay = {"tglDetachBitMap", "FreeBitMap", "DeleteMsgPort", "CloseWindow",
                                    "tglDestroyContext"};
inline const Lines fullscreenDisplay = {"tglDetachBitMap", "FreeBitMap",  "DeleteMsgPort",
                                        "CloseWindow",     "CloseScreen", "tglDestroyContext"};
// A display opened without trouble gives the public screen back at once.
inline const Lines opened = {"UnlockPubScreen"};
inline const Lines timer = {"CloseDevice timer.device", "DeleteIORequest", "DeleteMsgPort"};
// The host link: reply port, then the first and the second signal
// (bits 31, 30 and 29 go to intuition, the window and the timer).
inline const Lines hostLink = {"DeleteMsgPort", "FreeSignal 28", "FreeSignal 27"};
inline const Lines bothSignals = {"FreeSignal 28", "FreeSignal 27"};

// Walks the trace: every release must follow an acquire of the same kind
// (nothing released twice or never held), and every acquire must be
// released by the end. Gives one line per fault found.
inline Lines unbalanced(const Lines& trace) {
    struct Kind {
        std::string acquire, release;
    };
    const Kind kinds[] = {
        {"CreateMsgPort", "DeleteMsgPort"},
        {"tglCreateContext", "tglDestroyContext"},
        {"tglAttachBitMap", "tglDetachBitMap"},
        {"LockPubScreen", "UnlockPubScreen"},
        {"OpenWindowTagList", "CloseWindow"},
        {"OpenScreenTagList", "CloseScreen"},
        {"AllocBitMap", "FreeBitMap"},
        {"CreateIORequest", "DeleteIORequest"},
        {"OpenDevice timer.device", "CloseDevice timer.device"},
    };
    std::map<std::string, int> held;
    Lines faults;
    auto is = [](const std::string& line, const std::string& prefix) {
        return line == prefix || line.rfind(prefix + " ", 0) == 0;
    };
    for (size_t i = 0; i < trace.size(); ++i) {
        const std::string& line = trace[i];
        if (line.rfind("OpenLibrary ", 0) == 0) ++held["library " + line.substr(12)];
        if (line.rfind("CloseLibrary ", 0) == 0 && --held["library " + line.substr(13)] < 0)
            faults.push_back("line " + std::to_string(i + 1) + ": " + line + " of a library not open");
        for (const auto& k : kinds) {
            if (is(line, k.acquire)) ++held[k.acquire];
            if (is(line, k.release) && --held[k.acquire] < 0)
                faults.push_back("line " + std::to_string(i + 1) + ": " + line + " with nothing held");
        }
    }
    for (const auto& [what, count] : held)
        if (count > 0) faults.push_back(what + ": " + std::to_string(count) + " never released");
    return faults;
}

}  // namespace releases
