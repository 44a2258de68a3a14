// The monitoring run: opens the port, polls the pack, prints records until told to
// stop, then shuts the link down.
#pragma once

#include <cstdio>

#include "cmdline/option_table.h"
#include "tools/vornel-cli/cli_options.h"

namespace vornel::cli {

using cmdline::kExitFailure;
using cmdline::kExitOk;
using cmdline::kExitUsage;
// Publishing cannot work as set up (refused credentials, a failed TLS check, an unreadable
// CA or password file): trying again will not help, unlike a lost port.
inline constexpr int kExitMqtt = 3;

// Runs on the calling thread, which must be the only thread of the process so far:
// SIGINT and SIGTERM are blocked here and taken through a signalfd, so the port's
// reader thread inherits the block. Returns the exit status.
int RunMonitor(const CliOptions& options, std::FILE* out, std::FILE* err);

}  // namespace vornel::cli
