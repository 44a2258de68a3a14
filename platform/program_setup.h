// What a console program sets up before anything else, and its arguments as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace vornel {

// Linux: a file size limit fails a write with EFBIG, which is reported, instead of killing
// the program without a word. Windows: the console shows and takes UTF-8, so the Korean
// texts read right.
void SetUpConsoleProgram();

// A closed pipe (export | head) is a write error for the program to report, not a death by
// signal. Nothing to do where no such signal exists.
void IgnoreBrokenPipe();

// The arguments as UTF-8, the program's name first. Windows hands main() its arguments in
// the local code page; a name outside it would be lost, so they are read afresh there.
std::vector<std::string> ProgramArguments(int argc, char* argv[]);

}  // namespace vornel
