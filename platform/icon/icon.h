// icon: desktop entries stand in for icons.
//
// GetDiskObject(name) reads the freedesktop desktop entry "name.desktop" (or
// `name` itself when it already ends in ".desktop") and gives its tool
// types; FindToolType looks one up. The form of the tool types in an entry is
// documented in the README.
#pragma once

#include "platform/exec/types.h"

struct DiskObject {
    UWORD do_Magic;
    UWORD do_Version;
    char** do_ToolTypes;  // "NAME=VALUE" or "NAME" words, null-terminated
    char* do_DefaultTool;
};

DiskObject* GetDiskObject(CONST_STRPTR name);  // null when there is none
void FreeDiskObject(DiskObject* diskObject);
// The value text of tool type `typeName` ("" for a bare NAME), or null.
STRPTR FindToolType(char** toolTypeArray, CONST_STRPTR typeName);
