// vornel-history: the sessions a monitor recorded, their samples and events.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vornel-history/history_command.h"

int main(int argc, char* argv[]) {
  // A closed pipe (export | head) is a write error, not a death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vornel::history::RunHistoryCommand(args, stdout, stderr);
}
