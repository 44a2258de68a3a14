/*
 * Supplies the default history path that --help shows on Windows.
 */
#include "cmdline/option_table.h"

namespace vornel::cmdline {

const char* const kDefaultHistoryHelp = "%LOCALAPPDATA%\\Vornel\\history.sqlite";

}  // namespace vornel::cmdline
