// vornel-history's commands on a history file: the whole program but main().
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vornel::history {

// Exit codes: 0 done, 1 failure (no such file or session, a file that is not a history,
// a failing disk), 2 usage (unknown command or option, a time or number not understood).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// args without the program name. Results go to `out`, messages to `err`.
int RunHistoryCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

std::string HistoryUsageText();

}  // namespace vornel::history
