/*
 * Supplies the default history path that --help shows on POSIX systems.
 */
#include "cmdline/option_table.h"

namespace vornel::cmdline {

const char* const kDefaultHistoryHelp =
    "$XDG_DATA_HOME/vornel/history.sqlite,\nelse ~/.local/share/vornel/history.sqlite";

}  // namespace vornel::cmdline
