// vornel-history's commands on a history file: the whole program but main().
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vornel::history {

// args without the program name. Results go to `out`, messages to `err`. Returns the
// exit status (cmdline/option_table.h): 0 done, 1 failure (no such file or session, a
// file that is not a history, a failing disk), 2 usage (unknown command or option, a
// time or number not understood).
int RunHistoryCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

std::string HistoryUsageText();

}  // namespace vornel::history
