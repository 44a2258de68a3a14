// vornel-cli: a headless monitor for a battery pack on a serial line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cmdline/option_table.h"
#include "platform/port_info.h"
#include "platform/port_list.h"
#include "platform/program_setup.h"
#include "platform/trace.h"
#include "tools/vornel-cli/cli_options.h"
#include "tools/vornel-cli/monitor.h"
#include "vornel_version.h"

namespace {

using vornel::cmdline::kExitFailure;
using vornel::cmdline::kExitOk;

// Flushes what stdio still buffers, because a full disk or a closed pipe may show only now; such
// an error turns a success into a failure status. A status that is already a failure passes
// through unchanged and gets no second message.
int Finish(int status) {
  if (std::fflush(stdout) != 0 && status == kExitOk) {
    std::perror("vornel-cli: standard output");
    return kExitFailure;
  }
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  vornel::SetUpConsoleProgram();
  using vornel::cli::CliAction;
  using vornel::cli::ParsedCommandLine;
  try {
    std::vector<std::string> arguments = vornel::ProgramArguments(argc, argv);
    // The pointers borrow the strings' own buffers, so arguments has to stay alive and unchanged
    // until parsing is over.
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    // The closing null mirrors argv[argc]; the count passed below leaves it out.
    pointers.push_back(nullptr);
    const ParsedCommandLine parsed =
        vornel::cli::ParseCommandLine(static_cast<int>(arguments.size()), pointers.data());
    switch (parsed.action) {
      case CliAction::kUsageError:
        return vornel::cmdline::RefuseUsage(stderr, "vornel-cli", parsed.error);
      case CliAction::kHelp:
        std::fputs(vornel::cli::UsageText().c_str(), stdout);
        return Finish(kExitOk);
      case CliAction::kVersion:
        std::printf("vornel-cli %s\n", vornel::kVersion);
        return Finish(kExitOk);
      case CliAction::kListRates:
        for (const char* rate : vornel::kOfferedRates) std::puts(rate);
        return Finish(kExitOk);
      case CliAction::kListPorts: {
        // What could be listed is printed; a system list that could not be read fails.
        std::string error;
        if (parsed.options.longList) {
          for (const vornel::PortInfo& port : vornel::DescribeSerialPorts({}, &error)) {
            std::printf("%s\t%s\t%s\n", port.name.c_str(), port.byIdPath.c_str(),
                        port.Description().c_str());
          }
        } else {
          for (const std::string& name : vornel::ListSerialPorts({}, &error)) {
            std::puts(name.c_str());
          }
        }
        if (!error.empty()) {
          // Flushed first, so that the ports already listed come before the message when both
          // streams end in the same terminal.
          std::fflush(stdout);
          std::fprintf(stderr, "vornel-cli: %s\n", error.c_str());
          return Finish(kExitFailure);
        }
        return Finish(kExitOk);
      }
      case CliAction::kRun: {
        // The serial link's debug trace would break the one-line messages; --raw, which
        // is for looking at the line, keeps it.
        if (!parsed.options.raw) vornel::SetTraceHandler(nullptr);
        // The run flushes its records as it writes them and works out its own status, so Finish()
        // is not needed here.
        return vornel::cli::RunMonitor(parsed.options, stdout, stderr);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vornel-cli: %s\n", e.what());
  }
  // Reached after a caught exception, or by an action that no case above handles, so neither can
  // look like success.
  return kExitFailure;
}
