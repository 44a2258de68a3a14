#include <cstdio>
#include <string>
#include <vector>

#include "app/quit_signals.h"
#include "app/start_options.h"
#include "app/vornel_app.h"
#include "cmdline/option_table.h"
#include "platform/program_setup.h"
#include "protocol/poll_settings.h"
#include "vornel_version.h"

int main(int argc, char** argv) {
  // Read before Qt starts, so that a bad option is told even where no display is.
  // As UTF-8 on every system: a history file's name may be Korean.
  const std::vector<std::string> args = vornel::ProgramArguments(argc, argv);
  const vornel::ParsedStartOptions parsed = vornel::ParseStartOptions(
      std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  switch (parsed.action) {
    case vornel::StartAction::kUsageError:
      return vornel::cmdline::RefuseUsage(stderr, "vornel", parsed.error);
    case vornel::StartAction::kHelp:
      std::fputs(vornel::StartUsageText().c_str(), stdout);
      return vornel::cmdline::kExitOk;
    case vornel::StartAction::kVersion:
      std::printf("vornel %s\n", vornel::kVersion);
      return vornel::cmdline::kExitOk;
    case vornel::StartAction::kListRates:
      for (const char* rate : vornel::kOfferedRates) std::puts(rate);
      return vornel::cmdline::kExitOk;
    case vornel::StartAction::kRun:
      break;
  }
  // Qt is given its own options only: a value of ours that looks like one of its options
  // ("--history -style") stays ours. Qt keeps argc and argv for the application's life.
  std::vector<std::string> qtArguments{argc > 0 ? argv[0] : "vornel"};
  qtArguments.insert(qtArguments.end(), parsed.qtArguments.begin(), parsed.qtArguments.end());
  std::vector<char*> qtArgv;
  for (std::string& arg : qtArguments) qtArgv.push_back(arg.data());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArguments.size());
  // Before Qt starts its threads, so that they all leave the signals to QuitSignals.
  vornel::PrepareQuitSignals();
  vornel::CVornelApp app(qtArgc, qtArgv.data());
  return app.InitInstance(parsed.options);
}
