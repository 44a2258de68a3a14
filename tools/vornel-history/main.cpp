// vornel-history: the sessions a monitor recorded, their samples and events.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/program_setup.h"
#include "tools/vornel-history/history_command.h"

int main(int argc, char* argv[]) {
  vornel::SetUpConsoleProgram();
  vornel::IgnoreBrokenPipe();
  const std::vector<std::string> args = vornel::ProgramArguments(argc, argv);
  return vornel::history::RunHistoryCommand(
      std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()), stdout, stderr);
}
