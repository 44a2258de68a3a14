#include <cstdio>
#include <string>
#include <vector>

#include "app/quit_signals.h"
#include "app/start_options.h"
#include "app/vornel_app.h"

namespace {

// Our options start with "--" (or are -h); single-dash ones, with the value after them,
// are Qt's own (-platform offscreen, -style fusion) and left to it. Read before Qt starts,
// so that a bad option is told even where no display is.
std::vector<std::string> OwnArguments(int argc, char** argv) {
  std::vector<std::string> own;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg != "-h") {
      if (i + 1 < argc && argv[i + 1][0] != '-') ++i;
      continue;
    }
    own.push_back(arg);
  }
  return own;
}

}  // namespace

int main(int argc, char** argv) {
  const vornel::ParsedStartOptions parsed = vornel::ParseStartOptions(OwnArguments(argc, argv));
  switch (parsed.action) {
    case vornel::StartAction::kUsageError:
      std::fprintf(stderr, "vornel: %s\nTry 'vornel --help' for more information.\n",
                   parsed.error.c_str());
      return 2;
    case vornel::StartAction::kHelp:
      std::fputs(vornel::StartUsageText().c_str(), stdout);
      return 0;
    case vornel::StartAction::kVersion:
      std::puts("vornel " VORNEL_VERSION);
      return 0;
    case vornel::StartAction::kRun:
      break;
  }
  // Before Qt starts its threads, so that they all leave the signals to QuitSignals.
  vornel::BlockQuitSignals();
  vornel::CVornelApp app(argc, argv);
  return app.InitInstance(parsed.options);
}
