// The six platform libraries: opened in one order, closed in another.
#include "platform/dos/dos.h"
#include "startup/startup.h"

// Walks one table to open libraries into these global bases and another to close them; a null base
// means not open, so closing also works after a partial opening.
Library* IntuitionBase = nullptr;
Library* GfxBase = nullptr;
Library* TinyGLBase = nullptr;
Library* DataTypesBase = nullptr;
Library* CyberGfxBase = nullptr;
Library* IconBase = nullptr;

namespace {

struct LibrarySlot {
    Library** base;
    CONST_STRPTR name;
    // Lowest version accepted; 0 takes any.
    ULONG version;
    CONST_STRPTR failure;
};

constexpr LibrarySlot openingOrder[] = {
    {&IntuitionBase, "intuition.library", 50, "Cannot open intuition.library!\n"},
    {&GfxBase, "graphics.library", 50, "Cannot open graphics.library!\n"},
    {&TinyGLBase, "tinygl.library", 0, "Cannot open tinygl.library!\n"},
    {&DataTypesBase, "datatypes.library", 50, "Cannot open datatypes.library!\n"},
    {&CyberGfxBase, "cybergraphics.library", 50, "Cannot open cybergraphics.library!\n"},
    {&IconBase, "icon.library", 10, "Cannot open icon.library!\n"},
};

// A library added to openingOrder needs an entry here too, or it stays open.
constexpr Library** closingOrder[] = {
    &DataTypesBase, &TinyGLBase, &IntuitionBase, &CyberGfxBase, &GfxBase, &IconBase,
};

}  // namespace

int openLibraries() {
    for (const LibrarySlot& slot : openingOrder) {
        *slot.base = OpenLibrary(slot.name, slot.version);
        // Earlier libraries stay open for closeLibraries to release: if tinygl.library fails, two
        // bases are set.
        if (!*slot.base) {
            Printf("%s", slot.failure);
            return -1;
        }
    }
    return 0;
}

void closeLibraries() {
    for (Library** base : closingOrder) {
        // Since closing clears the base, a repeated call closes nothing twice.
        if (*base) {
            CloseLibrary(*base);
            *base = nullptr;
        }
    }
}
