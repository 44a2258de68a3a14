#include <csignal>

#include "platform/program_setup.h"

namespace vornel {

void SetUpConsoleProgram() {
  std::signal(SIGXFSZ, SIG_IGN);
}

void IgnoreBrokenPipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace vornel
