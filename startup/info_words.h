// "--help" and "--version" as the only word of the command line: what a user
// asks of the program without starting it.
#pragma once

// True when the command line was one of the two and its answer is printed;
// the program then ends with status 0, having opened nothing.
bool answerInfoWords(int argc, char** argv);
