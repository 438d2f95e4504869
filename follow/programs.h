// Finding the programs tumbra-follow starts: beside its own executable
// first (the installed layout, and the build folder's links), then on PATH.
#pragma once

#include <string>

// The path of program `name`, or empty when it is found nowhere; then
// `where` says where it was looked for.
std::string findProgram(const std::string& name, std::string& where);
