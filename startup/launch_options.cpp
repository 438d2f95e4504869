// Launch options from the command line or from the icon's tool types.
#include "startup/launch_options.h"

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/icon/icon.h"
#include "platform/main/workbench.h"

void setDefaultLaunchOptions() { launchOptions = defaultLaunchOptions; }

namespace {

// A colour component: the integer as a 32-bit float, divided in single precision.
float colourComponent(LONG value) { return float(value) / 255.0f; }

LONG readNumber(CONST_STRPTR text) {
    LONG value = 0;
    StrToLong(text, &value);
    return value;
}

}  // namespace

void readCommandLine(int argc, char** argv) {
    // Every word is compared with all nine names, a value word included; a
    // value option that is the last word has no value and is ignored.
    for (int i = 0; i < argc; ++i) {
        const char* word = argv[i];
        const char* value = (i + 1 < argc) ? argv[i + 1] : nullptr;
        if (std::strcmp(word, "-fs") == 0) launchOptions.fullscreen = 1;
        if (std::strcmp(word, "-back") == 0) launchOptions.backdrop = 1;
        if (!value) continue;
        if (std::strcmp(word, "-w") == 0) launchOptions.displayWidth = readNumber(value);
        if (std::strcmp(word, "-h") == 0) launchOptions.displayHeight = readNumber(value);
        if (std::strcmp(word, "-l") == 0) launchOptions.windowLeft = readNumber(value);
        if (std::strcmp(word, "-t") == 0) launchOptions.windowTop = readNumber(value);
        if (std::strcmp(word, "-r") == 0) launchOptions.clearRed = colourComponent(readNumber(value));
        if (std::strcmp(word, "-g") == 0) launchOptions.clearGreen = colourComponent(readNumber(value));
        if (std::strcmp(word, "-b") == 0) launchOptions.clearBlue = colourComponent(readNumber(value));
    }
}

namespace {

// A tool type's integer, or no change when its value does not start with a
// number (StrToLong found no digits).
bool readToolNumber(char** toolTypes, CONST_STRPTR name, LONG* value) {
    STRPTR text = FindToolType(toolTypes, name);
    if (!text) return false;
    LONG number = 0;
    if (StrToLong(text, &number) < 0) return false;
    *value = number;
    return true;
}

// The geometry rule: first below 10 becomes 10, then above 3000 becomes 640.
LONG geometryRange(LONG value) {
    if (value < 10) value = 10;
    if (value > 3000) value = 640;
    return value;
}

void readGeometry(char** toolTypes, CONST_STRPTR name, LONG* field) {
    LONG value;
    if (readToolNumber(toolTypes, name, &value)) *field = geometryRange(value);
}

void readColour(char** toolTypes, CONST_STRPTR name, float* field) {
    LONG value;
    if (readToolNumber(toolTypes, name, &value)) *field = colourComponent(value);
}

}  // namespace

void readToolTypes(const WBStartup* startup) {
    for (LONG i = 0; i < startup->sm_NumArgs; ++i) {
        const WBArg& arg = startup->sm_ArgList[i];
        if (!arg.wa_Name || arg.wa_Name[0] == '\0') continue;
        DiskObject* icon = GetDiskObject(arg.wa_Name);
        if (!icon) continue;
        char** toolTypes = icon->do_ToolTypes;
        readGeometry(toolTypes, "X", &launchOptions.windowLeft);
        readGeometry(toolTypes, "Y", &launchOptions.windowTop);
        readGeometry(toolTypes, "WIDTH", &launchOptions.displayWidth);
        readGeometry(toolTypes, "HEIGHT", &launchOptions.displayHeight);
        if (FindToolType(toolTypes, "BACKDROP")) launchOptions.backdrop = 1;
        if (FindToolType(toolTypes, "FULLSCREEN")) launchOptions.fullscreen = 1;
        readColour(toolTypes, "RED", &launchOptions.clearRed);
        readColour(toolTypes, "GREEN", &launchOptions.clearGreen);
        readColour(toolTypes, "BLUE", &launchOptions.clearBlue);
        FreeDiskObject(icon);
    }
}
