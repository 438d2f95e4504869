// exec: OpenLibrary/CloseLibrary for the six libraries of this platform.
// Each library is a stand-in started on open and stopped on close (the
// stand-ins count nested opens themselves). Every stand-in reports version
// 50. Any other name gives null.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/exec/exec.h"
#include "platform/fault/fault.h"
#include "platform/libraries/standins.h"

namespace {
constexpr UWORD standInVersion = 50;
constexpr UWORD standInRevision = 0;

struct StandIn {
    const char* name;
    bool (*start)();
    void (*stop)();
    Library base;
};

StandIn standIns[] = {
    {"intuition.library", intuitionStart, intuitionStop, {}},
    {"graphics.library", graphicsStart, graphicsStop, {}},
    {"tinygl.library", tinyglStart, tinyglStop, {}},
    {"datatypes.library", datatypesStart, datatypesStop, {}},
    {"cybergraphics.library", cybergraphicsStart, cybergraphicsStop, {}},
    {"icon.library", iconStart, iconStop, {}},
};

std::mutex libraryLock;
}

Library* OpenLibrary(CONST_STRPTR name, ULONG version) {
    if (!name) return nullptr;
    for (auto& lib : standIns) {
        if (std::strcmp(lib.name, name) != 0) continue;
        if (PLATFORM_FAILS("OpenLibrary", name)) return nullptr;
        if (version > standInVersion) {
            std::fprintf(stderr, "tumbra: %s is version %u, %u is needed\n", name, unsigned(standInVersion),
                         unsigned(version));
            return nullptr;
        }
        if (!lib.start()) return nullptr;  // the stand-in said why
        std::lock_guard guard(libraryLock);
        lib.base.lib_Node.ln_Type = NT_LIBRARY;
        lib.base.lib_Node.ln_Name = const_cast<char*>(lib.name);
        lib.base.lib_Version = standInVersion;
        lib.base.lib_Revision = standInRevision;
        lib.base.lib_OpenCnt++;
        PLATFORM_TRACE("OpenLibrary %s", name);
        return &lib.base;
    }
    std::fprintf(stderr, "tumbra: there is no %s on this system\n", name);
    return nullptr;
}

void CloseLibrary(Library* library) {
    if (!library) return;
    for (auto& lib : standIns) {
        if (&lib.base != library) continue;
        {
            std::lock_guard guard(libraryLock);
            if (lib.base.lib_OpenCnt == 0) return;  // closed more often than opened
            lib.base.lib_OpenCnt--;
        }
        PLATFORM_TRACE("CloseLibrary %s", lib.name);
        lib.stop();
        return;
    }
}
