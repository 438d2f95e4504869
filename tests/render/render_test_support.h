// Helpers for tests that run tumbra-render as a process: the shared
// support's program runs, files and pictures under the names these tests
// use, and a reader of the --state lines.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

using harness::Child;
using harness::childProcesses;
using harness::finish;
using harness::haveProgram;
using harness::Launch;
using harness::Picture;
using harness::readFile;
using harness::readPng;
using harness::runCountingChildren;
using harness::runProgram;
using harness::RunResult;
using harness::startProgram;
using harness::TempFolder;
using harness::writeWav;

// One flat JSON object of numbers and arrays of numbers: each key's values as
// text, in order. Gives false when the line is not such an object.
bool parseStateLine(const std::string& line, std::map<std::string, std::vector<std::string>>& fields);

// Standard error without the lines that say how far a render is (one for
// every tenth of the frames when it is no terminal): what is left is what
// went wrong.
std::string withoutProgress(const std::string& errors);
// Whether `line` is one of those.
bool isProgressLine(const std::string& line);

// Everything a program drew on its terminal until it ended, and each line it
// drew in place ("\r" ... "\x1b[K") with its columns (characters, the
// lines being ASCII or cut UTF-8).
struct DrawnInPlace {
    std::string shown;
    int status = -1;
    std::vector<std::string> lines;
};
DrawnInPlace runOnTerminal(Launch launch);
size_t columnsOf(const std::string& line);
