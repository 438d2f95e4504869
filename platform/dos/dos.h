// dos: console output, number reading, files, "PROGDIR:".
//
// Platform: Linux stdio and POSIX files. Printf writes to stdout and flushes
// at once, so console lines keep their order with anything else the process
// or its children print. "PROGDIR:" names the folder that holds the running
// executable (from /proc/self/exe).
#pragma once

#include <string>

#include "platform/exec/types.h"

constexpr LONG MODE_OLDFILE = 1005;
constexpr LONG MODE_NEWFILE = 1006;

LONG Printf(CONST_STRPTR format, ...) __attribute__((format(printf, 1, 2)));

// Reads a decimal number at the start of the text: leading white space, one
// optional sign, digits up to the first other character; no digits gives 0;
// values beyond 32 bits saturate at the nearest limit. Gives the number of
// characters used, -1 when there were no digits.
LONG StrToLong(CONST_STRPTR string, LONG* value);

BPTR Open(CONST_STRPTR name, LONG accessMode);  // 0 on failure
BOOL Close(BPTR file);
// The error stream (stderr), as on the platform's later versions; it is
// not Close()d.
BPTR ErrorOutput();
// Writes the whole text to the handle: 0, or -1 when it could not.
LONG FPuts(BPTR file, CONST_STRPTR text);

// Platform-internal: the native path of a name, with "PROGDIR:" resolved.
std::string dosNativePath(CONST_STRPTR name);
// Platform-internal: the folder that holds the running executable, no trailing '/'.
std::string dosProgramDir();
