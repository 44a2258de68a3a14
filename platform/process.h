// Whether a process still runs, for announcements and lock holders left by programs
// that may have died.
#pragma once

#include <sys/types.h>

namespace vornel {

// True while a process with this id exists, also one of another user (EPERM). A pid of
// 0 or less is never alive: kill() would address a process group.
bool ProcessAlive(pid_t pid);

}  // namespace vornel
